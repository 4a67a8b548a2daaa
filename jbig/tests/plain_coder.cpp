// plain_coder.cpp - the reference coder and pages coded with it, written for clarity over speed.
#include "plain_coder.h"

#include <algorithm>

namespace jbftest {

void PlainCoder::Encode(uint32_t cx, int pix) {
  const uint32_t i = index_[cx];
  const uint32_t lsz = JBF_LSZ[i];
  visited_.set(i);
  a_ -= lsz;
  if (pix == mps_[cx]) {
    // A more probable pixel that leaves a_ at 0x8000 or above causes no shift and no state change.
    // In a fresh context (lsz 0x5A1D) the first takes a_ from 0x10000 to 0xA5E3 and returns; a
    // second leaves 0x4BC6, below lsz, so c_ gains 0x4BC6, a_ becomes 0x5A1D and one shift makes
    // it 0xB43A.
    if (a_ >= 0x8000) return;
    if (a_ < lsz) c_ += a_, a_ = lsz;
    index_[cx] = JBF_NMPS[i];
  } else {
    // With a_ already below lsz, the less probable pixel keeps that smaller part and both
    // registers stay as they are.
    if (a_ >= lsz) c_ += a_, a_ = lsz;
    if (!(JBF_NLPS[i] & 0x80)) mps_[cx] ^= 1;  // bit 7 clear: SWTCH
    index_[cx] = JBF_NLPS[i] & 0x7F;
  }
  // Both branches arrive with a_ below 0x8000, so at least one shift is due.
  do {
    a_ <<= 1;
    c_ <<= 1;
    if (--ct_ == 0) ByteOut();
  } while (a_ < 0x8000);
}

void PlainCoder::Flush() {
  // Picks a value inside the interval whose low 15 bits are zero: c_ 0x12345 and a_ 0x9000 give
  // 0x10000, which is below c_, so 0x18000 is taken.
  const uint32_t temp = (c_ + a_ - 1) & 0xFFFF0000;
  c_ = temp < c_ ? temp + 0x8000 : temp;
  c_ <<= ct_;
  // The shift has lined c_ up as ByteOut finds it, with the carry in bit 27.
  if (c_ > 0x7FFFFFF) {
    WriteCarried();
  } else {
    WriteHeldBack();
  }
  Write((c_ >> 19) & 0xFF);
  Write((c_ >> 11) & 0xFF);
}

void PlainCoder::ByteOut() {
  const uint32_t temp = c_ >> 19;
  if (temp > 0xFF) {
    WriteCarried();
    buffer_ = temp & 0xFF;
  } else if (temp == 0xFF) {
    // A later carry would turn this byte into 0x00 and run on into buffer_, so it is only counted
    // for now.
    ++sc_;
    ++heldFfBytes_;
  } else {
    WriteHeldBack();
    buffer_ = temp;
  }
  c_ &= 0x7FFFF;
  ct_ = 8;
}

// BUFFER plus the carry; the 0xFF bytes held after it turn into 0x00.
void PlainCoder::WriteCarried() {
  ++carries_;
  Write(buffer_ + 1);
  zeros_ += sc_;
  sc_ = 0;
}

void PlainCoder::WriteHeldBack() {
  Write(buffer_);
  for (; sc_ > 0; --sc_) Write(0xFF);
}

// BUFFER above 0xFF holds no byte yet.
void PlainCoder::Write(uint32_t byte) {
  if (byte > 0xFF) return;
  if (byte == 0) {
    ++zeros_;
    return;
  }
  // Zeros held since an earlier line land in the chunk of the line that writes the next non-zero
  // byte.
  out_->insert(out_->end(), zeros_, 0);
  zeros_ = 0;
  out_->push_back(static_cast<uint8_t>(byte));
  if (byte == 0xFF) out_->push_back(0);
}

namespace {

bool Pixel(const Image& image, int64_t x, int64_t y) {
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) return false;
  return image.Row(0, static_cast<uint32_t>(y))[x / 8] >> (7 - x % 8) & 1;
}

// The template's context of pixel (x, y); `p(dx, dy)` is the pixel at (x + dx, y + dy) within the stripe.
template <typename P>
uint32_t Context(const PlainPage& page, P p) {
  const uint32_t at = page.atTx != 0 ? p(-page.atTx, 0) : p(2, -1);
  if (page.twoLine)
    return p(-3, -1) << 9 | p(-2, -1) << 8 | p(-1, -1) << 7 | p(0, -1) << 6 | p(1, -1) << 5 | at << 4 |
           p(-4, 0) << 3 | p(-3, 0) << 2 | p(-2, 0) << 1 | p(-1, 0);
  return p(-1, -2) << 9 | p(0, -2) << 8 | p(1, -2) << 7 | p(-2, -1) << 6 | p(-1, -1) << 5 | p(0, -1) << 4 |
         p(1, -1) << 3 | at << 2 | p(-2, 0) << 1 | p(-1, 0);
}

}  // namespace

std::vector<Bytes> PlainChunks(const Image& image, const PlainPage& page, std::bitset<JBF_STATES>* visited) {
  const int64_t stripeHeight = page.stripeHeight ? page.stripeHeight : image.height;
  std::vector<Bytes> chunks(image.height);
  for (int64_t top = 0; top < image.height; top += stripeHeight) {
    const int64_t bottom = std::min<int64_t>(top + stripeHeight, image.height);
    PlainCoder coder(&chunks[top]);
    bool lastTypical = false;
    for (int64_t y = top; y < bottom; ++y) {
      coder.SetOutput(&chunks[y]);
      // Lines above the stripe's top read as white even where the image has them, so no stripe
      // depends on the one before.
      auto p = [&](int64_t x, int64_t dy) {
        return y + dy < top ? 0u : static_cast<uint32_t>(Pixel(image, x, y + dy));
      };
      bool code = true;
      if (page.typicalPrediction) {
        bool same = true;
        for (int64_t x = 0; x < image.width && same; ++x) same = p(x, 0) == p(x, -1);
        // The decision is 1 when the line is typical or not just as the previous one was; a
        // typical line codes nothing more.
        coder.Encode(page.twoLine ? 0x195 : 0x0E5, same == lastTypical);
        lastTypical = same;
        code = !same;
      }
      for (int64_t x = 0; x < image.width && code; ++x)
        coder.Encode(Context(page, [&](int64_t dx, int64_t dy) { return p(x + dx, dy); }), static_cast<int>(p(x, 0)));
    }
    coder.Flush();
    // The marker bypasses Write, so its 0xFF is not stuffed, and zeros still held are dropped with
    // the coder.
    chunks[bottom - 1].insert(chunks[bottom - 1].end(), {0xFF, 0x03});
    if (visited) *visited |= coder.Visited();
  }
  return chunks;
}

Bytes PlainStream(const Image& image, const PlainPage& page, std::bitset<JBF_STATES>* visited) {
  Bytes stream;
  for (const Bytes& chunk : PlainChunks(image, page, visited)) stream.insert(stream.end(), chunk.begin(), chunk.end());
  return stream;
}

}  // namespace jbftest
