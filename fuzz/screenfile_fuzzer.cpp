// screenfile_fuzzer.cpp - the screen file loader on arbitrary file contents and entry indexes, and the threshold
// conversion of a line against each screen that loads, both compared with plain models. Input: index choice, line
// number, pixel count and pixel seed, then the screen file.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "dither_model.h"
#include "fuzz_support.h"
#include "halftone.h"

namespace {

struct ModelScreen {
  uint16_t width = 0, height = 0;
  std::vector<uint8_t> thresholds;
};

uint16_t Le16(std::span<const uint8_t> bytes, uint64_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// Entry `index` of `file`, or false when it cannot be loaded (an entry of width or height 0 included).
bool ModelLoad(std::span<const uint8_t> file, long index, ModelScreen& screen) {
  uint64_t at = 0;
  for (long k = 0; k < index; ++k) {
    if (at + 12 > file.size()) return false;
    at += 12 + uint64_t{Le16(file, at)} * Le16(file, at + 2);
  }
  if (at + 12 > file.size()) return false;
  screen.width = Le16(file, at);
  screen.height = Le16(file, at + 2);
  const uint64_t cells = uint64_t{screen.width} * screen.height;
  if (cells == 0 || at + 12 + cells > file.size()) return false;
  screen.thresholds.assign(file.begin() + static_cast<ptrdiff_t>(at + 12),
                           file.begin() + static_cast<ptrdiff_t>(at + 12 + cells));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ByteReader r({data, size});
  const uint8_t index_choice = r.U8();
  const long index = index_choice & 0x80 ? static_cast<long>(r.U32() & 0x7FFFFFFF) : index_choice % 8;
  const uint32_t line = r.U16();
  const size_t pixel_count = r.U16() % 3000;
  uint32_t seed = r.U8() * 2654435761u + 1;
  const std::span<const uint8_t> file = r.Rest();

  fuzz::MemFile screen_file(file);
  const std::string path = screen_file.Path();
  ScreenTable table;
  const int result = OpenScreenFile(path.c_str(), index, &table);
  ModelScreen model;
  const bool loads = ModelLoad(file, index, model);
  FUZZ_CHECK(result == (loads ? 0 : 1));
  if (!loads) {
    FUZZ_CHECK(table.width == 0 && table.height == 0 && table.thresholds.empty());
    return 0;
  }
  FUZZ_CHECK(table.width == model.width && table.height == model.height && table.thresholds == model.thresholds);

  // Pixels near the thresholds as often as far from them.
  std::vector<uint8_t> pixels(pixel_count);
  for (size_t x = 0; x < pixel_count; ++x) {
    seed = seed * 1103515245u + 12345u;
    const uint8_t t = model.thresholds[size_t{line % model.height} * model.width + x % model.width];
    const uint8_t v = static_cast<uint8_t>(seed >> 16);
    pixels[x] = seed >> 30 == 0 ? static_cast<uint8_t>(t + (v % 3) - 1) : v;
  }
  // The input line on the heap at its exact length, so that a byte read beyond it is caught; the output line with a
  // guard byte after it.
  std::unique_ptr<unsigned char[]> in(new unsigned char[pixel_count]);
  std::copy(pixels.begin(), pixels.end(), in.get());
  const size_t out_size = (pixel_count + 7) / 8;
  std::unique_ptr<unsigned char[]> out(new unsigned char[out_size + 1]);
  std::memset(out.get(), 0xA5, out_size + 1);
  HalftoneLineContext context{};
  context.header.BytesPerLine = static_cast<int32_t>(pixel_count);
  context.line = line;
  context.outCount = 7;
  FUZZ_CHECK(halftone_line_k(pixel_count == 0 ? nullptr : in.get(), out.get(), &table, &context) == 0);
  FUZZ_CHECK(context.outCount == 7 + out_size);
  FUZZ_CHECK(out[out_size] == 0xA5);
  const std::vector<uint8_t> expected = DitherLine(pixels, TileOf(model), line);
  FUZZ_CHECK(std::equal(expected.begin(), expected.end(), out.get()));
  return 0;
}
