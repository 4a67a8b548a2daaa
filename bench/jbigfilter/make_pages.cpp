// make_pages.cpp - writes the benchmark's 1-bit pages: as a one-page raster stream for jbigfilter and as a PBM for
// the peer encoder. Usage: make_pages KIND DPI OUT_PREFIX, KIND one of text, photo (16 x 16 Bayer dither), cluster
// (the same picture through the sample PPD's default clustered-dot screen), blank, noise.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kqraster.h"
#include "screenfile.h"
#include "screens.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_pages text|photo|cluster|blank|noise 600|1200 OUT_PREFIX\n");
    return 2;
  }
  Screen cluster;
  std::string error;
  if (!MakeBuiltinScreen("cluster106", &cluster, &error)) {
    std::fprintf(stderr, "make_pages: %s\n", error.c_str());
    return 1;
  }
  const std::string kind = argv[1];
  const int dpi = std::atoi(argv[2]);
  const uint32_t width = dpi == 1200 ? 9920 : 4960, height = dpi == 1200 ? 14032 : 7016;
  const uint32_t bpl = width / 8;
  const double scale = dpi / 600.0;
  std::vector<uint8_t> page(size_t{bpl} * height, 0);
  std::mt19937 rng(42);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = &page[size_t{y} * bpl];
    for (uint32_t x = 0; x < width; ++x) {
      bool black = false;
      if (kind == "noise") {
        black = (rng() & 1) != 0;
      } else if (kind == "photo" || kind == "cluster") {
        const double fx = x / (width * 1.0), fy = y / (height * 1.0);
        const double grey = 0.5 + 0.25 * std::sin(fx * 9.0 + std::cos(fy * 7.0) * 2.0) + 0.2 * std::cos(fy * 13.0 * fx);
        if (kind == "photo") {
          black = grey * 256.0 < BayerRank(x & 15, y & 15, 4) + 0.5;
        } else {
          // Ink is 255 - brightness; a value at or above the cell's threshold is ink, as halftonefilter does.
          const int ink = 255 - std::clamp(static_cast<int>(grey * 256.0), 0, 255);
          black = ink >= cluster.thresholds[(y % cluster.height) * cluster.width + x % cluster.width];
        }
      } else if (kind == "text") {
        // Lines of 12-point "glyphs": strokes in 50 x 70 cells, with margins and short last lines.
        const uint32_t sx = static_cast<uint32_t>(x / scale), sy = static_cast<uint32_t>(y / scale);
        const uint32_t line = sy / 100, in_line = sy % 100, cell = sx / 50, cx = sx % 50;
        const bool in_text = sx > 300 && sx < 4660 && sy > 300 && sy < 6700 && in_line < 70 &&
                             (line % 9 != 8) && cell < 80 + (line * 37) % 13;
        const uint32_t glyph = (cell * 2654435761u + line * 40503u) >> 7;
        black = in_text && cx < 40 && (cell % 7 != 6) &&
                (((glyph >> (in_line / 12 % 5)) & 1) ? (cx % 20 < 6) : (in_line % 30 < 6));
      }
      if (black) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  const std::string prefix = argv[3];
  FILE* pbm = std::fopen((prefix + ".pbm").c_str(), "wb");
  FILE* kq = std::fopen((prefix + ".kq").c_str(), "wb");
  if (pbm == nullptr || kq == nullptr) return 1;
  std::fprintf(pbm, "P4\n%u %u\n", width, height);
  std::fwrite(page.data(), 1, page.size(), pbm);
  KQRasterHeader header{};
  header.Height = height;
  header.BitsPerPixel = 1;
  header.BytesPerLine = static_cast<int32_t>(bpl);
  header.DataSize = static_cast<uint32_t>(page.size());
  WriteKQRasterHeader_FP(kq, &header);
  std::fwrite(page.data(), 1, page.size(), kq);
  return std::fclose(pbm) == 0 && std::fclose(kq) == 0 ? 0 : 1;
}
