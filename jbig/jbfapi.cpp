// jbfapi.cpp - parameter accessors of the jbf library: getters, gated setters, handler setters, the error word.
#include "jbfapi.h"

#include "jbfio.h"
#include "jbfparam.h"

// Reads and writes the parameter fields of a context under one error word that the first failure
// sets and later ones leave alone. Getters give 0 once it is set, and setters then store nothing
// and return it. Parameter setters also pass this gate with a state test, so they act only in
// JBF_STATE_INITIALIZED, while handler setters test the error alone. Values are stored without
// range checks, which jbfParamCheck does later.
bool jbfStateGate(JbfContext* ctx, bool accepted) {
  if (ctx->error != 0) return false;
  if (!accepted) {
    ctx->error = JBF_ERR_STATE;
    return false;
  }
  return true;
}

namespace {

// Getters report 0 while an error is recorded.
uint32_t report(const JbfContext* ctx, uint32_t value) { return ctx->error != 0 ? 0 : value; }

// Runs `store` when the context accepts parameter changes (JBF_STATE_INITIALIZED, no error).
template <typename Store>
int setParameter(JbfContext* ctx, Store store) {
  // A refused call leaves the field as it was, and the return value is then JBF_ERR_STATE or the
  // error recorded before.
  if (jbfStateGate(ctx, ctx->state == JBF_STATE_INITIALIZED)) store();
  return jbfGetError(ctx);
}

}  // namespace

uint32_t jbfGetImageWidth(const JbfContext* ctx) { return report(ctx, ctx->imageWidth); }
uint32_t jbfGetImageHeight(const JbfContext* ctx) { return report(ctx, ctx->imageHeight); }
// Derived from the width on each call, so it follows jbfSetImageSize: width 17 gives (17 + 7) / 8
// = 3.
uint32_t jbfGetLineBytes(const JbfContext* ctx) { return report(ctx, jbfParamLineBytes(ctx)); }
uint32_t jbfGetStripeHeight(const JbfContext* ctx) { return report(ctx, ctx->stripeHeight); }
uint32_t jbfGetPlanes(const JbfContext* ctx) { return report(ctx, ctx->planes); }
uint32_t jbfGetATMaxHorizOffset(const JbfContext* ctx) { return report(ctx, ctx->atMaxHorizOffset); }
uint32_t jbfGetCurrentPlane(const JbfContext* ctx) { return report(ctx, ctx->currentPlane); }
uint32_t jbfGetCurrentStripe(const JbfContext* ctx) { return report(ctx, ctx->currentStripe); }
uint32_t jbfGetOrder(const JbfContext* ctx) { return report(ctx, ctx->order); }
uint32_t jbfGetOptions(const JbfContext* ctx) { return report(ctx, ctx->options); }

uint32_t jbfGetCurrentLineInStripe(const JbfContext* ctx) {
  if (ctx->currentLine >= ctx->imageHeight) return report(ctx, ctx->stripeHeight);
  // L0 is 0 only before the parameter check refuses it; the line then counts as the stripe's first.
  return report(ctx, ctx->stripeHeight == 0 ? 0 : ctx->currentLine % ctx->stripeHeight);
}

uint32_t jbfGetCurrentLineInImage(const JbfContext* ctx) {
  const bool inImage = ctx->currentLine < ctx->imageHeight && ctx->currentPlane < ctx->planes;
  // A line counter beyond the height, possible after jbfParamNewLen lowers it, is reported as the
  // height.
  return report(ctx, inImage ? ctx->currentLine : ctx->imageHeight);
}

int jbfGetError(const JbfContext* ctx) { return static_cast<int>(ctx->error); }

int jbfSetError(JbfContext* ctx, int code) {
  // Code 0 cannot clear a recorded error.
  if (ctx->error == 0) ctx->error = static_cast<uint32_t>(code);
  return jbfGetError(ctx);
}

int jbfSetAutoParamFix(JbfContext* ctx, int enable) {
  return setParameter(ctx, [&] { ctx->autoParamFix = enable != 0 ? 1 : 0; });
}

int jbfSetImageSize(JbfContext* ctx, uint32_t width, uint32_t height) {
  return setParameter(ctx, [&] {
    ctx->imageWidth = width;
    ctx->imageHeight = height;
  });
}

int jbfSetStripeHeight(JbfContext* ctx, uint32_t lines) {
  return setParameter(ctx, [&] { ctx->stripeHeight = lines; });
}

int jbfSetPlanes(JbfContext* ctx, int planes) {
  return setParameter(ctx, [&] { ctx->planes = static_cast<uint8_t>(planes); });
}

int jbfSetATMaxHorizOffset(JbfContext* ctx, int offset) {
  // The cast keeps the low 8 bits: -1 is stored as 255, whose bit 7 makes jbfParamCheck record
  // JBF_ERR_MX.
  return setParameter(ctx, [&] { ctx->atMaxHorizOffset = static_cast<uint8_t>(offset); });
}

int jbfSetOrder(JbfContext* ctx, int order) {
  return setParameter(ctx, [&] { ctx->order = static_cast<uint8_t>(order); });
}

int jbfSetOptions(JbfContext* ctx, int options) {
  return setParameter(ctx, [&] { ctx->options = static_cast<uint8_t>(options); });
}

int jbfSetAllocHandler(JbfContext* ctx, JbfAllocHandler handler, void* userData) {
  // No state test here, but the handler must be in place before jbfParamStart asks it for the line
  // memory.
  if (ctx->error == 0) jbfParamSetAllocHandler(ctx, handler, userData);
  return jbfGetError(ctx);
}

int jbfSetFreeHandler(JbfContext* ctx, JbfFreeHandler handler, void* userData) {
  if (ctx->error == 0) jbfParamSetFreeHandler(ctx, handler, userData);
  return jbfGetError(ctx);
}

int jbfSetParamFixHandler(JbfContext* ctx, JbfParamFixHandler handler, void* userData) {
  if (ctx->error == 0) jbfParamSetFixHandler(ctx, handler, userData);
  return jbfGetError(ctx);
}
