// jbigfilter.cpp - the job of jbigfilter: 1-bit pages in, coded pages out. A page's chunks are kept in an unlinked
// temporary file until the page is complete, since its header carries their total length and must come first; a
// page written whole is reported to the spooler with a PAGE: line.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>

#include "FilterFrame.h"
#include "filehandle.h"
#include "jbig.h"
#include "kqraster.h"

namespace {

constexpr size_t kCopyBufferSize = 1 << 20;
constexpr size_t kTempFileBufferSize = 1 << 16;
constexpr size_t kInputBufferSize = 1 << 16;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using MallocPtr = std::unique_ptr<T, FreeDeleter>;

// The page's chunks, appended to its temporary file.
class TempFileSink : public ChunkSink {
 public:
  explicit TempFileSink(FILE* file) : file_(file) {}
  bool Write(std::span<const uint8_t> bytes) override {
    return std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
  }

 private:
  FILE* file_;
};

// Copies the temporary file from its start to the output. The kernel copies it where it can (sendfile), so the copy
// buffer is touched only where the output does not allow that.
bool CopyToOutput(FILE* temp, int output, std::span<uint8_t> buffer) {
  if (std::fflush(temp) != 0 || std::fseek(temp, 0, SEEK_SET) != 0) return false;
  const int temp_fd = ::fileno(temp);
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::sendfile(output, temp_fd, &offset, kCopyBufferSize);
    if (n > 0) continue;
    if (n == 0) return true;
    if (errno == EINTR || errno == EAGAIN) continue;
    if (offset != 0 || (errno != EINVAL && errno != ENOSYS)) return false;
    break;  // the output does not take sendfile: copy through the buffer
  }
  for (;;) {
    const size_t n = std::fread(buffer.data(), 1, buffer.size(), temp);
    if (n > 0 && !WriteAll(output, buffer.first(n))) return false;
    if (n < buffer.size()) return std::ferror(temp) == 0;
  }
}

// One page whose header was read: what it owns, released by the destructor on every path, and the steps that code
// it, in their order. Each step prints its own message when it fails; Compress then adds the common lines.
class Page {
 public:
  Page(FILE* in, int output, PageCoder* coder, const KQRasterHeader& header)
      : in_(in), output_(output), coder_(coder), header_(header) {}

  // Codes the page; true when it reached the output complete.
  bool Compress() {
    if (CheckHeader() && AllocateBuffers() && SetUpEncoder() && CodeLines() && FinishEncoding() && WritePage())
      return true;
    return Fail();
  }

 private:
  // The line length must fit the image header's width.
  bool CheckHeader() {
    if (!PageCoder::TakesLineLength(header_.BytesPerLine)) {
      std::fprintf(stderr, "ERROR: jbig - unsupported line length %d.\n", header_.BytesPerLine);
      return false;
    }
    bytes_per_line_ = static_cast<uint32_t>(header_.BytesPerLine);
    return true;
  }

  // The line buffer and the unlinked temporary file.
  bool AllocateBuffers() {
    line_.reset(static_cast<uint8_t*>(std::malloc(bytes_per_line_)));
    if (!line_) {
      std::fputs("ERROR: jbig - malloc failed.\n", stderr);
      return false;
    }
    char name[1024] = {};
    const int temp_fd = cupsTempFd(name, sizeof name);
    if (temp_fd < 0) {
      std::fputs("ERROR: jbig - cupsTempFd failed.\n", stderr);
      return false;
    }
    ::unlink(name);
    temp_.reset(::fdopen(temp_fd, "w+b"));
    if (!temp_) {
      ::close(temp_fd);
      std::fputs("ERROR: jbig - cupsTempFd failed.\n", stderr);
      return false;
    }
    // glibc ignores the size when it is to allocate the buffer itself.
    std::setvbuf(temp_.get(), temp_buffer_.get(), _IOFBF, kTempFileBufferSize);
    sink_ = std::make_unique<TempFileSink>(temp_.get());
    return true;
  }

