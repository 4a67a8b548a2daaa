// dither_model.cpp - one compare per pixel, on purpose nothing like the job's kernels.
#include "dither_model.h"

namespace {

// Turns 8-bit ink values into packed 1-bit rows by comparing each with a repeating threshold tile.
// DitherRows cuts its data into whole lines and hands over each line's index, from which the
// shared helper picks the tile row. The helper only sets bits and never clears one, so both
// callers give it a zeroed buffer.
void DitherInto(const uint8_t* pixels, size_t count, const DitherTile& tile, uint64_t line, uint8_t* out) {
  const uint8_t* row = tile.thresholds.data() + (line % tile.height) * tile.width;
  // For x = 10 the bit is 0x80 >> 2 = 0x20 in out[1].
  for (size_t x = 0; x < count; ++x)
    if (pixels[x] >= row[x % tile.width]) out[x / 8] = static_cast<uint8_t>(out[x / 8] | (0x80 >> (x % 8)));
}

}  // namespace

std::vector<uint8_t> DitherLine(std::span<const uint8_t> pixels, const DitherTile& tile, uint64_t line) {
  std::vector<uint8_t> out(DitheredLineBytes(pixels.size()), 0);
  DitherInto(pixels.data(), pixels.size(), tile, line, out.data());
  return out;
}

std::vector<uint8_t> DitherRows(std::span<const uint8_t> data, size_t width, const DitherTile& tile) {
  if (width == 0) return {};
  const size_t lines = data.size() / width, stride = DitheredLineBytes(width);
  std::vector<uint8_t> rows(lines * stride, 0);
  for (size_t y = 0; y < lines; ++y) DitherInto(data.data() + y * width, width, tile, y, rows.data() + y * stride);
  return rows;
}

std::string DitherRows(std::string_view data, size_t width, const DitherTile& tile) {
  const std::vector<uint8_t> rows =
      DitherRows(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()), width, tile);
  return std::string(rows.begin(), rows.end());
}
