// rastertokq_fuzzer.cpp - the front stage's job on an arbitrary input: the input is the CUPS raster stream itself.
// The output is compared with a model that reads the same bytes through libcups line by line: each taken page's
// header, white margins and pixels as ink; after a refused page or an unreadable header nothing more; after a cut
// line the pages before, the page's header and lines before the cut, and at most a part of the cut line.
// Only uncompressed streams (version 3, either byte order) are run: for compressed ones libcups allocates twice the
// header's line length while it reads the header, before the job can look at it, which is libcups's own limit (the
// tests cover compressed streams that libcups writes, and the bad-input battery an absurd compressed line length).
#include <cups/raster.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FilterFrame.h"
#include "cupspage.h"
#include "cupsraster_support.h"
#include "fuzz_support.h"

namespace {

// Larger pages are not run: they only make each input slower.
constexpr uint64_t kMaxPixels = uint64_t{1} << 22;

struct Source {
  std::span<const uint8_t> bytes;
  size_t at = 0;
};

ssize_t ReadSource(void* context, unsigned char* buffer, size_t n) {
  auto* s = static_cast<Source*>(context);
  n = std::min(n, s->bytes.size() - s->at);
  if (n > 0) std::memcpy(buffer, s->bytes.data() + s->at, n);
  s->at += n;
  return static_cast<ssize_t>(n);
}

enum class Ending { Clean, Refused, CutLine };

struct Model {
  std::vector<uint8_t> out;
  Ending ending = Ending::Clean;
  size_t cut_line_bytes = 0;  // grey bytes of the cut line, of which the job may have written a part
};

void Append(std::vector<uint8_t>& out, const void* bytes, size_t n) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  out.insert(out.end(), b, b + n);
}

// False when the input holds a page too large to run.
bool ModelJob(std::span<const uint8_t> in, Model* model) {
  Source source{in};
  cups_raster_t* raster = cupsRasterOpenIO(ReadSource, &source, CUPS_RASTER_READ);
  if (raster == nullptr) {
    model->ending = in.empty() ? Ending::Clean : Ending::Refused;
    return true;
  }
  cups_page_header2_t h;
  bool runnable = true;
  while (cupsRasterReadHeader2(raster, &h)) {
    GreyPageLayout layout;
    std::string reason;
    if (MapCupsPageHeader(&h, &layout, &reason) != 0) {
      model->ending = Ending::Refused;
      break;
    }
    if (uint64_t{static_cast<uint32_t>(layout.header.BytesPerLine)} * layout.header.Height > kMaxPixels) {
      runnable = false;
      break;
    }
    Append(model->out, &layout.header, sizeof layout.header);
    const size_t width = static_cast<size_t>(layout.header.BytesPerLine);
    model->out.resize(model->out.size() + width * layout.top, 0);
    std::vector<uint8_t> line(h.cupsBytesPerLine);
    uint32_t y = 0;
    for (; y < layout.height; ++y) {
      if (cupsRasterReadPixels(raster, line.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine) break;
      std::vector<uint8_t> grey(width, 0);
      for (uint32_t x = 0; x < layout.width; ++x)
        grey[layout.left + x] = ExpectedInk(h.cupsColorSpace, &line[size_t{x} * layout.bytes_per_pixel]);
      Append(model->out, grey.data(), grey.size());
    }
    if (y < layout.height) {
      model->ending = Ending::CutLine;
      model->cut_line_bytes = width;
      break;
    }
    model->out.resize(model->out.size() + width * (layout.header.Height - layout.top - layout.height), 0);
  }
  cupsRasterClose(raster);
  return runnable;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  if (size >= 4) {
    uint32_t sync;
    std::memcpy(&sync, data, 4);
    if (sync != CUPS_RASTER_SYNC && sync != CUPS_RASTER_REVSYNC) return -1;
  }
  Model model;
  if (!ModelJob(in, &model)) return -1;

  fuzz::MemFile input(in);
  fuzz::MemFile output;
  const int result = ProcJobFile(input.fd(), output.fd(), nullptr, 0, nullptr);
  const std::vector<uint8_t> out = output.Contents();
  switch (model.ending) {
    case Ending::Clean:
      // libcups's end of the raster may be a header it refuses; the job says which it was, the output is the same.
      FUZZ_CHECK(out == model.out);
      break;
    case Ending::Refused:
      FUZZ_CHECK(result == 1);
      FUZZ_CHECK(out == model.out);
      break;
    case Ending::CutLine:
      FUZZ_CHECK(result == 1);
      FUZZ_CHECK(out.size() >= model.out.size() && out.size() - model.out.size() < model.cut_line_bytes);
      FUZZ_CHECK(std::equal(model.out.begin(), model.out.end(), out.begin()));
      break;
  }
  return 0;
}
