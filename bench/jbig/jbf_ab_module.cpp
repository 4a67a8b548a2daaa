// jbf_ab_module.cpp - the encoder as a loadable module for jbf_ab: one whole page, with the filter's settings.
#include <cstdlib>

#include "jbf.h"

namespace {

void* Allocate(int32_t size, void*) { return size > 0 ? std::malloc(static_cast<size_t>(size)) : nullptr; }
void Release(void* block, void*) { std::free(block); }

}  // namespace

// Encodes a page of `height` lines of `width` pixels (rows of (width + 7) / 8 bytes) as one stripe with the
// three-line template, every byte to `output`; returns the encoder's error, 0 when none.
extern "C" int jbf_ab_encode(const uint8_t* page, uint32_t width, uint32_t height, JbfByteOutputHandler output,
                             void* userData) {
  JbfContext ctx{};
  const size_t rowBytes = (size_t{width} + 7) / 8;
  jbfEncodeInitWithVersion(&ctx, 0, JBF_VERSION, JBF_REVISION, sizeof ctx);
  jbfSetImageSize(&ctx, width, height);
  jbfSetStripeHeight(&ctx, height);
  jbfEncodeSetOutputHandler(&ctx, output, userData);
  jbfSetAllocHandler(&ctx, Allocate, nullptr);
  jbfSetFreeHandler(&ctx, Release, nullptr);
  jbfEncodeWriteHeader(&ctx);
  jbfEncodeStart(&ctx);
  for (uint32_t y = 0; y < height; ++y) jbfEncodeLine(&ctx, page + y * rowBytes);
  jbfEncodeEnd(&ctx);
  return jbfGetError(&ctx);
}
