// t82arith.cpp - T.82 DECODE with RENORMD and BYTEIN, and the probability estimation table.
#include "t82arith.h"

namespace t82 {
namespace {

// LSZ is the size of the LPS sub-interval; the next two fields are the row to move to after an MPS
// or an LPS renormalization. Every successor lies within 0 to 112, so a state that starts in the
// table stays in it.
struct ProbabilityRow {
  uint16_t lsz;
  uint8_t nmps;
  uint8_t nlps;
  uint8_t swtch;  // 1: an LPS decision exchanges the sense of MPS
};

// The 113 rows of the T.82 probability estimation table, indexed by the state index.
constexpr ProbabilityRow kProbability[113] = {
    {0x5A1D,   1,   1, 1},
    {0x2586,   2,  14, 0},
    {0x1114,   3,  16, 0},
    {0x080B,   4,  18, 0},
    {0x03D8,   5,  20, 0},
    {0x01DA,   6,  23, 0},
    {0x00E5,   7,  25, 0},
    {0x006F,   8,  28, 0},
    {0x0036,   9,  30, 0},
    {0x001A,  10,  33, 0},
    {0x000D,  11,  35, 0},
    {0x0006,  12,   9, 0},
    {0x0003,  13,  10, 0},
    {0x0001,  13,  12, 0},
    {0x5A7F,  15,  15, 1},
    {0x3F25,  16,  36, 0},
    {0x2CF2,  17,  38, 0},
    {0x207C,  18,  39, 0},
    {0x17B9,  19,  40, 0},
    {0x1182,  20,  42, 0},
    {0x0CEF,  21,  43, 0},
    {0x09A1,  22,  45, 0},
    {0x072F,  23,  46, 0},
    {0x055C,  24,  48, 0},
    {0x0406,  25,  49, 0},
    {0x0303,  26,  51, 0},
    {0x0240,  27,  52, 0},
    {0x01B1,  28,  54, 0},
    {0x0144,  29,  56, 0},
    {0x00F5,  30,  57, 0},
    {0x00B7,  31,  59, 0},
    {0x008A,  32,  60, 0},
    {0x0068,  33,  62, 0},
    {0x004E,  34,  63, 0},
    {0x003B,  35,  32, 0},
    {0x002C,   9,  33, 0},
    {0x5AE1,  37,  37, 1},
    {0x484C,  38,  64, 0},
    {0x3A0D,  39,  65, 0},
    {0x2EF1,  40,  67, 0},
    {0x261F,  41,  68, 0},
    {0x1F33,  42,  69, 0},
    {0x19A8,  43,  70, 0},
    {0x1518,  44,  72, 0},
    {0x1177,  45,  73, 0},
    {0x0E74,  46,  74, 0},
    {0x0BFB,  47,  75, 0},
    {0x09F8,  48,  77, 0},
    {0x0861,  49,  78, 0},
    {0x0706,  50,  79, 0},
    {0x05CD,  51,  48, 0},
    {0x04DE,  52,  50, 0},
    {0x040F,  53,  50, 0},
    {0x0363,  54,  51, 0},
    {0x02D4,  55,  52, 0},
    {0x025C,  56,  53, 0},
    {0x01F8,  57,  54, 0},
    {0x01A4,  58,  55, 0},
    {0x0160,  59,  56, 0},
    {0x0125,  60,  57, 0},
    {0x00F6,  61,  58, 0},
    {0x00CB,  62,  59, 0},
    {0x00AB,  63,  61, 0},
    {0x008F,  32,  61, 0},
    {0x5B12,  65,  65, 1},
    {0x4D04,  66,  80, 0},
    {0x412C,  67,  81, 0},
    {0x37D8,  68,  82, 0},
    {0x2FE8,  69,  83, 0},
    {0x293C,  70,  84, 0},
    {0x2379,  71,  86, 0},
    {0x1EDF,  72,  87, 0},
    {0x1AA9,  73,  87, 0},
    {0x174E,  74,  72, 0},
    {0x1424,  75,  72, 0},
    {0x119C,  76,  74, 0},
    {0x0F6B,  77,  74, 0},
    {0x0D51,  78,  75, 0},
    {0x0BB6,  79,  77, 0},
    {0x0A40,  48,  77, 0},
    {0x5832,  81,  80, 1},
    {0x4D1C,  82,  88, 0},
    {0x438E,  83,  89, 0},
    {0x3BDD,  84,  90, 0},
    {0x34EE,  85,  91, 0},
    {0x2EAE,  86,  92, 0},
    {0x299A,  87,  93, 0},
    {0x2516,  71,  86, 0},
    {0x5570,  89,  88, 1},
    {0x4CA9,  90,  95, 0},
    {0x44D9,  91,  96, 0},
    {0x3E22,  92,  97, 0},
    {0x3824,  93,  99, 0},
    {0x32B4,  94,  99, 0},
    {0x2E17,  86,  93, 0},
    {0x56A8,  96,  95, 1},
    {0x4F46,  97, 101, 0},
    {0x47E5,  98, 102, 0},
    {0x41CF,  99, 103, 0},
    {0x3C3D, 100, 104, 0},
    {0x375E,  93,  99, 0},
    {0x5231, 102, 105, 0},
    {0x4C0F, 103, 106, 0},
    {0x4639, 104, 107, 0},
    {0x415E,  99, 103, 0},
    {0x5627, 106, 105, 1},
    {0x50E7, 107, 108, 0},
    {0x4B85, 103, 109, 0},
    {0x5597, 109, 110, 0},
    {0x504F, 107, 111, 0},
    {0x5A10, 111, 110, 1},
    {0x5522, 109, 112, 0},
    {0x59EB, 111, 112, 1},
};

}  // namespace

// Loads three bytes so that the first two face A in the upper half of C and the third waits below:
// 0x12 0x34 0x56 gives 0x12345600. Eight shifts then use up the waiting byte, hence the count of
// 8.
ArithDecoder::ArithDecoder(std::span<const uint8_t> data) : data_(data) {
  c_ = ByteIn() << 8;
  c_ = (c_ | ByteIn()) << 8;
  c_ = (c_ | ByteIn()) << 8;
  a_ = 0x10000;
  ct_ = 8;
}

uint32_t ArithDecoder::ByteIn() {
  // The test is >= because skipping two positions for a final 0xFF can leave pos_ one past the
  // size.
  if (pos_ >= data_.size()) return 0;
  const uint8_t b = data_[pos_];
  // The entity's bytes hold no marker, so a 0xFF here is a stuffed one: skip its 0x00.
  pos_ += (b == 0xFF) ? 2 : 1;
  return b;
}

// Doubles A and C until A is at least 0x8000 again. Both ways here from Decode leave A below that,
// so the first shift is always due. An A of 0x0001 takes 15 shifts and may need two new bytes.
void ArithDecoder::RenormD() {
  do {
    if (ct_ == 0) {
      // Eight shifts have emptied bits 8 to 15, so the addition cannot carry into the bits
      // compared with A.
      c_ += ByteIn() << 8;
      ct_ = 8;
    }
    a_ <<= 1;
    c_ <<= 1;
    --ct_;
  } while (a_ < 0x8000);
}

// Splits the interval A into a lower part of A - LSZ and an upper part of LSZ, and the position of
// C picks the part. The state changes only when renormalization follows.
int ArithDecoder::Decode(uint8_t& state) {
  // The mask lets through values up to 127 but the table ends at 112, so the caller must supply a
  // valid index; 0 is a valid start.
  const ProbabilityRow& row = kProbability[state & 0x7F];
  const int mps = state >> 7;
  const uint32_t lsz = row.lsz;
  const uint8_t after_mps = static_cast<uint8_t>(row.nmps | (mps << 7));
  // From state 0x00 the row has swtch 1 and nlps 1, so an LPS leads to 0x81: row 1 with the MPS
  // now 1.
  const uint8_t after_lps = static_cast<uint8_t>(row.nlps | ((row.swtch ? 1 - mps : mps) << 7));
  int pix;
  // Cannot wrap: A is at least 0x8000 on entry and the largest LSZ is 0x5B12.
  a_ -= lsz;
  if ((c_ >> 16) < a_) {
    // Lower sub-interval: the MPS unless the conditional exchange gave it to the LPS.
    if (a_ >= 0x8000) return mps;
    // Conditional exchange: the LPS takes whichever part is smaller. From a fresh decoder in state
    // 0, a first MPS leaves A at 0xA5E3 without renormalizing; the next decision cuts it to
    // 0x4BC6, below LSZ 0x5A1D, so the lower part now means LPS.
    if (a_ < lsz) {
      pix = 1 - mps;
      state = after_lps;
    } else {
      pix = mps;
      state = after_mps;
    }
  } else {
    // Upper sub-interval, of size LSZ.
    c_ -= a_ << 16;
    if (a_ < lsz) {
      pix = mps;
      state = after_mps;
    } else {
      pix = 1 - mps;
      state = after_lps;
    }
    // Set only now, because the subtraction from C and the exchange test both need the reduced A.
    a_ = lsz;
  }
  RenormD();
  return pix;
}

}  // namespace t82
