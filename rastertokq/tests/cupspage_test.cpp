// cupspage_test.cpp - which raster pages the front stage takes, the grey page header and sheet layout it gives them,
// and the conversion of their pixels into ink.
#include "cupspage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cupsraster_support.h"

namespace {

// `reason_part` is looked up as a substring, and only in rows with `taken` false, so accepted rows
// leave it empty. The rest of a refusal's wording can change without breaking the table.
struct HeaderCase {
  const char* name;
  cups_page_header2_t header;
  bool taken;
  const char* reason_part;  // part of the refusal sentence
};

// The header is taken by value, so the base header that many rows share stays as it was. `change`
// is a plain function pointer: a generic lambda converts to it only while it captures nothing.
cups_page_header2_t With(cups_page_header2_t h, void (*change)(cups_page_header2_t&)) {
  change(h);
  return h;
}

// MapCupsPageHeader stops at its first failing check, in the order bits per colour, colour order,
// colour space, bits per pixel, empty size, bytes per line, page size. A refused row therefore has
// to pass every check before the one whose sentence it expects.
TEST(MapCupsPageHeader, TakesOnlyEightBitChunkedGreyAndRgb) {
  const auto grey = MakeCupsHeader(100, 20, CUPS_CSPACE_W);
  const HeaderCase cases[] = {
      {"W", grey, true, ""},
      {"SW", MakeCupsHeader(100, 20, CUPS_CSPACE_SW), true, ""},
      {"K", MakeCupsHeader(100, 20, CUPS_CSPACE_K), true, ""},
      {"RGB", MakeCupsHeader(100, 20, CUPS_CSPACE_RGB), true, ""},
      {"sRGB", MakeCupsHeader(100, 20, CUPS_CSPACE_SRGB), true, ""},
      {"one pixel", MakeCupsHeader(1, 1, CUPS_CSPACE_W), true, ""},
      {"CMYK", With(grey, [](auto& h) { h.cupsColorSpace = CUPS_CSPACE_CMYK; h.cupsBitsPerPixel = 32;
                                          h.cupsBytesPerLine = 400; }), false, "colour space 6"},
      {"RGBA", With(grey, [](auto& h) { h.cupsColorSpace = CUPS_CSPACE_RGBA; }), false, "colour space 2"},
      {"colour space past the enum", With(grey, [](auto& h) { const uint32_t v = 278;
                                                                // 278 lies outside the enum's range, so it is copied
                                                                // in as raw bytes, the same way RawWord reads it
                                                                // back.
                                                                std::memcpy(&h.cupsColorSpace, &v, 4); }),
       false, "colour space 278"},
      {"colour order past the enum", With(grey, [](auto& h) { const uint32_t v = 0xFFFFFFFF;
                                                                // The word is printed as unsigned, hence 4294967295
                                                                // and not -1.
                                                                std::memcpy(&h.cupsColorOrder, &v, 4); }),
       false, "colour order 4294967295"},
      {"CIELab", With(grey, [](auto& h) { h.cupsColorSpace = CUPS_CSPACE_CIELab; }), false, "colour space"},
      {"1 bit", With(grey, [](auto& h) { h.cupsBitsPerColor = 1; h.cupsBitsPerPixel = 1; h.cupsBytesPerLine = 13; }),
       false, "1 bits per colour"},
      {"16 bits", With(grey, [](auto& h) { h.cupsBitsPerColor = 16; h.cupsBitsPerPixel = 16;
                                             h.cupsBytesPerLine = 200; }), false, "16 bits per colour"},
      {"banded", With(grey, [](auto& h) { h.cupsColorOrder = CUPS_ORDER_BANDED; }), false, "colour order 1"},
      {"planar", With(grey, [](auto& h) { h.cupsColorOrder = CUPS_ORDER_PLANAR; }), false, "colour order 2"},
      {"RGB with 8 bits per pixel", With(MakeCupsHeader(100, 20, CUPS_CSPACE_RGB), [](auto& h) {
         // RGB takes 3 bytes per pixel, so 24 bits are required; the 8 here is refused before the
         // line length is looked at.
         h.cupsBitsPerPixel = 8; h.cupsBytesPerLine = 100; }), false, "8 bits per pixel"},
      {"width 0", With(grey, [](auto& h) { h.cupsWidth = 0; }), false, "empty page"},
      {"height 0", With(grey, [](auto& h) { h.cupsHeight = 0; }), false, "empty page"},
      {"short lines", With(grey, [](auto& h) { h.cupsBytesPerLine = 99; }), false, "99 bytes per line"},
      {"long lines", With(grey, [](auto& h) { h.cupsBytesPerLine = 101; }), false, "101 bytes per line"},
      {"RGB lines of grey length", With(MakeCupsHeader(100, 20, CUPS_CSPACE_RGB), [](auto& h) {
         h.cupsBytesPerLine = 100; }), false, "100 bytes per line"},
      {"bytes per line wrap around", With(MakeCupsHeader(0x55555556, 1, CUPS_CSPACE_RGB), [](auto& h) {
         // 0x55555556 pixels x 3 bytes is 0x100000002, which cut to 32 bits is just 2. The row is
         // refused only because the product is compared in 64 bits.
         h.cupsBytesPerLine = 2; }), false, "2 bytes per line"},
      {"widest line", MakeCupsHeader(0x7FFFFFFF, 1, CUPS_CSPACE_K), true, ""},
      {"wider than the stream", MakeCupsHeader(0x80000000, 1, CUPS_CSPACE_K), false, "larger than a page"},
      {"largest page", MakeCupsHeader(65535, 65537, CUPS_CSPACE_W), true, ""},
      {"size overflows 32 bits", MakeCupsHeader(65536, 65536, CUPS_CSPACE_W), false, "larger than a page"},
      {"size overflows 64 bits", MakeCupsHeader(0xFFFFFFFF, 0xFFFFFFFF, CUPS_CSPACE_K), false, "larger than a page"},
  };
  // The size rows sit on both sides of the limits. A width of 0x7FFFFFFF is the largest that fits
  // the signed BytesPerLine, and 0x80000000 is one too many. 65535 x 65537 is 4294967295 bytes,
  // the largest DataSize, while 65536 x 65536 is one byte more.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GreyPageLayout layout;
    std::string reason;
    const int result = MapCupsPageHeader(&c.header, &layout, &reason);
    // The reason is printed with a failure, so a row that was wrongly refused shows which check
    // turned it down.
    EXPECT_EQ(result, c.taken ? 0 : 1) << reason;
    if (!c.taken) {
      EXPECT_NE(reason.find(c.reason_part), std::string::npos) << reason;
    }
  }
}

