// Round trips: images coded by the jbf encoder and decoded by the project's T.82 decoder and by JBIG-KIT's jbgtopbm
// (where the stream is one JBIG-KIT reads) must come back pixel for pixel.
#include <gtest/gtest.h>

#include <string>

#include "jbf.h"
#include "test_support.h"

namespace {

using jbftest::Bytes;
using jbftest::Decoded;
using jbftest::EncodeSettings;
using jbftest::Image;
using jbftest::MakeImage;
using jbftest::Pattern;

// The image a decoder must return: pad bits cleared, cut to the lines coded when the image ended early.
Image Expected(const Image& image, const EncodeSettings& settings) {
  Image expected = image.Masked();
  if (settings.linesToCode >= 0 && settings.linesToCode < expected.height) {
    expected.height = static_cast<uint32_t>(settings.linesToCode);
    expected.planes[0].resize(size_t{expected.LineBytes()} * expected.height);
  }
  return expected;
}

void ExpectDecodesTo(const Decoded& decoded, const Image& expected, const char* decoder) {
  SCOPED_TRACE(decoder);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.image.width, expected.width);
  EXPECT_EQ(decoded.image.height, expected.height);
  ASSERT_EQ(decoded.image.planes.size(), expected.planes.size());
  for (size_t p = 0; p < expected.planes.size(); ++p) {
    const Bytes& got = decoded.image.planes[p];
    const Bytes& want = expected.planes[p];
    const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    EXPECT_TRUE(got == want) << "plane " << p << " differs from byte " << (diff.first - got.begin()) << " (line "
                             << (diff.first - got.begin()) / std::max<uint32_t>(1, expected.LineBytes()) << ")";
  }
}

// Encodes with the push form and decodes with both decoders; `peer` adds jbgtopbm.
void CheckRoundTrip(const Image& image, const EncodeSettings& settings, bool peer = true) {
  const jbftest::Encoded encoded = jbftest::Encode(image, settings);
  ASSERT_EQ(encoded.error, 0);
  ASSERT_EQ(encoded.outstanding, 0);
  const Image expected = Expected(image, settings);
  ExpectDecodesTo(jbftest::DecodeWithT82(encoded.bytes), expected, "t82decoder");
  if (peer)
    ExpectDecodesTo(jbftest::DecodeWithJbgtopbm(encoded.bytes, static_cast<uint32_t>(image.planes.size())), expected,
                    "jbgtopbm");
}

std::string Describe(const Image& image, const EncodeSettings& s) {
  return std::to_string(image.width) + "x" + std::to_string(image.height) + "x" + std::to_string(image.planes.size()) +
         " L0 " + std::to_string(s.stripeHeight) + " options " + std::to_string(s.options) + " order " +
         std::to_string(s.order);
}

TEST(JbfRoundTrip, WidthsOneToSeventy) {
  const Pattern patterns[] = {Pattern::Random, Pattern::RepeatedLines, Pattern::Full, Pattern::Random, Pattern::Blank};
  const uint32_t stripeHeights[] = {1, 2, 3, 7, 0};
  const int options[] = {0, JBF_OPT_LRLTWO, JBF_OPT_TPBON, JBF_OPT_LRLTWO | JBF_OPT_TPBON};
  for (uint32_t width = 1; width <= 70; ++width) {
    const Image image = MakeImage(width, 11, 1, patterns[width % 5], width, width % 2 ? 0.5 : 0.15);
    const EncodeSettings settings{.stripeHeight = stripeHeights[width % 5], .options = options[width % 4]};
    SCOPED_TRACE(Describe(image, settings));
    CheckRoundTrip(image, settings, width % 3 == 0);
  }
}

