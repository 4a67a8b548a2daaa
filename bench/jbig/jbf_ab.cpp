// jbf_ab - two or more builds of the encoder, each a jbf_ab_module from its own build tree, on the same page in one
// process. Each round runs every module once, in turn, in an order that rotates; the ratio of a module's CPU time to
// the first module's in the same round cancels most of what a shared, noisy machine does to both. Checks that every
// module writes the same bytes.
//
// Usage: jbf_ab ROUNDS PAGE.pbm MODULE.so MODULE.so...
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "filehandle.h"
#include "pnm.h"

namespace {

using EncodeFunction = int (*)(const uint8_t*, uint32_t, uint32_t, int (*)(void*, int, void*), void*);

struct Output {
  size_t bytes = 0;
  uint64_t hash = 14695981039346656037ull;  // FNV-1a of every byte
};

int Collect(void*, int byte, void* userData) {
  auto* out = static_cast<Output*>(userData);
  ++out->bytes;
  out->hash = (out->hash ^ static_cast<uint8_t>(byte)) * 1099511628211ull;
  return 0;
}

double CpuMilliseconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: jbf_ab ROUNDS PAGE.pbm MODULE.so MODULE.so...\n");
    return 2;
  }
  const int rounds = std::max(1, std::atoi(argv[1]));
  PnmImage page;
  std::string error;
  const FileHandle in(std::fopen(argv[2], "rb"));
  if (!in || ReadPnm(in.get(), &page, &error) != PnmRead::Picture || page.kind != PnmKind::Bitmap) {
    std::fprintf(stderr, "jbf_ab: %s is not a PBM page%s%s\n", argv[2], error.empty() ? "" : ": ", error.c_str());
    return 1;
  }
  std::vector<EncodeFunction> modules;
  for (int i = 3; i < argc; ++i) {
    // A name with no slash would be searched for on the library path, not taken from here.
    std::string path = argv[i];
    if (path.find('/') == std::string::npos) path = "./" + path;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* encode = module ? dlsym(module, "jbf_ab_encode") : nullptr;
    if (encode == nullptr) {
      std::fprintf(stderr, "jbf_ab: %s: %s\n", argv[i], dlerror());
      return 1;
    }
    modules.push_back(reinterpret_cast<EncodeFunction>(encode));
  }
  const size_t n = modules.size();
  std::vector<std::vector<double>> times(n), ratios(n);
  std::vector<Output> outputs(n);
  for (int round = 0; round < rounds; ++round) {
    std::vector<double> t(n);
    for (size_t j = 0; j < n; ++j) {
      const size_t m = (j + static_cast<size_t>(round)) % n;
      outputs[m] = Output{};
      const double start = CpuMilliseconds();
      if (modules[m](page.pixels.data(), page.width, page.height, Collect, &outputs[m]) != 0) {
        std::fprintf(stderr, "jbf_ab: %s reports an encoder error\n", argv[3 + m]);
        return 1;
      }
      t[m] = CpuMilliseconds() - start;
    }
    for (size_t m = 0; m < n; ++m) {
      times[m].push_back(t[m]);
      ratios[m].push_back(t[m] / t[0]);
    }
  }
  int status = 0;
  for (size_t m = 0; m < n; ++m) {
    const bool same = outputs[m].bytes == outputs[0].bytes && outputs[m].hash == outputs[0].hash;
    status |= same ? 0 : 1;
    std::printf("%-40s median %8.2f ms CPU, min %8.2f, ratio to the first %.3f, %zu bytes%s\n", argv[3 + m],
                Median(times[m]), *std::min_element(times[m].begin(), times[m].end()), Median(ratios[m]),
                outputs[m].bytes, same ? "" : ", NOT THE SAME BYTES");
  }
  return status;
}