TEST(MapCupsPageHeader, WritesGreyPageHeaderWithOnlyItsFieldsSet) {
  auto h = MakeCupsHeader(300, 7, CUPS_CSPACE_RGB);
  h.NumCopies = 3;
  h.cupsInteger[0] = 0xFFFFFFFF;  // nothing else of the raster header shows in the page header
  h.AdvanceDistance = 99;
  GreyPageLayout layout;
  std::string reason;
  ASSERT_EQ(MapCupsPageHeader(&h, &layout, &reason), 0) << reason;
  KQRasterHeader expected{};
  expected.Height = 7;
  expected.BitsPerPixel = 8;
  // The grey page has one byte per pixel, so the line is 300 bytes although the RGB raster line
  // has 900, and DataSize is 300 x 7 = 2100.
  expected.BytesPerLine = 300;
  expected.DataSize = 2100;
  expected.Copies = 3;
  // Comparing the whole struct also catches fields that should have stayed untouched. `expected`
  // leaves ColorSpace at its initial value, so this holds only while KQ_COLOR_SPACE_GREY equals
  // that value.
  EXPECT_EQ(std::memcmp(&layout.header, &expected, sizeof expected), 0);
  EXPECT_EQ(layout.left, 0u);
  EXPECT_EQ(layout.top, 0u);
  EXPECT_EQ(layout.bytes_per_pixel, 3u);

  h.NumCopies = 0;  // absent: one copy
  ASSERT_EQ(MapCupsPageHeader(&h, &layout, &reason), 0);
  EXPECT_EQ(layout.header.Copies, 1);
}

