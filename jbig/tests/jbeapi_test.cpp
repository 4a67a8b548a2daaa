// Tests of jbeapi: coded streams byte for byte, the arithmetic coder, stripe ends and the end of image.
#include "jbeapi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <functional>
#include <random>

#include "plain_coder.h"
#include "test_support.h"

namespace {

using jbftest::Bytes;
using jbftest::Encode;
using jbftest::EncodeSettings;
using jbftest::Harness;
using jbftest::Hex;
using jbftest::Image;
using jbftest::MakeImage;
using jbftest::Pattern;
using jbftest::PlainStream;

// Builds a one-plane image by laying the rows end to end, so each row must already hold the number
// of bytes that the width needs; nothing checks this. The height is the number of rows: three
// empty rows with width 0 give an image of height 3 without a single byte.
Image FromRows(uint32_t width, const std::vector<Bytes>& rows) {
  Image image;
  image.width = width;
  image.height = static_cast<uint32_t>(rows.size());
  image.planes.emplace_back();
  for (const Bytes& row : rows) image.planes[0].insert(image.planes[0].end(), row.begin(), row.end());
  return image;
}

// Drops the 20 header bytes. The stream must hold at least that many, since the iterator
// arithmetic is not checked; exactly 20 bytes give an empty result.
Bytes AfterHeader(const Bytes& stream) { return Bytes(stream.begin() + 20, stream.end()); }

TEST(JbfStreams, SmallImagesByteForByte) {
  struct Case {
    const char* name;
    uint32_t width;
    std::vector<Bytes> rows;
    int options;
    uint32_t stripeHeight;
    Bytes data;
  };
  // The two 16 x 2 cases hold the same pixels and differ only in option 0x40, so their different
  // data comes from the template alone. The two typical cases differ only in the stripe height:
  // one stripe of 2 lines ends in one marker, two stripes of 1 line in two.
  const Case cases[] = {
      {"8 x 1 white", 8, {{0x00}}, 0, 1, {0x60, 0xFF, 0x03}},
      {"8 x 1 black", 8, {{0xFF}}, 0, 1, {0xF0, 0xFF, 0x03}},
      {"16 x 4 white", 16, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}, 0, 4, {0x50, 0xFF, 0x03}},
      {"16 x 2 three-line", 16, {{0x0F, 0xF0}, {0xFF, 0x00}}, 0, 2, {0x7D, 0x24, 0x78, 0x6C, 0xFF, 0x03}},
      {"16 x 2 two-line", 16, {{0x0F, 0xF0}, {0xFF, 0x00}}, 0x40, 2, {0x7D, 0x76, 0x14, 0x2F, 0xFF, 0x03}},
      {"8 x 2 typical", 8, {{0}, {0}}, 0x08, 2, {0xFF, 0x03}},
      {"8 x 2 typical, two stripes", 8, {{0}, {0}}, 0x08, 1, {0xFF, 0x03, 0xFF, 0x03}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const jbftest::Encoded encoded = Encode(FromRows(c.width, c.rows), {.stripeHeight = c.stripeHeight, .options = c.options});
    EXPECT_EQ(encoded.error, 0);
    EXPECT_EQ(Hex(AfterHeader(encoded.bytes)), Hex(c.data));
  }
}

TEST(JbfStreams, ImageOfWidthZero) {
  // No pixel decisions at all: every stripe is its marker alone; with TP one decision per line.
  const Image empty = FromRows(0, {{}, {}, {}});
  // Three lines in stripes of 2 make two stripes, the second one short, hence two markers. The
  // next call leaves the stripe height at its default, which takes the whole image as one stripe.
  EXPECT_EQ(Hex(AfterHeader(Encode(empty, {.stripeHeight = 2}).bytes)), "FF 03 FF 03");
  EXPECT_EQ(Hex(AfterHeader(Encode(empty, {.options = JBF_OPT_TPBON}).bytes)), "FF 03");
}

TEST(JbfStreams, NullHandlersFallBackToTheDefaults) {
  Harness h;
  EXPECT_EQ(jbfEncodeSetOutputHandler(h.get(), nullptr, nullptr), 0);
  EXPECT_EQ(jbfEncodeSetInputHandler(h.get(), nullptr, nullptr), 0);
  jbfSetImageSize(h.get(), 8, 2);
  EXPECT_EQ(jbfEncodeWriteHeader(h.get()), 0);
  // The header has gone to the default output handler, so the harness collects nothing. The run
  // then fails for want of a line and must leave no line memory behind.
  EXPECT_EQ(jbfEncodeRun(h.get()), JBF_ERR_NO_LINE_INPUT);
  EXPECT_TRUE(h.out.empty());
  EXPECT_EQ(h.memory.Outstanding(), 0);
}

TEST(JbfStreams, StripeBytesComeWithTheLastLineAndEndWritesNothing) {
  Harness h;
  jbfSetImageSize(h.get(), 16, 2);
  jbfSetStripeHeight(h.get(), 2);
  jbfEncodeStart(h.get());
  const uint8_t first[2] = {0x0F, 0xF0}, second[2] = {0xFF, 0x00};
  jbfEncodeLine(h.get(), first);
  EXPECT_TRUE(h.out.empty());
  jbfEncodeLine(h.get(), second);
  EXPECT_EQ(Hex(h.out), "7D 24 78 6C FF 03");
  EXPECT_EQ(jbfEncodeLine(h.get(), second), 0);  // past the end: ignored
  EXPECT_EQ(jbfEncodeEnd(h.get()), 0);
  EXPECT_EQ(Hex(h.out), "7D 24 78 6C FF 03");
}

TEST(JbfStreams, HeaderThenAtMoveThenStripe) {
  const Image image = FromRows(16, {{0x0F, 0xF0}, {0xFF, 0x00}});
  const jbftest::Encoded encoded = Encode(image, {.mx = 8, .moves = {{0, 0, 3}}});
  ASSERT_EQ(encoded.error, 0);
  // Width 0x10, height 2 and stripe height 2 stand as four-byte numbers, high byte first, followed
  // by 08 from .mx. The stripe height was not set, so it equals the image height.
  EXPECT_EQ(Hex(Bytes(encoded.bytes.begin(), encoded.bytes.begin() + 20)),
            "00 00 01 00 00 00 00 10 00 00 00 02 00 00 00 02 08 00 00 00");
  EXPECT_EQ(Hex(Bytes(encoded.bytes.begin() + 20, encoded.bytes.begin() + 28)), "FF 06 00 00 00 00 03 00");
  EXPECT_EQ(Hex(Bytes(encoded.bytes.end() - 2, encoded.bytes.end())), "FF 03");
}

TEST(JbfEnd, EarlyEndWithAndWithoutVlength) {
  struct Case {
    const char* name;
    int options;
    uint32_t stripeHeight;
    int64_t lines;
    int error;
    Bytes data;
  };
  // With one line of a stripe of 4, the end itself must close the stripe and then write FF 05 and
  // the line count in four bytes. With two lines in stripes of 2, the second line has already
  // closed the stripe, so only the count follows. Without VLENGTH an open stripe is still closed,
  // but the count is left out and the end returns an error.
  const Case cases[] = {
      {"open stripe terminated, then NEWLEN", 0x20, 4, 1, 0, {0x60, 0xFF, 0x03, 0xFF, 0x05, 0, 0, 0, 1}},
      {"at a stripe boundary: NEWLEN only", 0x20, 2, 2, 0, {0x60, 0xFF, 0x03, 0xFF, 0x05, 0, 0, 0, 2}},
      {"no line at all", 0x20, 4, 0, 0, {0xFF, 0x05, 0, 0, 0, 0}},
      {"without VLENGTH", 0, 4, 1, JBF_ERR_NO_VLENGTH, {0x60, 0xFF, 0x03}},
      {"without VLENGTH, no line", 0, 4, 0, JBF_ERR_NO_VLENGTH, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Image image = MakeImage(8, 4, 1, Pattern::Blank);
    const jbftest::Encoded encoded =
        Encode(image, {.stripeHeight = c.stripeHeight, .options = c.options, .linesToCode = c.lines});
    EXPECT_EQ(encoded.error, c.error);
    EXPECT_EQ(Hex(AfterHeader(encoded.bytes)), Hex(c.data));
    EXPECT_EQ(encoded.outstanding, 0);
  }
}

// Uses a bare context because the harness brings its own output handler, which would hide the
// default one. The allocation handlers have to be set by hand, since initialization leaves them
// null.
TEST(JbfEnd, DefaultOutputHandlerRunsToTheEnd) {
  auto ctx = std::make_unique<JbfContext>();
  jbftest::MemoryTracker memory;
  jbfEncodeInitWithVersion(ctx.get(), 0, JBF_VERSION, JBF_REVISION, sizeof(JbfContext));
  jbfSetImageSize(ctx.get(), 20, 3);
  jbfSetAllocHandler(ctx.get(), jbftest::MemoryTracker::Alloc, &memory);
  jbfSetFreeHandler(ctx.get(), jbftest::MemoryTracker::Free, &memory);
  EXPECT_EQ(jbfEncodeWriteHeader(ctx.get()), 0);
  EXPECT_EQ(jbfEncodeStart(ctx.get()), 0);
  const uint8_t line[3] = {0xA5, 0x5A, 0xF0};
  for (int y = 0; y < 3; ++y) EXPECT_EQ(jbfEncodeLine(ctx.get(), line), 0);
  EXPECT_EQ(jbfEncodeEnd(ctx.get()), 0);
  EXPECT_EQ(memory.Outstanding(), 0);
}

TEST(JbfEnd, SecondEndAndLinesAfterTheEndAreRefused) {
  Harness h;
  jbfSetImageSize(h.get(), 8, 1);
  jbfEncodeStart(h.get());
  const uint8_t line = 0;
  jbfEncodeLine(h.get(), &line);
  EXPECT_EQ(jbfEncodeEnd(h.get()), 0);
  const size_t written = h.out.size();
  // The second end must neither write nor free again: the output keeps its length and the release
  // count stays at 1.
  EXPECT_EQ(jbfEncodeEnd(h.get()), JBF_ERR_STATE);
  EXPECT_EQ(h.out.size(), written);
  EXPECT_EQ(h.memory.Outstanding(), 0);
  EXPECT_EQ(h.memory.releases, 1);
}

TEST(JbfEnd, LineAfterTheEndIsRefused) {
  Harness h;
  jbfSetImageSize(h.get(), 8, 1);
  jbfEncodeStart(h.get());
  jbfEncodeEnd(h.get());  // early: error 10
  Harness g;
  jbfSetImageSize(g.get(), 8, 2);
  jbfEncodeStart(g.get());
  const uint8_t line = 0;
  jbfEncodeLine(g.get(), &line);
  jbfEncodeLine(g.get(), &line);
  jbfEncodeEnd(g.get());
  const size_t written = g.out.size();
  // Both lines were coded before the end, so the refusal comes from the ended state. Before the
  // end, a line past the image would have been ignored with result 0.
  EXPECT_EQ(jbfEncodeLine(g.get(), &line), JBF_ERR_STATE);
  EXPECT_EQ(g.out.size(), written);
}

TEST(JbfEnd, ReleasesTheLineMemoryOnEveryPath) {
  struct Case {
    const char* name;
    std::function<void(JbfContext*)> before;
    int error;
  };
  const uint8_t line = 0;
  // Each step runs after a successful start, when the line memory is allocated. The options are
  // written straight into the record because their setter is refused once coding has started. The
  // result differs between the cases, but the memory must come back in each.
  const Case cases[] = {
      {"complete", [&](JbfContext* c) { jbfEncodeLine(c, &line), jbfEncodeLine(c, &line); }, 0},
      {"early with VLENGTH", [&](JbfContext* c) { c->options = JBF_OPT_VLENGTH, jbfEncodeLine(c, &line); }, 0},
      {"early without VLENGTH", [&](JbfContext* c) { jbfEncodeLine(c, &line); }, JBF_ERR_NO_VLENGTH},
      {"error recorded", [&](JbfContext* c) { jbfSetError(c, 55); }, 55},
      {"error from the byte handler", [&](JbfContext* c) {
         jbfEncodeLine(c, &line);
         jbfSetError(c, 66);
       }, 66},
      {"wrong state", [&](JbfContext* c) { c->state = JBF_STATE_CHECKED; }, JBF_ERR_STATE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    jbfSetImageSize(h.get(), 8, 2);
    ASSERT_EQ(jbfEncodeStart(h.get()), 0);
    c.before(h.get());
    EXPECT_EQ(jbfEncodeEnd(h.get()), c.error);
    EXPECT_EQ(h.memory.Outstanding(), 0);
    EXPECT_EQ(h->lineMemory, nullptr);
  }
}

TEST(JbfEnd, HandlerErrorDuringTheTerminationSkipsNewlen) {
  Harness h;
  jbfSetImageSize(h.get(), 8, 4);
  jbfSetOptions(h.get(), JBF_OPT_VLENGTH);
  jbfEncodeSetOutputHandler(
      h.get(),
      [](JbfContext* ctx, int byte, void* userData) {
        static_cast<Bytes*>(userData)->push_back(static_cast<uint8_t>(byte));
        // The data byte is 0x60, so 0x03 can only be the second byte of the stripe marker. The
        // handler returns 0 and reports its error through the error word alone, which must stop
        // the line count from being written.
        if (byte == 0x03) jbfSetError(ctx, 99);
        return 0;
      },
      &h.out);
  jbfEncodeStart(h.get());
  const uint8_t line = 0;
  jbfEncodeLine(h.get(), &line);
  EXPECT_EQ(jbfEncodeEnd(h.get()), 99);
  EXPECT_EQ(Hex(h.out), "60 FF 03");
  EXPECT_EQ(h.memory.Outstanding(), 0);
}

// --- Arithmetic coder -----------------------------------------------------------------------------------------------

// Records every byte with the coder's count of unwritten zero bytes at that moment.
struct Tap {
  Bytes bytes;
  // Runs parallel to bytes: entry i was read while bytes[i] was being written. The entry at the FF
  // of a marker therefore tells how many zero bytes were still unwritten when the stripe closed.
  std::vector<uint32_t> pendingZeros;
};

int TapByte(JbfContext* ctx, int byte, void* userData) {
  auto* tap = static_cast<Tap*>(userData);
  tap->bytes.push_back(static_cast<uint8_t>(byte));
  tap->pendingZeros.push_back(ctx->planeState[ctx->currentPlane].pendingZeros);
  return 0;
}

TEST(JbfCoder, TrailingZeroBytesOfAStripeAreNeverWritten) {
  // Over many small random stripes: the data before each FF 03 never ends in 00 other than a stuffing byte, and some
  // stripes had zero bytes counted when their marker was written.
  int droppedZeros = 0, stuffedEnds = 0;
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    // Widths run from 8 to 31 and the last argument from 0.1 to 0.9. Seed 10, for example, gives
    // width 18 and 0.2.
    const Image image = MakeImage(8 + seed % 24, 3, 1, Pattern::Random, seed, 0.1 + (seed % 9) / 10.0);
    Harness h;
    Tap tap;
    jbfEncodeSetOutputHandler(h.get(), TapByte, &tap);
    jbfSetImageSize(h.get(), image.width, image.height);
    jbfSetStripeHeight(h.get(), 1);
    jbfEncodeStart(h.get());
    for (uint32_t y = 0; y < image.height; ++y) jbfEncodeLine(h.get(), image.Row(0, y));
    jbfEncodeEnd(h.get());
    size_t start = 0;
    for (size_t i = 0; i + 1 < tap.bytes.size(); ++i) {
      // An FF within the data is followed by a stuffing 00, so the pair FF 03 can only be a
      // marker.
      if (tap.bytes[i] != 0xFF || tap.bytes[i + 1] != 0x03) continue;
      // A stripe without data has no last byte to look at: bytes[i - 1] would belong to the
      // previous marker or lie before the array.
      if (i > start) {
        if (tap.bytes[i - 1] == 0x00) {
          ASSERT_GE(i - start, 2u);
          EXPECT_EQ(tap.bytes[i - 2], 0xFF) << "seed " << seed;
          ++stuffedEnds;
        }
      }
      if (tap.pendingZeros[i] > 0) ++droppedZeros;
      // The new start lies behind both marker bytes, and the extra increment brings the loop
      // there: a marker at index 5 gives start 7, and the search goes on at 7.
      start = i + 2;
      ++i;
    }
  }
  // Without these two counts the test could pass although no seed had met a dropped zero or a
  // stuffed FF at a stripe end.
  EXPECT_GT(droppedZeros, 0);
  EXPECT_GT(stuffedEnds, 0);
}

// Without the 00, the data byte would stand directly before the marker as FF FF 03, and the first
// FF would look like the start of a marker.
TEST(JbfCoder, FinalFfDataByteIsStuffedBeforeTheMarker) {
  // The one line 0xE4 codes to the single data byte 0xFF; a 16-pixel line to 0x74 0xFF.
  EXPECT_EQ(Hex(AfterHeader(Encode(FromRows(8, {{0xE4}}), {}).bytes)), "FF 00 FF 03");
  EXPECT_EQ(Hex(AfterHeader(Encode(FromRows(16, {{0x03, 0x9F}}), {}).bytes)), "74 FF 00 FF 03");
}

TEST(JbfCoder, MatchesAPlainModelOfTheCoder) {
  // Skewed random decisions over a few contexts, long enough for runs of 0xFF bytes, carries into them and zero
  // bytes produced at the end of some stripes.
  std::mt19937 rng(5);
  int carries = 0, ffBytes = 0;
  for (int stripe = 0; stripe < 30; ++stripe) {
    SCOPED_TRACE(stripe);
    Harness h;
    jbfSetImageSize(h.get(), 8, 1);
    jbfEncodeStart(h.get());
    jbfEncodeStripeStart(h.get());
    EXPECT_EQ(h->planeState[0].A, 0x10000u);
    EXPECT_EQ(h->planeState[0].CT, 11u);
    EXPECT_EQ(h->planeState[0].BUFFER, 0x100u);
    Bytes expected;
    jbftest::PlainCoder reference(&expected);
    // Gives 50 to 20049 decisions per stripe. A one comes on average once in skew decisions, from
    // every second one to one in 31.
    const int decisions = 50 + static_cast<int>(rng() % 20000);
    const uint32_t skew = 2 + rng() % 30;
    for (int i = 0; i < decisions; ++i) {
      const uint32_t cx = rng() % 6;
      const uint8_t pix = rng() % skew == 0 ? 0x80 : 0x00;
      jbfEncArithEncode(h.get(), cx, pix);
      reference.Encode(cx, pix >> 7);
    }
    jbfEncodeTerminateStripe(h.get());
    reference.Flush();
    expected.insert(expected.end(), {0xFF, 0x03});
    EXPECT_EQ(Hex(h.out), Hex(expected));
    carries += reference.Carries();
    ffBytes += reference.HeldFfBytes();
    jbfEncodeEnd(h.get());
  }
  // Shows that the stripes really led through the two hard paths, a carry and held FF bytes.
  EXPECT_GT(carries, 0);
  EXPECT_GT(ffBytes, 0);
}

TEST(JbfCoder, AllZeroFastPathWritesWhatPixelByPixelCodingWrites) {
  // Pages coded by the line coders (windows, all-zero bytes coded as runs) against pixel-by-pixel coding of the plain
  // template, with stripes ending inside white areas.
  struct Case {
    const char* name;
    Image image;
  };
  const Case cases[] = {
      {"blank", MakeImage(1728, 64, 1, Pattern::Blank)},
      {"text", MakeImage(1728, 64, 1, Pattern::Text, 13)},
      {"noise", MakeImage(600, 40, 1, Pattern::Random, 14, 0.5)},
      {"dots", MakeImage(1728, 64, 1, Pattern::Random, 15, 0.002)},
      {"dither", MakeImage(600, 40, 1, Pattern::Dither, 16)},
  };
  struct Variant {
    bool twoLine;
    uint32_t stripeHeight;  // 0: the whole image
  };
  for (const Case& c : cases) {
    // Stripes of 17 lines cut the 64-line images into 17, 17, 17 and 13 lines, so a short last
    // stripe is covered too. The two-line variant closes a stripe after each line.
    for (const Variant v : {Variant{false, 0}, Variant{false, 17}, Variant{true, 1}}) {
      const uint32_t stripeHeight = v.stripeHeight ? v.stripeHeight : c.image.height;
      SCOPED_TRACE(std::string(c.name) + (v.twoLine ? " two-line" : " three-line") + " L0 " +
                   std::to_string(stripeHeight));
      const jbftest::Encoded ours =
          Encode(c.image, {.stripeHeight = stripeHeight, .options = v.twoLine ? JBF_OPT_LRLTWO : 0});
      ASSERT_EQ(ours.error, 0);
      EXPECT_TRUE(AfterHeader(ours.bytes) ==
                  PlainStream(c.image, {.twoLine = v.twoLine, .stripeHeight = stripeHeight}));
    }
  }
}

TEST(JbfCoder, ContextNumbersUseTheLowTenBits) {
  Harness a, b;
  for (Harness* h : {&a, &b}) {
    jbfSetImageSize(h->get(), 8, 1);
    jbfEncodeStart(h->get());
    jbfEncodeStripeStart(h->get());
  }
  std::mt19937 rng(9);
  for (int i = 0; i < 5000; ++i) {
    // cx fills exactly ten bits and 0xABC00 has its low ten bits clear, so the OR below adds only
    // higher bits. OR with 0x7F leaves bit 7 of pix as it was.
    const uint32_t cx = rng() % 1024;
    const uint8_t pix = static_cast<uint8_t>(rng());
    jbfEncArithEncode(a.get(), cx, pix);
    jbfEncArithEncode(b.get(), cx | 0xABC00, pix | 0x7F);  // only bit 7 of pix and the low 10 bits of cx count
  }
  jbfEncodeTerminateStripe(a.get());
  jbfEncodeTerminateStripe(b.get());
  EXPECT_EQ(a.out, b.out);
  EXPECT_GT(a.out.size(), 100u);
  jbfEncodeEnd(a.get());
  jbfEncodeEnd(b.get());
}

TEST(JbfCoder, ZeroRunsCodeLikeSingleDecisions) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 30; ++trial) {
    SCOPED_TRACE(trial);
    Harness single, batched;
    for (Harness* h : {&single, &batched}) {
      jbfSetImageSize(h->get(), 8, 1);
      jbfEncodeStart(h->get());
      jbfEncodeStripeStart(h->get());
    }
    for (int step = 0; step < 60; ++step) {
      // Some decisions in other contexts and some ones in context 0, so that its MPS changes now and then.
      const uint32_t run = rng() % (trial < 20 ? 50 : 40000);
      for (uint32_t i = 0; i < run; ++i) jbfEncArithEncode(single.get(), 0, 0);
      jbfEncArithEncodeZeros(batched.get(), run);
      const uint32_t cx = rng() % 3;
      const uint8_t pix = rng() % 5 == 0 ? 0x80 : 0;
      jbfEncArithEncode(single.get(), cx, pix);
      jbfEncArithEncode(batched.get(), cx, pix);
    }
    // Compared before the stripe is closed, because equal bytes alone would not show that the
    // registers and the state of context 0 agree.
    EXPECT_EQ(single->planeState[0].A, batched->planeState[0].A);
    EXPECT_EQ(single->planeState[0].contextStates[0], batched->planeState[0].contextStates[0]);
    jbfEncodeTerminateStripe(single.get());
    jbfEncodeTerminateStripe(batched.get());
    EXPECT_EQ(single.out, batched.out);
    jbfEncodeEnd(single.get());
    jbfEncodeEnd(batched.get());
  }
}

