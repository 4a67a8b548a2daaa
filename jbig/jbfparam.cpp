// jbfparam.cpp - parameters, image header, line memory, stripe bookkeeping, template cache and AT moves.
#include "jbfparam.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "jbfio.h"

namespace {

constexpr uint32_t kNoHeight = 0xFFFFFFFF;  // suggested YD and L0 when they are 0

// Address of the line bytes of slot `index`.
uint8_t* slotAddress(const JbfContext* ctx, uint64_t index) {
  const uint64_t stride = uint64_t{jbfParamLineBytes(ctx)} + JBF_LINE_MARGIN;
  return ctx->lineMemory + index * stride + JBF_LINE_MARGIN;
}

// Offers one 8-bit parameter to the fixer.
void offerFix8(JbfContext* ctx, int code, uint8_t* field, uint32_t suggestion) {
  if (ctx->paramFixHandler) ctx->paramFixHandler(ctx, code, *field, &suggestion, ctx->paramFixUserData);
  *field = static_cast<uint8_t>(suggestion);
}

void offerFix32(JbfContext* ctx, int code, uint32_t* field, uint32_t suggestion) {
  if (ctx->paramFixHandler) ctx->paramFixHandler(ctx, code, *field, &suggestion, ctx->paramFixUserData);
  *field = suggestion;
}

}  // namespace

void jbfParamInit(JbfContext* ctx, uint32_t profile) {
  ctx->profile = profile;
  ctx->autoParamFix = 0;
  ctx->paramFixHandler = nullptr;
  ctx->allocHandler = nullptr;
  ctx->freeHandler = nullptr;
  ctx->lineMemory = nullptr;
  ctx->atPending.count = 0;
  ctx->currentPlane = 0;
  ctx->currentStripe = 0;
  ctx->currentLine = 0;
  ctx->initialLayer = 0;
  ctx->differentialLayers = 0;
  ctx->planes = 1;
  ctx->imageWidth = 1;
  ctx->imageHeight = 1;
  ctx->stripeHeight = 128;
  ctx->atMaxHorizOffset = 0;
  ctx->atMaxVertOffset = 0;
  ctx->order = profile == 3 ? JBF_ORDER_ILEAVE : 0;
  ctx->options = 0;
  for (JbfPlaneState& plane : ctx->planeState) {
    plane.resetPending = 1;
    plane.tpPrevious = 0x80;
    plane.atQueue.count = 0;
    plane.atTx = 0;
    plane.atTy = 0;
    plane.refLine1 = nullptr;
    plane.refLine2 = nullptr;
  }
}

void jbfParamSetAllocHandler(JbfContext* ctx, JbfAllocHandler handler, void* userData) {
  ctx->allocHandler = handler;
  ctx->allocUserData = userData;
}

void jbfParamSetFreeHandler(JbfContext* ctx, JbfFreeHandler handler, void* userData) {
  ctx->freeHandler = handler;
  ctx->freeUserData = userData;
}

void jbfParamSetFixHandler(JbfContext* ctx, JbfParamFixHandler handler, void* userData) {
  ctx->paramFixHandler = handler;
  ctx->paramFixUserData = userData;
}