TEST(JbfRoundTrip, OptionsOverImageKinds) {
  struct Kind {
    const char* name;
    Image image;
  };
  const Kind kinds[] = {
      {"blank", MakeImage(130, 37, 1, Pattern::Blank)},
      {"full", MakeImage(131, 37, 1, Pattern::Full)},
      {"sparse", MakeImage(129, 37, 1, Pattern::Random, 1, 0.05)},
      {"half", MakeImage(128, 37, 1, Pattern::Random, 2, 0.5)},
      {"dense", MakeImage(127, 37, 1, Pattern::Random, 3, 0.9)},
      {"text", MakeImage(300, 37, 1, Pattern::Text, 4)},
      {"repeated lines", MakeImage(133, 37, 1, Pattern::RepeatedLines, 5, 0.4)},
  };
  for (const Kind& kind : kinds) {
    for (int options : {0, JBF_OPT_LRLTWO, JBF_OPT_TPBON, JBF_OPT_LRLTWO | JBF_OPT_TPBON}) {
      for (uint32_t stripeHeight : {1u, 2u, 3u, 7u, 0u}) {
        const EncodeSettings settings{.stripeHeight = stripeHeight, .options = options};
        SCOPED_TRACE(std::string(kind.name) + " " + Describe(kind.image, settings));
        CheckRoundTrip(kind.image, settings, stripeHeight == 7 || stripeHeight == 0);
      }
    }
  }
}

TEST(JbfRoundTrip, LargeWidths) {
  for (uint32_t width : {4960u, 9920u}) {
    for (Pattern pattern : {Pattern::Text, Pattern::Random}) {
      const Image image = MakeImage(width, 24, 1, pattern, width, 0.1);
      const EncodeSettings settings{.stripeHeight = 10, .options = width == 4960 ? 0 : JBF_OPT_TPBON};
      SCOPED_TRACE(Describe(image, settings));
      CheckRoundTrip(image, settings);
    }
  }
}

TEST(JbfRoundTrip, SeveralPlanesWithAndWithoutSmid) {
  for (uint32_t planes = 1; planes <= 3; ++planes) {
    for (int order : {0, JBF_ORDER_ILEAVE, JBF_ORDER_ILEAVE | JBF_ORDER_SMID}) {
      for (int options : {0, JBF_OPT_TPBON | JBF_OPT_LRLTWO}) {
        const Image image = MakeImage(45, 10, planes, Pattern::RepeatedLines, planes * 10 + order, 0.3);
        const EncodeSettings settings{.stripeHeight = 3, .options = options, .order = order, .profile = 3};
        SCOPED_TRACE(Describe(image, settings));
        CheckRoundTrip(image, settings);
      }
    }
  }
}

TEST(JbfRoundTrip, EveryValidOrderOfSeveralPlanes) {
  // SEQ changes T.82's stripe order too, not SMID alone: 4 and 6 interleave the planes stripe by stripe, 5 does not.
  // Orders 1 and 7 are not valid T.82 orders and decoders refuse them.
  for (int order : {0, 2, 3, 4, 5, 6, 8 | 3, 8 | 4, 8 | 5}) {
    const Image image = MakeImage(37, 11, 2, Pattern::Random, static_cast<uint32_t>(order), 0.4);
    const EncodeSettings settings{.stripeHeight = 4, .order = order, .profile = 3};
    SCOPED_TRACE(Describe(image, settings));
    CheckRoundTrip(image, settings);
  }
}

