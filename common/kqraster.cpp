// kqraster.cpp - page header transfer and the raster line reader.
#include "kqraster.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include "filehandle.h"

namespace {

// Moves page headers and lines between streams or descriptors and memory. Headers travel as the
// raw bytes of the struct, so the words arrive in native order and unchecked. A line is first
// collected in a temporary buffer, then laid out in the caller's destination, which must hold
// KQRasterLineOutputSize bytes. Sizing and layout share one pixel test and must change together,
// or the copy would overrun.
constexpr size_t kHeaderSize = sizeof(KQRasterHeader);
// Lines are read in pieces of at most this size, so a header that claims a huge line costs memory only for the bytes
// that really arrive.
constexpr size_t kReadPiece = size_t{1} << 20;

bool IsThreeBytePixels(const KQRasterHeader& h) {
  return h.ColorSpace == KQ_COLOR_SPACE_COLOR_1 || h.ColorSpace == KQ_COLOR_SPACE_COLOR_2 ||
         h.DataFormat == KQ_DATA_FORMAT_REVERSED;
}

// For example, 4961 becomes 4968, while 4968 stays as it is.
size_t RoundUp8(size_t n) { return (n + 7) / 8 * 8; }

// Reads exactly `length` bytes, growing the buffer only as data arrives. False when the stream ends first.
bool ReadWholeLine(FILE* stream, size_t length, std::vector<unsigned char>& line) {
  line.clear();
  while (line.size() < length) {
    const size_t piece = std::min(kReadPiece, length - line.size());
    const size_t old = line.size();
    line.resize(old + piece);
    if (std::fread(line.data() + old, 1, piece, stream) != piece) return false;
  }
  // A zero length counts as failure, so reading a line with BytesPerLine 0 into a destination
  // returns -1.
  return length > 0;
}

}  // namespace

int ReadKQRasterHeader_FP(FILE* stream, KQRasterHeader* header) {
  return std::fread(header, kHeaderSize, 1, stream) > 0 ? 1 : 0;
}

int WriteKQRasterHeader_FP(FILE* stream, const KQRasterHeader* header) {
  return std::fwrite(header, kHeaderSize, 1, stream) > 0 ? 1 : 0;
}

int ReadKQRasterHeader(int fd, KQRasterHeader* header) {
  auto* bytes = reinterpret_cast<unsigned char*>(header);
  size_t done = 0;
  while (done < kHeaderSize) {
    const ssize_t n = ::read(fd, bytes + done, kHeaderSize - done);
    if (n < 0 && errno == EINTR) continue;
    // End of input and real errors look alike to the caller; bytes already read stay in its
    // header.
    if (n <= 0) return 0;
    done += static_cast<size_t>(n);
  }
  return 1;
}

int WriteKQRasterHeader(int fd, const KQRasterHeader* header) {
  return WriteAll(fd, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(header), kHeaderSize)) ? 1 : 0;
}

size_t KQRasterLineOutputSize(const KQRasterHeader* header) {
  if (header->BytesPerLine <= 0) return 0;
  const size_t length = static_cast<size_t>(header->BytesPerLine);
  // For example, 32 bytes hold 10 whole pixels, rounded up to 16, which gives 64 bytes.
  if (IsThreeBytePixels(*header)) return 4 * RoundUp8(length / 3);
  return RoundUp8(length);
}

int ReadKQRasterLine_FP(FILE* stream, const KQRasterHeader* header, unsigned char* destination) {
  if (header->BytesPerLine < 0) {
    std::fputs(destination ? "DEBUG : raster: cannot read line.\n" : "DEBUG : raster: cannot skip line.\n", stderr);
    return -1;
  }
  const size_t length = static_cast<size_t>(header->BytesPerLine);

  if (destination == nullptr) {
    // This needs a seekable stream: on a pipe the seek fails and the skip returns -1.
    if (std::fseek(stream, static_cast<long>(length), SEEK_CUR) != 0) {
      std::fputs("DEBUG : raster: cannot skip line.\n", stderr);
      return -1;
    }
    return 0;
  }

  std::vector<unsigned char> line;
  // The line is read in full before the destination is touched, so a short line leaves the
  // caller's buffer unchanged.
  if (!ReadWholeLine(stream, length, line)) {
    std::fputs("DEBUG : raster: cannot read line.\n", stderr);
    return -1;
  }

  const size_t out_size = KQRasterLineOutputSize(header);
  std::span<unsigned char> out(destination, out_size);
  // Supplies the padding and also byte 0 of each four-byte pixel, which the loop below does not
  // write.
  std::fill(out.begin(), out.end(), 0xFF);
  if (IsThreeBytePixels(*header)) {
    // Trailing bytes that do not make a whole pixel are dropped.
    const bool reverse = header->DataFormat == KQ_DATA_FORMAT_REVERSED;
    const size_t pixels = length / 3;
    for (size_t p = 0; p < pixels; ++p) {
      const unsigned char* src = &line[3 * p];
      unsigned char* dst = &out[4 * p];
      dst[1] = reverse ? src[2] : src[0];
      dst[2] = src[1];
      dst[3] = reverse ? src[0] : src[2];
    }
  } else {
    std::copy(line.begin(), line.end(), out.begin());
  }
  return 0;
}

int GetNumberOfCopies(const KQRasterHeader* header, int fallback) {
  // A header value of 1 counts as unset: with fallback 3 the result is 3, with fallback 0 it is 1.
  if (header != nullptr && header->Copies > 1) return header->Copies;
  if (fallback > 0) return fallback;
  return 1;
}
