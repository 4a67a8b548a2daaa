// printed_pages.h - pages of jobs that a private cupsd printed: test grey pages, their expected dithering,
// Ghostscript's own rendering of a document, and the captured output decoded.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kqraster.h"
#include "screenfile.h"

struct GreyPage {
  KQRasterHeader header;
  std::string data;  // header.Height lines of header.BytesPerLine ink bytes
};

// A grey page of `height` lines of `width` pixels: a ramp across the line with a pattern that `seed` shifts, so that
// pages and screens tell each other apart. DataSize is set; the other header fields are MakeHeader's.
GreyPage MakeGreyPage(uint32_t height, int32_t width, uint32_t seed);

// The 1-bit rows the halftone conversion must give: a pixel at or above its threshold sets its bit.
std::vector<uint8_t> DitherGreyPage(const GreyPage& page, const Screen& screen);

// A document's pages as Ghostscript's cups device renders them (whole sheet, 8-bit W), turned into ink. Fails the
// test when Ghostscript fails.
std::vector<GreyPage> RenderInkPages(const std::string& path, int dpi);

// The pages of a captured jbigfilter output, each header with its decoded rows; fails the test on a malformed page
// and stops there.
using DecodedPage = std::pair<KQRasterHeader, std::vector<uint8_t>>;
std::vector<DecodedPage> DecodePrintedPages(const std::string& out);
