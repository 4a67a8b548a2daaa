// plain_decision.h - the arithmetic coder's decision step, written plainly, for the coder models of the white-box
// tests.
#pragma once
#include <cstdint>

#include "jbftable.h"

namespace jbftest {

// One decision of the arithmetic coder in its plain form: interval and code register update, conditional exchange,
// next state from the table (the LPS entry's top bit clear means SWTCH), then renormalisation one shift at a time,
// calling coder.ByteOut() whenever CT runs out. The coder models share this and differ in how they write bytes.
template <class Coder>
void PlainDecision(Coder& k, uint32_t cx, int pix) {
  const uint32_t i = k.index[cx];
  const uint32_t lsz = JBF_LSZ[i];
  k.a -= lsz;
  if (pix == k.mps[cx]) {
    if (k.a >= 0x8000) return;
    if (k.a < lsz) k.c += k.a, k.a = lsz;
    k.index[cx] = JBF_NMPS[i];
  } else {
    if (k.a >= lsz) k.c += k.a, k.a = lsz;
    if (!(JBF_NLPS[i] & 0x80)) k.mps[cx] ^= 1;
    k.index[cx] = JBF_NLPS[i] & 0x7F;
  }
  do {
    k.a <<= 1;
    k.c <<= 1;
    if (--k.ct == 0) k.ByteOut();
  } while (k.a < 0x8000);
}

}  // namespace jbftest