// --- Equality with JBIG-KIT -----------------------------------------------------------------------------------------

TEST(JbfPeer, SameBytesAsPbmtojbgWithTheFilterSettings) {
  // One stripe per page, three-line template, no typical prediction, no AT moves, SDRST: JBIG-KIT's encoder must
  // produce exactly our stream. Together the images visit every row of the probability table.
  struct Case {
    const char* name;
    Image image;
  };
  const Case cases[] = {
      {"blank", MakeImage(1728, 60, 1, Pattern::Blank)},
      {"full", MakeImage(203, 41, 1, Pattern::Full)},
      {"text", MakeImage(1200, 160, 1, Pattern::Text, 4)},
      {"dither", MakeImage(640, 200, 1, Pattern::Dither, 2)},
      {"sparse noise", MakeImage(333, 97, 1, Pattern::Random, 5, 0.02)},
      {"very sparse noise", MakeImage(1000, 100, 1, Pattern::Random, 10, 0.004)},
      {"noise", MakeImage(517, 64, 1, Pattern::Random, 6, 0.5)},
      {"dense noise", MakeImage(64, 300, 1, Pattern::Random, 7, 0.93)},
      {"repeated lines", MakeImage(801, 77, 1, Pattern::RepeatedLines, 8, 0.3)},
      {"one pixel", MakeImage(1, 1, 1, Pattern::Full)},
      {"one column", MakeImage(1, 50, 1, Pattern::Random, 9)},
  };
  // Filled by the plain model across the images: a state counts as visited once one of them
  // reaches it.
  std::bitset<JBF_STATES> visited;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string height = std::to_string(c.image.height);
    // The stripe height is the image height, which is also the default on our side. pbmtojbg must
    // be available to run; an empty result ends the test.
    const Bytes peer = jbftest::EncodeWithPbmtojbg(c.image, {"-q", "-s", height, "-m", "0", "-o", "0", "-p", "0", "-r"});
    ASSERT_FALSE(peer.empty()) << "pbmtojbg failed";
    const jbftest::Encoded ours = Encode(c.image, {});
    ASSERT_EQ(ours.error, 0);
    EXPECT_EQ(ours.bytes.size(), peer.size());
    // Covers the 20 header bytes too, unlike the comparison with the model below. The
    // four-iterator form of mismatch also copes with streams of different length.
    EXPECT_TRUE(ours.bytes == peer) << "first difference at "
                                    << std::mismatch(ours.bytes.begin(), ours.bytes.end(), peer.begin(), peer.end())
                                               .first -
                                           ours.bytes.begin();
    EXPECT_EQ(Hex(AfterHeader(ours.bytes)), Hex(PlainStream(c.image, {}, &visited)));
  }
  // Collects the numbers of the unreached states, so that a failure names them.
  std::string missing;
  for (int i = 0; i < JBF_STATES; ++i)
    if (!visited.test(i)) missing.append(" ").append(std::to_string(i));
  EXPECT_EQ(missing, "") << "probability states not visited";
}

TEST(JbfStreams, TwoLineTemplateMatchesThePlainModel) {
  // The widths 203, 77 and 13 leave 3, 5 and 5 pixels in the last byte of a line, so the coding
  // must stop within that byte.
  for (const Image& image : {MakeImage(203, 40, 1, Pattern::Text, 3), MakeImage(77, 50, 1, Pattern::Random, 4, 0.3),
                             MakeImage(13, 9, 1, Pattern::Full)}) {
    const jbftest::Encoded ours = Encode(image, {.options = JBF_OPT_LRLTWO});
    ASSERT_EQ(ours.error, 0);
    EXPECT_EQ(Hex(AfterHeader(ours.bytes)), Hex(PlainStream(image, {.twoLine = true})));
  }
}

}  // namespace
