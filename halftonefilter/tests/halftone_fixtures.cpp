// halftone_fixtures.cpp - test fixtures of the halftone job.
#include "halftone_fixtures.h"

#include <random>
#include <vector>

#include "fixtures.h"

// Takes one generator draw per cell and keeps its low 8 bits. std::mt19937 gives the same sequence
// for a seed on every platform, so a test can rebuild the same screen.
Screen RandomScreen(uint16_t width, uint16_t height, uint32_t seed) {
  std::mt19937 random(seed);
  // The size_t cast keeps a product such as 65535 * 65535 from overflowing int.
  std::vector<uint8_t> thresholds(size_t(width) * height);
  for (auto& t : thresholds) t = static_cast<uint8_t>(random());
  return TestScreen(width, height, std::move(thresholds));
}

std::string RandomBytes(size_t length, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(length, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

KQRasterHeader GreyHeader(uint32_t height, int32_t bytes_per_line, uint32_t color_space) {
  KQRasterHeader h = MakeHeader(height, bytes_per_line, 8, color_space);
  h.Opaque0 = 0x11111111;
  h.Opaque20 = 0x22222222;
  h.Opaque24 = 0x33333333;
  h.Opaque28 = 0x44444444;
  h.DataCoding = 7;
  h.DataFormat = 3;
  h.Opaque44 = 0x55555555;
  h.Copies = 2;
  h.Opaque52 = 0x66666666;
  h.Opaque56 = 0x77777777;
  // The job computes its own DataSize, so this value in the output would show that it was passed
  // through.
  h.DataSize = 0xDEADBEEF;
  return h;
}
