// jbfio.h - internal to the jbf library: byte and line I/O through the context's handler slots.
#pragma once
#include <cstdint>

#include "jbf.h"

// Empties the put-back stack.
void jbfIOInit(JbfContext* ctx);
// The setters fill the shared byte or line slot; no state or error checks.
void jbfIOSetByteOutputHandler(JbfContext* ctx, JbfByteOutputHandler handler, void* userData);
void jbfIOSetByteInputHandler(JbfContext* ctx, JbfByteInputHandler handler, void* userData);
void jbfIOSetLineInputHandler(JbfContext* ctx, JbfLineInputHandler handler, void* userData);
void jbfIOSetLineOutputHandler(JbfContext* ctx, JbfLineOutputHandler handler, void* userData);

// Passes the low 8 bits of `byte` to the byte output handler; returns the handler's result. Inline: the coder calls
// it for every byte it writes.
inline int jbfIOByteOutput(JbfContext* ctx, int byte) {
  const auto handler = reinterpret_cast<JbfByteOutputHandler>(ctx->byteHandler);
  return handler(ctx, byte & 0xFF, ctx->byteUserData);
}
// Four bytes, most significant first.
void jbfIOByteOutput4(JbfContext* ctx, uint32_t value);
// The next input byte: from the put-back stack (last in, first out), else from the byte input handler.
uint8_t jbfIOByteInput(JbfContext* ctx);
// Four input bytes, the first the most significant.
uint32_t jbfIOByteInput4(JbfContext* ctx);
// Pushes a byte back (dropped when 8 are held); returns the number of bytes held.
uint32_t jbfIOBytePutback(JbfContext* ctx, uint8_t byte);
// Call the line handler as line input or line output; return its result.
const uint8_t* jbfIOLineInput(JbfContext* ctx);
int jbfIOLineOutput(JbfContext* ctx);
