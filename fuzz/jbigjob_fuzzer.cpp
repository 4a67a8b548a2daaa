// jbigjob_fuzzer.cpp - the JBIG compression job on an arbitrary input stream. Checks the result against the pages
// the input holds, and every page in the output: its header, its chunk container and its coded image, decoded again
// and compared with the input lines. Only complete pages before the first failing one may reach the output.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FilterFrame.h"
#include "fuzz_support.h"
#include "input_pages.h"
#include "jbig.h"
#include "kqraster.h"
#include "pagestream.h"
#include "t82decode.h"

namespace {

// Wider lines are not run: the job allocates line buffers of the claimed width before any line arrives, which the
// process tests cover; here they would only trip the fuzzer's allocation limit.
constexpr int32_t kMaxBytesPerLine = 4096;

uint32_t Be32(std::span<const uint8_t> bytes, size_t at) {
  return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

// Checks one output page, whose chunk container the reader has checked, against its input page.
void CheckPage(const JbigPage& coded, std::span<const uint8_t> in, const InputPage& page) {
  KQRasterHeader expected = page.header;
  expected.DataFormat = 8;
  expected.DataCoding = 2;
  expected.DataSize = coded.header.DataSize;
  FUZZ_CHECK(std::memcmp(&expected, &coded.header, sizeof expected) == 0);

  // The first chunk is the 20-byte image header; the payloads joined are the image.
  FUZZ_CHECK(coded.chunks.lengths[0] == 20);
  const std::vector<uint8_t>& image = coded.chunks.entity;
  const uint32_t width = 8 * static_cast<uint32_t>(page.header.BytesPerLine);
  const uint8_t bih_start[4] = {0, 0, 1, 0};
  FUZZ_CHECK(std::memcmp(image.data(), bih_start, 4) == 0);
  FUZZ_CHECK(Be32(image, 4) == width);
  FUZZ_CHECK(Be32(image, 8) == page.header.Height);
  FUZZ_CHECK(Be32(image, 12) == page.header.Height);
  FUZZ_CHECK(Be32(image, 16) == 0);

  const t82::DecodeResult decoded = t82::DecodeBie(image);
  if (!decoded.ok) std::fprintf(stderr, "decoder: %s\n", decoded.error.c_str());
  FUZZ_CHECK(decoded.ok);
  FUZZ_CHECK(decoded.image.width == width && decoded.image.height == page.header.Height);
  FUZZ_CHECK(decoded.image.planes.size() == 1);
  const auto lines = in.subspan(page.offset + sizeof(KQRasterHeader), page.data_length);
  FUZZ_CHECK(decoded.image.planes[0].size() == lines.size());
  FUZZ_CHECK(std::equal(lines.begin(), lines.end(), decoded.image.planes[0].begin()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  const std::vector<InputPage> pages = WalkPages(in);
  for (const auto& page : pages)
    if (page.header.BytesPerLine > kMaxBytesPerLine) return -1;

  fuzz::MemFile input(in);
  fuzz::MemFile output;
  const int result = ProcJobFile(input.fd(), output.fd(), nullptr, 0, nullptr);
  std::vector<JbigPage> coded;
  std::string error;
  if (!ReadJbigPages(output.Contents(), &coded, &error)) {
    std::fprintf(stderr, "output: %s\n", error.c_str());
    FUZZ_CHECK(false);
  }

  // A page is coded when its line length is positive and its Height lines are all there; the first page that is not
  // fails the job and ends it.
  size_t checked = 0;
  bool failed = false;
  for (const auto& page : pages) {
    const bool good = page.header.BytesPerLine > 0 && page.header.Height > 0 && page.data_present == page.data_length;
    if (!good) {
      failed = true;
      break;
    }
    FUZZ_CHECK(checked < coded.size());
    CheckPage(coded[checked++], in, page);
  }
  FUZZ_CHECK(checked == coded.size());
  FUZZ_CHECK(result == (failed ? 1 : 0));
  return 0;
}