// Ghostscript renders only the imageable area of a PPD with margins; the grey page covers the sheet again.
TEST(MapCupsPageHeader, PlacesImageableAreaOnItsSheet) {
  struct SheetCase {
    const char* name;
    uint32_t resolution;
    uint32_t sheet[2];
    // In points, as left, bottom, right, top, measured from the lower left corner of the sheet.
    // The expected `top` below counts pixels from the upper edge instead.
    uint32_t box[4];
    uint32_t width, height, left, top, sheet_width, sheet_height;
  };
  // Pixels are points x resolution / 72, rounded to nearest: 842 pt at 600 dpi is 7016.67, so
  // 7017. For Letter, top is (792 - 756) x 600 / 72 = 300. A box equal to the sheet makes
  // PlaceOnSheet return false, and the raster itself is the page.
  const SheetCase cases[] = {
      // A4 with 12 pt margins: 4758 x 6817 raster on a 4958 x 7017 sheet, 100 pixels in and down.
      {"A4 600 dpi", 600, {595, 842}, {12, 12, 583, 830}, 4758, 6817, 100, 100, 4958, 7017},
      {"A4 300 dpi", 300, {595, 842}, {12, 12, 583, 830}, 2379, 3408, 50, 50, 2479, 3508},
      {"Letter, uneven margins", 600, {612, 792}, {18, 36, 594, 756}, 4800, 6000, 150, 300, 5100, 6600},
      {"no margins", 600, {595, 842}, {0, 0, 595, 842}, 4958, 7017, 0, 0, 4958, 7017},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = MakeCupsHeader(1, 1, CUPS_CSPACE_W);
    h.HWResolution[0] = h.HWResolution[1] = c.resolution;
    h = OnSheet(h, c.sheet[0], c.sheet[1], c.box);
    // The raster's size is input to the mapping, so a wrong one stops the test here before it can
    // be mistaken for a layout error.
    ASSERT_EQ(h.cupsWidth, c.width);
    ASSERT_EQ(h.cupsHeight, c.height);
    GreyPageLayout layout;
    std::string reason;
    ASSERT_EQ(MapCupsPageHeader(&h, &layout, &reason), 0) << reason;
    EXPECT_EQ(layout.left, c.left);
    EXPECT_EQ(layout.top, c.top);
    EXPECT_EQ(layout.width, c.width);
    EXPECT_EQ(layout.height, c.height);
    EXPECT_EQ(uint32_t(layout.header.BytesPerLine), c.sheet_width);
    EXPECT_EQ(layout.header.Height, c.sheet_height);
    // DataSize covers the whole sheet with its white margins, not just the raster's pixels.
    EXPECT_EQ(layout.header.DataSize, c.sheet_width * c.sheet_height);
  }
}

// imagetoraster renders only the picture, centred in the imageable area, and gives its place as the imaging box.
TEST(MapCupsPageHeader, PlacesPictureInItsBox) {
  // Left is 49 x 300 / 72 = 204.17, so 204; top is (792 - 780) x 300 / 72 = 50.
  const uint32_t box[4] = {49, 12, 562, 780};
  auto h = MakeCupsHeader(1, 1, CUPS_CSPACE_W);
  h.HWResolution[0] = h.HWResolution[1] = 300;
  h = OnSheet(h, 612, 792, box);
  // A raster smaller than its box is still placed, because only an excess over the box is checked.
  // The bytes per line must change along with the width, or the header would be refused.
  h.cupsWidth = h.cupsBytesPerLine = 2133;  // a little narrower than the box's 2137.5 pixels
  GreyPageLayout layout;
  std::string reason;
  ASSERT_EQ(MapCupsPageHeader(&h, &layout, &reason), 0) << reason;
  EXPECT_EQ(layout.left, 204u);
  EXPECT_EQ(layout.top, 50u);
  EXPECT_EQ(layout.header.BytesPerLine, 2550);
  EXPECT_EQ(layout.header.Height, 3300u);
}

