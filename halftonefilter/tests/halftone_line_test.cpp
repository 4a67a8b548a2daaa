// halftone_line_test.cpp - the line conversion against the pixel-by-pixel model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dither_model.h"
#include "fixtures.h"
#include "halftone.h"
#include "halftone_fixtures.h"

namespace {

// Copies a screen into the form halftone_line_k takes. The reference model reads the same Screen
// through TileOf, so both sides of the comparison work from one set of thresholds.
ScreenTable TableOf(const Screen& s) {
  ScreenTable table;
  table.width = s.width;
  table.height = s.height;
  table.thresholds = s.thresholds;
  return table;
}

TEST(HalftoneLine, MatchesTheReferenceForManyWidthsAndScreens) {
  // Screen widths cover rows repeated into a tile (short or not a multiple of 8), rows used in place (wide multiples
  // of 8) and wide rows of odd width, whose groups of eight pixels wrap.
  const uint16_t screen_widths[] = {1, 2, 3, 5, 7, 8, 9, 12, 16, 17, 24, 100, 513, 520, 1000, 4100, 4103, 5000};
  // The widths sit on and around byte boundaries, so the last output byte is sometimes full and
  // sometimes partial: 4961 is 620 * 8 + 1 and leaves one pixel in it.
  const size_t line_widths[] = {1, 7, 8, 9, 12, 15, 16, 17, 63, 64, 65, 1000, 4961, 9923};
  uint32_t seed = 1;
  for (uint16_t sw : screen_widths) {
    const Screen screen = RandomScreen(sw, 3, seed++);
    const ScreenTable table = TableOf(screen);
    for (size_t width : line_widths) {
      for (uint32_t line : {0u, 1u, 5u}) {
        SCOPED_TRACE("screen width " + std::to_string(sw) + ", line width " + std::to_string(width) + ", line " +
                     std::to_string(line));
        const std::string pixels = RandomBytes(width, seed++);
        const std::vector<unsigned char> expected = DitherLine(ByteSpan(pixels), TileOf(screen), line);
        std::vector<unsigned char> out(expected.size() + 4, 0xCC);  // canary bytes behind the line
        HalftoneLineContext context{};
        context.header.BytesPerLine = static_cast<int32_t>(width);
        context.line = line;
        // A nonzero start shows that the call adds the line's bytes to the count instead of
        // overwriting it.
        context.outCount = 10;
        ASSERT_EQ(halftone_line_k(reinterpret_cast<const unsigned char*>(pixels.data()), out.data(), &table, &context),
                  0);
        EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + expected.size()), expected);
        EXPECT_EQ(std::vector<unsigned char>(out.begin() + expected.size(), out.end()),
                  std::vector<unsigned char>(4, 0xCC));
        EXPECT_EQ(context.outCount, 10 + expected.size());
      }
    }
  }
}

TEST(HalftoneLine, ComparesAsUnsignedBytesAndClearsTheBitsAfterTheLastPixel) {
  // One row: thresholds 0, 255, 128, 127 repeated; equal values give 1.
  const ScreenTable table{4, 1, {}, {0, 255, 128, 127}};
  // Pixels 127 and 128 meet thresholds 128 and 127 in columns 2 and 3 of the second group. They
  // must give 0 and 1; a signed comparison, where 128 becomes -128, would swap the two.
  const unsigned char pixels[] = {0, 254, 128, 127, 0, 255, 127, 128, 255, 255, 255};
  // Starting from all ones, the five unused bits of the second byte pass only if the call clears
  // them.
  unsigned char out[2] = {0xFF, 0xFF};
  HalftoneLineContext context{};
  context.header.BytesPerLine = 11;
  ASSERT_EQ(halftone_line_k(pixels, out, &table, &context), 0);
  // 1 0 1 1 | 1 1 0 1 | 1 1 1 and five zero bits
  EXPECT_EQ(out[0], 0b10111101);
  EXPECT_EQ(out[1], 0b11100000);
  EXPECT_EQ(context.outCount, 2u);
}

TEST(HalftoneLine, RowFollowsTheLineNumberAndColumnRestartsOnEveryLine) {
  // Width 4, height 2: line 0 uses row 0, line 1 row 1, line 2 row 0 again; pixel 5 uses column 1.
  const ScreenTable table{4, 2, {}, {10, 20, 30, 40, 200, 210, 220, 230}};
  // Only pixel 5 differs: 25 reaches the 20 of column 1, while the 15 of pixel 1 does not.
  const unsigned char pixels[8] = {15, 15, 15, 15, 15, 25, 15, 15};
  const unsigned char row0 = 0b10001100, row1 = 0b00000000;
  for (uint32_t line : {0u, 1u, 2u, 3u}) {
    // The mixed pattern makes the all-zero result of row 1 something the call has to write.
    unsigned char out = 0xAA;
    HalftoneLineContext context{};
    context.header.BytesPerLine = 8;
    context.line = line;
    halftone_line_k(pixels, &out, &table, &context);
    EXPECT_EQ(out, line % 2 == 0 ? row0 : row1) << "line " << line;
  }
}

TEST(HalftoneLine, EmptyLinesAndEmptyScreens) {
  // Pixel 0 against threshold 0 gives 1, so a pixel converted by mistake would turn 0xAA into
  // 0x80.
  const ScreenTable table{1, 1, {}, {0}};
  unsigned char out = 0xAA;
  const unsigned char pixel = 0;
  HalftoneLineContext context{};
  context.header.BytesPerLine = 0;
  EXPECT_EQ(halftone_line_k(&pixel, &out, &table, &context), 0);
  // The length is signed; taken as unsigned, -5 would be a huge line.
  context.header.BytesPerLine = -5;
  EXPECT_EQ(halftone_line_k(&pixel, &out, &table, &context), 0);
  EXPECT_EQ(out, 0xAA);
  EXPECT_EQ(context.outCount, 0u);

  // A nonempty line ensures that the -1 results below come from the screen.
  context.header.BytesPerLine = 1;
  const ScreenTable no_columns{0, 1, {}, {}};
  // A 2 by 2 screen needs four thresholds, and this one has three.
  const ScreenTable short_thresholds{2, 2, {}, {1, 2, 3}};
  EXPECT_EQ(halftone_line_k(&pixel, &out, &no_columns, &context), -1);
  EXPECT_EQ(halftone_line_k(&pixel, &out, &short_thresholds, &context), -1);
  EXPECT_EQ(out, 0xAA);
}

}  // namespace
