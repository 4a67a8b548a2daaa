// jbigjob_fuzzer.cpp - the JBIG compression job on an arbitrary input stream. Checks the result against the pages
// the input holds, and every page in the output: its header, its chunk container and its coded image, decoded again
// and compared with the input lines. Only complete pages before the first failing one may reach the output.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FilterFrame.h"
#include "fuzz_pages.h"
#include "fuzz_support.h"
#include "jbig.h"
#include "kqraster.h"
#include "t82decode.h"

namespace {

// Wider lines are not run: the job allocates line buffers of the claimed width before any line arrives, which the
// process tests cover; here they would only trip the fuzzer's allocation limit.
constexpr int32_t kMaxBytesPerLine = 4096;

uint32_t Le32(std::span<const uint8_t> bytes, size_t at) {
  uint32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

uint32_t Be32(std::span<const uint8_t> bytes, size_t at) {
  return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

// Checks one output page at `offset` against its input page; returns the offset after it.
size_t CheckPage(std::span<const uint8_t> out, size_t offset, std::span<const uint8_t> in,
                 const fuzz::InputPage& page) {
  FUZZ_CHECK(out.size() - offset >= sizeof(KQRasterHeader));
  KQRasterHeader expected = page.header;
  const KQRasterHeader written = fuzz::HeaderAt(out, offset);
  expected.DataFormat = 8;
  expected.DataCoding = 2;
  expected.DataSize = written.DataSize;
  FUZZ_CHECK(std::memcmp(&expected, &written, sizeof expected) == 0);
  offset += sizeof written;
  FUZZ_CHECK(out.size() - offset >= written.DataSize);
  const std::span<const uint8_t> chunks = out.subspan(offset, written.DataSize);

  // Height + 1 chunks, the first the 20-byte image header; their payloads joined are the image.
  std::vector<uint8_t> image;
  size_t at = 0;
  for (uint64_t k = 0; k <= page.header.Height; ++k) {
    FUZZ_CHECK(chunks.size() - at >= 4);
    const uint32_t length = Le32(chunks, at);
    at += 4;
    FUZZ_CHECK(chunks.size() - at >= length);
    if (k == 0) FUZZ_CHECK(length == 20);
    image.insert(image.end(), chunks.begin() + static_cast<ptrdiff_t>(at),
                 chunks.begin() + static_cast<ptrdiff_t>(at + length));
    at += length;
  }
  FUZZ_CHECK(at == chunks.size());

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
  return offset + written.DataSize;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  const std::vector<fuzz::InputPage> pages = fuzz::WalkPages(in);
  for (const auto& page : pages)
    if (page.header.BytesPerLine > kMaxBytesPerLine) return -1;

  fuzz::MemFile input(in);
  fuzz::MemFile output;
  const int result = ProcJobFile(input.fd(), output.fd(), nullptr, 0, nullptr);
  const std::vector<uint8_t> out = output.Contents();

  // A page is coded when its line length is positive and its Height lines are all there; the first page that is not
  // fails the job and ends it.
  size_t offset = 0;
  bool failed = false;
  for (const auto& page : pages) {
    const bool good = page.header.BytesPerLine > 0 && page.header.Height > 0 && page.data_present == page.data_length;
    if (!good) {
      failed = true;
      break;
    }
    offset = CheckPage(out, offset, in, page);
  }
  FUZZ_CHECK(offset == out.size());
  FUZZ_CHECK(result == (failed ? 1 : 0));
  return 0;
}
