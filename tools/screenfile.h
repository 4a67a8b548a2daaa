// screenfile.h - the screen file layout: entries of a 12-byte little-endian header (width, height, 8 reserved bytes)
// and width x height threshold bytes, one entry after another with nothing around them. Shared by the tools, the
// tests, the benchmarks and the fuzz targets that write screen files; depends on nothing.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct Screen {
  uint16_t width = 0;
  uint16_t height = 0;
  std::array<uint8_t, 8> reserved{};
  std::vector<uint8_t> thresholds;  // row by row; a pixel value >= its threshold sets the output bit
};

// The bytes of a screen file holding these entries in order. Each entry's thresholds are written as they are, so a
// count other than width x height builds a broken entry.
std::vector<uint8_t> EncodeScreenFile(std::span<const Screen> screens);

// Splits a screen file into its entries. False with a sentence in `error` for an empty file, a short entry header,
// short thresholds or a zero width or height; `screens` then holds the entries before the fault.
bool DecodeScreenFile(std::span<const uint8_t> bytes, std::vector<Screen>* screens, std::string* error);

// Rank of (x, y) in the dispersed-dot (Bayer) order of a 2^bits square, 0 to 4^bits - 1: the lowest coordinate bits
// vary fastest. BayerRank(x, y, 2) is the classic 4 x 4 matrix {0, 8, 2, 10}, {12, 4, 14, 6}, ...
uint32_t BayerRank(uint32_t x, uint32_t y, int bits);
