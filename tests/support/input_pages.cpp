// input_pages.cpp - walking an input stream by its headers.
#include "input_pages.h"

#include <algorithm>
#include <cstring>

// Steps from header to header, copying each one out and clamping the data it promises to what the
// stream still holds. The offsets recorded here are what PresentData slices by, so it must be
// given the same stream.
std::vector<InputPage> WalkPages(std::span<const uint8_t> stream) {
  std::vector<InputPage> pages;
  size_t offset = 0;
  while (stream.size() - offset >= sizeof(KQRasterHeader)) {
    InputPage page{offset, {}, 0, 0};
    std::memcpy(&page.header, stream.data() + offset, sizeof page.header);
    const int64_t bytes_per_line = page.header.BytesPerLine;
    page.data_length = bytes_per_line > 0 ? uint64_t{page.header.Height} * static_cast<uint64_t>(bytes_per_line) : 0;
    const uint64_t left = stream.size() - offset - sizeof(KQRasterHeader);
    page.data_present = std::min(page.data_length, left);
    pages.push_back(page);
    // Stepping over the full length of a short page would put offset past the end, and the
    // unsigned subtraction in the loop condition would wrap.
    if (page.data_present < page.data_length) break;
    offset += sizeof(KQRasterHeader) + page.data_length;
  }
  return pages;
}

std::span<const uint8_t> PresentData(std::span<const uint8_t> stream, const InputPage& page) {
  return stream.subspan(page.offset + sizeof(KQRasterHeader), page.data_present);
}
