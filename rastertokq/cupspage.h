// cupspage.h - CUPS raster pages as pages of the driver's grey stream: which pages are taken, the header and layout
// of the grey page written for each, and the conversion of raster lines into ink.
#pragma once
#include <cups/raster.h>

#include <cstdint>
#include <span>
#include <string>

#include "kqraster.h"

// The grey page written for one CUPS raster page. When the raster covers only the imaging box of its sheet (as
// Ghostscript renders the imageable area of a PPD with margins, and imagetoraster a picture), the grey page covers
// the whole sheet: the raster's lines sit `top` lines down and `left` pixels in, and the rest is white (ink 0).
// Otherwise the page is the raster itself.
struct GreyPageLayout {
  KQRasterHeader header{};       // the header to write; only Height, BitsPerPixel, BytesPerLine, DataSize, Copies set
  uint32_t left = 0;             // white pixels before each raster line
  uint32_t top = 0;              // white lines before the first raster line
  uint32_t width = 0;            // pixels of a raster line (cupsWidth)
  uint32_t height = 0;           // raster lines (cupsHeight)
  uint32_t bytes_per_pixel = 0;  // of the raster lines: 1 (W, SW, K) or 3 (RGB, sRGB)
};

// Checks a raster page header and lays out its grey page. Taken: 8 bits per colour, chunked order, colour space W, SW,
// K, RGB or sRGB, a width above 0, cupsBytesPerLine equal to width x bytes per pixel, and a grey page whose size fits
// the stream's 32-bit fields. Copies is the header's NumCopies (1 when 0). Returns 0, or 1 with a sentence saying
// what is refused in `reason`.
int MapCupsPageHeader(const cups_page_header2_t* cups, GreyPageLayout* layout, std::string* reason);

// Ink of one pixel from its brightness values: 255 - value for W and SW; for RGB and sRGB, 255 - the BT.601 luma
// (299 R + 587 G + 114 B) / 1000 rounded to nearest, on the stored values without linearisation.
inline uint8_t InkFromGrey(uint8_t white) { return static_cast<uint8_t>(255 - white); }
inline uint8_t InkFromRgb(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint8_t>(255 - (299u * r + 587u * g + 114u * b + 500u) / 1000u);
}

// Turns the pixels of `in` (a whole number of pixels of layout.bytes_per_pixel bytes) into one ink byte each at the
// start of `ink`, which holds at least as many bytes as `in` has pixels.
void ConvertCupsPixels(cups_cspace_t space, std::span<const uint8_t> in, std::span<uint8_t> ink);

// Turns one whole raster line (layout.width pixels of layout.bytes_per_pixel bytes) into the line of its grey page:
// layout.left white pixels, the raster's pixels as ink, white to the end of `sheet_line`, which holds
// layout.header.BytesPerLine bytes. For readers that deliver whole lines; the grey page's other lines (layout.top
// above the raster's, the rest below) are white.
void PlaceCupsLine(const GreyPageLayout& layout, cups_cspace_t space, std::span<const uint8_t> raster_line,
                   std::span<uint8_t> sheet_line);
