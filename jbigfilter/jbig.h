// jbig.h - the JBIG compression job of jbigfilter: 1-bit pages in, pages of length-prefixed T.82 chunks out.
#pragma once
#include <cstdint>

#include "FilterFrame.h"
#include "jbf.h"

// Collects the bytes the encoder emits between two chunk boundaries; the user data of data_out.
struct ChunkBuffer {
  uint8_t* data;      // zero-filled at first, grown by data_out
  uint32_t length;    // bytes collected so far
  uint32_t capacity;  // bytes the array holds
};

// Error recorded in the encoder context when data_out cannot enlarge its buffer (memory unavailable).
inline constexpr int JBIG_ERR_OUTPUT_MEMORY = JBF_ERR_MEMORY;

// Byte output handler: appends `byte` to the ChunkBuffer given as user data, at least doubling the array when full.
// When the array cannot grow the byte is dropped and JBIG_ERR_OUTPUT_MEMORY is recorded with jbfSetError.
int data_out(JbfContext* ctx, int byte, void* userData);

// Memory handlers for the encoder's line memory: the general heap; the user data is ignored.
void* myalloc(int32_t size, void* userData);
void myfree(void* block, void* userData);
