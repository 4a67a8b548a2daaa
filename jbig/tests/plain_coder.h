// plain_coder.h - the reference model of the jbf tests: T.82's arithmetic encoder one decision and one shift at a
// time, and one-plane pages coded with it pixel by pixel from the plain template definitions.
#pragma once
#include <bitset>
#include <cstdint>
#include <vector>

#include "jbftable.h"
#include "test_support.h"

namespace jbftest {

// The coder as the standard draws it: interval and code register update, conditional exchange, next state from the
// table, renormalisation one shift at a time, and the byte-out with BUFFER and the count SC of held 0xFF bytes. Zero
// bytes are held until a non-zero byte follows (so that those at a stripe's end are never written) and 0xFF is
// stuffed. Written bytes go to the output as they are written.
class PlainCoder {
 public:
  // A coder at a stripe start with every context reset, writing to `out`.
  explicit PlainCoder(Bytes* out) : out_(out) {}
  // Sends the bytes written from now on to `out`.
  void SetOutput(Bytes* out) { out_ = out; }
  // Codes `pix` (0 or 1) in context `cx` (0 to 1023).
  void Encode(uint32_t cx, int pix);
  // Ends the coded data of the stripe (FLUSH), without the marker.
  void Flush();

  // Carries into a byte produced before; 0xFF bytes held back until a carry was ruled out; the probability states
  // decisions were coded in.
  int Carries() const { return carries_; }
  int HeldFfBytes() const { return heldFfBytes_; }
  const std::bitset<JBF_STATES>& Visited() const { return visited_; }

 private:
  void ByteOut();
  void WriteCarried();
  void WriteHeldBack();
  void Write(uint32_t byte);

  uint32_t a_ = 0x10000, c_ = 0, ct_ = 11, sc_ = 0, buffer_ = 0x100, zeros_ = 0;
  uint8_t index_[1024] = {};
  uint8_t mps_[1024] = {};
  Bytes* out_;
  int carries_ = 0;
  int heldFfBytes_ = 0;
  std::bitset<JBF_STATES> visited_;
};

struct PlainPage {
  bool twoLine = false;
  bool typicalPrediction = false;
  uint32_t stripeHeight = 0;  // 0: the whole image is one stripe
  int atTx = 0;  // 0: the AT pixel stays in its default place; else moved to (-atTx, 0) from line 0 of every stripe
};

// Plane 0 of `image` coded pixel by pixel, every stripe from a reset: entry y holds the bytes written during line y,
// the stripe's end and marker included. States coded in are added to `visited` when given.
std::vector<Bytes> PlainChunks(const Image& image, const PlainPage& page,
                               std::bitset<JBF_STATES>* visited = nullptr);
// The same joined: the stream after the image header.
Bytes PlainStream(const Image& image, const PlainPage& page, std::bitset<JBF_STATES>* visited = nullptr);

}  // namespace jbftest
