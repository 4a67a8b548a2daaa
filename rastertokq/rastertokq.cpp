// rastertokq.cpp - the front stage's job: CUPS raster pages in, pages of the driver's grey stream out. Lines are read
// and written in pieces, so memory stays a few pieces whatever the page's size.
#include <cups/raster.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "FilterFrame.h"
#include "cupspage.h"
#include "kqraster.h"

namespace {

// Pixels converted at a time; a line longer than this is read in several pieces.
constexpr size_t kPiecePixels = 16384;
constexpr size_t kOutputBuffer = size_t{1} << 18;

// What the raster reader has asked of the input: reads, bytes delivered, and how the last read ended.
struct Input {
  int fd = 0;
  uint64_t reads = 0;
  uint64_t delivered = 0;
  ssize_t last = 0;  // result of the last read: bytes, 0 at the end, -1 on an error
};

ssize_t ReadInput(void* context, unsigned char* buffer, size_t bytes) {
  auto* in = static_cast<Input*>(context);
  ssize_t n;
  do n = ::read(in->fd, buffer, bytes);
  while (n < 0 && errno == EINTR);
  ++in->reads;
  in->last = n;
  if (n > 0) in->delivered += static_cast<uint64_t>(n);
  return n;
}

struct RasterCloser {
  void operator()(cups_raster_t* r) const { cupsRasterClose(r); }
};
using Raster = std::unique_ptr<cups_raster_t, RasterCloser>;

class Output {
 public:
  ~Output() {
    if (file_ != nullptr) std::fclose(file_);
  }
  bool Open(int fd) {
    buffer_ = std::make_unique_for_overwrite<char[]>(kOutputBuffer);
    const int copy = ::dup(fd);
    if (copy < 0) return false;
    file_ = ::fdopen(copy, "wb");
    if (file_ == nullptr) {
      ::close(copy);
      return false;
    }
    std::setvbuf(file_, buffer_.get(), _IOFBF, kOutputBuffer);
    return true;
  }
  bool Write(std::span<const uint8_t> bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
  }
  bool WriteWhite(uint64_t bytes) {
    static constexpr std::array<uint8_t, 4096> kWhite{};
    while (bytes > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, kWhite.size()));
      if (!Write(std::span<const uint8_t>(kWhite.data(), n))) return false;
      bytes -= n;
    }
    return true;
  }
  bool Flush() { return std::fflush(file_) == 0; }
  FILE* get() const { return file_; }

 private:
  std::unique_ptr<char[]> buffer_;  // outlives the stream
  FILE* file_ = nullptr;
};

}  // namespace

int ProcJobFile(int input, int output, ppd_file_t* /*ppd*/, int /*num_options*/, cups_option_t* /*options*/) {
  Output out;
  if (!out.Open(output)) {
    std::fputs("ERROR: rastertokq - Cannot open output file.\n", stderr);
    return 1;
  }
  Input in{input};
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
  std::array<uint8_t, kPiecePixels> ink;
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
    if (WriteKQRasterHeader_FP(out.get(), &layout.header) == 0) {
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
        ConvertCupsPixels(cups.cupsColorSpace, piece, ink);
        written = out.Write(std::span<const uint8_t>(ink.data(), n));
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
