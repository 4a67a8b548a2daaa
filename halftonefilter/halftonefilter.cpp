// halftonefilter.cpp - the job of halftonefilter: grey pages in, 1-bit pages out, with the screen the PPD selects.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "FilterFrame.h"
#include "filehandle.h"
#include "halftone.h"
#include "kqraster.h"

namespace {

// Whole lines are read with one call up to about this many bytes; large reads bypass the stream's own buffer.
constexpr size_t kChunkBytes = size_t{256} << 10;
constexpr size_t kStreamBuffer = size_t{64} << 10;
// A line longer than a chunk is read in pieces of at most this size, so a header that claims a huge line costs memory
// only for the bytes that really arrive.
constexpr size_t kLinePiece = size_t{1} << 20;

// A stdio stream over a duplicate of a descriptor, with a large buffer of its own. Closing the duplicate leaves the
// original descriptor to the frame.
class Stream {
 public:
  bool Open(int fd, const char* mode) {
    buffer_.reset(new (std::nothrow) char[kStreamBuffer]);
    if (!buffer_) return false;
    file_ = OpenDuplicateStream(fd, mode);
    if (!file_) return false;
    std::setvbuf(file_.get(), buffer_.get(), _IOFBF, kStreamBuffer);
    return true;
  }
  FILE* get() const { return file_.get(); }

