// halftone_model.h - what halftonefilter must make of a stream, computed the plain way from the pages' headers and
// the dithering model; for the tests and the fuzz targets.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dither_model.h"
#include "kqraster.h"

// The output header of a grey page: BitsPerPixel 1, BytesPerLine (input + 7) / 8, DataSize BytesPerLine x Height;
// every other word as it is. For a header the job takes (BytesPerLine not negative, DataSize within 32 bits).
KQRasterHeader DitheredHeader(const KQRasterHeader& header);

// An output page: the dithered header, then the whole lines of `data` dithered (Height of them for a complete page).
std::string DitherPage(const KQRasterHeader& header, std::string_view data, const DitherTile& tile);

enum class HalftoneFailure {
  kNone,
  kInvalidHeader,  // BytesPerLine negative, or the output's DataSize beyond 32 bits
  kColour,         // ColorSpace other than 0 and 4
  kShortData,      // the stream ends inside the page's data
};

struct HalftoneJobOutcome {
  std::vector<uint8_t> out;  // everything the job writes
  HalftoneFailure failure = HalftoneFailure::kNone;
  KQRasterHeader failed_header{};  // of the page that fails
  uint64_t complete_lines = 0;     // kShortData: the whole lines of that page
  uint64_t partial_bytes = 0;      // kShortData: the bytes of the line cut short
};

// The job on `stream` with one screen for every page: the pages before the first failing one converted whole; a
// page whose data is cut short leaves its header and its whole lines. A partial header at the end is the end.
HalftoneJobOutcome ModelHalftoneJob(std::span<const uint8_t> stream, const DitherTile& tile);
