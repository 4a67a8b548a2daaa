// printed_pages.cpp - pages of jobs that a private cupsd printed, for the chain and package tests.
#include "printed_pages.h"

#include <gtest/gtest.h>

#include "cupsraster_support.h"
#include "dither_model.h"
#include "filter_runner.h"
#include "fixtures.h"
#include "pagestream.h"
#include "t82decode.h"

// Makes grey test pages and turns print output back into rows, so that a test can compare what was
// printed with what dithering should give. The expected side runs from MakeGreyPage or
// RenderInkPages through DitherGreyPage; the printed side comes from DecodePrintedPages. Grey
// pages hold ink, where 0 is blank paper.
GreyPage MakeGreyPage(uint32_t height, int32_t width, uint32_t seed) {
  GreyPage page{MakeHeader(height, width), {}};
  // Rows are stored one after another, a byte per pixel. Sums above 255 wrap: width 64, x 63, y 0
  // and seed 2 give 251 + 6 = 257, stored as 1.
  for (uint32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      page.data.push_back(static_cast<char>((x * 255 / width + ((x * 7 + y * 13 + seed) % 23)) & 0xFF));
  page.header.DataSize = static_cast<uint32_t>(page.data.size());
  return page;
}

std::vector<uint8_t> DitherGreyPage(const GreyPage& page, const Screen& screen) {
  return DitherRows(ByteSpan(page.data), static_cast<size_t>(page.header.BytesPerLine), TileOf(screen));
}

std::vector<GreyPage> RenderInkPages(const std::string& path, int dpi) {
  // The raster comes back on standard output, so -q is needed to keep Ghostscript's messages out
  // of it.
  const FilterRun run = RunFilter("/usr/bin/gs",
                                  {"-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=cups", "-dcupsColorSpace=0",
                                   "-dcupsBitsPerColor=8", "-r" + std::to_string(dpi), "-sOutputFile=-", path},
                                  "");
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<RasterPage> raster;
  EXPECT_TRUE(ReadCupsRaster(run.out, &raster));
  std::vector<GreyPage> pages;
  for (const RasterPage& r : raster) {
    GreyPage page{MakeHeader(r.header.cupsHeight, static_cast<int32_t>(r.header.cupsWidth)), r.data};
    // The device gives lightness, with 255 for white; inverting makes white 0 and black 255.
    for (char& v : page.data) v = static_cast<char>(255 - static_cast<uint8_t>(v));
    pages.push_back(std::move(page));
  }
  return pages;
}

std::vector<DecodedPage> DecodePrintedPages(const std::string& out) {
  std::vector<JbigPage> read;
  std::string error;
  EXPECT_TRUE(ReadJbigPages(ByteSpan(out), &read, &error)) << error;
  std::vector<DecodedPage> pages;
  for (const JbigPage& page : read) {
    const t82::DecodeResult decoded = t82::DecodeBie(page.chunks.entity);
    EXPECT_TRUE(decoded.ok) << decoded.error;
    // Stops before planes[0] is read from a failed or multi-plane image. The pages decoded so far
    // are returned, so the caller sees a short count.
    if (!decoded.ok || decoded.image.planes.size() != 1) break;
    pages.emplace_back(page.header, decoded.image.planes[0]);
  }
  return pages;
}