  // One single-stripe image of the page's size; its 20-byte header becomes chunk 0.
  bool SetUpEncoder() {
    begun_ = true;
    return Check(coder_->Begin(header_, sink_.get()));
  }

  bool ReadLine(uint32_t i) {
    if (std::fread(line_.get(), 1, bytes_per_line_, in_) == bytes_per_line_) return true;
    std::fprintf(stderr, "DEBUG: compressPage - read error:%u\n", i);
    return false;
  }

  bool CodeLines() {
    for (uint32_t i = 0; i < header_.Height; ++i) {
      if (!ReadLine(i)) return false;
      const PageCoderStatus status = coder_->AddLine(line_.get());
      if (status == PageCoderStatus::kEncoderFailed) {
        std::fprintf(stderr, "DEBUG: compressPage - encode error:%u\n", i);
        return false;
      }
      if (!Check(status)) return false;
    }
    return true;
  }

  bool FinishEncoding() {
    if (std::fflush(temp_.get()) != 0) {
      std::fputs("ERROR: jbig - cannot write temporary file.\n", stderr);
      return false;
    }
    return coder_->End() == PageCoderStatus::kOk;
  }

  // The page header with the coded length, then the chunks from the temporary file.
  bool WritePage() {
    copy_buffer_.reset(static_cast<uint8_t*>(std::malloc(kCopyBufferSize)));
    if (!copy_buffer_) return false;
    if (WriteKQRasterHeader(output_, &coder_->Header()) != 1 ||
        !CopyToOutput(temp_.get(), output_, std::span(copy_buffer_.get(), kCopyBufferSize))) {
      std::fputs("ERROR: jbig - cannot write output.\n", stderr);
      return false;
    }
    ::fsync(output_);
    return true;
  }

  // The message of a failed coder step, where it has one of its own.
  static bool Check(PageCoderStatus status) {
    switch (status) {
      case PageCoderStatus::kOk:
        return true;
      case PageCoderStatus::kSinkFailed:
        std::fputs("ERROR: jbig - cannot write temporary file.\n", stderr);
        return false;
      case PageCoderStatus::kTooLarge:
        std::fputs("ERROR: jbig - coded page too large.\n", stderr);
        return false;
      case PageCoderStatus::kNoMemory:
      case PageCoderStatus::kEncoderFailed:
      case PageCoderStatus::kStartFailed:
        return false;
    }
    return false;
  }

  // The common lines of every failure.
  bool Fail() const {
    std::fprintf(stderr, "ERROR: compressPage error - %d\n", begun_ ? coder_->Error() : 0);
    std::fputs("DEBUG: JBIG: compressPage - error\n", stderr);
    return false;
  }

  FILE* const in_;
  const int output_;
  PageCoder* const coder_;
  const KQRasterHeader header_;
  uint32_t bytes_per_line_ = 0;
  MallocPtr<uint8_t> line_;
  MallocPtr<uint8_t> copy_buffer_;
  std::unique_ptr<char[]> temp_buffer_ = std::make_unique<char[]>(kTempFileBufferSize);  // outlives temp_
  FileHandle temp_;
  std::unique_ptr<TempFileSink> sink_;
  bool begun_ = false;
};

}  // namespace

int ProcJobFile(int input, int output, ppd_file_t* /*ppd*/, int /*num_options*/, cups_option_t* /*options*/) {
  const auto in_buffer = std::make_unique<char[]>(kInputBufferSize);  // outlives the stream that uses it
  const FileHandle in = OpenDuplicateStream(input, "rb");
  if (!in) return 1;
  std::setvbuf(in.get(), in_buffer.get(), _IOFBF, kInputBufferSize);
  PageCoder coder;
  KQRasterHeader header;
  for (unsigned page = 1; ReadKQRasterHeader_FP(in.get(), &header) == 1; ++page) {
    if (!Page(in.get(), output, &coder, header).Compress()) return 1;
    std::fprintf(stderr, "PAGE: %u %d\n", page, GetNumberOfCopies(&header, 1));
  }
  return 0;
}
