// fuzz_pages.h - the pages of an input raster stream of raw lines, as the job functions walk it.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "kqraster.h"

namespace fuzz {

inline KQRasterHeader HeaderAt(std::span<const uint8_t> bytes, size_t offset) {
  KQRasterHeader header;
  std::memcpy(&header, bytes.data() + offset, sizeof header);
  return header;
}

// One page of an input raster stream of raw lines, as a reader that takes the data length from Height and
// BytesPerLine sees it.
struct InputPage {
  size_t offset;  // of the header
  KQRasterHeader header;
  uint64_t data_length;   // Height x BytesPerLine (0 when BytesPerLine is negative)
  uint64_t data_present;  // bytes of it that the stream holds
};

// The pages of `stream` up to the end or up to the first page whose data is cut short (that one included).
inline std::vector<InputPage> WalkPages(std::span<const uint8_t> stream) {
  std::vector<InputPage> pages;
  size_t offset = 0;
  while (stream.size() - offset >= sizeof(KQRasterHeader)) {
    InputPage page{offset, HeaderAt(stream, offset), 0, 0};
    const int64_t bytes_per_line = page.header.BytesPerLine;
    page.data_length = bytes_per_line > 0 ? uint64_t{page.header.Height} * static_cast<uint64_t>(bytes_per_line) : 0;
    const uint64_t left = stream.size() - offset - sizeof(KQRasterHeader);
    page.data_present = std::min(page.data_length, left);
    pages.push_back(page);
    if (page.data_present < page.data_length) break;
    offset += sizeof(KQRasterHeader) + page.data_length;
  }
  return pages;
}

}  // namespace fuzz
