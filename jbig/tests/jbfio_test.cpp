// Tests of jbfio: byte output in order, byte input with the put-back stack, line handlers.
#include "jbfio.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using jbftest::Bytes;
using jbftest::Harness;

// Feeds the byte input handler from a list. The values are ints so that a test can also return
// results that don't fit a byte.
struct ByteSource {
  std::vector<int> values;
  size_t next = 0;
  // Counts calls past the end of the list too, where NextByte gives 0, so a test can tell put-back
  // bytes from handler bytes.
  int calls = 0;
};

int NextByte(JbfContext*, void* userData) {
  auto* source = static_cast<ByteSource*>(userData);
  ++source->calls;
  return source->next < source->values.size() ? source->values[source->next++] : 0;
}

TEST(JbfIO, OutputsSingleAndFourByteValuesInOrder) {
  Harness h;
  jbfIOByteOutput(h.get(), 0x1A5);  // only the low 8 bits reach the handler
  // The most significant byte goes out first. 0xFF000001 has its top bit set and must still give
  // 0xFF, 0x00, 0x00, 0x01.
  jbfIOByteOutput4(h.get(), 0x12345678);
  jbfIOByteOutput4(h.get(), 0xFF000001);
  EXPECT_EQ(h.out, (Bytes{0xA5, 0x12, 0x34, 0x56, 0x78, 0xFF, 0x00, 0x00, 0x01}));
}

TEST(JbfIO, ByteOutputReturnsTheHandlersResult) {
  Harness h;
  jbfIOSetByteOutputHandler(h.get(), [](JbfContext*, int byte, void*) { return byte + 1000; }, nullptr);
  EXPECT_EQ(jbfIOByteOutput(h.get(), 7), 1007);
}

TEST(JbfIO, PutbackIsLastInFirstOutBeforeTheHandler) {
  Harness h;
  ByteSource source{{0x33}};
  jbfIOSetByteInputHandler(h.get(), NextByte, &source);
  // The result is the number of bytes now on the stack.
  EXPECT_EQ(jbfIOBytePutback(h.get(), 0x11), 1u);
  EXPECT_EQ(jbfIOBytePutback(h.get(), 0x22), 2u);
  EXPECT_EQ(jbfIOByteInput(h.get()), 0x22);
  EXPECT_EQ(jbfIOByteInput(h.get()), 0x11);
  EXPECT_EQ(source.calls, 0);
  EXPECT_EQ(jbfIOByteInput(h.get()), 0x33);
  EXPECT_EQ(source.calls, 1);
}

TEST(JbfIO, NinthPutbackIsDropped) {
  Harness h;
  ByteSource source{{0x99}};
  jbfIOSetByteInputHandler(h.get(), NextByte, &source);
  // Each byte equals the depth it is pushed to, so b serves as value and as expected result. The
  // stack is full at eight.
  for (uint8_t b = 1; b <= 8; ++b) EXPECT_EQ(jbfIOBytePutback(h.get(), b), b);
  EXPECT_EQ(jbfIOBytePutback(h.get(), 0x42), 8u);
  for (int b = 8; b >= 1; --b) EXPECT_EQ(jbfIOByteInput(h.get()), b);
  EXPECT_EQ(jbfIOByteInput(h.get()), 0x99);  // 0x42 never comes back
}

TEST(JbfIO, FourByteInputConsumesPutbackFirst) {
  Harness h;
  ByteSource source{{0xCC, 0xDD}};
  jbfIOSetByteInputHandler(h.get(), NextByte, &source);
  jbfIOBytePutback(h.get(), 0xBB);
  // Pushed last, so it is read first and becomes the top byte. The handler then supplies only the
  // two low bytes.
  jbfIOBytePutback(h.get(), 0xAA);
  EXPECT_EQ(jbfIOByteInput4(h.get()), 0xAABBCCDDu);
  EXPECT_EQ(source.calls, 2);
}

TEST(JbfIO, ByteInputKeepsTheLowEightBits) {
  Harness h;
  // A handler result of -1 arrives as 0xFF, so callers can't tell it from a real 0xFF byte.
  ByteSource source{{0x1FF, -1, 0x300}};
  jbfIOSetByteInputHandler(h.get(), NextByte, &source);
  EXPECT_EQ(jbfIOByteInput(h.get()), 0xFF);
  EXPECT_EQ(jbfIOByteInput(h.get()), 0xFF);
  EXPECT_EQ(jbfIOByteInput(h.get()), 0x00);
}

TEST(JbfIO, InitEmptiesThePutbackStack) {
  Harness h;
  ByteSource source{{0x01}};
  jbfIOSetByteInputHandler(h.get(), NextByte, &source);
  jbfIOBytePutback(h.get(), 0x77);
  // Drops 0x77 but keeps the installed handler, which supplies the next byte.
  jbfIOInit(h.get());
  EXPECT_EQ(jbfIOByteInput(h.get()), 0x01);
}

TEST(JbfIO, LineHandlersShareOneSlot) {
  Harness h;
  static const uint8_t kLine[2] = {0xAB, 0xCD};
  int token = 0;
  jbfIOSetLineInputHandler(
      h.get(), [](JbfContext*, void* userData) -> const uint8_t* { return userData ? kLine : nullptr; }, &token);
  EXPECT_EQ(jbfIOLineInput(h.get()), kLine);
  jbfIOSetLineOutputHandler(
      h.get(), [](JbfContext*, void* userData) { return *static_cast<int*>(userData) + 5; }, &token);
  EXPECT_EQ(jbfIOLineOutput(h.get()), 5);
}

TEST(JbfIO, DefaultHandlers) {
  Harness h;
  JbfContext* ctx = h.get();
  // Replaces the handlers the harness installed with the library's defaults, which is why h.out
  // stays empty below.
  jbfEncodeInitWithVersion(ctx, 0, JBF_VERSION, JBF_REVISION, sizeof(JbfContext));
  EXPECT_EQ(jbfIOByteOutput(ctx, 0x55), 0);  // discarded
  EXPECT_TRUE(h.out.empty());
  EXPECT_EQ(jbfIOLineInput(ctx), nullptr);
  EXPECT_EQ(jbfGetError(ctx), JBF_ERR_NO_LINE_INPUT);
  EXPECT_EQ(defaultLineInputHandler(ctx, nullptr), nullptr);  // a second call keeps the first error
  // The first error sticks: setting 0 doesn't clear it.
  jbfSetError(ctx, 0);
  EXPECT_EQ(jbfGetError(ctx), JBF_ERR_NO_LINE_INPUT);
}

TEST(JbfIO, DefaultLineInputKeepsAnEarlierError) {
  Harness h;
  jbfSetError(h.get(), 77);
  EXPECT_EQ(defaultLineInputHandler(h.get(), nullptr), nullptr);
  EXPECT_EQ(jbfGetError(h.get()), 77);
}

}  // namespace