TEST(JbfRoundTrip, AtMovesNearAndFar) {
  struct Case {
    int tx;
    std::vector<jbftest::ATMoveRequest> moves;  // tx filled in from the case
  };
  const std::vector<std::vector<jbftest::ATMoveRequest>> schedules = {
      {{0, 0, 0}},                          // from the first line of the image
      {{0, 1, 0}, {1, 5, 0}},               // inside the first stripe, and in the second
      {{1, 0, 0}, {2, 3, 0}, {2, 6, 0}},    // later stripes only
  };
  for (int tx : {3, 8, 16, 24, 25, 31, 40, 64, 100, 127}) {
    for (int options : {0, JBF_OPT_LRLTWO, JBF_OPT_TPBON}) {
      if ((options & JBF_OPT_LRLTWO) && tx < 5) continue;  // positions of the two-line template
      for (size_t s = 0; s < schedules.size(); ++s) {
        std::vector<jbftest::ATMoveRequest> moves = schedules[s];
        for (size_t k = 0; k < moves.size(); ++k) moves[k].tx = k % 2 ? (tx > 60 ? tx - 30 : tx + 1) : tx;
        // Columns around the offset: the image is a little wider than it, and random.
        const Image image = MakeImage(static_cast<uint32_t>(tx + 20 + s * 7), 24, 1, Pattern::RepeatedLines, tx + 3, 0.4);
        const EncodeSettings settings{.stripeHeight = 8, .options = options, .mx = 127, .moves = moves};
        SCOPED_TRACE("tx " + std::to_string(tx) + " schedule " + std::to_string(s) + " " + Describe(image, settings));
        CheckRoundTrip(image, settings, s != 1 || tx % 2 == 0);
      }
    }
  }
}

TEST(JbfRoundTrip, FarMoveOnAWidePage) {
  const Image image = MakeImage(4960, 30, 1, Pattern::Text, 12);
  for (int tx : {25, 64, 127}) {
    const EncodeSettings settings{.stripeHeight = 16, .mx = 127, .moves = {{0, 2, tx}, {1, 0, tx - 1}}};
    SCOPED_TRACE(tx);
    CheckRoundTrip(image, settings);
  }
}

TEST(JbfRoundTrip, MovesInAnyRequestOrder) {
  // Decoders apply the ATMOVE segments in the order written: of two moves for the same line the later request is
  // the one in force from there on. Requests need not come in line order.
  const Image image = MakeImage(120, 12, 1, Pattern::Random, 21, 0.5);
  const std::vector<std::vector<jbftest::ATMoveRequest>> schedules = {
      {{0, 3, 10}, {0, 3, 20}, {0, 1, 30}},
      {{0, 5, 10}, {0, 2, 20}},
      {{0, 4, 40}, {0, 4, 10}, {0, 4, 50}, {0, 0, 20}},
  };
  for (int options : {0, JBF_OPT_LRLTWO}) {
    for (size_t s = 0; s < schedules.size(); ++s) {
      SCOPED_TRACE(std::to_string(options) + " schedule " + std::to_string(s));
      CheckRoundTrip(image, {.options = options, .mx = 60, .moves = schedules[s]});
    }
  }
}

TEST(JbfRoundTrip, EarlyEndWithNewlen) {
  const Image image = MakeImage(77, 16, 1, Pattern::RepeatedLines, 31, 0.3);
  struct Case {
    uint32_t stripeHeight;
    int64_t lines;
  };
  for (const Case& c : {Case{6, 9}, Case{6, 12}, Case{16, 5}, Case{1, 7}, Case{4, 15}}) {
    for (int options : {JBF_OPT_VLENGTH, JBF_OPT_VLENGTH | JBF_OPT_TPBON | JBF_OPT_LRLTWO}) {
      const EncodeSettings settings{.stripeHeight = c.stripeHeight, .options = options, .linesToCode = c.lines};
      SCOPED_TRACE(std::to_string(c.lines) + " lines, " + Describe(image, settings));
      CheckRoundTrip(image, settings);
    }
  }
}

TEST(JbfRoundTrip, PadBitsOfTheCallersLinesAreIgnored) {
  Image image = MakeImage(21, 9, 1, Pattern::Random, 41, 0.5);
  for (uint32_t y = 0; y < image.height; ++y) image.Row(0, y)[2] |= 0x07;  // columns 21 to 23 do not exist
  const jbftest::Encoded dirty = jbftest::Encode(image, {.stripeHeight = 4});
  const jbftest::Encoded clean = jbftest::Encode(image.Masked(), {.stripeHeight = 4});
  EXPECT_EQ(dirty.bytes, clean.bytes);
  CheckRoundTrip(image, {.stripeHeight = 4});
}

}  // namespace
