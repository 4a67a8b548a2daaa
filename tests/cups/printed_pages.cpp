// printed_pages.cpp - pages of jobs that a private cupsd printed, for the chain and package tests.
#include "printed_pages.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "cupsraster_support.h"
#include "filter_runner.h"
#include "fixtures.h"
#include "pagestream.h"
#include "t82decode.h"

// Supplies both sides of a print comparison: the rows expected from a grey page, and the rows
// found in captured output. Pages come from a computed pattern or from Ghostscript, and both hold
// one ink byte per pixel, so DitherGreyPage can turn either into expected 1-bit rows.
// DecodePrintedPages unpacks the captured stream into rows that can be compared with them byte for
// byte.
GreyPage MakeGreyPage(uint32_t height, int32_t width, uint32_t seed) {
  GreyPage page{MakeHeader(height, width), {}};
  // The sum wraps at 256: for width 157, seed 1, x 156, y 0 it is 253 + 12 = 265, stored as 9.
  for (uint32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      page.data.push_back(static_cast<char>((x * 255 / width + ((x * 7 + y * 13 + seed) % 23)) & 0xFF));
  page.header.DataSize = static_cast<uint32_t>(page.data.size());
  return page;
}

std::vector<uint8_t> DitherGreyPage(const GreyPage& page, const Screen& screen) {
  // Rows are padded to whole bytes: 157 pixels take 20 bytes, and the spare bits stay 0.
  const size_t width = static_cast<size_t>(page.header.BytesPerLine), stride = (width + 7) / 8;
  std::vector<uint8_t> rows(stride * page.header.Height, 0);
  for (size_t y = 0; y < page.header.Height; ++y)
    for (size_t x = 0; x < width; ++x) {
      // The screen repeats as a tile from the page's top left corner.
      const uint8_t threshold = screen.thresholds[(y % screen.height) * screen.width + x % screen.width];
      // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
      if (static_cast<uint8_t>(page.data[y * width + x]) >= threshold) rows[y * stride + x / 8] |= 0x80 >> (x % 8);
    }
  return rows;
}

std::vector<GreyPage> RenderInkPages(const std::string& path, int dpi) {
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
    // The rendering has 255 for white, while ink pages have 0 for no ink.
    for (char& v : page.data) v = static_cast<char>(255 - static_cast<uint8_t>(v));
    pages.push_back(std::move(page));
  }
  return pages;
}

std::vector<DecodedPage> DecodePrintedPages(const std::string& out) {
  std::vector<DecodedPage> pages;
  // Opened for reading only, so the const_cast never leads to a write.
  FILE* in = fmemopen(const_cast<char*>(out.data()), out.size(), "rb");
  if (in == nullptr) return pages;
  PageReader reader(in);
  for (;;) {
    StreamPage page;
    std::string error;
    const PageRead r = reader.Next(&page, true, &error);
    if (r != PageRead::Page) {
      EXPECT_EQ(r, PageRead::End) << error;
      break;
    }
    EXPECT_EQ(page.header.DataCoding, 2u);
    ChunkSummary chunks;
    EXPECT_TRUE(ReadChunks(page.header, page.data, &chunks, &error)) << error;
    const t82::DecodeResult decoded = t82::DecodeBie(chunks.entity);
    EXPECT_TRUE(decoded.ok) << decoded.error;
    // planes[0] is read next, so anything but exactly one plane ends the loop.
    if (!decoded.ok || decoded.image.planes.size() != 1) break;
    pages.emplace_back(page.header, decoded.image.planes[0]);
  }
  std::fclose(in);
  return pages;
}
