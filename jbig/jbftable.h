// jbftable.h - internal to the jbf library: probability estimation tables of the arithmetic coder, indexed by the
// state index 0 to 112, and the coder's packed form of them.
#pragma once
#include <cstdint>

inline constexpr int JBF_STATES = 113;

extern const uint16_t JBF_LSZ[JBF_STATES];  // probability of the less probable value
extern const uint8_t JBF_NMPS[JBF_STATES];  // next index after a more probable value that renormalises
extern const uint8_t JBF_NLPS[JBF_STATES];  // next index after a less probable value; bit 7: the MPS stays

// One entry of 8 bytes per key, the context's state byte XOR the decision in bit 7: keys below 0x80 code the more
// probable value, the others the less probable one. Everything one decision needs comes from one entry.
struct JbfCoderEntry {
  uint16_t lsz;
  uint16_t quietLimit;  // A - LSZ at or below it renormalises: 0x7FFF for the MPS, every value for the LPS
  uint8_t lszShifts;    // doublings that bring LSZ to 0x8000 or more
  uint8_t stateChange;  // XOR that turns the state byte into the next one after a renormalising decision
  int16_t lpsMask;      // -1 for the LPS, 0 for the MPS
};
extern const JbfCoderEntry JBF_CODER[256];

// The entry of the kernel for hard stretches: the same as JbfCoderEntry, but with A after a decision that takes the
// LSZ part in place of the quiet limit.
struct JbfSelectEntry {
  uint16_t lsz;
  uint16_t lszNorm;   // LSZ doubled to 0x8000 or more
  uint8_t lszShifts;  // those doublings
  uint8_t stateChange;
  int16_t lpsMask;
};
extern const JbfSelectEntry JBF_SELECT[256];

// What a decision that leaves A at 0x8000 or more takes from A - 0x8000, by the same key: LSZ for the more probable
// value, and for the less probable one, which always renormalises, more than A - 0x8000 can be. So the decision is
// quiet exactly when A - 0x8000 stays at 0 or more.
extern const int32_t JBF_QUIET[256];
