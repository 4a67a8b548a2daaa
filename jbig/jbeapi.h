// jbeapi.h - internal to the jbf library: the arithmetic coder and the stripe steps shared by the line coders.
#pragma once
#include <cstdint>

#include "jbf.h"

// Coder registers of a plane at a stripe start: A 0x10000, C 0, CT 11, no held, pending or held-back bytes.
void jbfEncArithInit(JbfPlaneState* plane);
// Codes one decision of the current plane in context cx (low 10 bits); the decision is bit 7 of pix.
void jbfEncArithEncode(JbfContext* ctx, uint32_t cx, uint8_t pix);
// Codes `count` decisions 0 in context 0, with the same output as `count` calls of jbfEncArithEncode(ctx, 0, 0) but
// one subtraction per stretch between renormalisations while 0 is the context's more probable value.
void jbfEncArithEncodeZeros(JbfContext* ctx, uint32_t count);
// Ends the current plane's coded data; zero bytes at its end stay counted and unwritten.
void jbfEncArithFlush(JbfContext* ctx);
// Opens a stripe of the current plane (JBF_STATE_STRIPE_OPEN), starting afresh when the plane's reset is pending.
void jbfEncodeStripeStart(JbfContext* ctx);
// Flushes the coder, writes SDRST (0xFF 0x03) and returns to JBF_STATE_STARTED.
void jbfEncodeTerminateStripe(JbfContext* ctx);
