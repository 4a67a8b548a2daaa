// jbfcount.h - internal to the jbf library: counts of the coding paths the line coders take, kept only in the test
// builds of the library (JBF_PATH_COUNTERS), so that tests can tell which kernel coded which page. In the product
// build jbfCountPath is empty and the counts do not exist.
#pragma once
#include <cstdint>

enum class JbfPath {
  ZeroRunBytes,      // bytes whose whole neighbourhood is 0, coded as runs of decisions in context 0
  BranchyBytes,      // bytes coded by the branchy loop
  SelectEntries,     // hand-overs of the branchy loop to the select kernel
  SelectBytes,       // bytes coded by the select kernel
  SelectAsmBytes,    // of those, bytes whose decisions took the inline assembly pick
  Sse2ContextBytes,  // bytes whose eight contexts were formed in SSE2 lanes
  Count
};

#if defined(JBF_PATH_COUNTERS)
// Adds `n` to the count of `path`.
void jbfCountPath(JbfPath path, uint64_t n);
// The count of `path` since the last reset.
uint64_t jbfCountGet(JbfPath path);
// Sets every count to 0.
void jbfCountReset();
#else
inline void jbfCountPath(JbfPath, uint64_t) {}
#endif
