// jbfio.cpp - byte and line I/O of the jbf library: the thin layer between the coder and the caller's handlers.
#include "jbfio.h"

// Moves bytes and lines through two handler slots of the context, each shared by input and output.
// Setters cast a handler to a common type and the calls cast it back, so the direction used must
// match the setter called last. Byte input empties the put-back stack before it asks the handler.
void jbfIOInit(JbfContext* ctx) { ctx->putbackCount = 0; }

void jbfIOSetByteOutputHandler(JbfContext* ctx, JbfByteOutputHandler handler, void* userData) {
  ctx->byteHandler = reinterpret_cast<JbfIOHandler>(handler);
  ctx->byteUserData = userData;
}

void jbfIOSetByteInputHandler(JbfContext* ctx, JbfByteInputHandler handler, void* userData) {
  ctx->byteHandler = reinterpret_cast<JbfIOHandler>(handler);
  ctx->byteUserData = userData;
}

void jbfIOSetLineInputHandler(JbfContext* ctx, JbfLineInputHandler handler, void* userData) {
  ctx->lineHandler = reinterpret_cast<JbfIOHandler>(handler);
  ctx->lineUserData = userData;
}

void jbfIOSetLineOutputHandler(JbfContext* ctx, JbfLineOutputHandler handler, void* userData) {
  ctx->lineHandler = reinterpret_cast<JbfIOHandler>(handler);
  ctx->lineUserData = userData;
}

void jbfIOByteOutput4(JbfContext* ctx, uint32_t value) {
  // The shift is signed so that the loop can end at -8. The value 300 goes out as 0, 0, 1, 44.
  for (int shift = 24; shift >= 0; shift -= 8) jbfIOByteOutput(ctx, static_cast<int>((value >> shift) & 0xFF));
}

uint8_t jbfIOByteInput(JbfContext* ctx) {
  // To replay bytes in their reading order, put the last one back first.
  if (ctx->putbackCount > 0) return ctx->putback[--ctx->putbackCount];
  const auto handler = reinterpret_cast<JbfByteInputHandler>(ctx->byteHandler);
  return static_cast<uint8_t>(handler(ctx, ctx->byteUserData) & 0xFF);
}

uint32_t jbfIOByteInput4(JbfContext* ctx) {
  uint32_t value = 0;
  // Put-back bytes count here too, since each byte comes through jbfIOByteInput.
  for (int i = 0; i < 4; ++i) value = value << 8 | jbfIOByteInput(ctx);
  return value;
}

uint32_t jbfIOBytePutback(JbfContext* ctx, uint8_t byte) {
  if (ctx->putbackCount < sizeof ctx->putback) ctx->putback[ctx->putbackCount++] = byte;
  return ctx->putbackCount;
}

const uint8_t* jbfIOLineInput(JbfContext* ctx) {
  const auto handler = reinterpret_cast<JbfLineInputHandler>(ctx->lineHandler);
  return handler(ctx, ctx->lineUserData);
}

int jbfIOLineOutput(JbfContext* ctx) {
  const auto handler = reinterpret_cast<JbfLineOutputHandler>(ctx->lineHandler);
  return handler(ctx, ctx->lineUserData);
}