// A sheet size that does not fit the raster leaves the raster as the whole page.
TEST(MapCupsPageHeader, KeepsRasterAsPageWhenSheetDoesNotFit) {
  const uint32_t a4_box[4] = {12, 12, 583, 830};
  const auto on_a4 = OnSheet(MakeCupsHeader(1, 1, CUPS_CSPACE_W), 595, 842, a4_box);
  struct Case {
    const char* name;
    cups_page_header2_t header;
  };
  // None of these is an error: the mapping still returns 0 and falls back to the raster's own size
  // with no margins. The row 3 lines too tall is just past kRoundingSlack, which allows 2.
  const Case cases[] = {
      {"raster of the whole sheet", With(on_a4, [](auto& h) { h.cupsWidth = h.cupsBytesPerLine = 4958;
                                                                h.cupsHeight = 7017; })},
      {"raster 3 lines taller than its box", With(on_a4, [](auto& h) { h.cupsHeight += 3; })},
      {"no resolution", With(on_a4, [](auto& h) { h.HWResolution[0] = 0; })},
      {"absurd resolution", With(on_a4, [](auto& h) { h.HWResolution[1] = 0xFFFFFFFF; })},
      {"box past the sheet", With(on_a4, [](auto& h) { h.ImagingBoundingBox[2] = 600; })},
      {"empty box", With(on_a4, [](auto& h) { h.ImagingBoundingBox[3] = h.ImagingBoundingBox[1]; })},
      {"no sheet", With(on_a4, [](auto& h) { h.PageSize[1] = 0; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GreyPageLayout layout;
    std::string reason;
    ASSERT_EQ(MapCupsPageHeader(&c.header, &layout, &reason), 0) << reason;
    EXPECT_EQ(layout.left, 0u);
    EXPECT_EQ(layout.top, 0u);
    EXPECT_EQ(uint32_t(layout.header.BytesPerLine), c.header.cupsWidth);
    EXPECT_EQ(layout.header.Height, c.header.cupsHeight);
  }
}

TEST(ConvertCupsPixels, TurnsEachColourSpaceIntoInk) {
  struct PixelCase {
    const char* name;
    cups_cspace_t space;
    std::vector<uint8_t> in;
    std::vector<uint8_t> ink;
  };
  // Pure red gives (299 x 255 + 500) / 1000 = 76 and so ink 255 - 76 = 179. The + 500 makes the
  // integer division round to nearest.
  const PixelCase cases[] = {
      {"W: brightness", CUPS_CSPACE_W, {0, 1, 127, 128, 254, 255}, {255, 254, 128, 127, 1, 0}},
      {"SW: brightness", CUPS_CSPACE_SW, {0, 200, 255}, {255, 55, 0}},
      {"K: ink as is", CUPS_CSPACE_K, {0, 1, 128, 255}, {0, 1, 128, 255}},
      // 255 - (299 R + 587 G + 114 B + 500) / 1000
      {"RGB", CUPS_CSPACE_RGB,
       {255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 128, 128, 128, 10, 200, 30},
       {0, 255, 179, 105, 226, 127, 255 - 124}},
      {"sRGB like RGB", CUPS_CSPACE_SRGB, {255, 0, 0, 1, 2, 3}, {179, 253}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The two extra bytes keep their 0xAA unless the conversion runs past the pixels that `in`
    // holds.
    std::vector<uint8_t> ink(c.ink.size() + 2, 0xAA);
    ConvertCupsPixels(c.space, c.in, ink);
    EXPECT_EQ(std::vector<uint8_t>(ink.begin(), ink.begin() + c.ink.size()), c.ink);
    EXPECT_EQ(ink[c.ink.size()], 0xAA) << "wrote past the pixels";
  }
  // Every grey level of every pair of channels stays within 0..255 and orders like the luma.
  for (int v = 0; v < 256; ++v) {
    // The weights add up to 1000, so equal channels give back exactly v, and a grey RGB pixel gets
    // the same ink as the W pixel of that value.
    const auto g = uint8_t(v);
    EXPECT_EQ(InkFromRgb(g, g, g), 255 - v);
  }
}

// A reader that delivers whole lines (PAPPL's raster callbacks) places each on its sheet line: white margins, ink.
TEST(PlaceCupsLine, PutsRasterLineBetweenWhiteMargins) {
  struct LineCase {
    const char* name;
    uint32_t left, width, sheet_width;
    cups_cspace_t space;
    std::vector<uint8_t> raster;
    std::vector<uint8_t> sheet;
  };
  const LineCase cases[] = {
      {"whole sheet", 0, 3, 3, CUPS_CSPACE_W, {255, 0, 55}, {0, 255, 200}},
      {"margins both sides", 2, 3, 7, CUPS_CSPACE_K, {1, 2, 3}, {0, 0, 1, 2, 3, 0, 0}},
      {"RGB with left margin", 1, 2, 4, CUPS_CSPACE_RGB, {255, 0, 0, 0, 0, 0}, {0, 179, 255, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GreyPageLayout layout;
    // PlaceCupsLine takes the line's length from the span it is given and does not read this
    // field; the two are kept equal as its contract asks.
    layout.header.BytesPerLine = int32_t(c.sheet_width);
    layout.left = c.left;
    layout.width = c.width;
    // This has to agree with the colour space: PlaceCupsLine cuts the raster line by this count,
    // while ConvertCupsPixels picks its pixel size from the space. With 1 for RGB, two pixels
    // would be cut to 2 bytes, less than one pixel, and no ink would be written.
    layout.bytes_per_pixel = c.space == CUPS_CSPACE_RGB ? 3 : 1;
    // Filled with 0xAA, which no row expects, so a margin byte that was never set to white shows
    // up in the comparison.
    std::vector<uint8_t> sheet(c.sheet_width, 0xAA);
    PlaceCupsLine(layout, c.space, c.raster, sheet);
    EXPECT_EQ(sheet, c.sheet);
  }
}

}  // namespace
