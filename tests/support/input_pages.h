// input_pages.h - the pages of an input raster stream of raw lines, as the job functions walk it; for the models of
// the jobs in the tests and the fuzz targets.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "kqraster.h"

// One page of an input raster stream of raw lines, as a reader that takes the data length from Height and
// BytesPerLine sees it.
struct InputPage {
  size_t offset;  // of the header
  KQRasterHeader header;
  uint64_t data_length;   // Height x BytesPerLine (0 when BytesPerLine is negative)
  uint64_t data_present;  // bytes of it that the stream holds
};

// The pages of `stream` up to the end or up to the first page whose data is cut short (that one included); a
// partial header at the end is no page.
std::vector<InputPage> WalkPages(std::span<const uint8_t> stream);

// The data of `page` that `stream` holds.
std::span<const uint8_t> PresentData(std::span<const uint8_t> stream, const InputPage& page);
