// benchdata.cpp - inputs of run.sh: DIR WIDTH HEIGHT writes DIR/page.raster (one grey page), DIR/page.pgm (the same
// pixels), DIR/screen.bin (one 16 x 16 screen) and DIR/printer.ppd (a Quilm PPD that selects it).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kqraster.h"

namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File Create(const std::string& path) {
  File f(std::fopen(path.c_str(), "wb"));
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

  File raster = Create(dir + "/page.raster");
  File pgm = Create(dir + "/page.pgm");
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
  File screen = Create(dir + "/screen.bin");
  const unsigned char entry_header[12] = {16, 0, 16, 0};
  std::fwrite(entry_header, 1, sizeof entry_header, screen.get());
  for (unsigned y = 0; y < 16; ++y) {
    for (unsigned x = 0; x < 16; ++x) {
      unsigned v = 0, xs = x, ys = x ^ y;
      for (int bit = 0; bit < 4; ++bit) {  // Bayer index from interleaved bits
        v = (v << 2) | ((ys & 8) >> 2) | ((xs & 8) >> 3);
        xs <<= 1;
        ys <<= 1;
      }
      std::fputc(static_cast<int>(v), screen.get());
    }
  }

  File ppd = Create(dir + "/printer.ppd");
  std::fprintf(ppd.get(),
               "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
               "*LanguageEncoding: ISOLatin1\n*PCFileName: \"BENCH.PPD\"\n*Manufacturer: \"Quilm\"\n"
               "*Product: \"(Bench)\"\n*ModelName: \"Bench\"\n*ShortNickName: \"Bench\"\n*NickName: \"Bench\"\n"
               "*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n*ColorDevice: False\n"
               "*DefaultColorSpace: Gray\n*FileSystem: False\n*Throughput: \"20\"\n*TTRasterizer: Type42\n"
               "*ZTScreenKeyword: \"ZTHalftone\"\n*ZTScreenFilePath: \"%s/screen.bin\"\n"
               "*OpenUI *ZTHalftone/Halftone: PickOne\n*OrderDependency: 20 AnySetup *ZTHalftone\n"
               "*DefaultZTHalftone: Normal\n*ZTHalftone Normal/Normal: \"<</SCREENPRMINDEX 0>>setpagedevice\"\n"
               "*CloseUI: *ZTHalftone\n"
               "*OpenUI *PageSize/Media Size: PickOne\n*OrderDependency: 10 AnySetup *PageSize\n"
               "*DefaultPageSize: A4\n*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
               "*CloseUI: *PageSize\n*DefaultImageableArea: A4\n*ImageableArea A4: \"12 12 583 830\"\n"
               "*DefaultPaperDimension: A4\n*PaperDimension A4: \"595 842\"\n",
               dir.c_str());
  return 0;
}
