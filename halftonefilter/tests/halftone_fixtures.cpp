// halftone_fixtures.cpp - test fixtures of the halftone job.
#include "halftone_fixtures.h"

#include <array>
#include <random>

#include "fixtures.h"

namespace {

// Non-zero reserved bytes, to show that the job ignores them.
constexpr std::array<uint8_t, 8> kReserved = {0xA5, 0x5A, 0xFF, 0x01, 0x02, 0x03, 0x04, 0x05};

}  // namespace

// The same arguments give the same screen, because the mt19937 sequence is fixed by its seed.
// Tests rely on this when they write a screen file from one call and compute the expected page
// from another.
Screen RandomScreen(uint16_t width, uint16_t height, uint32_t seed) {
  Screen screen{width, height, kReserved, {}};
  std::mt19937 random(seed);
  screen.thresholds.resize(size_t(width) * height);
  for (auto& t : screen.thresholds) t = static_cast<uint8_t>(random());
  return screen;
}

std::string ScreenEntry(uint16_t width, uint16_t height, const std::vector<uint8_t>& thresholds) {
  const Screen entry{width, height, kReserved, thresholds};
  const std::vector<uint8_t> bytes = EncodeScreenFile({&entry, 1});
  return std::string(bytes.begin(), bytes.end());
}

std::string ScreenFile(const std::vector<Screen>& screens) {
  std::string file;
  for (const Screen& s : screens) file += ScreenEntry(s.width, s.height, s.thresholds);
  return file;
}

std::string RandomBytes(size_t length, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(length, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

KQRasterHeader DitheredHeader(const KQRasterHeader& header) {
  // Eight pixels go into one byte and a part-filled byte counts whole: 12 pixels give 19 / 8 = 2
  // bytes, 0 pixels give 0.
  const size_t out_width = (size_t(header.BytesPerLine) + 7) / 8;
  KQRasterHeader out = header;
  out.BitsPerPixel = 1;
  out.BytesPerLine = static_cast<int32_t>(out_width);
  out.DataSize = static_cast<uint32_t>(out_width * header.Height);
  return out;
}

std::string DitherPage(const KQRasterHeader& header, const std::string& data, const Screen& screen) {
  const size_t width = size_t(header.BytesPerLine);
  const size_t out_width = (width + 7) / 8;
  const KQRasterHeader out = DitheredHeader(header);
  std::string lines(out_width * header.Height, '\0');
  for (size_t y = 0; y < header.Height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      const uint8_t pixel = static_cast<uint8_t>(data[y * width + x]);
      const uint8_t threshold = screen.thresholds[(y % screen.height) * screen.width + x % screen.width];
      // A pixel equal to its threshold sets the bit, so threshold 0 passes every pixel and 255
      // passes just 255. The leftmost pixel takes the top bit: x = 9 sets 0x40 in byte 1. Padding
      // bits keep the zero they were filled with.
      if (pixel >= threshold) lines[y * out_width + x / 8] |= static_cast<char>(0x80 >> (x % 8));
    }
  }
  return PageBytes(out, lines);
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
  // Unrelated to the page's real size, so an output header that merely copied it would not match
  // DitheredHeader.
  h.DataSize = 0xDEADBEEF;
  return h;
}