 private:
  std::unique_ptr<char[]> buffer_;  // outlives the stream (members die in reverse order)
  FileHandle file_;
};

// Enlarges `buffer` (zero-filled) to at least `size` bytes; false when memory runs out.
bool EnsureSize(std::vector<unsigned char>& buffer, size_t size) {
  if (buffer.size() >= size) return true;
  try {
    buffer.resize(size);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// Reads `length` bytes into `buffer`, enlarging it only as data arrives. Returns the bytes read, fewer than `length`
// when the stream ends first or (with `no_memory` set) when the buffer cannot grow.
size_t ReadBytes(FILE* in, size_t length, std::vector<unsigned char>& buffer, bool& no_memory) {
  size_t done = 0;
  while (done < length) {
    size_t room = buffer.size() > done ? buffer.size() - done : 0;
    if (room == 0) {
      room = std::min(length - done, kLinePiece);
      if (!EnsureSize(buffer, done + room)) {
        no_memory = true;
        return done;
      }
    }
    const size_t want = std::min(room, length - done);
    const size_t got = std::fread(buffer.data() + done, 1, want, in);
    done += got;
    if (got < want) break;
  }
  return done;
}

// The sizes of one page's lines and the header the page is written with.
struct PageLayout {
  size_t in_line_bytes = 0;   // a grey line: one byte per pixel
  size_t out_line_bytes = 0;  // a 1-bit line
  size_t chunk_lines = 0;     // lines read with one call
  KQRasterHeader out_header{};
};

// One run of the halftone job over its streams: the line buffers and the screen live as long as the job, each page
// goes through the steps of ConvertPage in order, and each step prints its own message when it fails.
class HalftoneJob {
 public:
  explicit HalftoneJob(ppd_file_t* ppd) : ppd_(ppd) {}

  int Run(int input, int output) {
    if (!OpenStreams(input, output)) return 1;
    KQRasterHeader header;
    while (ReadKQRasterHeader_FP(in_.get(), &header) != 0) {
      if (!ConvertPage(header)) return Fail();
    }
    return Finish();
  }

 private:
  bool OpenStreams(int input, int output) {
    if (!in_.Open(input, "rb")) {
      std::fputs("ERROR: ProcJobFile - Cannot open input file.\n", stderr);
      return false;
    }
    if (!out_.Open(output, "wb")) {
      std::fputs("ERROR: ProcJobFile - Cannot open output file.\n", stderr);
      return false;
    }
    return true;
  }

  bool ConvertPage(const KQRasterHeader& header) {
    PageLayout layout;
    return LayOut(header, &layout) && ReserveBuffers(header, layout) && CheckColourSpace(header) && LoadScreen() &&
           WritePageHeader(header, layout) && ConvertLines(header, layout);
  }

  // The output line length and the page's data size must fit the header's 32-bit fields.
  static bool LayOut(const KQRasterHeader& header, PageLayout* layout) {
    const uint64_t out_bytes_per_line = (uint64_t(uint32_t(header.BytesPerLine)) + 7) / 8;
    if (header.BytesPerLine < 0 || out_bytes_per_line * header.Height > UINT32_MAX) {
      std::fprintf(stderr, "ERROR: ProcJobFile - Invalid page header: BytesPerLine %d, Height %u.\n",
                   header.BytesPerLine, header.Height);
      return false;
    }
    layout->in_line_bytes = size_t(header.BytesPerLine);
    layout->out_line_bytes = size_t(out_bytes_per_line);
    // Lines are read in chunks of whole lines; a line longer than a chunk is read alone.
    layout->chunk_lines = layout->in_line_bytes == 0 ? 1 : std::max<size_t>(1, kChunkBytes / layout->in_line_bytes);
    layout->out_header = header;
    layout->out_header.BitsPerPixel = 1;
    layout->out_header.BytesPerLine = static_cast<int32_t>(out_bytes_per_line);
    layout->out_header.DataSize = static_cast<uint32_t>(out_bytes_per_line * header.Height);
    return true;
  }

  // Buffers for the page's first chunk of lines, at most one line piece; they grow later only as data arrives.
  bool ReserveBuffers(const KQRasterHeader& header, const PageLayout& layout) {
    const size_t first_chunk = std::min<size_t>(
        std::min<size_t>(layout.chunk_lines, header.Height) * layout.in_line_bytes, kLinePiece);
    if (!EnsureSize(in_lines_, first_chunk)) {
      std::fputs("ERROR: ProcJobFile - Cannot allocate buffer.\n", stderr);
      return false;
    }
    if (!EnsureSize(out_lines_, (first_chunk + 7) / 8)) {
      std::fputs("ERROR: ProcJobFile - Cannot allocate output buffer.\n", stderr);
      return false;
    }
    return true;
  }

  static bool CheckColourSpace(const KQRasterHeader& header) {
    if (header.ColorSpace != KQ_COLOR_SPACE_GREY && header.ColorSpace != KQ_COLOR_SPACE_GREY_ALT) {
      std::fputs("ERROR: ProcJobFile - Color data is not supported now\n", stderr);
      return false;
    }
    return true;
  }

  // The screen the PPD selects, loaded anew for every page.
  bool LoadScreen() {
    long index = 0;
    if (GetScreenIndex(ppd_, &index) != 0) return false;
    if (halftoner_.LoadFromPpd(ppd_, index) != 0) {
      std::fputs("ERROR: ProcJobFile - Dither pattern not specified.\n", stderr);
      return false;
    }
    return true;
  }

  bool WritePageHeader(const KQRasterHeader& header, const PageLayout& layout) {
    if (WriteKQRasterHeader_FP(out_.get(), &layout.out_header) == 0) {
      std::fputs("ERROR: ProcJobFile - File write failed. 0\n", stderr);
      return false;
    }
    last_height_ = header.Height;
    return true;
  }

  // Reads, converts and writes the lines chunk by chunk. The complete lines of a chunk are converted and written
  // before a short read is reported.
  bool ConvertLines(const KQRasterHeader& header, const PageLayout& layout) {
    const size_t in_bytes = layout.in_line_bytes, out_bytes = layout.out_line_bytes;
    // Lines of 0 bytes need neither reading nor writing.
    for (uint32_t y = 0; y < header.Height && in_bytes > 0;) {
      const size_t lines = std::min<size_t>(layout.chunk_lines, header.Height - y);
      bool no_memory = false;
      const size_t got = ReadBytes(in_.get(), lines * in_bytes, in_lines_, no_memory);
      const size_t complete = got / in_bytes;
      if (!EnsureSize(out_lines_, complete * out_bytes)) {
        std::fputs("ERROR: ProcJobFile - Cannot allocate output buffer.\n", stderr);
        return false;
      }
      for (size_t i = 0; i < complete; ++i) {
        halftoner_.ConvertLine(std::span(in_lines_).subspan(i * in_bytes, in_bytes),
                               std::span(out_lines_).subspan(i * out_bytes, out_bytes), y + static_cast<uint32_t>(i));
      }
      const size_t written = std::fwrite(out_lines_.data(), 1, complete * out_bytes, out_.get());
      if (written != complete * out_bytes) {
        std::fprintf(stderr, "ERROR: ProcJobFile - File write failed. %u\n",
                     y + static_cast<uint32_t>(out_bytes == 0 ? 0 : written / out_bytes));
        return false;
      }
      y += static_cast<uint32_t>(complete);
      if (no_memory) {
        std::fputs("ERROR: ProcJobFile - Cannot allocate buffer.\n", stderr);
        return false;
      }
      if (complete < lines) {
        std::fprintf(stderr, "ERROR: ProcJobFile - File read failed. %u %ld %ud\n", y,
                     long(got - complete * in_bytes), unsigned(header.BytesPerLine));
        return false;
      }
    }
    return true;
  }

  // The end of the input: the stream buffers across lines, so a write failure that shows only now belongs to the
  // last page's end.
  int Finish() {
    if (std::fflush(out_.get()) != 0) {
      std::fprintf(stderr, "ERROR: ProcJobFile - File write failed. %u\n", last_height_);
      return 1;
    }
    return 0;
  }

  // What was converted before a failure is handed on, so that no finished page or line is lost.
  int Fail() {
    std::fflush(out_.get());
    return 1;
  }

  ppd_file_t* const ppd_;
  Stream in_, out_;
  std::vector<unsigned char> in_lines_, out_lines_;
  Halftoner halftoner_;
  uint32_t last_height_ = 0;  // lines of the last page whose header was written
};

}  // namespace

int ProcJobFile(int input, int output, ppd_file_t* ppd, int /*num_options*/, cups_option_t* /*options*/) {
  return HalftoneJob(ppd).Run(input, output);
}
