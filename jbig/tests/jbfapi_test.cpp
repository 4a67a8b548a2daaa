// Tests of the context lifecycle, the state machine, the sticky error word and the parameter accessors.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "jbf.h"
#include "jbfio.h"
#include "test_support.h"

namespace {

using jbftest::Bytes;
using jbftest::Harness;

// 16 zero bytes cover lines of up to 128 pixels; the images coded in these tests are 8 pixels wide
// and need one byte.
const uint8_t kZeroLine[16] = {};

// Hands out the same static row for each request, so it never runs dry and nobody has to free it.
const uint8_t* ServeZeroLine(JbfContext*, void*) { return kZeroLine; }

TEST(JbfInit, AcceptsOnlyVersionOneRevisionFiveAndTheRecordSize) {
  // Callers built against this interface pass these numbers: they must not change.
  static_assert(JBF_VERSION == 1 && JBF_REVISION == 5);
  constexpr int kV = JBF_VERSION, kR = JBF_REVISION;
  struct Case {
    int version, revision;
    size_t size;
    int result;
  };
  // The record size must match exactly, so a larger record is refused as well. The last case is
  // accepted only where the record has just this size, and its expected result is worked out from
  // sizeof, so the table holds on other platforms too.
  const Case cases[] = {
      {kV, kR, sizeof(JbfContext), 0},         {kV - 1, kR, sizeof(JbfContext), 1},
      {kV + 1, kR, sizeof(JbfContext), 1},     {kV, kR - 1, sizeof(JbfContext), 1},
      {kV, kR + 1, sizeof(JbfContext), 1},     {kV, kR, sizeof(JbfContext) - 1, 1},
      {kV, kR, sizeof(JbfContext) + 8, 1},     {kV, kR, 52816, sizeof(JbfContext) == 52816 ? 0 : 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + "/" + std::to_string(c.revision) + "/" + std::to_string(c.size));
    auto ctx = std::make_unique<JbfContext>();
    std::memset(ctx.get(), 0xAB, sizeof(JbfContext));
    // The 0xAB fill makes a stray write visible, but the error word has to be cleared: a leftover
    // value would count as an earlier error and be returned in place of the result.
    ctx->error = 0;
    Bytes before(reinterpret_cast<uint8_t*>(ctx.get()), reinterpret_cast<uint8_t*>(ctx.get() + 1));
    EXPECT_EQ(jbfEncodeInitWithVersion(ctx.get(), 0, c.version, c.revision, c.size), c.result);
    EXPECT_EQ(ctx->error, static_cast<uint32_t>(c.result));
    if (c.result != 0) {  // nothing but the error word changed
      // The snapshot was taken with the error word at 0, so it is put back to 0 before the two are
      // compared.
      ctx->error = 0;
      EXPECT_EQ(0, std::memcmp(before.data(), ctx.get(), sizeof(JbfContext)));
    } else {
      EXPECT_EQ(ctx->state, JBF_STATE_INITIALIZED);
    }
  }
}

TEST(JbfInit, FailureKeepsAnEarlierErrorAndSuccessClearsIt) {
  Harness h;
  jbfEncodeStart(h.get());
  // The second start is refused because the context has already started, which records the earlier
  // error this test needs.
  jbfEncodeStart(h.get());
  ASSERT_EQ(jbfGetError(h.get()), JBF_ERR_STATE);
  EXPECT_EQ(jbfEncodeInitWithVersion(h.get(), 0, JBF_VERSION + 1, JBF_REVISION, sizeof(JbfContext)), JBF_ERR_STATE);
  EXPECT_EQ(h->state, JBF_STATE_STARTED);
  // The memory has to go back before the context is initialized again: a successful initialization
  // sets lineMemory and the free handler to null, and the block could no longer be reached.
  jbfEncodeEnd(h.get());  // returns the line memory despite the error
  EXPECT_EQ(h.memory.Outstanding(), 0);
  EXPECT_EQ(jbfEncodeInitWithVersion(h.get(), 0, JBF_VERSION, JBF_REVISION, sizeof(JbfContext)), 0);
  EXPECT_EQ(jbfGetError(h.get()), 0);
  EXPECT_EQ(h->state, JBF_STATE_INITIALIZED);
}

TEST(JbfInit, SetsEveryDefault) {
  // Each profile number is stored as given; of those tried, only 3 changes another default, the
  // order, which becomes 2 instead of 0.
  for (uint32_t profile : {0u, 1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(profile);
    auto ctx = std::make_unique<JbfContext>();
    std::memset(ctx.get(), 0xAB, sizeof(JbfContext));
    ctx->error = 0;
    ASSERT_EQ(jbfEncodeInitWithVersion(ctx.get(), profile, JBF_VERSION, JBF_REVISION, sizeof(JbfContext)), 0);
    EXPECT_EQ(ctx->profile, profile);
    EXPECT_EQ(ctx->autoParamFix, 0);
    EXPECT_EQ(ctx->paramFixHandler, nullptr);
    EXPECT_EQ(ctx->allocHandler, nullptr);
    EXPECT_EQ(ctx->freeHandler, nullptr);
    // Holds the pointer made of 0xAB bytes, which is what a field still contains when
    // initialization has not written to it.
    const void* untouched;
    std::memset(&untouched, 0xAB, sizeof untouched);
    EXPECT_EQ(ctx->paramFixUserData, untouched);  // the handlers' user data is left as it was
    EXPECT_EQ(ctx->allocUserData, untouched);
    EXPECT_EQ(ctx->freeUserData, untouched);
    EXPECT_EQ(ctx->atPending.count, 0);
    EXPECT_EQ(ctx->initialLayer, 0);
    EXPECT_EQ(ctx->differentialLayers, 0);
    EXPECT_EQ(ctx->planes, 1);
    EXPECT_EQ(ctx->imageWidth, 1u);
    EXPECT_EQ(ctx->imageHeight, 1u);
    EXPECT_EQ(ctx->stripeHeight, 128u);
    EXPECT_EQ(ctx->atMaxHorizOffset, 0);
    EXPECT_EQ(ctx->atMaxVertOffset, 0);
    EXPECT_EQ(ctx->order, profile == 3 ? 2 : 0);
    EXPECT_EQ(ctx->options, 0);
    EXPECT_EQ(ctx->lineMemory, nullptr);
    EXPECT_EQ(ctx->currentPlane, 0u);
    EXPECT_EQ(ctx->currentStripe, 0u);
    EXPECT_EQ(ctx->currentLine, 0u);
    for (const JbfPlaneState& plane : ctx->planeState) {
      EXPECT_EQ(plane.resetPending, 1);
      EXPECT_EQ(plane.tpPrevious, 0x80);
      EXPECT_EQ(plane.atQueue.count, 0);
      EXPECT_EQ(plane.atTx, 0);
      EXPECT_EQ(plane.atTy, 0);
      EXPECT_EQ(plane.refLine1, nullptr);
      EXPECT_EQ(plane.refLine2, nullptr);
    }
    EXPECT_EQ(ctx->state, JBF_STATE_INITIALIZED);
    EXPECT_EQ(ctx->putbackCount, 0u);
    EXPECT_EQ(ctx->byteHandler, reinterpret_cast<JbfIOHandler>(defaultByteOutputHandler));
    EXPECT_EQ(ctx->lineHandler, reinterpret_cast<JbfIOHandler>(defaultLineInputHandler));
    EXPECT_EQ(ctx->byteUserData, nullptr);
    EXPECT_EQ(ctx->lineUserData, nullptr);
  }
}

// Brings an 8 x 4 image with stripes of 2 lines into `state`. VLENGTH lets it end early without error.
void Reach(Harness& h, uint32_t state) {
  JbfContext* ctx = h.get();
  // The setters are accepted only in the initialized state, so they come before the header and the
  // start. The input handler is there for tests that go on with jbfEncodeRun.
  jbfSetImageSize(ctx, 8, 4);
  jbfSetStripeHeight(ctx, 2);
  jbfSetOptions(ctx, JBF_OPT_VLENGTH);
  jbfEncodeSetInputHandler(ctx, ServeZeroLine, nullptr);
  if (state == JBF_STATE_CHECKED) jbfEncodeWriteHeader(ctx);
  // Relies on the numeric order of the states: started, stripe open and ended lie at or above
  // JBF_STATE_STARTED, the two earlier ones below it.
  if (state >= JBF_STATE_STARTED) jbfEncodeStart(ctx);
  if (state == JBF_STATE_STRIPE_OPEN) jbfEncodeLine(ctx, kZeroLine);
  if (state == JBF_STATE_ENDED) {
    for (int y = 0; y < 4; ++y) jbfEncodeLine(ctx, kZeroLine);
    jbfEncodeEnd(ctx);
  }
  // A failed ASSERT leaves only this function, and the calling test goes on.
  ASSERT_EQ(jbfGetError(ctx), 0);
  ASSERT_EQ(ctx->state, state);
}

TEST(JbfStateMachine, GatedOperationsInEveryState) {
  using Op = std::function<int(JbfContext*)>;
  struct Case {
    const char* name;
    Op op;
    std::vector<uint32_t> accepted;
  };
  // A header can be written only once and only before the start, while coding may start with or
  // without it. Lines and the end need a started context.
  const std::vector<uint32_t> initOnly = {JBF_STATE_INITIALIZED};
  const std::vector<uint32_t> startable = {JBF_STATE_INITIALIZED, JBF_STATE_CHECKED};
  const std::vector<uint32_t> coding = {JBF_STATE_STARTED, JBF_STATE_STRIPE_OPEN};
  // The output handler is set with the user data it already has, so the harness goes on collecting
  // bytes. EncodeEnd succeeds here with lines still to come only because Reach has set VLENGTH.
  const Case cases[] = {
      {"SetAutoParamFix", [](JbfContext* c) { return jbfSetAutoParamFix(c, 0); }, initOnly},
      {"SetImageSize", [](JbfContext* c) { return jbfSetImageSize(c, 8, 4); }, initOnly},
      {"SetStripeHeight", [](JbfContext* c) { return jbfSetStripeHeight(c, 2); }, initOnly},
      {"SetPlanes", [](JbfContext* c) { return jbfSetPlanes(c, 1); }, initOnly},
      {"SetATMaxHorizOffset", [](JbfContext* c) { return jbfSetATMaxHorizOffset(c, 0); }, initOnly},
      {"SetOrder", [](JbfContext* c) { return jbfSetOrder(c, 0); }, initOnly},
      {"SetOptions", [](JbfContext* c) { return jbfSetOptions(c, 0); }, initOnly},
      {"EncodeSetOutputHandler",
       [](JbfContext* c) { return jbfEncodeSetOutputHandler(c, jbftest::CollectByte, c->byteUserData); }, initOnly},
      {"EncodeSetInputHandler", [](JbfContext* c) { return jbfEncodeSetInputHandler(c, ServeZeroLine, nullptr); },
       initOnly},
      {"EncodeWriteHeader", jbfEncodeWriteHeader, initOnly},
      {"EncodeStart", jbfEncodeStart, startable},
      {"EncodeRun", jbfEncodeRun, startable},
      {"EncodeLine", [](JbfContext* c) { return jbfEncodeLine(c, kZeroLine); }, coding},
      {"EncodeEnd", jbfEncodeEnd, coding},
  };
  const uint32_t states[] = {JBF_STATE_INITIALIZED, JBF_STATE_CHECKED, JBF_STATE_STARTED, JBF_STATE_STRIPE_OPEN,
                             JBF_STATE_ENDED};
  for (const Case& c : cases) {
    for (uint32_t state : states) {
      SCOPED_TRACE(std::string(c.name) + " in state " + std::to_string(state));
      Harness h;
      Reach(h, state);
      const bool accepted = std::find(c.accepted.begin(), c.accepted.end(), state) != c.accepted.end();
      const size_t written = h.out.size();
      EXPECT_EQ(c.op(h.get()), accepted ? 0 : JBF_ERR_STATE);
      EXPECT_EQ(jbfGetError(h.get()), accepted ? 0 : JBF_ERR_STATE);
      if (!accepted) {
        EXPECT_EQ(h->state, state);
        EXPECT_EQ(h.out.size(), written);
      }
      // Its result depends on the case and is not checked; the call is made to return the line
      // memory, which it does even with an error recorded.
      jbfEncodeEnd(h.get());
      EXPECT_EQ(h.memory.Outstanding(), 0);
    }
  }
}

TEST(JbfStateMachine, UngatedOperationsWorkInEveryState) {
  for (uint32_t state : {JBF_STATE_INITIALIZED, JBF_STATE_CHECKED, JBF_STATE_STARTED, JBF_STATE_ENDED}) {
    SCOPED_TRACE(state);
    Harness h;
    Reach(h, state);
    int marker = 0;
    EXPECT_EQ(jbfSetParamFixHandler(h.get(), nullptr, &marker), 0);
    EXPECT_EQ(h->paramFixUserData, &marker);
    EXPECT_EQ(jbfSetAllocHandler(h.get(), jbftest::MemoryTracker::Alloc, &h.memory), 0);
    EXPECT_EQ(jbfSetFreeHandler(h.get(), jbftest::MemoryTracker::Free, &h.memory), 0);
    EXPECT_EQ(jbfGetImageWidth(h.get()), 8u);
    EXPECT_EQ(jbfGetStripeHeight(h.get()), 2u);
    jbfEncodeEnd(h.get());
  }
}

TEST(JbfStateMachine, TransitionsOfOneImage) {
  Harness h;
  JbfContext* ctx = h.get();
  jbfSetImageSize(ctx, 8, 3);
  jbfSetStripeHeight(ctx, 2);
  EXPECT_EQ(jbfEncodeWriteHeader(ctx), 0);
  EXPECT_EQ(ctx->state, JBF_STATE_CHECKED);
  EXPECT_EQ(jbfEncodeStart(ctx), 0);
  EXPECT_EQ(ctx->state, JBF_STATE_STARTED);
  // With stripes of 2 lines, the first line opens a stripe and the second closes it. The third is
  // the last of the image and closes its short stripe at once, so the state is back at started.
  const uint32_t after[] = {JBF_STATE_STRIPE_OPEN, JBF_STATE_STARTED, JBF_STATE_STARTED, JBF_STATE_STARTED};
  for (uint32_t expected : after) {
    EXPECT_EQ(jbfEncodeLine(ctx, kZeroLine), 0);  // the fourth line is past the image: ignored
    EXPECT_EQ(ctx->state, expected);
  }
  EXPECT_EQ(jbfEncodeEnd(ctx), 0);
  EXPECT_EQ(ctx->state, JBF_STATE_ENDED);
}

TEST(JbfError, IsStickyAndStopsEveryGatedCall) {
  Harness h;
  JbfContext* ctx = h.get();
  EXPECT_EQ(jbfSetError(ctx, 100), 100);
  EXPECT_EQ(jbfSetError(ctx, 101), 100);
  EXPECT_EQ(jbfSetImageSize(ctx, 640, 480), 100);
  EXPECT_EQ(ctx->imageWidth, 1u);
  EXPECT_EQ(jbfSetOptions(ctx, 0x40), 100);
  EXPECT_EQ(ctx->options, 0);
  // Without an error this setter works before, during and after coding, but a recorded error stops
  // it too: the harness's handler stays in place.
  EXPECT_EQ(jbfSetAllocHandler(ctx, nullptr, nullptr), 100);
  EXPECT_NE(ctx->allocHandler, nullptr);
  EXPECT_EQ(jbfEncodeWriteHeader(ctx), 100);
  EXPECT_EQ(jbfEncodeStart(ctx), 100);
  EXPECT_EQ(jbfEncodeATMove(ctx, 0, 3), 100);
  EXPECT_EQ(jbfEncodeLine(ctx, kZeroLine), 100);
  EXPECT_EQ(jbfEncodeRun(ctx), 100);
  EXPECT_EQ(jbfEncodeEnd(ctx), 100);
  EXPECT_EQ(ctx->state, JBF_STATE_INITIALIZED);
  EXPECT_TRUE(h.out.empty());
  EXPECT_EQ(h.memory.allocations, 0);
  // Getters report 0 while an error is recorded.
  const std::function<uint32_t(const JbfContext*)> getters[] = {
      jbfGetImageWidth,    jbfGetImageHeight,          jbfGetLineBytes,          jbfGetStripeHeight,
      jbfGetPlanes,        jbfGetATMaxHorizOffset,     jbfGetCurrentPlane,       jbfGetCurrentStripe,
      jbfGetCurrentLineInStripe, jbfGetCurrentLineInImage, jbfGetOrder, jbfGetOptions};
  for (const auto& get : getters) EXPECT_EQ(get(ctx), 0u);
  EXPECT_EQ(jbfGetError(ctx), 100);
}

TEST(JbfError, FirstErrorOfAnEncodingStays) {
  Harness h;
  JbfContext* ctx = h.get();
  jbfSetImageSize(ctx, 8, 2);
  jbfEncodeStart(ctx);
  EXPECT_EQ(jbfSetImageSize(ctx, 16, 2), JBF_ERR_STATE);
  EXPECT_EQ(ctx->imageWidth, 8u);
  // The field still holds 8; the getter gives 0 only because an error is recorded.
  EXPECT_EQ(jbfGetImageWidth(ctx), 0u);
  EXPECT_EQ(jbfSetError(ctx, 42), JBF_ERR_STATE);
  // The end returns the first error and still hands back the memory taken by the start.
  EXPECT_EQ(jbfEncodeEnd(ctx), JBF_ERR_STATE);
  EXPECT_EQ(h.memory.Outstanding(), 0);
}

TEST(JbfAccessors, SettersStoreTheLowBitsWithoutChecks) {
  Harness h;
  JbfContext* ctx = h.get();
  // 257 is 0x101, of which one byte keeps 0x01. In the same way 0x1C8 becomes 0xC8 and -1 becomes
  // 0xFF. Zero planes are stored too, since the setter does not judge the value.
  EXPECT_EQ(jbfSetPlanes(ctx, 257), 0);
  EXPECT_EQ(jbfGetPlanes(ctx), 1u);
  jbfSetPlanes(ctx, 0);
  EXPECT_EQ(jbfGetPlanes(ctx), 0u);
  jbfSetATMaxHorizOffset(ctx, 0x1C8);
  EXPECT_EQ(jbfGetATMaxHorizOffset(ctx), 0xC8u);
  jbfSetOrder(ctx, 0x10F);
  EXPECT_EQ(jbfGetOrder(ctx), 0x0Fu);
  jbfSetOptions(ctx, -1);
  EXPECT_EQ(jbfGetOptions(ctx), 0xFFu);
  // Unlike the byte fields, this one keeps only zero or non-zero: 42 is stored as 1, whereas its
  // low bit would be 0.
  jbfSetAutoParamFix(ctx, 42);
  EXPECT_EQ(ctx->autoParamFix, 1);
  jbfSetAutoParamFix(ctx, 0);
  EXPECT_EQ(ctx->autoParamFix, 0);
  jbfSetImageSize(ctx, 0xFFFFFFFF, 0);
  EXPECT_EQ(jbfGetImageWidth(ctx), 0xFFFFFFFFu);
  // Rounding up must not overflow: (0xFFFFFFFF + 7) / 8 in 32 bits would wrap to 6 / 8 = 0, while
  // the expected result is 0x20000000.
  EXPECT_EQ(jbfGetLineBytes(ctx), 0x20000000u);
  EXPECT_EQ(jbfGetImageHeight(ctx), 0u);
  jbfSetStripeHeight(ctx, 0);
  EXPECT_EQ(jbfGetStripeHeight(ctx), 0u);
  // A stripe height of 0 must not lead to a division by zero here.
  EXPECT_EQ(jbfGetCurrentLineInStripe(ctx), 0u);
  EXPECT_EQ(jbfGetError(ctx), 0);
}

TEST(JbfAccessors, HandlerSettersStoreCallbackAndUserData) {
  Harness h;
  JbfContext* ctx = h.get();
  // Three separate variables, so that user data stored with the wrong handler would show. They are
  // no memory trackers, so no encoding may start on this context after they are set.
  int a = 0, b = 0, c = 0;
  auto fix = [](JbfContext*, int, uint32_t, uint32_t*, void*) { return 0; };
  EXPECT_EQ(jbfSetAllocHandler(ctx, jbftest::MemoryTracker::Alloc, &a), 0);
  EXPECT_EQ(jbfSetFreeHandler(ctx, jbftest::MemoryTracker::Free, &b), 0);
  EXPECT_EQ(jbfSetParamFixHandler(ctx, fix, &c), 0);
  EXPECT_EQ(ctx->allocHandler, jbftest::MemoryTracker::Alloc);
  EXPECT_EQ(ctx->allocUserData, &a);
  EXPECT_EQ(ctx->freeHandler, jbftest::MemoryTracker::Free);
  EXPECT_EQ(ctx->freeUserData, &b);
  EXPECT_EQ(ctx->paramFixHandler, static_cast<JbfParamFixHandler>(fix));
  EXPECT_EQ(ctx->paramFixUserData, &c);
}

TEST(JbfAccessors, FilterSettingsOfAThreeLinePage) {
  Harness h;
  JbfContext* ctx = h.get();
  jbfSetImageSize(ctx, 8 * 100, 3);
  jbfSetStripeHeight(ctx, 3);
  EXPECT_EQ(jbfGetImageWidth(ctx), 800u);
  EXPECT_EQ(jbfGetImageHeight(ctx), 3u);
  EXPECT_EQ(jbfGetLineBytes(ctx), 100u);
  EXPECT_EQ(jbfGetStripeHeight(ctx), 3u);
  EXPECT_EQ(jbfGetOrder(ctx), 0u);
  EXPECT_EQ(jbfGetOptions(ctx), 0u);
  EXPECT_EQ(jbfGetPlanes(ctx), 1u);
}

TEST(JbfAccessors, LineAndStripeCountersThroughAndAfterTheImage) {
  Harness h;
  JbfContext* ctx = h.get();
  jbfSetImageSize(ctx, 8, 10);
  jbfSetStripeHeight(ctx, 4);
  jbfEncodeStart(ctx);
  for (uint32_t y = 0; y < 10; ++y) {
    EXPECT_EQ(jbfGetCurrentLineInImage(ctx), y);
    EXPECT_EQ(jbfGetCurrentLineInStripe(ctx), y % 4);
    EXPECT_EQ(jbfGetCurrentStripe(ctx), y / 4);
    EXPECT_EQ(jbfGetCurrentPlane(ctx), 0u);
    jbfEncodeLine(ctx, kZeroLine);
  }
  for (int pass = 0; pass < 2; ++pass) {  // at the end, and after a line past the end
    EXPECT_EQ(jbfGetCurrentLineInImage(ctx), 10u);
    EXPECT_EQ(jbfGetCurrentLineInStripe(ctx), 4u);
    EXPECT_EQ(jbfGetCurrentStripe(ctx), 3u);
    EXPECT_EQ(jbfGetCurrentPlane(ctx), 1u);
    EXPECT_EQ(jbfEncodeLine(ctx, kZeroLine), 0);
  }
  EXPECT_EQ(jbfEncodeEnd(ctx), 0);
  EXPECT_EQ(jbfGetCurrentLineInImage(ctx), 10u);
  EXPECT_EQ(jbfGetCurrentLineInStripe(ctx), 4u);
}

TEST(JbfAccessors, PlaneOrderWithAndWithoutSmid) {
  struct Case {
    int order;
    std::vector<std::pair<uint32_t, uint32_t>> sequence;  // (plane, line) in coding order
  };
  // Two planes of four lines in stripes of two. Order 0 finishes plane 0 before plane 1 begins;
  // with SMID alone, the first stripe of both planes comes before the second stripe of either.
  const Case cases[] = {
      {0, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}}},
      {JBF_ORDER_SMID, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}}},
      {JBF_ORDER_SMID | JBF_ORDER_ILEAVE | JBF_ORDER_SEQ, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}}},
      // With SEQ, T.82 orders the stripes differently: 4 and 6 interleave the planes, 5 keeps them apart.
      {JBF_ORDER_SEQ, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}}},
      {JBF_ORDER_SEQ | JBF_ORDER_ILEAVE, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}}},
      {JBF_ORDER_SEQ | JBF_ORDER_SMID, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    Harness h(3);
    JbfContext* ctx = h.get();
    jbfSetImageSize(ctx, 8, 4);
    jbfSetStripeHeight(ctx, 2);
    jbfSetPlanes(ctx, 2);
    jbfSetOrder(ctx, c.order);
    ASSERT_EQ(jbfEncodeStart(ctx), 0);
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    // At a change of plane the line number falls back to the start of the next stripe to be coded,
    // so it reaches 4 only after the last line of the last plane.
    while (jbfGetCurrentLineInImage(ctx) < 4) {
      seen.emplace_back(jbfGetCurrentPlane(ctx), jbfGetCurrentLineInImage(ctx));
      // This has to be an ASSERT: after an error the getters report 0, and the loop would never
      // end.
      ASSERT_EQ(jbfEncodeLine(ctx, kZeroLine), 0);
    }
    EXPECT_EQ(seen, c.sequence);
    EXPECT_EQ(jbfGetCurrentPlane(ctx), 2u);
    EXPECT_EQ(jbfGetCurrentStripe(ctx), 2u);
    EXPECT_EQ(jbfEncodeEnd(ctx), 0);
  }
}

}  // namespace
