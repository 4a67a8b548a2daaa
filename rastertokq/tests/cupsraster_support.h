// cupsraster_support.h - CUPS raster streams written in memory through libcups, for the front stage's tests,
// benchmark and fuzz seeds.
#pragma once
#include <cups/raster.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kqraster.h"

struct RasterPage {
  cups_page_header2_t header;
  std::string data;  // cupsHeight x cupsBytesPerLine bytes
};

// A header for a page of width x height pixels in `space` (8 bits per colour, chunked), 600 dpi, no sheet size.
cups_page_header2_t MakeCupsHeader(uint32_t width, uint32_t height, cups_cspace_t space);

// The same header placed on a sheet of sheet_w x sheet_h points with the imageable area `box` (left, bottom, right,
// top in points): the raster's size is set to the box at the header's resolution, as Ghostscript renders it.
cups_page_header2_t OnSheet(cups_page_header2_t header, uint32_t sheet_w, uint32_t sheet_h, const uint32_t box[4]);

// Pseudo-random pixel bytes for a page of this header.
std::string PagePixels(const cups_page_header2_t& header, uint32_t seed);

// The pages as a CUPS raster stream, as libcups writes it in `mode` (compressed version 2 by default, uncompressed
// version 3 with CUPS_RASTER_WRITE). Headers are written as given, unchecked.
std::string CupsRasterStream(const std::vector<RasterPage>& pages, cups_mode_t mode = CUPS_RASTER_WRITE_COMPRESSED);

// The pages as an uncompressed version 3 stream built byte by byte, for headers that libcups's writer would not
// write: sync word, then each 1796-byte header and its data as given.
std::string RawCupsRasterStream(const std::vector<RasterPage>& pages);

// Reads every page of a CUPS raster stream through libcups. False when a page's pixels end early.
bool ReadCupsRaster(const std::string& stream, std::vector<RasterPage>* pages);

// Ink of the grey page that the front stage must write for one raster pixel value (W, SW: 255 - v; K: v; RGB, sRGB:
// 255 - BT.601 luma, rounded), written out here again so that tests do not check the code against itself.
uint8_t ExpectedInk(cups_cspace_t space, const uint8_t* pixel);

// The grey page the front stage must write for a raster page: header, then its pixels as ink (ExpectedInk) at (left,
// top) of a sheet_w x sheet_h page of white (0: the raster's own size). With `lines` below the raster's height, only
// the header and the raster's first `lines` lines (no sheet then).
std::string ExpectedGreyPage(const RasterPage& page, uint32_t left = 0, uint32_t top = 0, uint32_t sheet_w = 0,
                             uint32_t sheet_h = 0, uint32_t lines = UINT32_MAX);
