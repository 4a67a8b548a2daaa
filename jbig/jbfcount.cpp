// jbfcount.cpp - the coding-path counts of the library's test builds; nothing in the product build.
#include "jbfcount.h"

#if defined(JBF_PATH_COUNTERS)
namespace {
uint64_t counts[static_cast<int>(JbfPath::Count)];
}  // namespace

void jbfCountPath(JbfPath path, uint64_t n) { counts[static_cast<int>(path)] += n; }

uint64_t jbfCountGet(JbfPath path) { return counts[static_cast<int>(path)]; }

void jbfCountReset() {
  for (uint64_t& count : counts) count = 0;
}
#endif