void jbfParamCheck(JbfContext* ctx) {
  if (ctx->autoParamFix) {
    offerFix8(ctx, JBF_FIX_INITIAL_LAYER, &ctx->initialLayer, 0);
    offerFix8(ctx, JBF_FIX_LAYERS, &ctx->differentialLayers, 0);
    offerFix8(ctx, JBF_FIX_PLANES, &ctx->planes, ctx->profile == 3 ? ctx->planes : 1);
    offerFix32(ctx, JBF_FIX_WIDTH, &ctx->imageWidth, ctx->imageWidth);
    offerFix32(ctx, JBF_FIX_HEIGHT, &ctx->imageHeight, ctx->imageHeight ? ctx->imageHeight : kNoHeight);
    offerFix32(ctx, JBF_FIX_STRIPE_HEIGHT, &ctx->stripeHeight,
               ctx->profile == 1 ? 128 : (ctx->stripeHeight ? ctx->stripeHeight : kNoHeight));
    offerFix8(ctx, JBF_FIX_MX, &ctx->atMaxHorizOffset, 127);
    offerFix8(ctx, JBF_FIX_MY, &ctx->atMaxVertOffset, 0);
    uint32_t vlength = 1;
    if (ctx->paramFixHandler)
      ctx->paramFixHandler(ctx, JBF_FIX_VLENGTH, (ctx->options & JBF_OPT_VLENGTH) ? 1 : 0, &vlength,
                           ctx->paramFixUserData);
    ctx->options = vlength ? (ctx->options | JBF_OPT_VLENGTH) : (ctx->options & ~JBF_OPT_VLENGTH);
  }
  // jbfSetError keeps only the first failure.
  if (ctx->initialLayer != 0) jbfSetError(ctx, JBF_ERR_INITIAL_LAYER);
  if (ctx->differentialLayers != 0) jbfSetError(ctx, JBF_ERR_LAYERS);
  const bool planesOk = ctx->profile == 3 ? (ctx->planes >= 1 && ctx->planes <= 35) : ctx->planes == 1;
  if (!planesOk) jbfSetError(ctx, JBF_ERR_PLANES);
  if (ctx->imageHeight == 0) jbfSetError(ctx, JBF_ERR_HEIGHT);
  if (ctx->stripeHeight == 0) jbfSetError(ctx, JBF_ERR_STRIPE_HEIGHT);
  if (ctx->atMaxHorizOffset & 0x80) jbfSetError(ctx, JBF_ERR_MX);
  if (ctx->atMaxVertOffset != 0) jbfSetError(ctx, JBF_ERR_MY);
}

void jbfParamWriteHeader(JbfContext* ctx) {
  jbfIOByteOutput(ctx, ctx->initialLayer);
  jbfIOByteOutput(ctx, ctx->differentialLayers);
  jbfIOByteOutput(ctx, ctx->planes);
  jbfIOByteOutput(ctx, 0);
  jbfIOByteOutput4(ctx, ctx->imageWidth);
  jbfIOByteOutput4(ctx, ctx->imageHeight);
  jbfIOByteOutput4(ctx, ctx->stripeHeight);
  jbfIOByteOutput(ctx, ctx->atMaxHorizOffset);
  jbfIOByteOutput(ctx, ctx->atMaxVertOffset);
  jbfIOByteOutput(ctx, ctx->order);
  jbfIOByteOutput(ctx, ctx->options);
}

void jbfParamReadHeader(JbfContext* ctx) {
  ctx->initialLayer = jbfIOByteInput(ctx);
  ctx->differentialLayers = jbfIOByteInput(ctx);
  ctx->planes = jbfIOByteInput(ctx);
  jbfIOByteInput(ctx);  // fill byte
  ctx->imageWidth = jbfIOByteInput4(ctx);
  ctx->imageHeight = jbfIOByteInput4(ctx);
  ctx->stripeHeight = jbfIOByteInput4(ctx);
  ctx->atMaxHorizOffset = jbfIOByteInput(ctx);
  ctx->atMaxVertOffset = jbfIOByteInput(ctx);
  ctx->order = jbfIOByteInput(ctx);
  ctx->options = jbfIOByteInput(ctx);
}

void jbfParamStart(JbfContext* ctx) {
  const uint64_t slots = 2 * uint64_t{ctx->planes} + 1;
  const uint64_t size = (uint64_t{jbfParamLineBytes(ctx)} + JBF_LINE_MARGIN) * slots + JBF_LINE_MARGIN;
  // The handler takes a signed 32-bit size: a larger block is refused rather than wrapped.
  if (ctx->allocHandler && size <= uint64_t{std::numeric_limits<int32_t>::max()})
    ctx->lineMemory = static_cast<uint8_t*>(ctx->allocHandler(static_cast<int32_t>(size), ctx->allocUserData));
  if (!ctx->lineMemory) {
    jbfSetError(ctx, JBF_ERR_MEMORY);
    return;
  }
  std::memset(ctx->lineMemory, 0, size);
  ctx->curLine = slotAddress(ctx, 0);
  ctx->upLine = nullptr;
  ctx->up2Line = nullptr;
  for (uint32_t k = 0; k < ctx->planes; ++k) {
    ctx->planeState[k].refLine1 = slotAddress(ctx, 2 * k + 1);
    ctx->planeState[k].refLine2 = slotAddress(ctx, 2 * k + 2);
  }
}

