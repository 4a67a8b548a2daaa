// jbftable.h - internal to the jbf library: probability estimation tables of the arithmetic coder, indexed by the
// state index 0 to 112.
#pragma once
#include <cstdint>

inline constexpr int JBF_STATES = 113;

extern const uint16_t JBF_LSZ[JBF_STATES];  // probability of the less probable value
extern const uint8_t JBF_NMPS[JBF_STATES];  // next index after a more probable value that renormalises
extern const uint8_t JBF_NLPS[JBF_STATES];  // next index after a less probable value; bit 7: the MPS stays
