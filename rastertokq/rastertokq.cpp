// rastertokq.cpp - the front stage's job: CUPS raster pages in, pages of the driver's grey stream out. Lines are read
// and written in pieces, so memory stays a few pieces whatever the page's size.
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "FilterFrame.h"
#include "cupspage.h"
#include "filehandle.h"
#include "kqraster.h"

namespace {

// Pixels converted at a time; a line longer than this is read in several pieces.
constexpr size_t kPiecePixels = 16384;
constexpr size_t kInputBuffer = size_t{1} << 20;
constexpr size_t kOutputBuffer = size_t{1} << 18;

// The input as libcups reads it: through a buffer of our own, since libcups reads an uncompressed raster a line at a
// time. Counts what libcups asked for: reads, bytes delivered, and how the last read ended.
struct Input {
  int fd = 0;
  std::unique_ptr<unsigned char[]> buffer = std::make_unique_for_overwrite<unsigned char[]>(kInputBuffer);
  size_t start = 0, end = 0;  // unread bytes of the buffer
  uint64_t reads = 0;
  uint64_t delivered = 0;
  ssize_t last = 0;  // result of the last read: bytes, 0 at the end, -1 on an error
};

ssize_t ReadInput(void* context, unsigned char* destination, size_t bytes) {
  auto* in = static_cast<Input*>(context);
  ++in->reads;
  if (in->start == in->end) {
    ssize_t n;
    do n = ::read(in->fd, in->buffer.get(), kInputBuffer);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return in->last = n;
    in->start = 0;
    in->end = static_cast<size_t>(n);
  }
  const size_t n = std::min(bytes, in->end - in->start);
  std::memcpy(destination, in->buffer.get() + in->start, n);
  in->start += n;
  in->delivered += n;
  return in->last = static_cast<ssize_t>(n);
}

struct RasterCloser {
  void operator()(cups_raster_t* r) const { cupsRasterClose(r); }
};
using Raster = std::unique_ptr<cups_raster_t, RasterCloser>;

// The output, buffered here so that converted pixels go straight into the buffer. Write failures are sticky.
class Output {
 public:
  explicit Output(int fd) : fd_(fd), buffer_(std::make_unique_for_overwrite<uint8_t[]>(kOutputBuffer)) {}
  // Room for `bytes` (at most kOutputBuffer) at the end of the buffer, which the caller fills; null after a failure.
  uint8_t* Append(size_t bytes) {
    if (used_ + bytes > kOutputBuffer && !Flush()) return nullptr;
    uint8_t* room = buffer_.get() + used_;
    used_ += bytes;
    return room;
  }
  bool Write(const void* bytes, size_t n) {
    uint8_t* room = Append(n);
    if (room != nullptr) std::memcpy(room, bytes, n);
    return room != nullptr;
  }
  bool WriteWhite(uint64_t bytes) {
    while (bytes > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, kOutputBuffer));
      uint8_t* room = Append(n);
      if (room == nullptr) return false;
      std::memset(room, 0, n);
      bytes -= n;
    }
    return true;
  }
  bool Flush() {
    if (!failed_ && !WriteAll(fd_, std::span<const uint8_t>(buffer_.get(), used_))) failed_ = true;
    used_ = 0;
    return !failed_;
  }

 private:
  int fd_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t used_ = 0;
  bool failed_ = false;
};

}  // namespace

int ProcJobFile(int input, int output, ppd_file_t* /*ppd*/, int /*num_options*/, cups_option_t* /*options*/) {
  Output out(output);
  Input in;
  in.fd = input;
  // A raster arrives through a pipe at about 35 MB a page: a larger pipe halves the switches between the stages.
  // Not a pipe, or a limit below this size: the call fails and nothing changes.
  ::fcntl(input, F_SETPIPE_SZ, static_cast<int>(kInputBuffer));
  Raster raster(cupsRasterOpenIO(ReadInput, &in, CUPS_RASTER_READ));
  if (!raster) {
    if (in.delivered == 0 && in.last == 0) return 0;  // an empty job: no pages
    std::fputs("ERROR: rastertokq - Input is not CUPS raster.\n", stderr);
    return 1;
  }
  // Whatever was converted before a failure is handed on, so that the next stage sees where the job broke.
  const auto fail = [&out] {
    out.Flush();
    return 1;
  };

  std::array<uint8_t, 3 * kPiecePixels> pixels;
  for (unsigned page = 1;; ++page) {
    cups_page_header2_t cups;
    const uint64_t reads = in.reads, delivered = in.delivered;
    if (!cupsRasterReadHeader2(raster.get(), &cups)) {
      // libcups ends the raster at a header it cannot read whole or finds unusable (height 0 among them). It is the
      // end of the job only when libcups had nothing left and found the input at its end: a header it held already
      // (read ahead with the last page) or whose bytes came now was refused. A header cut short inside libcups's
      // read-ahead cannot be told from the end.
      if (in.reads == reads || in.delivered != delivered || in.last != 0) {
        std::fprintf(stderr, "ERROR: rastertokq - Page %u: page header cut short or unusable.\n", page);
        return fail();
      }
      if (!out.Flush()) {
        std::fputs("ERROR: rastertokq - File write failed.\n", stderr);
        return 1;
      }
      return 0;
    }
    GreyPageLayout layout;
    std::string reason;
    if (MapCupsPageHeader(&cups, &layout, &reason) != 0) {
      std::fprintf(stderr, "ERROR: rastertokq - Page %u not supported: %s.\n", page, reason.c_str());
      return fail();
    }
    if (!out.Write(&layout.header, sizeof layout.header)) {
      std::fputs("ERROR: rastertokq - File write failed.\n", stderr);
      return fail();
    }
    const uint64_t line_bytes = static_cast<uint64_t>(layout.header.BytesPerLine);
    const uint64_t right = line_bytes - layout.left - layout.width;
    bool written = out.WriteWhite(layout.top * line_bytes);
    for (uint32_t y = 0; y < layout.height && written; ++y) {
      written = out.WriteWhite(layout.left);
      for (uint32_t x = 0; x < layout.width && written;) {
        const size_t n = std::min<size_t>(kPiecePixels, layout.width - x);
        const std::span<uint8_t> piece(pixels.data(), n * layout.bytes_per_pixel);
        if (cupsRasterReadPixels(raster.get(), piece.data(), static_cast<unsigned>(piece.size())) != piece.size()) {
          std::fprintf(stderr, "ERROR: rastertokq - Page %u: raster ends in line %u of %u.\n", page, y,
                       layout.height);
          return fail();
        }
        uint8_t* ink = out.Append(n);
        written = ink != nullptr;
        if (written) ConvertCupsPixels(cups.cupsColorSpace, piece, std::span<uint8_t>(ink, n));
        x += static_cast<uint32_t>(n);
      }
      written = written && out.WriteWhite(right);
    }
    const uint64_t bottom = uint64_t{layout.header.Height} - layout.top - layout.height;
    if (!written || !out.WriteWhite(bottom * line_bytes)) {
      std::fputs("ERROR: rastertokq - File write failed.\n", stderr);
      return fail();
    }
  }
}
