// Tests of the line coders' fast paths against a plain model: random pages of many widths, heights and densities
// are coded line by line, and the bytes written during each line (the filter's chunks) must be exactly those a
// decision-by-decision coder with the textbook byte-out writes during that line.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "jbeapi.h"
#include "plain_coder.h"
#include "test_support.h"

namespace {

using jbftest::Bytes;
using jbftest::Harness;
using jbftest::Hex;
using jbftest::Image;
using jbftest::PlainChunks;
using jbftest::PlainPage;

// The same through jbfEncodeLine, the bytes of each call collected apart.
std::vector<Bytes> LibraryChunks(const Image& image, const PlainPage& s) {
  Harness h;
  jbfSetImageSize(h.get(), image.width, image.height);
  jbfSetStripeHeight(h.get(), s.stripeHeight);
  jbfSetOptions(h.get(), (s.twoLine ? JBF_OPT_LRLTWO : 0) | (s.typicalPrediction ? JBF_OPT_TPBON : 0));
  jbfSetATMaxHorizOffset(h.get(), 127);
  EXPECT_EQ(jbfEncodeStart(h.get()), 0);
  std::vector<Bytes> chunks(image.height);
  for (uint32_t y = 0; y < image.height; ++y) {
    if (s.atTx != 0 && y % s.stripeHeight == 0) {
      EXPECT_EQ(jbfEncodeATMove(h.get(), 0, s.atTx), 0);
    }
    h.out.clear();  // the ATMOVE segment too
    EXPECT_EQ(jbfEncodeLine(h.get(), image.Row(0, y)), 0);
    chunks[y] = h.out;
  }
  EXPECT_EQ(jbfEncodeEnd(h.get()), 0);
  return chunks;
}

// A page of horizontal bands, each white, random at some density, a copy of the line above, or dithered, so that
// one page mixes white stretches, hard stretches and the switches between them.
Image RandomPage(std::mt19937& rng, uint32_t width, uint32_t height) {
  Image image;
  image.width = width;
  image.height = height;
  image.planes.emplace_back(size_t{image.LineBytes()} * height, 0);
  constexpr double kDensities[] = {0.0005, 0.01, 0.1, 0.3, 0.5, 0.7, 0.95, 1.0};
  for (uint32_t y = 0; y < height;) {
    const uint32_t band = std::min<uint32_t>(height - y, 1 + rng() % 12);
    const uint32_t kind = rng() % 5;
    const double density = kDensities[rng() % std::size(kDensities)];
    // Only part of the width is drawn now and then, leaving white margins either side.
    const uint32_t left = rng() % 3 == 0 ? rng() % width : 0;
    const uint32_t right = rng() % 3 == 0 ? left + rng() % (width - left + 1) : width;
    std::bernoulli_distribution black(density);
    for (uint32_t k = 0; k < band; ++k, ++y) {
      uint8_t* row = image.Row(0, y);
      if (kind == 1 && y > 0) {
        std::copy_n(image.Row(0, y - 1), image.LineBytes(), row);
        continue;
      }
      for (uint32_t x = left; x < right; ++x) {
        bool on = false;
        if (kind == 2) on = black(rng);
        if (kind == 3) on = ((x * 7 + y * 3) % 16) < static_cast<uint32_t>(density * 16);
        if (kind == 4) on = rng() % 64 == 0;
        if (on) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
      // Bits past the width are set now and then: the encoder must ignore them.
      if (width % 8 != 0 && rng() % 4 == 0) row[image.LineBytes() - 1] |= static_cast<uint8_t>(0xFF >> (width % 8));
    }
  }
  return image;
}

TEST(JbfLineCoders, WriteWhatAPlainCoderWritesLineByLine) {
  std::mt19937 rng(2024);
  const uint32_t widths[] = {1, 2, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 100, 127, 128, 129, 200, 255, 257, 511,
                             600, 1000, 1728, 2049};
  int pages = 0;
  for (const uint32_t width : widths) {
    for (int trial = 0; trial < 12; ++trial, ++pages) {
      const uint32_t height = 1 + rng() % (width > 600 ? 24 : 60);
      const Image image = RandomPage(rng, width, height);
      PlainPage settings{};
      settings.twoLine = trial % 3 == 2;
      settings.typicalPrediction = trial % 2 == 1;
      settings.stripeHeight = trial % 6 < 2 ? height : 1 + rng() % height;
      constexpr int kAtOffsets[] = {3, 5, 8, 16, 24, 25, 40, 127};
      settings.atTx = trial % 6 == 4 ? kAtOffsets[rng() % std::size(kAtOffsets)] : 0;
      if (settings.atTx != 0 && settings.atTx <= (settings.twoLine ? 4 : 2)) settings.atTx = 0;
      SCOPED_TRACE("width " + std::to_string(width) + " height " + std::to_string(height) + " trial " +
                   std::to_string(trial) + " L0 " + std::to_string(settings.stripeHeight) + " AT " +
                   std::to_string(settings.atTx));
      const std::vector<Bytes> plain = PlainChunks(image, settings);
      const std::vector<Bytes> ours = LibraryChunks(image, settings);
      ASSERT_EQ(ours.size(), plain.size());
      for (size_t y = 0; y < plain.size(); ++y) ASSERT_EQ(Hex(ours[y]), Hex(plain[y])) << "line " << y;
    }
  }
  EXPECT_EQ(pages, static_cast<int>(std::size(widths)) * 12);
}

}  // namespace

namespace {

// Random lines, each a copy of the one above, so that every context predicts its pixel and comes to its most skewed
// state; every 20th line has every third pixel flipped. A less probable value in such a context doubles A up to 15
// times, and the coders meet several of them within a byte of pixels in a hard stretch.
Image SkewedThenFlipped(uint32_t width, uint32_t height, uint32_t seed) {
  Image image = jbftest::MakeImage(width, height, 1, jbftest::Pattern::Blank);
  std::mt19937 rng(seed);
  uint8_t* first = image.Row(0, 0);
  for (uint32_t i = 0; i < image.LineBytes(); ++i) first[i] = static_cast<uint8_t>(rng());
  for (uint32_t y = 1; y < height; ++y) {
    uint8_t* row = image.Row(0, y);
    std::copy_n(image.Row(0, y - 1), image.LineBytes(), row);
    if (y % 20 != 0) continue;
    for (uint32_t x = rng() % 3; x < width; x += 3) row[x / 8] ^= static_cast<uint8_t>(0x80 >> (x % 8));
  }
  return image;
}

TEST(JbfLineCoders, HardPagesWriteWhatAPlainCoderWrites) {
  // Whole pages of noise and dither, where the coders switch to their branch-free kernel for most of each line, with
  // every template and AT form. The narrow page ends a line inside a hard stretch 3000 times, so that bytes settled
  // just before a line's end, and carries into them, must go out with the right line.
  struct Case {
    const char* name;
    Image image;
  };
  const Case cases[] = {
      {"noise 50%", jbftest::MakeImage(1003, 24, 1, jbftest::Pattern::Random, 31, 0.5)},
      {"noise 30%", jbftest::MakeImage(640, 24, 1, jbftest::Pattern::Random, 32, 0.3)},
      {"noise 90%", jbftest::MakeImage(777, 16, 1, jbftest::Pattern::Random, 33, 0.9)},
      {"dither", jbftest::MakeImage(1728, 24, 1, jbftest::Pattern::Dither, 34)},
      {"skewed, then flipped", SkewedThenFlipped(2048, 80, 35)},
      {"narrow noise", jbftest::MakeImage(200, 3000, 1, jbftest::Pattern::Random, 36, 0.5)},
  };
  const PlainPage variants[] = {
      {false, false, 1000, 0}, {false, true, 7, 0}, {true, false, 1000, 0}, {true, true, 5, 0},
      {false, false, 1000, 9}, {false, false, 1000, 40}, {true, false, 1000, 7}, {true, false, 1000, 90},
  };
  for (const Case& c : cases) {
    for (const PlainPage& v : variants) {
      PlainPage settings = v;
      settings.stripeHeight = std::min(settings.stripeHeight, c.image.height);
      SCOPED_TRACE(std::string(c.name) + (v.twoLine ? " two-line" : " three-line") + " TP " +
                   std::to_string(v.typicalPrediction) + " AT " + std::to_string(v.atTx));
      const std::vector<Bytes> plain = PlainChunks(c.image, settings);
      const std::vector<Bytes> ours = LibraryChunks(c.image, settings);
      ASSERT_EQ(ours.size(), plain.size());
      for (size_t y = 0; y < plain.size(); ++y) ASSERT_EQ(Hex(ours[y]), Hex(plain[y])) << "line " << y;
    }
  }
}

}  // namespace
