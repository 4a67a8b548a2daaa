// jbfparam.h - internal to the jbf library: parameter defaults and checks, the image header, line memory, stripe
// bookkeeping, the template cache and adaptive-template moves.
#pragma once
#include <cstdint>

#include "jbf.h"

// Line slots: a 20-byte zero margin before every line, and 20 zero bytes after the last slot.
inline constexpr uint32_t JBF_LINE_MARGIN = 20;
inline constexpr int JBF_AT_MAX_MOVES = 4;

// Sets `profile` and every parameter default; leaves the handlers' user data, the I/O fields, the template cache and
// the coder state alone.
void jbfParamInit(JbfContext* ctx, uint32_t profile);
// Store a handler and its user data unconditionally.
void jbfParamSetAllocHandler(JbfContext* ctx, JbfAllocHandler handler, void* userData);
void jbfParamSetFreeHandler(JbfContext* ctx, JbfFreeHandler handler, void* userData);
void jbfParamSetFixHandler(JbfContext* ctx, JbfParamFixHandler handler, void* userData);

// Fixes the parameters when enabled, then validates them; records the first failure (JBF_ERR_INITIAL_LAYER to JBF_ERR_MY).
void jbfParamCheck(JbfContext* ctx);
// Writes the 20 header bytes through the byte output handler; checks nothing.
void jbfParamWriteHeader(JbfContext* ctx);
// Reads 20 header bytes through the byte input into the parameter fields; validates nothing.
void jbfParamReadHeader(JbfContext* ctx);

// Obtains, clears and lays out the line memory; records JBF_ERR_MEMORY when none is had (or its size does not fit
// the handler).
void jbfParamStart(JbfContext* ctx);
// Returns the line memory through the free handler; records JBF_ERR_MEMORY when memory is held and there is none.
void jbfParamEnd(JbfContext* ctx);
// Prepares the next line: reference lines (cleared at a reset stripe start), AT moves due, template kind.
void jbfParamLineStart(JbfContext* ctx);
// Copies a caller's line into the current slot, clearing the bits past the image width.
void jbfParamSetLine(JbfContext* ctx, const uint8_t* line);
// 0x80 when the current line differs from the line above, 0 when equal.
uint8_t jbfParamDiffLine(const JbfContext* ctx);
void jbfParamCopyLine(JbfContext* ctx);
void jbfParamGetLine(const JbfContext* ctx, uint8_t* out);
// Rotates the slots and advances the line, stripe and plane counters.
void jbfParamLineEnd(JbfContext* ctx);
// True when the planes take turns stripe by stripe (the stripe loop is the outer one) for this Order byte.
bool jbfParamStripesOuter(uint8_t order);
// Changes YD when VLENGTH is set; records JBF_ERR_NO_VLENGTH otherwise.
void jbfParamNewLen(JbfContext* ctx, const uint32_t* newHeight);

// Loads the template windows and read positions for the line about to be coded.
void jbfParamFillTemplateCache(JbfContext* ctx);
// Validates one move (possibly resetting tx or ty to 0) and inserts it into `queue`.
void jbfParamATMove(JbfContext* ctx, JbfATQueue* queue, const uint32_t* line, int8_t* tx, uint8_t* ty);

// Bytes per line of the image, (XD + 7) / 8.
inline uint32_t jbfParamLineBytes(const JbfContext* ctx) { return static_cast<uint32_t>((uint64_t{ctx->imageWidth} + 7) / 8); }
