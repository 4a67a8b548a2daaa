// test_support.h - shared helpers of the jbf tests: images, an encoder harness with tracked line memory, and the
// decoders used for round trips (the project's T.82 decoder, JBIG-KIT's jbgtopbm as a process).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jbf.h"

namespace jbftest {

using Bytes = std::vector<uint8_t>;

// A bi-level image of one or more planes, each plane height rows of (width + 7) / 8 bytes, MSB first.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<Bytes> planes;

  uint32_t LineBytes() const { return (width + 7) / 8; }
  const uint8_t* Row(uint32_t plane, uint32_t y) const { return planes[plane].data() + size_t{y} * LineBytes(); }
  uint8_t* Row(uint32_t plane, uint32_t y) { return planes[plane].data() + size_t{y} * LineBytes(); }
  // The same image with the bits past the width cleared.
  Image Masked() const;
  bool operator==(const Image&) const = default;
};

enum class Pattern { Blank, Full, Random, Text, RepeatedLines, Dither };

// Deterministic test images; `density` is the share of black pixels of Random (0 to 1).
Image MakeImage(uint32_t width, uint32_t height, uint32_t planes, Pattern pattern, uint32_t seed = 1,
                double density = 0.5);

// Line memory handlers that count what is outstanding; user data is the tracker.
struct MemoryTracker {
  int allocations = 0;
  int releases = 0;
  int32_t lastSize = -1;
  bool fail = false;  // make the next allocations fail
  int Outstanding() const { return allocations - releases; }
  static void* Alloc(int32_t size, void* userData);
  static void Free(void* block, void* userData);
};

// Collects the byte output handler's bytes; user data is the vector.
int CollectByte(JbfContext* ctx, int byte, void* userData);

// A heap-held context initialised with profile `profile`, collecting its output and tracking its memory.
struct Harness {
  std::unique_ptr<JbfContext> ctx = std::make_unique<JbfContext>();
  Bytes out;
  MemoryTracker memory;
  explicit Harness(uint32_t profile = 0, bool handlers = true);
  JbfContext* operator->() { return ctx.get(); }
  JbfContext* get() { return ctx.get(); }
};

struct ATMoveRequest {
  uint32_t stripe;  // requested before this stripe, counted in stream order from 0
  uint32_t line;
  int tx;
};

struct EncodeSettings {
  uint32_t stripeHeight = 0;  // 0: the whole image is one stripe
  int options = 0;
  int order = 0;
  uint32_t profile = 0;
  int mx = 0;
  std::vector<ATMoveRequest> moves = {};
  int64_t linesToCode = -1;  // fewer than all lines (over all planes): ends the image early
  bool header = true;
};

struct Encoded {
  Bytes bytes;
  int error = 0;        // first error met by any call
  int outstanding = 0;  // line memory blocks not returned
};

// Encodes with jbfEncodeWriteHeader (when asked for), jbfEncodeStart, jbfEncodeLine per line in the encoder's plane
// and stripe order (AT moves at their stripe boundaries), jbfEncodeEnd.
Encoded Encode(const Image& image, const EncodeSettings& settings);
// The same through jbfEncodeRun with a line input handler serving the image's rows.
Encoded EncodeRun(const Image& image, const EncodeSettings& settings);

struct Decoded {
  bool ok = false;
  std::string error;
  Image image;
};

// The project's T.82 decoder.
Decoded DecodeWithT82(const Bytes& bie);
// JBIG-KIT's jbgtopbm as a process, plane by plane.
Decoded DecodeWithJbgtopbm(const Bytes& bie, uint32_t planes);
// JBIG-KIT's pbmtojbg as a process over plane 0 of the image; returns its output, or empty on failure.
Bytes EncodeWithPbmtojbg(const Image& image, const std::vector<std::string>& args);

std::string Hex(const Bytes& bytes);

}  // namespace jbftest
