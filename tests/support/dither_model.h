// dither_model.h - plain ordered dithering, pixel by pixel, the model the halftone tests and fuzz targets compare the
// job with: pixel x of line y becomes 1 when its ink is at or above the threshold at row y mod height, column
// x mod width; bits go most significant first and the bits after a line's last pixel are 0. Depends on nothing, so
// that the fuzz targets link it as well.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A screen's thresholds as a tile of `height` rows of `width`, row by row.
struct DitherTile {
  size_t width = 0;
  size_t height = 0;
  std::span<const uint8_t> thresholds;
};

// The tile of any screen type with members width, height and thresholds (Screen, ScreenTable, ...). The screen must
// outlive the tile.
template <typename ScreenType>
DitherTile TileOf(const ScreenType& screen) {
  return {size_t{screen.width}, size_t{screen.height}, {screen.thresholds.data(), screen.thresholds.size()}};
}

// Bytes of a dithered line of `pixels` pixels.
constexpr size_t DitheredLineBytes(size_t pixels) { return (pixels + 7) / 8; }

// `pixels` dithered as line `line` of a page. The tile must hold width x height thresholds, neither of them 0.
std::vector<uint8_t> DitherLine(std::span<const uint8_t> pixels, const DitherTile& tile, uint64_t line);

// The whole lines of `width` pixels in `data`, lines 0, 1, ... of a page, dithered one after another; a partial line
// at the end is left out, and width 0 gives nothing.
std::vector<uint8_t> DitherRows(std::span<const uint8_t> data, size_t width, const DitherTile& tile);
std::string DitherRows(std::string_view data, size_t width, const DitherTile& tile);
