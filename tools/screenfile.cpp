// screenfile.cpp - writing and splitting screen files, and the dispersed-dot order.
#include "screenfile.h"

#include <algorithm>

// Converts screens to and from the bytes of a screen file and computes the dispersed-dot order.
// Encoding appends each entry without checking it, while decoding walks the same layout with one
// position and checks that enough bytes remain before every read. The rank function shares no
// state with either and works on coordinates alone.
std::vector<uint8_t> EncodeScreenFile(std::span<const Screen> screens) {
  std::vector<uint8_t> bytes;
  for (const Screen& s : screens) {
    bytes.push_back(static_cast<uint8_t>(s.width & 0xFF));
    bytes.push_back(static_cast<uint8_t>(s.width >> 8));
    bytes.push_back(static_cast<uint8_t>(s.height & 0xFF));
    bytes.push_back(static_cast<uint8_t>(s.height >> 8));
    bytes.insert(bytes.end(), s.reserved.begin(), s.reserved.end());
    bytes.insert(bytes.end(), s.thresholds.begin(), s.thresholds.end());
  }
  return bytes;
}

bool DecodeScreenFile(std::span<const uint8_t> bytes, std::vector<Screen>* screens, std::string* error) {
  if (bytes.empty()) {
    *error = "the screen file is empty";
    return false;
  }
  size_t pos = 0;
  while (pos < bytes.size()) {
    // The entry number is the size of the caller's vector, so it matches the file only if that
    // vector starts empty.
    const std::string where = "entry " + std::to_string(screens->size()) + " at byte " + std::to_string(pos);
    if (bytes.size() - pos < 12) {
      *error = where + ": header cut short (" + std::to_string(bytes.size() - pos) + " of 12 bytes)";
      return false;
    }
    Screen s;
    s.width = static_cast<uint16_t>(bytes[pos] | (bytes[pos + 1] << 8));
    s.height = static_cast<uint16_t>(bytes[pos + 2] | (bytes[pos + 3] << 8));
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(pos + 4), 8, s.reserved.begin());
    pos += 12;
    // Widening first matters: two uint16_t values multiply as int, which 65535 x 65535 would
    // overflow.
    const size_t cells = size_t{s.width} * s.height;
    if (cells == 0) {
      *error = where + ": width or height is 0";
      return false;
    }
    if (bytes.size() - pos < cells) {
      *error = where + ": " + std::to_string(s.width) + " x " + std::to_string(s.height) + " thresholds cut short (" +
               std::to_string(bytes.size() - pos) + " of " + std::to_string(cells) + " bytes)";
      return false;
    }
    s.thresholds.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                        bytes.begin() + static_cast<std::ptrdiff_t>(pos + cells));
    pos += cells;
    screens->push_back(std::move(s));
  }
  return true;
}

uint32_t BayerRank(uint32_t x, uint32_t y, int bits) {
  uint32_t rank = 0;
  for (int b = 0; b < bits; ++b) {
    const uint32_t xb = (x >> b) & 1, yb = (y >> b) & 1;
    // Low coordinate bits enter first and end up most significant, so neighbours get distant
    // ranks. For (1, 0) with 2 bits, the first round gives 2 and the second shifts it to 8.
    rank = (rank << 2) | ((xb ^ yb) << 1) | yb;
  }
  return rank;
}