void jbfParamEnd(JbfContext* ctx) {
  if (ctx->freeHandler) {
    ctx->freeHandler(ctx->lineMemory, ctx->freeUserData);
    ctx->lineMemory = nullptr;
  } else if (ctx->lineMemory) {
    jbfSetError(ctx, JBF_ERR_MEMORY);
  }
}

void jbfParamLineStart(JbfContext* ctx) {
  JbfPlaneState& plane = ctx->planeState[ctx->currentPlane];
  ctx->upLine = plane.refLine1;
  ctx->up2Line = plane.refLine2;
  const uint32_t lineInStripe = ctx->currentLine % ctx->stripeHeight;
  if (lineInStripe == 0) {
    if (plane.resetPending) {
      const uint32_t bytes = jbfParamLineBytes(ctx);
      std::memset(ctx->upLine, 0, bytes);
      std::memset(ctx->up2Line, 0, bytes);
    }
    plane.atQueue = ctx->atPending;
    ctx->atPending.count = 0;
  }
  JbfATQueue& queue = plane.atQueue;
  while (queue.count > 0 && queue.line[queue.count - 1] == lineInStripe) {
    --queue.count;
    plane.atTx = queue.tx[queue.count];
    plane.atTy = queue.ty[queue.count];
  }
  const uint8_t tx = static_cast<uint8_t>(plane.atTx);
  const uint8_t base = (ctx->options & JBF_OPT_LRLTWO) ? 0 : 3;
  ctx->templateKind = base + (tx == 0 ? 0 : tx <= 24 ? 1 : 2);
}

void jbfParamSetLine(JbfContext* ctx, const uint8_t* line) {
  const uint32_t bytes = jbfParamLineBytes(ctx);
  if (bytes == 0) return;
  std::memcpy(ctx->curLine, line, bytes);
  if (const uint32_t tail = ctx->imageWidth % 8) ctx->curLine[bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - tail));
}

uint8_t jbfParamDiffLine(const JbfContext* ctx) {
  const uint32_t bytes = jbfParamLineBytes(ctx);
  return bytes != 0 && std::memcmp(ctx->curLine, ctx->upLine, bytes) != 0 ? 0x80 : 0;
}

void jbfParamCopyLine(JbfContext* ctx) {
  const uint32_t bytes = jbfParamLineBytes(ctx);
  if (bytes != 0) std::memcpy(ctx->curLine, ctx->upLine, bytes);
}

void jbfParamGetLine(const JbfContext* ctx, uint8_t* out) {
  const uint32_t bytes = jbfParamLineBytes(ctx);
  if (bytes != 0) std::memcpy(out, ctx->curLine, bytes);
}

bool jbfParamStripesOuter(uint8_t order) {
  // With one resolution layer, T.82's data order puts the stripe loop outside the plane loop for Order 3
  // (ILEAVE+SMID), 4 (SEQ) and 6 (SEQ+ILEAVE), and inside it for 0, 2 and 5 (SEQ+SMID); decoders follow that table, so
  // the coding order must too. For the orders T.82 does not define (1 and 7) SMID decides.
  switch (order & (JBF_ORDER_SEQ | JBF_ORDER_ILEAVE | JBF_ORDER_SMID)) {
    case JBF_ORDER_SEQ:
    case JBF_ORDER_SEQ | JBF_ORDER_ILEAVE:
      return true;
    case JBF_ORDER_SEQ | JBF_ORDER_SMID:
      return false;
    default:
      return (order & JBF_ORDER_SMID) != 0;
  }
}

void jbfParamLineEnd(JbfContext* ctx) {
  JbfPlaneState& plane = ctx->planeState[ctx->currentPlane];
  plane.refLine1 = ctx->curLine;
  plane.refLine2 = ctx->upLine;
  ctx->curLine = ctx->up2Line;
  ++ctx->currentLine;
  const uint32_t height = ctx->imageHeight;
  const uint32_t stripeHeight = ctx->stripeHeight;
  if (ctx->currentLine % stripeHeight != 0 && ctx->currentLine < height) return;

  plane.resetPending = ctx->state == JBF_STATE_STARTED ? 1 : 0;
  if (jbfParamStripesOuter(ctx->order)) {
    if (++ctx->currentPlane >= ctx->planes) {
      ++ctx->currentStripe;
      ctx->currentPlane = 0;
    }
  } else {
    ++ctx->currentStripe;
    if (ctx->currentLine >= height) {
      ++ctx->currentPlane;
      ctx->currentStripe = 0;
    }
  }
  const uint64_t first = uint64_t{stripeHeight} * ctx->currentStripe;
  if (first >= height || ctx->currentPlane >= ctx->planes) {
    ctx->currentLine = height;
    ctx->currentPlane = ctx->planes;
    ctx->currentStripe = (height - 1) / stripeHeight + 1;
  } else {
    ctx->currentLine = static_cast<uint32_t>(first);
  }
}

