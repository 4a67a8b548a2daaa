// Tests of jbfparam: parameter check and fixing, the image header, line memory, template windows and AT moves.
#include "jbfparam.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "jbfio.h"
#include "test_support.h"

namespace {

using jbftest::Bytes;
using jbftest::Harness;
using jbftest::Image;

// A parameter set that passes the check as it stands, so a case names only the fields it changes.
// Designated initializers must follow the order of declaration here.
struct Params {
  uint8_t initialLayer = 0, layers = 0, planes = 1;
  uint32_t width = 800, height = 3, stripe = 3;
  uint8_t mx = 0, my = 0, order = 0, options = 0;
};

// Writes the fields straight into the context, so that the check sees the values exactly as given,
// whatever the setters would do with them.
void Apply(JbfContext* ctx, const Params& p) {
  ctx->initialLayer = p.initialLayer;
  ctx->differentialLayers = p.layers;
  ctx->planes = p.planes;
  ctx->imageWidth = p.width;
  ctx->imageHeight = p.height;
  ctx->stripeHeight = p.stripe;
  ctx->atMaxHorizOffset = p.mx;
  ctx->atMaxVertOffset = p.my;
  ctx->order = p.order;
  ctx->options = p.options;
}

// Two cases break two rules at once to fix the order of the checks: an initial layer of 1 with MY
// 1 gives 11, not 18, and a height and stripe height of 0 give 15, not 16.
TEST(JbfParamCheck, ValidationRecordsOnlyTheFirstFailure) {
  struct Case {
    const char* name;
    uint32_t profile;
    Params params;
    int error;
  };
  // Neighbouring values pin the limits: with profile 3, 35 planes pass and 36 fail; MX 127 passes
  // and 128 fails. A width of 0 is accepted although a height of 0 is not.
  const Case cases[] = {
      {"defaults of the filter", 0, {}, 0},
      {"initial layer", 0, {.initialLayer = 1}, 11},
      {"initial layer before MY", 0, {.initialLayer = 1, .my = 1}, 11},
      {"D", 0, {.layers = 2}, 12},
      {"P 2 without profile 3", 0, {.planes = 2}, 13},
      {"P 2 with profile 3", 3, {.planes = 2}, 0},
      {"P 35 with profile 3", 3, {.planes = 35}, 0},
      {"P 36 with profile 3", 3, {.planes = 36}, 13},
      {"P 0 with profile 3", 3, {.planes = 0}, 13},
      {"P 0", 0, {.planes = 0}, 13},
      {"XD 0 passes", 0, {.width = 0}, 0},
      {"YD 0", 0, {.height = 0}, 15},
      {"YD 0 before L0 0", 0, {.height = 0, .stripe = 0}, 15},
      {"L0 0", 0, {.stripe = 0}, 16},
      {"MX 127 passes", 0, {.mx = 127}, 0},
      {"MX 128", 0, {.mx = 128}, 17},
      {"MX 255", 0, {.mx = 255}, 17},
      {"MY", 0, {.my = 1}, 18},
      {"every Order and Options bit", 0, {.order = 0x0F, .options = 0x7F}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh context for each case, because a recorded error is never replaced by a later one.
    Harness h(c.profile);
    Apply(h.get(), c.params);
    jbfParamCheck(h.get());
    EXPECT_EQ(jbfGetError(h.get()), c.error);
  }
}

TEST(JbfParamCheck, KeepsAnErrorRecordedBefore) {
  Harness h;
  // Alone this would give error 16, so finding 7 afterwards shows that the check didn't overwrite
  // it.
  h->stripeHeight = 0;
  jbfSetError(h.get(), 7);
  jbfParamCheck(h.get());
  EXPECT_EQ(jbfGetError(h.get()), 7);
}

// One call of the fix handler: the code, the value in force and the value the library proposes.
// The defaulted comparison lets whole call lists be compared.
struct FixCall {
  int code;
  uint32_t current;
  uint32_t suggested;
  bool operator==(const FixCall&) const = default;
};

struct FixRecorder {
  std::vector<FixCall> calls;
  // No fix code is -1, so by default the recorder only listens and leaves the suggestions as they
  // are.
  int overrideCode = -1;
  uint32_t overrideValue = 0;
};

int RecordFix(JbfContext*, int code, uint32_t current, uint32_t* suggested, void* userData) {
  auto* recorder = static_cast<FixRecorder*>(userData);
  // The suggestion is stored before it may be overridden, so the list shows what the library
  // offered, not what the handler answered.
  recorder->calls.push_back({code, current, *suggested});
  if (code == recorder->overrideCode) *suggested = recorder->overrideValue;
  return 12345;  // ignored
}

TEST(JbfParamFix, OffersTheNineCodesInOrderWithTheirSuggestions) {
  // Handlers in the field compare the codes as numbers: 0 to 8 in the order offered.
  static_assert(JBF_FIX_INITIAL_LAYER == 0 && JBF_FIX_LAYERS == 1 && JBF_FIX_PLANES == 2 && JBF_FIX_WIDTH == 3 &&
                JBF_FIX_HEIGHT == 4 && JBF_FIX_STRIPE_HEIGHT == 5 && JBF_FIX_MX == 6 && JBF_FIX_MY == 7 &&
                JBF_FIX_VLENGTH == 8);
  struct Case {
    uint32_t profile;
    Params params;
    std::vector<FixCall> calls;
  };
  // The suggestions follow these rules: the width stays as it is, a height of 0 becomes
  // 0xFFFFFFFF, and MX is offered 127 whatever its value. Planes are offered 1, except with
  // profile 3, where 40 is offered as 40. A stripe height of 0 becomes 0xFFFFFFFF, but profile 1
  // offers 128 even for 5. For VLENGTH the current value is 1 if option bit 0x20 is set, otherwise
  // 0, and the suggestion is 1.
  const Case cases[] = {
      {0,
       {.initialLayer = 3, .layers = 2, .planes = 4, .width = 800, .height = 0, .stripe = 0, .mx = 10, .my = 1},
       {{JBF_FIX_INITIAL_LAYER, 3, 0}, {JBF_FIX_LAYERS, 2, 0}, {JBF_FIX_PLANES, 4, 1}, {JBF_FIX_WIDTH, 800, 800},
        {JBF_FIX_HEIGHT, 0, 0xFFFFFFFF}, {JBF_FIX_STRIPE_HEIGHT, 0, 0xFFFFFFFF}, {JBF_FIX_MX, 10, 127},
        {JBF_FIX_MY, 1, 0}, {JBF_FIX_VLENGTH, 0, 1}}},
      {1,
       {.planes = 1, .width = 13, .height = 9, .stripe = 5, .mx = 200, .options = 0x20},
       {{JBF_FIX_INITIAL_LAYER, 0, 0}, {JBF_FIX_LAYERS, 0, 0}, {JBF_FIX_PLANES, 1, 1}, {JBF_FIX_WIDTH, 13, 13},
        {JBF_FIX_HEIGHT, 9, 9}, {JBF_FIX_STRIPE_HEIGHT, 5, 128}, {JBF_FIX_MX, 200, 127}, {JBF_FIX_MY, 0, 0},
        {JBF_FIX_VLENGTH, 1, 1}}},
      {3,
       {.planes = 40, .width = 1, .height = 2, .stripe = 0},
       {{JBF_FIX_INITIAL_LAYER, 0, 0}, {JBF_FIX_LAYERS, 0, 0}, {JBF_FIX_PLANES, 40, 40}, {JBF_FIX_WIDTH, 1, 1},
        {JBF_FIX_HEIGHT, 2, 2}, {JBF_FIX_STRIPE_HEIGHT, 0, 0xFFFFFFFF}, {JBF_FIX_MX, 0, 127}, {JBF_FIX_MY, 0, 0},
        {JBF_FIX_VLENGTH, 0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    Harness h(c.profile);
    FixRecorder recorder;
    Apply(h.get(), c.params);
    // The handler is asked only while fixing is switched on, so setting the handler alone would
    // record nothing.
    jbfSetAutoParamFix(h.get(), 1);
    jbfSetParamFixHandler(h.get(), RecordFix, &recorder);
    jbfParamCheck(h.get());
    EXPECT_EQ(recorder.calls, c.calls);
  }
}

TEST(JbfParamFix, WithoutCallbackTheSuggestionsAreTaken) {
  Harness h;
  // The stripe height of 7 is nonzero and the profile is 0, so it must survive the fixing, unlike
  // the height of 0.
  Apply(h.get(), {.initialLayer = 2, .layers = 1, .planes = 3, .height = 0, .stripe = 7, .mx = 10, .my = 4});
  jbfSetAutoParamFix(h.get(), 1);
  jbfParamCheck(h.get());
  EXPECT_EQ(jbfGetError(h.get()), 0);
  EXPECT_EQ(h->initialLayer, 0);
  EXPECT_EQ(h->differentialLayers, 0);
  EXPECT_EQ(h->planes, 1);
  EXPECT_EQ(h->imageWidth, 800u);
  EXPECT_EQ(h->imageHeight, 0xFFFFFFFFu);
  EXPECT_EQ(h->stripeHeight, 7u);
  EXPECT_EQ(h->atMaxHorizOffset, 127);
  EXPECT_EQ(h->atMaxVertOffset, 0);
  // Fixing turned on the VLENGTH bit, which goes with the open height of 0xFFFFFFFF.
  EXPECT_EQ(h->options, 0x20);

  // The 20 header bytes are initial layer, layers, planes and a fill byte, then width, height and
  // stripe height with four bytes each, most significant first, then MX, MY, order and options.
  // The width of 800 is 0x0320 and appears as 0, 0, 3, 0x20.
  jbfParamWriteHeader(h.get());
  EXPECT_EQ(h.out, (Bytes{0, 0, 1, 0, 0, 0, 3, 0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 7, 127, 0, 0, 0x20}));
}

TEST(JbfParamFix, ProfileRules) {
  {
    Harness h(1);
    h->stripeHeight = 5;
    jbfSetAutoParamFix(h.get(), 1);
    jbfParamCheck(h.get());
    EXPECT_EQ(h->stripeHeight, 128u);
  }
  {  // with profile 3 the planes are offered unchanged, so an out-of-range count still fails
    Harness h(3);
    h->planes = 36;
    jbfSetAutoParamFix(h.get(), 1);
    jbfParamCheck(h.get());
    EXPECT_EQ(h->planes, 36);
    EXPECT_EQ(jbfGetError(h.get()), JBF_ERR_PLANES);
  }
}

// The answer is cut to the size of its field before the check runs. For the initial layer 0x1234
// becomes 0x34 and fails, while 0x100 becomes 0 and passes; for MX 0x180 becomes 0x80, which is
// 128 and above the limit.
TEST(JbfParamFix, CallbackValuesAreTakenWithTheFieldsWidth) {
  struct Case {
    int code;
    uint32_t value;
    int error;
    std::function<bool(const JbfContext*)> holds;
  };
  // For VLENGTH the answer is a truth value and not stored as a number: 0 leaves bit 0x20 clear,
  // and 7 sets just that bit, turning options 0x48 into 0x68.
  const Case cases[] = {
      {JBF_FIX_INITIAL_LAYER, 0x1234, 11, [](const JbfContext* c) { return c->initialLayer == 0x34; }},
      {JBF_FIX_INITIAL_LAYER, 0x100, 0, [](const JbfContext* c) { return c->initialLayer == 0; }},
      {JBF_FIX_PLANES, 0x201, 0, [](const JbfContext* c) { return c->planes == 1; }},
      {JBF_FIX_WIDTH, 0xDEADBEEF, 0, [](const JbfContext* c) { return c->imageWidth == 0xDEADBEEF; }},
      {JBF_FIX_HEIGHT, 0, 15, [](const JbfContext* c) { return c->imageHeight == 0; }},
      {JBF_FIX_STRIPE_HEIGHT, 0x12345678, 0, [](const JbfContext* c) { return c->stripeHeight == 0x12345678; }},
      {JBF_FIX_MX, 0x180, 17, [](const JbfContext* c) { return c->atMaxHorizOffset == 0x80; }},
      {JBF_FIX_MY, 5, 18, [](const JbfContext* c) { return c->atMaxVertOffset == 5; }},
      {JBF_FIX_VLENGTH, 0, 0, [](const JbfContext* c) { return (c->options & 0x20) == 0 && c->options == 0x48; }},
      {JBF_FIX_VLENGTH, 7, 0, [](const JbfContext* c) { return c->options == 0x68; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Harness h;
    // Only the code under test is overridden. The other suggestions are taken as offered, so an
    // error can come only from the overridden field.
    FixRecorder recorder{{}, c.code, c.value};
    Apply(h.get(), {.options = 0x48});
    jbfSetAutoParamFix(h.get(), 1);
    jbfSetParamFixHandler(h.get(), RecordFix, &recorder);
    jbfParamCheck(h.get());
    EXPECT_EQ(jbfGetError(h.get()), c.error);
    EXPECT_TRUE(c.holds(h.get()));
  }
}

TEST(JbfParamFix, DisabledFixingNeverCallsTheCallback) {
  Harness h;
  FixRecorder recorder;
  // Both values would be changed by fixing. With fixing off, the height of 0 fails the check and
  // MX keeps its 10.
  Apply(h.get(), {.height = 0, .mx = 10});
  jbfSetParamFixHandler(h.get(), RecordFix, &recorder);
  jbfParamCheck(h.get());
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_EQ(jbfGetError(h.get()), JBF_ERR_HEIGHT);
  EXPECT_EQ(h->atMaxHorizOffset, 10);
}

TEST(JbfHeader, FilterPageHeaderIsExact) {
  Harness h;
  jbfSetImageSize(h.get(), 800, 3);
  jbfSetStripeHeight(h.get(), 3);
  // Writing the header runs the parameter check first and moves the state on to checked.
  EXPECT_EQ(jbfEncodeWriteHeader(h.get()), 0);
  EXPECT_EQ(h.out, (Bytes{0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x20, 0x00, 0x00,
                          0x00, 0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(h->state, JBF_STATE_CHECKED);
}

TEST(JbfHeader, NothingIsWrittenWhenTheCheckFails) {
  Harness h;
  // The height of 0 fails the check, so the call returns before the first header byte and the
  // state doesn't advance.
  jbfSetImageSize(h.get(), 800, 0);
  EXPECT_EQ(jbfEncodeWriteHeader(h.get()), JBF_ERR_HEIGHT);
  EXPECT_TRUE(h.out.empty());
  EXPECT_EQ(h->state, JBF_STATE_INITIALIZED);
}

TEST(JbfHeader, ReadHeaderReadsWhatWriteHeaderWrote) {
  Harness writer(3);
  // Several of these values would fail the parameter check. Writing and reading the header don't
  // run it, so each field can hold a distinct value that would expose a swapped field or byte
  // order.
  Apply(writer.get(), {.initialLayer = 1, .layers = 2, .planes = 3, .width = 0x01020304, .height = 0xA0B0C0D0,
                       .stripe = 77, .mx = 0x81, .my = 9, .order = 0x0B, .options = 0x5C});
  jbfParamWriteHeader(writer.get());
  ASSERT_EQ(writer.out.size(), 20u);
  EXPECT_EQ(writer.out[3], 0);

  // Works on a copy of the written bytes, so changing the fill byte leaves the writer's output
  // alone.
  struct Source {
    Bytes bytes;
    size_t next = 0;
  } source{writer.out};
  source.bytes[3] = 0x99;  // the fill byte is read and dropped
  Harness reader;
  jbfIOSetByteInputHandler(
      reader.get(),
      [](JbfContext*, void* userData) {
        auto* s = static_cast<Source*>(userData);
        // The bounds check of at() makes a 21st read throw instead of running off the end.
        return static_cast<int>(s->bytes.at(s->next++));
      },
      &source);
  jbfParamReadHeader(reader.get());
  EXPECT_EQ(source.next, 20u);
  const JbfContext* r = reader.get();
  EXPECT_EQ(r->initialLayer, 1);
  EXPECT_EQ(r->differentialLayers, 2);
  EXPECT_EQ(r->planes, 3);
  EXPECT_EQ(r->imageWidth, 0x01020304u);
  EXPECT_EQ(r->imageHeight, 0xA0B0C0D0u);
  EXPECT_EQ(r->stripeHeight, 77u);
  EXPECT_EQ(r->atMaxHorizOffset, 0x81);
  EXPECT_EQ(r->atMaxVertOffset, 9);
  EXPECT_EQ(r->order, 0x0B);
  EXPECT_EQ(r->options, 0x5C);
  // Reading records no error for the out-of-range values and leaves the state as it was; checking
  // them is a separate step.
  EXPECT_EQ(jbfGetError(r), 0);
  EXPECT_EQ(r->state, JBF_STATE_INITIALIZED);
}

// An alloc handler that hands out blocks full of garbage, so that clearing is visible.
void* DirtyAlloc(int32_t size, void* userData) {
  // Goes through the tracker, so that the size of the request and the count of open blocks stay
  // right.
  void* block = jbftest::MemoryTracker::Alloc(size, userData);
  if (block) std::memset(block, 0xCD, static_cast<size_t>(size));
  return block;
}

TEST(JbfLineMemory, LayoutOfOnePlane) {
  Harness h;
  // Must come before the start, which is where the line memory is allocated.
  jbfSetAllocHandler(h.get(), DirtyAlloc, &h.memory);
  jbfSetImageSize(h.get(), 800, 3);
  ASSERT_EQ(jbfEncodeStart(h.get()), 0);  // checks the parameters, writes nothing
  EXPECT_TRUE(h.out.empty());
  EXPECT_EQ(h->state, JBF_STATE_STARTED);
  // 800 pixels take 100 bytes, and each line slot has 20 more. Three slots and a leading margin of
  // 20 bytes give 3 * 120 + 20 = 380, with the slots at 20, 140 and 260.
  EXPECT_EQ(h.memory.lastSize, 380);
  const uint8_t* block = h->lineMemory;
  EXPECT_TRUE(std::all_of(block, block + 380, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(h->curLine, block + 20);
  // Stays null until a line is started; only the plane's reference lines are set up by now.
  EXPECT_EQ(h->upLine, nullptr);
  EXPECT_EQ(h->planeState[0].refLine1, block + 140);
  EXPECT_EQ(h->planeState[0].refLine2, block + 260);

  const Bytes line(100, 0x5A);
  jbfEncodeLine(h.get(), line.data());  // the line goes into slot 0, which becomes the plane's last line
  // The slots rotate by pointer, without moving pixels: the line just coded becomes the first
  // reference, the old first reference becomes the second, and the slot of the old second
  // reference, at 260, takes the next line.
  EXPECT_EQ(h->planeState[0].refLine1, block + 20);
  EXPECT_EQ(h->planeState[0].refLine2, block + 140);
  EXPECT_EQ(h->curLine, block + 260);
  EXPECT_EQ(0, std::memcmp(block + 20, line.data(), 100));
  // A running page can't be started again, which would otherwise replace line memory still in use.
  EXPECT_EQ(jbfEncodeStart(h.get()), JBF_ERR_STATE);
  jbfEncodeEnd(h.get());
  EXPECT_EQ(h.memory.Outstanding(), 0);
}

TEST(JbfLineMemory, SizeForSeveralPlanes) {
  Harness h(3);
  jbfSetImageSize(h.get(), 13, 1);
  jbfSetPlanes(h.get(), 3);
  ASSERT_EQ(jbfEncodeStart(h.get()), 0);
  // 13 pixels take 2 bytes, so a slot has 22. Three planes need two reference slots each and share
  // one current line, which makes 7 slots and 174 bytes in all.
  EXPECT_EQ(h.memory.lastSize, 22 * 7 + 20);
  for (int k = 0; k < 3; ++k) {
    // Slot 0 is the current line, and plane k owns slots 2k + 1 and 2k + 2. Plane 2 therefore has
    // slots 5 and 6, the last ones.
    EXPECT_EQ(h->planeState[k].refLine1, h->lineMemory + 20 + 22 * (2 * k + 1));
    EXPECT_EQ(h->planeState[k].refLine2, h->lineMemory + 20 + 22 * (2 * k + 2));
  }
  jbfEncodeEnd(h.get());
}

TEST(JbfLineMemory, SizesThatDoNotFitTheHandlerAreRefused) {
  // (L + 20) * (2P + 1) + 20 bytes. One plane always fits; with two planes L = 429496705 gives 2147483645, the
  // largest size that fits.
  struct Case {
    uint32_t width;
    uint8_t planes;
    int32_t handlerSize;  // -1: the handler is not called
  };
  // The widest page with one plane has L = 536870912, which gives 536870932 * 3 + 20 = 1610612816
  // and still fits. With two planes, one pixel more than the limit adds a byte to L and five to
  // the total: 2147483650, above the largest int32_t.
  const Case cases[] = {
      {0xFFFFFFFF, 1, 1610612816},
      {429496705u * 8, 2, 2147483645},
      {429496705u * 8 + 1, 2, -1},
      {0xFFFFFFFF, 2, -1},
      {0x40000000, 35, -1},  // 9529460128: would pass as 939525536 after wrapping to 32 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    Harness h(3);
    // The failing handler keeps the test from really taking gigabytes. All cases then end in the
    // same error, and only the recorded size tells a refused size from a failed allocation.
    h.memory.fail = true;
    jbfSetImageSize(h.get(), c.width, 1);
    jbfSetPlanes(h.get(), c.planes);
    EXPECT_EQ(jbfEncodeStart(h.get()), JBF_ERR_MEMORY);
    EXPECT_EQ(h.memory.lastSize, c.handlerSize);
    EXPECT_EQ(h->lineMemory, nullptr);
    // The parameters themselves were valid; the start stopped between the check and the started
    // state.
    EXPECT_EQ(h->state, JBF_STATE_CHECKED);
  }
}

TEST(JbfLineMemory, MissingOrFailingAllocHandler) {
  {
    Harness h(0, false);
    EXPECT_EQ(jbfEncodeStart(h.get()), JBF_ERR_MEMORY);
    EXPECT_EQ(h->lineMemory, nullptr);
  }
  {
    Harness h;
    h.memory.fail = true;
    EXPECT_EQ(jbfEncodeStart(h.get()), JBF_ERR_MEMORY);
    // Ending after a failed start is allowed and reports the recorded error again.
    EXPECT_EQ(jbfEncodeEnd(h.get()), JBF_ERR_MEMORY);
    EXPECT_EQ(h.memory.Outstanding(), 0);
  }
}

TEST(JbfLineMemory, ParamEndCallsTheFreeHandlerEvenWithoutMemory) {
  Harness h;
  struct Seen {
    int calls = 0;
    // Starts as a non-null value, so that finding null later proves the handler was really given
    // null.
    void* block = reinterpret_cast<void*>(1);
  } seen;
  jbfSetFreeHandler(
      h.get(),
      [](void* block, void* userData) {
        auto* s = static_cast<Seen*>(userData);
        ++s->calls;
        s->block = block;
      },
      &seen);
  // No line memory was ever allocated, yet the handler is called. A free handler must therefore
  // accept null, as std::free does.
  jbfParamEnd(h.get());
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.block, nullptr);
  EXPECT_EQ(jbfGetError(h.get()), 0);
}

TEST(JbfLineMemory, NoFreeHandlerAtTheEndIsError5AndTheBlockStays) {
  Harness h;
  // Takes away the harness's handler while leaving its alloc handler, so the page can be coded but
  // its memory can't be released.
  jbfSetFreeHandler(h.get(), nullptr, nullptr);
  const uint8_t line = 0;
  jbfEncodeStart(h.get());
  jbfEncodeLine(h.get(), &line);
  EXPECT_EQ(jbfEncodeEnd(h.get()), JBF_ERR_MEMORY);
  EXPECT_EQ(h->state, JBF_STATE_ENDED);
  // The pointer is kept, so the owner of the context can still release the block, as the test does
  // itself here.
  ASSERT_NE(h->lineMemory, nullptr);
  std::free(h->lineMemory);
}

TEST(JbfLines, SetLineClearsThePixelsPastTheWidth) {
  Harness h;
  jbfSetImageSize(h.get(), 13, 2);
  jbfEncodeStart(h.get());
  const uint8_t line[2] = {0xFF, 0xFF};
  // Starting the line comes before setting it, here and in the tests below.
  jbfParamLineStart(h.get());
  jbfParamSetLine(h.get(), line);
  EXPECT_EQ(h->curLine[0], 0xFF);
  // 13 pixels use five bits of the second byte, so its low three bits are cleared: 0xFF becomes
  // 0xF8.
  EXPECT_EQ(h->curLine[1], 0xF8);
  uint8_t copy[2] = {};
  // The copy comes from the stored line, so it has the cleared bits and not those of the caller's
  // buffer.
  jbfParamGetLine(h.get(), copy);
  EXPECT_EQ(copy[1], 0xF8);
  jbfEncodeEnd(h.get());
}

TEST(JbfLines, DiffLineAgainstTheClearedLinesOfAStripeStart) {
  Harness h;
  jbfSetImageSize(h.get(), 24, 4);
  jbfSetStripeHeight(h.get(), 2);
  jbfEncodeStart(h.get());
  // The lines differ only in the last pixel of the third byte, so a comparison that stops early
  // would miss it.
  const uint8_t ones[3] = {0, 0, 1}, zeros[3] = {};
  jbfEncodeLine(h.get(), ones);
  jbfEncodeLine(h.get(), ones);
  // Line 2 opens the second stripe: its reference lines were cleared, although they held ones.
  jbfParamLineStart(h.get());
  jbfParamSetLine(h.get(), zeros);
  // The result is 0 for a line equal to the one above and 0x80 for one that differs. Had the ones
  // of the first stripe remained, this line of zeros would differ.
  EXPECT_EQ(jbfParamDiffLine(h.get()), 0);
  jbfParamSetLine(h.get(), ones);
  EXPECT_EQ(jbfParamDiffLine(h.get()), 0x80);
  // Overwrites the current line with the line above, which is all zeros at a stripe start.
  jbfParamCopyLine(h.get());
  EXPECT_EQ(jbfParamDiffLine(h.get()), 0);
  EXPECT_EQ(h->curLine[2], 0);
  jbfEncodeEnd(h.get());
}

TEST(JbfLines, EachPlaneStartsFromItsOwnClearedSlots) {
  Harness h(3);
  jbfSetImageSize(h.get(), 8, 2);
  jbfSetPlanes(h.get(), 2);
  // With this order both lines of plane 0 come before plane 1, as the assertion below confirms.
  jbfSetOrder(h.get(), 0);
  jbfEncodeStart(h.get());
  // Plane 0 gets all ones, so any of its pixels reaching the reference lines of plane 1 would show
  // as nonzero.
  const uint8_t full = 0xFF;
  jbfEncodeLine(h.get(), &full);
  jbfEncodeLine(h.get(), &full);
  ASSERT_EQ(jbfGetCurrentPlane(h.get()), 1u);
  jbfParamLineStart(h.get());
  EXPECT_EQ(h->upLine, h->planeState[1].refLine1);
  EXPECT_EQ(h->up2Line, h->planeState[1].refLine2);
  EXPECT_EQ(h->upLine[0], 0);
  EXPECT_EQ(h->up2Line[0], 0);
  // The bytes alone wouldn't prove that the slots are separate, so the pointers are compared too.
  EXPECT_NE(h->upLine, h->planeState[0].refLine1);
  jbfEncodeEnd(h.get());
}

TEST(JbfLines, StripeEndsAndCounters) {
  Harness h;
  jbfSetImageSize(h.get(), 8, 10);
  jbfSetStripeHeight(h.get(), 4);
  jbfEncodeStart(h.get());
  std::vector<uint32_t> stripeEnds;
  const uint8_t line = 0x42;
  for (uint32_t y = 0; y < 10; ++y) {
    const size_t before = h.out.size();
    jbfEncodeLine(h.get(), &line);
    // The closing bytes 0xFF 0x03 count only if this call wrote at least two bytes; otherwise a
    // marker from an earlier line would be counted again.
    if (h.out.size() >= before + 2 && h.out[h.out.size() - 2] == 0xFF && h.out.back() == 0x03) stripeEnds.push_back(y);
  }
  EXPECT_EQ(stripeEnds, (std::vector<uint32_t>{3, 7, 9}));
  // After the last line the counters hold totals, one past the last index: 10 lines, 1 plane and 3
  // stripes.
  EXPECT_EQ(h->currentLine, 10u);
  EXPECT_EQ(h->currentPlane, 1u);
  EXPECT_EQ(h->currentStripe, 3u);
  jbfEncodeEnd(h.get());
}

TEST(JbfLines, NewLenNeedsVlength) {
  Harness h;
  h->imageHeight = 9;
  const uint32_t newHeight = 4;
  // Without the option the new length is an error and the old height stays.
  jbfParamNewLen(h.get(), &newHeight);
  EXPECT_EQ(jbfGetError(h.get()), JBF_ERR_NO_VLENGTH);
  EXPECT_EQ(h->imageHeight, 9u);
  Harness v;
  v->options = JBF_OPT_VLENGTH;
  jbfParamNewLen(v.get(), &newHeight);
  EXPECT_EQ(jbfGetError(v.get()), 0);
  EXPECT_EQ(v->imageHeight, 4u);
}

// --- Template windows and AT moves --------------------------------------------------------------------------------

bool Pixel(const uint8_t* line, int64_t x) { return x >= 0 && (line[x / 8] >> (7 - x % 8) & 1); }

TEST(JbfTemplate, KindFollowsLrltwoAndTheOffsetInForce) {
  struct Case {
    int options;
    int tx;  // 0: no move
    uint8_t kind;
  };
  // The kind has three steps for each template: no move, an offset up to 24, and an offset from
  // 25. They are 3, 4 and 5 for the three-line template, and 0, 1 and 2 with option 0x40.
  const Case cases[] = {{0, 0, 3}, {0x40, 0, 0}, {0, 3, 4}, {0, 24, 4}, {0, 25, 5}, {0, 127, 5},
                        {0x40, 5, 1}, {0x40, 24, 1}, {0x40, 25, 2}, {0x40, 100, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.options) + "/" + std::to_string(c.tx));
    Harness h;
    jbfSetImageSize(h.get(), 64, 2);
    jbfSetOptions(h.get(), c.options);
    // Allows the largest offset used here; a smaller MX would refuse the move.
    jbfSetATMaxHorizOffset(h.get(), 127);
    jbfEncodeStart(h.get());
    if (c.tx) {
      ASSERT_EQ(jbfEncodeATMove(h.get(), 0, c.tx), 0);
    }
    const Bytes line(8, 0x81);
    jbfEncodeLine(h.get(), line.data());
    EXPECT_EQ(h->templateKind, c.kind);
    jbfEncodeEnd(h.get());
  }
}

TEST(JbfTemplate, AtWindowCarriesThePixelAtTheOffsetForEveryColumn) {
  const Image random = jbftest::MakeImage(1000, 1, 1, jbftest::Pattern::Random, 3);
  for (int options : {0, 0x40}) {
    for (int tx : {3, 4, 5, 8, 17, 24, 25, 31, 32, 40, 64, 100, 127}) {
      if (options && tx < 5) continue;  // positions of the two-line template itself
      SCOPED_TRACE(std::to_string(options) + "/" + std::to_string(tx));
      Harness h;
      jbfSetImageSize(h.get(), random.width, 1);
      jbfSetOptions(h.get(), options);
      jbfSetATMaxHorizOffset(h.get(), 127);
      jbfEncodeStart(h.get());
      jbfEncodeATMove(h.get(), 0, tx);
      // The order matters: starting the line puts the move in force, setting the line supplies the
      // pixels, and the fill then loads the window from both.
      jbfParamLineStart(h.get());
      jbfParamSetLine(h.get(), random.Row(0, 0));
      jbfParamFillTemplateCache(h.get());
      const uint32_t atMask = options ? 0x010 : 0x004;  // the AT pixel's context bit
      uint32_t window = h->atWindow;
      // Only this local pointer moves on, so the context's own still marks where reading began for
      // the margin check below.
      const uint8_t* next = h->atReadPtr;
      // Collects the result over all 1000 columns, so that a wrong offset is reported once and not
      // for each column.
      bool allMatch = true;
      for (uint32_t byte = 0; byte < random.LineBytes(); ++byte) {
        for (uint32_t j = 0; j < 8; ++j) {
          // A smaller value would make the shift count below wrap around, as both are unsigned.
          ASSERT_GE(h->atShift, j);
          const bool atPixel = (window >> (h->atShift - j)) & atMask;
          // The expected pixel lies tx columns to the left. For tx 3, column 3 needs pixel 0, and
          // column 2 needs pixel -1, which lies before the line and counts as 0.
          allMatch &= atPixel == Pixel(random.Row(0, 0), int64_t{byte} * 8 + j - tx);
        }
        // After eight columns the next byte enters at the bottom, so the same shifts serve each
        // byte of the line.
        window = window << 8 | *next++;
      }
      EXPECT_TRUE(allMatch);
      // The window never reads before the line's margin.
      EXPECT_GE(h->atReadPtr - 4, h->curLine - 20);
      jbfEncodeEnd(h.get());
    }
  }
}

TEST(JbfATMove, ValidationAgainstMxAndTheTemplate) {
  struct Case {
    int options;
    int tx;
    int error;
    // The offset that reaches the segment and the queue, which differs from the requested one when
    // that is replaced by 0.
    uint8_t emittedTx;
    uint8_t kind;
  };
  // MX is 30 here. An offset above it, such as 31, or a negative one gives error 19 and is
  // replaced by 0, so the kind stays that of no move. An offset on the template's own pixels, such
  // as 2, or 4 with the two-line template, gives the same error but is kept and applied. 0 is
  // accepted without an error.
  const Case cases[] = {
      {0, 2, 19, 2, 4},     {0, 1, 19, 1, 4},   {0, 3, 0, 3, 4},    {0, 25, 0, 25, 5}, {0, 30, 0, 30, 5},
      {0, 31, 19, 0, 3},    {0, -3, 19, 0, 3},  {0, 0, 0, 0, 3},    {0x40, 4, 19, 4, 1}, {0x40, 5, 0, 5, 1},
      {0, 0x103, 0, 3, 4},  // only the low 8 bits of tx count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.options) + "/" + std::to_string(c.tx));
    Harness h;
    jbfSetImageSize(h.get(), 64, 4);
    jbfSetOptions(h.get(), c.options);
    jbfSetATMaxHorizOffset(h.get(), 30);
    jbfEncodeWriteHeader(h.get());
    jbfEncodeStart(h.get());
    // Drops the header, so that the output holds just the segment of the move.
    h.out.clear();
    EXPECT_EQ(jbfEncodeATMove(h.get(), 0, c.tx), c.error);
    // The segment is 0xFF 0x06, the line number in four bytes, then the horizontal and the
    // vertical offset.
    EXPECT_EQ(h.out, (Bytes{0xFF, 0x06, 0, 0, 0, 0, c.emittedTx, 0}));
    // The move is queued even when an error was recorded, so the coder and the written segment
    // agree.
    EXPECT_EQ(h->atPending.count, 1);
    EXPECT_EQ(static_cast<uint8_t>(h->atPending.tx[0]), c.emittedTx);
    jbfParamLineStart(h.get());
    EXPECT_EQ(h->templateKind, c.kind);
    jbfEncodeEnd(h.get());
  }
}

TEST(JbfATMove, DefaultMxAdmitsNoMove) {
  Harness h;
  jbfEncodeStart(h.get());
  // MX is 0 unless set, so any nonzero offset is too large. The segment is still written, with
  // offset 0.
  EXPECT_EQ(jbfEncodeATMove(h.get(), 0, 3), JBF_ERR_AT_TX);
  EXPECT_EQ(h.out, (Bytes{0xFF, 0x06, 0, 0, 0, 0, 0, 0}));
  jbfEncodeEnd(h.get());
}

TEST(JbfATMove, VerticalOffsetAboveMy) {
  Harness h;
  uint32_t line = 2;
  int8_t tx = 0;
  uint8_t ty = 1;
  // Called directly, because jbfEncodeATMove has no argument for the vertical offset. The refused
  // value is set to 0 through the pointer, and the move is still queued.
  jbfParamATMove(h.get(), &h->atPending, &line, &tx, &ty);
  EXPECT_EQ(jbfGetError(h.get()), JBF_ERR_AT_TY);
  EXPECT_EQ(ty, 0);
  EXPECT_EQ(h->atPending.count, 1);
}

TEST(JbfATMove, FifthMoveIsRefusedButItsSegmentWritten) {
  Harness h;
  jbfSetImageSize(h.get(), 64, 8);
  jbfSetATMaxHorizOffset(h.get(), 20);
  jbfEncodeStart(h.get());
  // Four moves fill the queue; their offsets of 3 to 6 are valid, so the next error can only come
  // from its size.
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(jbfEncodeATMove(h.get(), k, 3 + k), 0);
  h.out.clear();
  EXPECT_EQ(jbfEncodeATMove(h.get(), 5, 10), JBF_ERR_AT_QUEUE_FULL);
  EXPECT_EQ(h.out, (Bytes{0xFF, 0x06, 0, 0, 0, 5, 10, 0}));
  EXPECT_EQ(h->atPending.count, 4);
  jbfEncodeEnd(h.get());
}

TEST(JbfATMove, RefusedInsideAStripe) {
  Harness h;
  jbfSetImageSize(h.get(), 8, 4);
  jbfSetStripeHeight(h.get(), 2);
  jbfSetATMaxHorizOffset(h.get(), 20);
  jbfEncodeStart(h.get());
  const uint8_t line = 0;
  // One line of a two-line stripe is coded, so the page now stands inside a stripe.
  jbfEncodeLine(h.get(), &line);
  h.out.clear();
  EXPECT_EQ(jbfEncodeATMove(h.get(), 0, 5), JBF_ERR_STATE);
  // Unlike a move with a bad offset, this one leaves no trace: no segment and no queue entry.
  EXPECT_TRUE(h.out.empty());
  EXPECT_EQ(h->atPending.count, 0);
  jbfEncodeEnd(h.get());
}

TEST(JbfATMove, MovesApplyAtTheirLinesOfTheNextStripeOnly) {
  Harness h;
  jbfSetImageSize(h.get(), 64, 16);
  jbfSetStripeHeight(h.get(), 8);
  jbfSetATMaxHorizOffset(h.get(), 40);
  jbfEncodeStart(h.get());
  EXPECT_EQ(jbfEncodeATMove(h.get(), 5, 7), 0);
  EXPECT_EQ(jbfEncodeATMove(h.get(), 2, 30), 0);
  const Bytes line(8, 0x11);
  std::vector<int> inForce;
  for (int y = 0; y < 16; ++y) {
    jbfEncodeLine(h.get(), line.data());
    inForce.push_back(h->planeState[0].atTx);
  }
  EXPECT_EQ(inForce, (std::vector<int>{0, 0, 30, 30, 30, 7, 7, 7, 0, 0, 0, 0, 0, 0, 0, 0}));
  jbfEncodeEnd(h.get());
}

TEST(JbfATMove, EqualLinesStayInRequestOrder) {
  // Requests for lines 3, 3, 1 and 3: at line 3 the last request for it must be in force, as a decoder applies the
  // ATMOVE segments in the order written.
  Harness h;
  jbfSetImageSize(h.get(), 64, 6);
  jbfSetATMaxHorizOffset(h.get(), 40);
  jbfEncodeStart(h.get());
  jbfEncodeATMove(h.get(), 3, 10);
  jbfEncodeATMove(h.get(), 3, 20);
  jbfEncodeATMove(h.get(), 1, 30);
  const Bytes line(8, 0);
  std::vector<int> inForce;
  for (int y = 0; y < 6; ++y) {
    jbfEncodeLine(h.get(), line.data());
    inForce.push_back(h->planeState[0].atTx);
  }
  EXPECT_EQ(inForce, (std::vector<int>{0, 30, 30, 20, 20, 20}));
  jbfEncodeEnd(h.get());

  struct Case {
    std::vector<std::pair<uint32_t, int>> requests;  // (line, tx) in request order
    std::vector<std::pair<uint32_t, int>> queue;     // front to back
  };
  const Case cases[] = {
      {{{3, 10}, {3, 20}, {1, 30}}, {{3, 20}, {3, 10}, {1, 30}}},
      {{{1, 10}, {3, 20}, {3, 30}, {2, 40}}, {{3, 30}, {3, 20}, {2, 40}, {1, 10}}},
      {{{5, 10}, {5, 20}, {5, 30}, {5, 40}}, {{5, 40}, {5, 30}, {5, 20}, {5, 10}}},
      {{{0xFFFFFFFF, 10}, {0, 20}, {0x80000000, 30}}, {{0xFFFFFFFF, 10}, {0x80000000, 30}, {0, 20}}},
  };
  for (const Case& c : cases) {
    Harness q;
    // Keeps the offsets of these cases within the limit, so none is replaced by 0 in the queue.
    q->atMaxHorizOffset = 127;
    // The pairs are copied, because the call takes pointers and may change what they point to,
    // while the case itself is const.
    for (auto [line, tx] : c.requests) {
      int8_t t = static_cast<int8_t>(tx);
      uint8_t ty = 0;
      jbfParamATMove(q.get(), &q->atPending, &line, &t, &ty);
    }
    std::vector<std::pair<uint32_t, int>> queue;
    for (int i = 0; i < q->atPending.count; ++i) queue.emplace_back(q->atPending.line[i], q->atPending.tx[i]);
    EXPECT_EQ(queue, c.queue);
  }
}

}  // namespace
