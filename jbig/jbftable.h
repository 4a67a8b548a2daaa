// jbftable.h - internal to the jbf library: probability estimation tables of the arithmetic coder, indexed by the
// state index 0 to 112, and the coder's packed form of them.
#pragma once
#include <cstdint>

inline constexpr int JBF_STATES = 113;

extern const uint16_t JBF_LSZ[JBF_STATES];  // probability of the less probable value
extern const uint8_t JBF_NMPS[JBF_STATES];  // next index after a more probable value that renormalises
extern const uint8_t JBF_NLPS[JBF_STATES];  // next index after a less probable value; bit 7: the MPS stays

// One entry per key, the context's state byte XOR the decision in bit 7: keys below 0x80 code the more probable
// value, the others the less probable one. Everything one decision needs comes from one load, and every test of A
// (at least 0x8000 before a decision) is a compare with a bound.
struct JbfCoderEntry {
  uint16_t lsz;
  uint16_t lszRenormalised;  // LSZ doubled lszShifts times, to 0x8000 or more
  uint16_t exchangeBound;    // 2 LSZ: below it A - LSZ < LSZ, and the MPS takes LSZ, the LPS the rest
  uint8_t lszShifts;
  uint8_t stateChange;       // XOR that turns the state byte into the next one after a renormalising decision
  uint32_t quietBound;       // LSZ + 0x8000: at or above it an MPS leaves A at 0x8000 or more; never for the LPS
  uint16_t doublingBound;    // LSZ + 0x4000: below it A - LSZ needs two doublings, not one
  int16_t lpsMask;           // -1 for the LPS, 0 for the MPS
};
extern const JbfCoderEntry JBF_CODER[256];
