// Tests of jbfEncodeRun: the pull form writes what the push form writes, and releases its memory on every path.
#include <gtest/gtest.h>

#include "jbf.h"
#include "test_support.h"

namespace {

using jbftest::Bytes;
using jbftest::EncodeSettings;
using jbftest::Harness;
using jbftest::Hex;
using jbftest::Image;
using jbftest::MakeImage;
using jbftest::Pattern;

// Drives jbfEncodeRun through input handlers and checks its result, the bytes collected in the
// harness, the context state and the memory counters. Complete runs are compared with the push
// sequence that jbftest::Encode performs on the same image and settings. The other cases stop a
// run at a chosen point: at the parameter check, at the allocation, at the first line or part way
// through a stripe. A context serves one run, so each case builds its own Harness.
TEST(JbfRun, SameBytesAsStartLinesAndEnd) {
  struct Case {
    const char* name;
    Image image;
    EncodeSettings settings;
  };
  const Case cases[] = {
      {"filter page", MakeImage(800, 40, 1, Pattern::Text, 1), {}},
      {"stripes and TP", MakeImage(61, 23, 1, Pattern::RepeatedLines, 2, 0.3), {.stripeHeight = 5, .options = 0x08}},
      {"two-line", MakeImage(33, 17, 1, Pattern::Random, 3, 0.2), {.stripeHeight = 1, .options = 0x40}},
      {"planes, SMID", MakeImage(40, 9, 3, Pattern::Random, 4, 0.4),
       {.stripeHeight = 4, .options = 0x48, .order = 3, .profile = 3}},
      {"planes", MakeImage(40, 9, 2, Pattern::RepeatedLines, 5, 0.4), {.stripeHeight = 2, .order = 0, .profile = 3}},
      {"AT moves", MakeImage(200, 30, 1, Pattern::Random, 6, 0.3),
       {.stripeHeight = 10, .mx = 127, .moves = {{0, 0, 40}, {1, 3, 7}, {2, 9, 127}}}},
      {"without header", MakeImage(16, 3, 1, Pattern::Full), {.header = false}},
      {"one line", MakeImage(9, 1, 1, Pattern::Random, 7), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const jbftest::Encoded push = jbftest::Encode(c.image, c.settings);
    const jbftest::Encoded pull = jbftest::EncodeRun(c.image, c.settings);
    EXPECT_EQ(push.error, 0);
    EXPECT_EQ(pull.error, 0);
    EXPECT_EQ(pull.outstanding, 0);
    EXPECT_EQ(Hex(pull.bytes), Hex(push.bytes));
  }
}

TEST(JbfRun, OneLineImageEndsInStateEnded) {
  Harness h;
  const uint8_t line = 0;
  // Every request gets the same byte, which is a whole row because the width is 8.
  jbfEncodeSetInputHandler(h.get(), [](JbfContext*, void* line) { return static_cast<const uint8_t*>(line); },
                           const_cast<uint8_t*>(&line));
  jbfSetImageSize(h.get(), 8, 1);
  EXPECT_EQ(jbfEncodeRun(h.get()), 0);
  EXPECT_EQ(Hex(h.out), "60 FF 03");  // no header: the run does not write one
  EXPECT_EQ(h->state, JBF_STATE_ENDED);
  EXPECT_EQ(h.memory.Outstanding(), 0);
  EXPECT_EQ(jbfEncodeLine(h.get(), &line), JBF_ERR_STATE);
}

// The run gets as far as allocating its line memory before it asks for a line, so one allocation
// with nothing outstanding shows that the block was obtained and given back. The state stays at
// STARTED, which tells a broken-off run from a finished one.
TEST(JbfRun, DefaultInputHandlerGivesError4AndReleasesTheMemory) {
  Harness h;
  jbfSetImageSize(h.get(), 8, 4);
  EXPECT_EQ(jbfEncodeRun(h.get()), JBF_ERR_NO_LINE_INPUT);
  EXPECT_TRUE(h.out.empty());
  EXPECT_EQ(h.memory.allocations, 1);
  EXPECT_EQ(h.memory.Outstanding(), 0);
  EXPECT_EQ(h->lineMemory, nullptr);
  EXPECT_EQ(h->state, JBF_STATE_STARTED);
}

TEST(JbfRun, NoLineWithoutAnErrorCountsAsNoLineInput) {
  Harness h;
  // Null is returned without a call to jbfSetError, so the run has to supply the error code
  // itself. ServeUntilFailure below covers the opposite case.
  jbfEncodeSetInputHandler(h.get(), [](JbfContext*, void*) -> const uint8_t* { return nullptr; }, nullptr);
  EXPECT_EQ(jbfEncodeRun(h.get()), JBF_ERR_NO_LINE_INPUT);
  EXPECT_EQ(h.memory.Outstanding(), 0);
}

struct FailingSource {
  const Image* image;
  uint32_t failAt;  // lines served before the failure
  uint32_t served = 0;
};

// Sets its own error before returning null, and the run must pass that 77 on instead of
// JBF_ERR_NO_LINE_INPUT. With failAt 3, rows 0 to 2 are served and the fourth request fails.
const uint8_t* ServeUntilFailure(JbfContext* ctx, void* userData) {
  auto* source = static_cast<FailingSource*>(userData);
  if (source->served == source->failAt) {
    jbfSetError(ctx, 77);
    return nullptr;
  }
  ++source->served;
  return source->image->Row(0, jbfGetCurrentLineInImage(ctx));
}

TEST(JbfRun, HandlerErrorAtLineN) {
  const Image image = MakeImage(24, 10, 1, Pattern::Random, 8, 0.4);
  for (uint32_t n : {0u, 1u, 3u, 4u, 6u, 9u}) {
    SCOPED_TRACE(n);
    Harness h;
    FailingSource source{&image, n};
    jbfSetImageSize(h.get(), image.width, image.height);
    jbfSetStripeHeight(h.get(), 4);
    jbfEncodeSetInputHandler(h.get(), ServeUntilFailure, &source);
    EXPECT_EQ(jbfEncodeRun(h.get()), 77);
    EXPECT_EQ(source.served, n);
    EXPECT_EQ(h.memory.Outstanding(), 0);
    // Lines 0 to n-1 were coded exactly as the push form codes them; a stripe left open has no marker.
    const jbftest::Encoded push = jbftest::Encode(image, {.stripeHeight = 4, .options = JBF_OPT_VLENGTH,
                                                          .linesToCode = n, .header = false});
    // Stopping early makes the push form append NEWLEN, two marker bytes and a four-byte height.
    // It is the last segment written, so cutting 6 bytes off the tail leaves just the stripe data.
    Bytes expected = push.bytes;
    const size_t newlen = 6;
    expected.resize(expected.size() - newlen);  // the push form's NEWLEN segment
    if (n % 4 != 0) {
      // The push form terminated the open stripe at its end; the run does not.
      EXPECT_TRUE(h.out.size() < expected.size());
      // Terminating a stripe only adds bytes after those already written, so the run's output must
      // be a prefix of the push form's.
      EXPECT_EQ(Hex(h.out), Hex(Bytes(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(h.out.size()))));
      // After very few lines the coder may not have released two bytes yet, and then there is no
      // tail to inspect.
      if (h.out.size() >= 2) {
        EXPECT_FALSE(h.out[h.out.size() - 2] == 0xFF && h.out.back() == 0x03);
      }
    } else {
      EXPECT_EQ(Hex(h.out), Hex(expected));
    }
  }
}

TEST(JbfRun, SecondRunIsRefused) {
  Harness h;
  const uint8_t line = 0xAA;
  jbfEncodeSetInputHandler(h.get(), [](JbfContext*, void* line) { return static_cast<const uint8_t*>(line); },
                           const_cast<uint8_t*>(&line));
  jbfSetImageSize(h.get(), 8, 3);
  ASSERT_EQ(jbfEncodeRun(h.get()), 0);
  const size_t written = h.out.size();
  EXPECT_EQ(jbfEncodeRun(h.get()), JBF_ERR_STATE);
  EXPECT_EQ(h.out.size(), written);
  // Still 1 after two calls: the second run was turned away before it allocated anything.
  EXPECT_EQ(h.memory.allocations, 1);
  EXPECT_EQ(h.memory.Outstanding(), 0);
}

TEST(JbfRun, FailuresBeforeTheLines) {
  {  // parameter check
    Harness h;
    jbfSetImageSize(h.get(), 8, 0);
    EXPECT_EQ(jbfEncodeRun(h.get()), JBF_ERR_HEIGHT);
    // CHECKED together with no allocations pins the order: parameters are examined before memory
    // is requested.
    EXPECT_EQ(h->state, JBF_STATE_CHECKED);
    EXPECT_EQ(h.memory.allocations, 0);
  }
  {  // no line memory
    // No alloc or free handler is installed here. The image size is left as initialised, which
    // passes the parameter check, so memory is the first thing to fail.
    Harness h(0, false);
    EXPECT_EQ(jbfEncodeRun(h.get()), JBF_ERR_MEMORY);
    EXPECT_TRUE(h.out.empty());
  }
  {  // after jbfEncodeStart
    Harness h;
    jbfEncodeStart(h.get());
    EXPECT_EQ(jbfEncodeRun(h.get()), JBF_ERR_STATE);
    // The refused run must leave the started encode intact, so that ending it still releases its
    // line memory.
    jbfEncodeEnd(h.get());
    EXPECT_EQ(h.memory.Outstanding(), 0);
  }
}

}  // namespace