void jbfParamNewLen(JbfContext* ctx, const uint32_t* newHeight) {
  if (ctx->options & JBF_OPT_VLENGTH)
    ctx->imageHeight = *newHeight;
  else
    jbfSetError(ctx, JBF_ERR_NO_VLENGTH);
}

void jbfParamFillTemplateCache(JbfContext* ctx) {
  const uint8_t* cur = ctx->curLine - 1;  // the zero margin byte before the line
  const uint8_t* up = ctx->upLine;
  const uint8_t* up2 = ctx->up2Line;
  ctx->curWindow = uint32_t{cur[0]} << 8 | cur[1];
  ctx->upWindow = uint32_t{up[0]} << 8 | up[1];
  ctx->up2Window = uint32_t{up2[0]} << 8 | up2[1];
  ctx->curReadPtr = cur + 2;
  ctx->upReadPtr = up + 2;
  ctx->up2ReadPtr = up2 + 2;

  const uint32_t tx = static_cast<uint8_t>(ctx->planeState[ctx->currentPlane].atTx);
  const uint8_t kind = ctx->templateKind;
  const uint32_t atBit = kind < 3 ? 4 : 2;  // context bit of the AT pixel
  ctx->atReadPtr = ctx->curReadPtr;
  if (kind == 1 || kind == 4) {
    // The window over bytes k-3 to k: pixel x - tx sits at bit 7 - j + tx.
    ctx->atShift = tx + 7 - atBit;
  } else if (kind == 2 || kind == 5) {
    // Trail the window m bytes behind, so that pixel x - tx sits at bit 7 - j + (16 + tx % 8): at most 13 bytes
    // back for tx up to 127, within the line margin.
    const uint32_t behind = tx / 8 - 2;
    ctx->atReadPtr -= behind;
    ctx->atShift = tx - 8 * behind + 7 - atBit;
  }
  const uint8_t* at = ctx->atReadPtr;
  ctx->atWindow = uint32_t{at[-4]} << 24 | uint32_t{at[-3]} << 16 | uint32_t{at[-2]} << 8 | at[-1];
}

void jbfParamATMove(JbfContext* ctx, JbfATQueue* queue, const uint32_t* line, int8_t* tx, uint8_t* ty) {
  if (queue->count >= JBF_AT_MAX_MOVES) {
    jbfSetError(ctx, JBF_ERR_AT_QUEUE_FULL);
    return;
  }
  const int mx = ctx->atMaxHorizOffset;
  const int lower = *ty != 0 ? -mx : 0;
  if (*tx < lower || *tx > mx) {
    jbfSetError(ctx, JBF_ERR_AT_TX);
    *tx = 0;
  }
  if (*ty > ctx->atMaxVertOffset) {
    jbfSetError(ctx, JBF_ERR_AT_TY);
    *ty = 0;
  }
  const int templateReach = (ctx->options & JBF_OPT_LRLTWO) ? 4 : 2;
  if (*ty == 0 && *tx >= 1 && *tx <= templateReach) jbfSetError(ctx, JBF_ERR_AT_TX);

  // The queue runs in non-increasing order of line, due entries taken from the end. The new entry moves towards the
  // front past every entry of a smaller or equal line, so that of two moves for the same line the later request is
  // applied last and stays in force, as a decoder reading the ATMOVE segments in order does.
  int i = queue->count++;
  queue->line[i] = *line;
  queue->tx[i] = *tx;
  queue->ty[i] = *ty;
  for (; i > 0 && queue->line[i - 1] <= queue->line[i]; --i) {
    std::swap(queue->line[i - 1], queue->line[i]);
    std::swap(queue->tx[i - 1], queue->tx[i]);
    std::swap(queue->ty[i - 1], queue->ty[i]);
  }
}
