// cupspage.cpp - raster page headers checked and laid out on the sheet; raster lines turned into grey ink.
#include "cupspage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// The raw word of an enum field: the raster's colour order and space come from outside and may hold any value,
// which an enum must not be read as.
template <typename Enum>
uint32_t RawWord(const Enum& field) {
  static_assert(sizeof(Enum) == sizeof(uint32_t));
  uint32_t word;
  std::memcpy(&word, &field, sizeof word);
  return word;
}

// Highest resolution taken as a real one when placing the raster on its sheet.
constexpr uint32_t kMaxResolution = 10000;
// A raster may be larger than its box by rounding; more than this and it is not the box's picture.
constexpr int64_t kRoundingSlack = 2;

uint32_t BytesPerPixel(uint32_t space) {
  switch (space) {
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_SW:
    case CUPS_CSPACE_K:
      return 1;
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_SRGB:
      return 3;
    default:
      return 0;
  }
}

int64_t PointsToPixels(double points, uint32_t resolution) { return std::llround(points * resolution / 72.0); }

// Where the raster lies on its sheet, when its header says it holds only the part of the sheet in its imaging box
// (Ghostscript: the imageable area; imagetoraster: the picture's place). False when the raster is to be taken as the
// whole page: no sheet size or resolution, a full-sheet box, or a raster larger than its box.
bool PlaceOnSheet(const cups_page_header2_t& h, uint64_t* left, uint64_t* top, uint64_t* sheet_width,
                  uint64_t* sheet_height) {
  const uint32_t xres = h.HWResolution[0], yres = h.HWResolution[1];
  const uint32_t* box = h.ImagingBoundingBox;  // left, bottom, right, top in points
  if (xres == 0 || yres == 0 || xres > kMaxResolution || yres > kMaxResolution) return false;
  if (h.PageSize[0] == 0 || h.PageSize[1] == 0) return false;
  if (box[0] >= box[2] || box[1] >= box[3] || box[2] > h.PageSize[0] || box[3] > h.PageSize[1]) return false;
  if (box[0] == 0 && box[1] == 0 && box[2] == h.PageSize[0] && box[3] == h.PageSize[1]) return false;
  const int64_t area_width = PointsToPixels(box[2] - box[0], xres);
  const int64_t area_height = PointsToPixels(box[3] - box[1], yres);
  if (int64_t{h.cupsWidth} > area_width + kRoundingSlack || int64_t{h.cupsHeight} > area_height + kRoundingSlack)
    return false;
  *left = static_cast<uint64_t>(PointsToPixels(box[0], xres));
  *top = static_cast<uint64_t>(PointsToPixels(h.PageSize[1] - box[3], yres));
  *sheet_width = static_cast<uint64_t>(PointsToPixels(h.PageSize[0], xres));
  *sheet_height = static_cast<uint64_t>(PointsToPixels(h.PageSize[1], yres));
  return true;
}

}  // namespace

int MapCupsPageHeader(const cups_page_header2_t* cups, GreyPageLayout* layout, std::string* reason) {
  const cups_page_header2_t& h = *cups;
  const auto refuse = [reason](std::string text) {
    *reason = std::move(text);
    return 1;
  };
  if (h.cupsBitsPerColor != 8)
    return refuse(std::to_string(h.cupsBitsPerColor) + " bits per colour (only 8 are taken)");
  const uint32_t order = RawWord(h.cupsColorOrder), space = RawWord(h.cupsColorSpace);
  if (order != CUPS_ORDER_CHUNKED)
    return refuse("colour order " + std::to_string(order) + " (only chunked pixels are taken)");
  const uint32_t bytes_per_pixel = BytesPerPixel(space);
  if (bytes_per_pixel == 0)
    return refuse("colour space " + std::to_string(space) + " (only W, SW, K, RGB and sRGB are taken)");
  if (h.cupsBitsPerPixel != 8 * bytes_per_pixel)
    return refuse(std::to_string(h.cupsBitsPerPixel) + " bits per pixel for colour space " + std::to_string(space));
  if (h.cupsWidth == 0 || h.cupsHeight == 0)
    return refuse("an empty page of " + std::to_string(h.cupsWidth) + " x " + std::to_string(h.cupsHeight) +
                  " pixels");
  if (uint64_t{h.cupsBytesPerLine} != uint64_t{h.cupsWidth} * bytes_per_pixel)
    return refuse(std::to_string(h.cupsBytesPerLine) + " bytes per line for " + std::to_string(h.cupsWidth) +
                  " pixels of " + std::to_string(bytes_per_pixel) + " bytes");

  uint64_t left = 0, top = 0, width = h.cupsWidth, height = h.cupsHeight;
  if (PlaceOnSheet(h, &left, &top, &width, &height)) {
    width = std::max(width, left + h.cupsWidth);
    height = std::max(height, top + h.cupsHeight);
  }
  if (width > uint64_t{INT32_MAX} || width * height > uint64_t{UINT32_MAX})
    return refuse("a page of " + std::to_string(width) + " x " + std::to_string(height) +
                  " pixels (larger than a page of the stream can be)");

  *layout = GreyPageLayout{};
  layout->header.Height = static_cast<uint32_t>(height);
  layout->header.BitsPerPixel = 8;
  layout->header.BytesPerLine = static_cast<int32_t>(width);
  layout->header.DataSize = static_cast<uint32_t>(width * height);
  layout->header.ColorSpace = KQ_COLOR_SPACE_GREY;
  layout->header.Copies = h.NumCopies > 0 && h.NumCopies <= uint32_t{INT32_MAX} ? static_cast<int32_t>(h.NumCopies) : 1;
  layout->left = static_cast<uint32_t>(left);
  layout->top = static_cast<uint32_t>(top);
  layout->width = h.cupsWidth;
  layout->height = h.cupsHeight;
  layout->bytes_per_pixel = bytes_per_pixel;
  return 0;
}

void ConvertCupsPixels(cups_cspace_t space, std::span<const uint8_t> in, std::span<uint8_t> ink) {
  switch (space) {
    case CUPS_CSPACE_K:
      std::copy(in.begin(), in.end(), ink.begin());
      break;
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_SRGB:
      for (size_t x = 0, pixels = in.size() / 3; x < pixels; ++x)
        ink[x] = InkFromRgb(in[3 * x], in[3 * x + 1], in[3 * x + 2]);
      break;
    default:  // W, SW
      std::transform(in.begin(), in.end(), ink.begin(), InkFromGrey);
      break;
  }
}

void PlaceCupsLine(const GreyPageLayout& layout, cups_cspace_t space, std::span<const uint8_t> raster_line,
                   std::span<uint8_t> sheet_line) {
  const size_t left = std::min<size_t>(layout.left, sheet_line.size());
  const size_t pixels = std::min<size_t>({layout.width, sheet_line.size() - left,
                                          raster_line.size() / std::max<uint32_t>(layout.bytes_per_pixel, 1)});
  std::fill_n(sheet_line.begin(), left, uint8_t{0});
  ConvertCupsPixels(space, raster_line.first(pixels * layout.bytes_per_pixel), sheet_line.subspan(left, pixels));
  std::fill(sheet_line.begin() + static_cast<ptrdiff_t>(left + pixels), sheet_line.end(), uint8_t{0});
}
