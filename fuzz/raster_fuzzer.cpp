// raster_fuzzer.cpp - the page raster stream reader on arbitrary bytes: headers through a stream and through a
// descriptor, and every line of every page read (or skipped, when bit 0 of the header's first word is set), with the
// line layout checked byte for byte.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "filehandle.h"
#include "fuzz_support.h"
#include "kqraster.h"

namespace {

// Lines whose output would be larger are skipped instead of read, so that a claimed width costs no memory here.
constexpr size_t kMaxLineOutput = size_t{1} << 16;
// Lines read per page; the rest of a page is skipped.
constexpr uint32_t kMaxLinesRead = 256;
constexpr uint8_t kGuard = 0xA5;

bool ThreeBytePixels(const KQRasterHeader& h) { return h.ColorSpace == 1 || h.ColorSpace == 2 || h.DataFormat == 5; }

// What ReadKQRasterLine_FP must store for `line`.
std::vector<uint8_t> ExpectedLine(const KQRasterHeader& h, std::span<const uint8_t> line) {
  std::vector<uint8_t> out;
  if (ThreeBytePixels(h)) {
    const size_t pixels = line.size() / 3;
    out.assign(4 * ((pixels + 7) / 8 * 8), 0xFF);
    for (size_t p = 0; p < pixels; ++p) {
      const bool reverse = h.DataFormat == 5;
      out[4 * p + 1] = line[3 * p + (reverse ? 2 : 0)];
      out[4 * p + 2] = line[3 * p + 1];
      out[4 * p + 3] = line[3 * p + (reverse ? 0 : 2)];
    }
  } else {
    out.assign((line.size() + 7) / 8 * 8, 0xFF);
    std::copy(line.begin(), line.end(), out.begin());
  }
  return out;
}

void CheckStreamReader(std::span<const uint8_t> data) {
  fuzz::MemFile file(data);
  FileHandle stream = OpenDuplicateStream(file.fd(), "rb");
  FUZZ_CHECK(stream != nullptr);

  size_t offset = 0;  // where the reader must stand
  KQRasterHeader header;
  for (;;) {
    const int got = ReadKQRasterHeader_FP(stream.get(), &header);
    if (data.size() - offset < sizeof header) {
      FUZZ_CHECK(got == 0);
      return;
    }
    FUZZ_CHECK(got == 1);
    FUZZ_CHECK(std::memcmp(&header, data.data() + offset, sizeof header) == 0);
    offset += sizeof header;

    const size_t out_size = KQRasterLineOutputSize(&header);
    const int64_t length = header.BytesPerLine;
    FUZZ_CHECK(length > 0 || out_size == 0);
    const bool skip = (header.Opaque0 & 1) != 0 || out_size > kMaxLineOutput;
    // The promised size and one guard byte (a null destination would mean skipping, even for an empty line).
    std::vector<uint8_t> out(skip ? 0 : out_size + 1, kGuard);
    for (uint32_t y = 0; y < header.Height; ++y) {
      if (y == kMaxLinesRead) {
        // Leave the page: nothing more is checked in it.
        return;
      }
      const int result = ReadKQRasterLine_FP(stream.get(), &header, skip ? nullptr : out.data());
      if (length < 0) {
        FUZZ_CHECK(result == -1);
        return;
      }
      if (skip) {
        // A seek past the end of a file succeeds; the next read finds the end.
        FUZZ_CHECK(result == 0);
        offset += static_cast<size_t>(length);
        if (offset > data.size()) return;
        continue;
      }
      if (length == 0) return;  // whether a zero-length line counts as read is the reader's choice
      if (data.size() - offset < static_cast<size_t>(length)) {
        FUZZ_CHECK(result == -1);
        return;
      }
      FUZZ_CHECK(result == 0);
      FUZZ_CHECK(out.back() == kGuard);
      out.pop_back();
      FUZZ_CHECK(out == ExpectedLine(header, data.subspan(offset, static_cast<size_t>(length))));
      out.push_back(kGuard);
      offset += static_cast<size_t>(length);
    }
  }
}

void CheckDescriptorReader(std::span<const uint8_t> data) {
  fuzz::MemFile in(data);
  fuzz::MemFile out;
  size_t offset = 0;
  KQRasterHeader header;
  while (ReadKQRasterHeader(in.fd(), &header) == 1) {
    FUZZ_CHECK(data.size() - offset >= sizeof header);
    FUZZ_CHECK(std::memcmp(&header, data.data() + offset, sizeof header) == 0);
    FUZZ_CHECK(WriteKQRasterHeader(out.fd(), &header) == 1);
    offset += sizeof header;

    const int fallback = header.Opaque52 & 0x80000000u ? -static_cast<int>(header.Opaque56 & 0xFFFF)
                                                       : static_cast<int>(header.Opaque56 & 0xFFFF);
    const int copies = GetNumberOfCopies(header.Opaque44 & 1 ? nullptr : &header, fallback);
    const int expected = (header.Opaque44 & 1) == 0 && header.Copies > 1 ? header.Copies : fallback > 0 ? fallback : 1;
    FUZZ_CHECK(copies == expected);
  }
  FUZZ_CHECK(data.size() - offset < sizeof header);
  const std::vector<uint8_t> written = out.Contents();
  FUZZ_CHECK(written.size() == offset);
  FUZZ_CHECK(std::equal(written.begin(), written.end(), data.begin()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  CheckStreamReader(bytes);
  CheckDescriptorReader(bytes);
  return 0;
}
