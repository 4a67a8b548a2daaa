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

// One run of the front stage over its descriptors: each page goes through the steps of ConvertPage in order, and
// each step prints its own message when it fails. Whatever was converted before a failure is handed on, so that the
// next stage sees where the job broke.
class RasterJob {
 public:
  RasterJob(int input, int output) : out_(output) { in_.fd = input; }

  int Run() {
    // A raster arrives through a pipe at about 35 MB a page: a larger pipe halves the switches between the stages.
    // Not a pipe, or a limit below this size: the call fails and nothing changes.
    ::fcntl(in_.fd, F_SETPIPE_SZ, static_cast<int>(kInputBuffer));
    raster_.reset(cupsRasterOpenIO(ReadInput, &in_, CUPS_RASTER_READ));
    if (!raster_) {
      if (in_.delivered == 0 && in_.last == 0) return 0;  // an empty job: no pages
      std::fputs("ERROR: rastertokq - Input is not CUPS raster.\n", stderr);
      return 1;
    }
    for (unsigned page = 1;; ++page) {
      cups_page_header2_t cups;
      switch (ReadPageHeader(page, &cups)) {
        case HeaderRead::kEnd:
          return Finish();
        case HeaderRead::kFailed:
          return Fail();
        case HeaderRead::kPage:
          if (!ConvertPage(page, cups)) return Fail();
      }
    }
  }

 private:
  enum class HeaderRead { kPage, kEnd, kFailed };

  // libcups ends the raster at a header it cannot read whole or finds unusable (height 0 among them). It is the end
  // of the job only when libcups had nothing left and found the input at its end: a header it held already (read
  // ahead with the last page) or whose bytes came now was refused. A header cut short inside libcups's read-ahead
  // cannot be told from the end.
  HeaderRead ReadPageHeader(unsigned page, cups_page_header2_t* cups) {
    const uint64_t reads = in_.reads, delivered = in_.delivered;
    if (cupsRasterReadHeader2(raster_.get(), cups)) return HeaderRead::kPage;
    if (in_.reads == reads || in_.delivered != delivered || in_.last != 0) {
      std::fprintf(stderr, "ERROR: rastertokq - Page %u: page header cut short or unusable.\n", page);
      return HeaderRead::kFailed;
    }
    return HeaderRead::kEnd;
  }

  bool ConvertPage(unsigned page, const cups_page_header2_t& cups) {
    GreyPageLayout layout;
    return LayOut(page, cups, &layout) && WriteHeader(layout) && WriteLines(page, cups, layout);
  }

  static bool LayOut(unsigned page, const cups_page_header2_t& cups, GreyPageLayout* layout) {
    std::string reason;
    if (MapCupsPageHeader(&cups, layout, &reason) == 0) return true;
    std::fprintf(stderr, "ERROR: rastertokq - Page %u not supported: %s.\n", page, reason.c_str());
    return false;
  }

  bool WriteHeader(const GreyPageLayout& layout) {
    if (out_.Write(&layout.header, sizeof layout.header)) return true;
    return WriteFailed();
  }

  // The white lines above, the raster's lines between their margins, the white lines below.
  bool WriteLines(unsigned page, const cups_page_header2_t& cups, const GreyPageLayout& layout) {
    const uint64_t line_bytes = static_cast<uint64_t>(layout.header.BytesPerLine);
    const uint64_t right = line_bytes - layout.left - layout.width;
    if (!out_.WriteWhite(layout.top * line_bytes)) return WriteFailed();
    for (uint32_t y = 0; y < layout.height; ++y) {
      if (!out_.WriteWhite(layout.left)) return WriteFailed();
      switch (CopyLine(cups.cupsColorSpace, layout)) {
        case LineCopy::kShort:
          std::fprintf(stderr, "ERROR: rastertokq - Page %u: raster ends in line %u of %u.\n", page, y,
                       layout.height);
          return false;
        case LineCopy::kWriteFailed:
          return WriteFailed();
        case LineCopy::kDone:
          break;
      }
      if (!out_.WriteWhite(right)) return WriteFailed();
    }
    const uint64_t bottom = uint64_t{layout.header.Height} - layout.top - layout.height;
    return out_.WriteWhite(bottom * line_bytes) || WriteFailed();
  }

  enum class LineCopy { kDone, kShort, kWriteFailed };

  // One raster line, read and converted piece by piece straight into the output buffer.
  LineCopy CopyLine(cups_cspace_t space, const GreyPageLayout& layout) {
    for (uint32_t x = 0; x < layout.width;) {
      const size_t n = std::min<size_t>(kPiecePixels, layout.width - x);
      const std::span<uint8_t> piece(pixels_.data(), n * layout.bytes_per_pixel);
      if (cupsRasterReadPixels(raster_.get(), piece.data(), static_cast<unsigned>(piece.size())) != piece.size())
        return LineCopy::kShort;
      uint8_t* ink = out_.Append(n);
      if (ink == nullptr) return LineCopy::kWriteFailed;
      ConvertCupsPixels(space, piece, std::span<uint8_t>(ink, n));
      x += static_cast<uint32_t>(n);
    }
    return LineCopy::kDone;
  }

  static bool WriteFailed() {
    std::fputs("ERROR: rastertokq - File write failed.\n", stderr);
    return false;
  }

  int Finish() {
    if (out_.Flush()) return 0;
    WriteFailed();
    return 1;
  }

  int Fail() {
    out_.Flush();
    return 1;
  }

  Input in_;
  Output out_;
  Raster raster_;
  std::array<uint8_t, 3 * kPiecePixels> pixels_;
};

}  // namespace

int ProcJobFile(int input, int output, ppd_file_t* /*ppd*/, int /*num_options*/, cups_option_t* /*options*/) {
  return RasterJob(input, output).Run();
}
