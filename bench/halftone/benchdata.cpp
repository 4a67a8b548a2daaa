// benchdata.cpp - inputs of run.py: DIR WIDTH HEIGHT writes DIR/page.raster (one grey page), DIR/page.pgm (the same
// pixels), DIR/screen.bin (one 16 x 16 screen) and DIR/printer.ppd (a Quilm PPD that selects it).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "filehandle.h"
#include "kqraster.h"
#include "ppd_fixture.h"
#include "screenfile.h"

namespace {

FileHandle Create(const std::string& path) {
  FileHandle f(std::fopen(path.c_str(), "wb"));
  if (!f) {
    std::perror(path.c_str());
    std::exit(1);
  }
  return f;
}

// A grey page with gradients and fine detail, so that the result is neither all black nor all white.
unsigned char Pixel(size_t x, size_t y, size_t width, size_t height) {
  const size_t ramp = (x * 255 / width + y * 255 / height) / 2;
  return static_cast<unsigned char>((ramp + ((x ^ y) & 0x1F)) & 0xFF);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 4) {
    std::fputs("usage: halftone_benchdata DIR WIDTH HEIGHT\n", stderr);
    return 1;
  }
  const std::string dir = argv[1];
  const size_t width = std::strtoul(argv[2], nullptr, 10);
  const size_t height = std::strtoul(argv[3], nullptr, 10);
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0xFFFFFFFF) return 1;

  FileHandle raster = Create(dir + "/page.raster");
  FileHandle pgm = Create(dir + "/page.pgm");
  KQRasterHeader header{};
  header.Height = static_cast<uint32_t>(height);
  header.BitsPerPixel = 8;
  header.BytesPerLine = static_cast<int32_t>(width);
  header.DataSize = static_cast<uint32_t>(width * height);
  header.Copies = 1;
  WriteKQRasterHeader_FP(raster.get(), &header);
  std::fprintf(pgm.get(), "P5\n%zu %zu\n255\n", width, height);
  std::vector<unsigned char> line(width);
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) line[x] = Pixel(x, y, width, height);
    std::fwrite(line.data(), 1, width, raster.get());
    std::fwrite(line.data(), 1, width, pgm.get());
  }

  // A 16 x 16 dispersed-dot screen.
  Screen screen{16, 16, {}, {}};
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) screen.thresholds.push_back(static_cast<uint8_t>(BayerRank(x, y, 4)));
  const std::vector<uint8_t> screen_bytes = EncodeScreenFile({&screen, 1});
  std::fwrite(screen_bytes.data(), 1, screen_bytes.size(), Create(dir + "/screen.bin").get());

  const std::string screen_path = dir + "/screen.bin";
  const std::string ppd = HalftonePpd("Quilm", "ZT", "ZTHalftone", screen_path.c_str(),
                                      {{"ZTHalftone", {{"Normal", "<</SCREENPRMINDEX 0>>setpagedevice"}}}});
  std::fwrite(ppd.data(), 1, ppd.size(), Create(dir + "/printer.ppd").get());
  return 0;
}
