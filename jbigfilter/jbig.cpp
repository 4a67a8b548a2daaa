// jbig.cpp - codes each page as one single-stripe T.82 image and writes it as its header plus chunks: chunk 0 the
// 20-byte image header, chunk k the bytes emitted while coding line k - 1. A page is kept in an unlinked temporary file
// until it is complete, since its header carries the total length and must come first.
#include "jbig.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "filehandle.h"
#include "kqraster.h"

namespace {

constexpr size_t kCopyBufferSize = 1 << 20;
constexpr size_t kTempFileBufferSize = 1 << 16;
constexpr size_t kInputBufferSize = 1 << 16;
// 8 x BytesPerLine must fit the image header's 32-bit width.
constexpr int32_t kMaxBytesPerLine = static_cast<int32_t>(UINT32_MAX / 8);

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using MallocPtr = std::unique_ptr<T, FreeDeleter>;

// Owns the chunk buffer's array.
struct ChunkBufferOwner {
  ChunkBuffer buffer{};
  ~ChunkBufferOwner() { std::free(buffer.data); }
};

// Appends one chunk (native 32-bit length, then the bytes) to the page's temporary file.
bool WriteChunk(FILE* temp, const ChunkBuffer& chunk) {
  const uint32_t length = chunk.length;
  return std::fwrite(&length, sizeof length, 1, temp) == 1 &&
         (length == 0 || std::fwrite(chunk.data, 1, length, temp) == length);
}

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

// One page whose header was read: everything it owns, released by the destructor on every path, and the steps that
// code it, in their order. Each step prints its own message when it fails; Compress then adds the common lines.
class Page {
 public:
  Page(FILE* in, int output, JbfContext* ctx, const KQRasterHeader& header)
      : in_(in), output_(output), ctx_(ctx), header_(header) {}
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;
  ~Page() {
    // A started encoding holds line memory until jbfEncodeEnd, which also releases it after an error. Any bytes it
    // still emits land in the chunk buffer, which is discarded.
    if (encoding_started_) jbfEncodeEnd(ctx_);
  }

  // Codes the page; true when it reached the output complete.
  bool Compress() {
    if (CheckHeader() && AllocateBuffers() && SetUpEncoder() && CodeLines() && FinishEncoding() && WritePage())
      return true;
    return Fail();
  }

 private:
  // The line length must fit the image header's width; the coded page is marked as JBIG data.
  bool CheckHeader() {
    header_.DataFormat = 8;
    header_.DataCoding = 2;
    if (header_.BytesPerLine <= 0 || header_.BytesPerLine > kMaxBytesPerLine) {
      std::fprintf(stderr, "ERROR: jbig - unsupported line length %d.\n", header_.BytesPerLine);
      return false;
    }
    bytes_per_line_ = static_cast<uint32_t>(header_.BytesPerLine);
    return true;
  }

  // The line buffer, the unlinked temporary file and the chunk buffer.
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

    const uint64_t chunk_capacity = 2 * uint64_t{bytes_per_line_};
    chunk_.buffer.data = static_cast<uint8_t*>(std::calloc(chunk_capacity, 1));
    if (chunk_.buffer.data == nullptr) return false;
    chunk_.buffer.capacity = static_cast<uint32_t>(std::min<uint64_t>(chunk_capacity, UINT32_MAX));
    chunk_.buffer.length = 0;
    return true;
  }

  // One single-stripe image of the page's size; its 20-byte header becomes chunk 0.
  bool SetUpEncoder() {
    jbfEncodeInitWithVersion(ctx_, 0, 1, 5, sizeof(JbfContext));
    jbfSetImageSize(ctx_, 8 * bytes_per_line_, header_.Height);
    jbfSetStripeHeight(ctx_, header_.Height);
    jbfEncodeSetOutputHandler(ctx_, data_out, &chunk_.buffer);
    jbfSetAllocHandler(ctx_, myalloc, nullptr);
    jbfSetFreeHandler(ctx_, myfree, nullptr);
    encoder_set_up_ = true;

    if (jbfEncodeWriteHeader(ctx_) != 0) return false;
    if (!WriteChunk(temp_.get(), chunk_.buffer)) {
      std::fputs("ERROR: jbig - cannot write temporary file.\n", stderr);
      return false;
    }
    total_ = chunk_.buffer.length + 4;
    return true;
  }

  bool ReadLine(uint32_t i) {
    if (std::fread(line_.get(), 1, bytes_per_line_, in_) == bytes_per_line_) return true;
    std::fprintf(stderr, "DEBUG: compressPage - read error:%u\n", i);
    return false;
  }

  // Line k's bytes become chunk k + 1.
  bool CodeLines() {
    // The first line is read before the encoder takes (and clears) its line memory, so a header that claims huge
    // lines costs memory only once a line of that size has really arrived.
    if (header_.Height > 0 && !ReadLine(0)) return false;

    encoding_started_ = true;  // from here on the encoder may hold line memory
    if (jbfEncodeStart(ctx_) != 0) return false;

    for (uint32_t i = 0; i < header_.Height; ++i) {
      chunk_.buffer.length = 0;
      if (i > 0 && !ReadLine(i)) return false;
      if (jbfEncodeLine(ctx_, line_.get()) != 0) {
        std::fprintf(stderr, "DEBUG: compressPage - encode error:%u\n", i);
        return false;
      }
      if (!WriteChunk(temp_.get(), chunk_.buffer)) {
        std::fputs("ERROR: jbig - cannot write temporary file.\n", stderr);
        return false;
      }
      const uint64_t grown = uint64_t{total_} + chunk_.buffer.length + 4;
      if (grown > UINT32_MAX) {
        std::fputs("ERROR: jbig - coded page too large.\n", stderr);
        return false;
      }
      total_ = static_cast<uint32_t>(grown);
    }
    return true;
  }

  bool FinishEncoding() {
    if (std::fflush(temp_.get()) != 0) {
      std::fputs("ERROR: jbig - cannot write temporary file.\n", stderr);
      return false;
    }

    jbfEncodeEnd(ctx_);
    encoding_started_ = false;
    return jbfGetError(ctx_) == 0;
  }

  // The page header with the coded length, then the chunks from the temporary file.
  bool WritePage() {
    copy_buffer_.reset(static_cast<uint8_t*>(std::malloc(kCopyBufferSize)));
    if (!copy_buffer_) return false;

    header_.DataSize = total_;
    if (WriteKQRasterHeader(output_, &header_) != 1 ||
        !CopyToOutput(temp_.get(), output_, std::span(copy_buffer_.get(), kCopyBufferSize))) {
      std::fputs("ERROR: jbig - cannot write output.\n", stderr);
      return false;
    }
    ::fsync(output_);
    return true;
  }

  // The common lines of every failure.
  bool Fail() const {
    std::fprintf(stderr, "ERROR: compressPage error - %d\n", encoder_set_up_ ? jbfGetError(ctx_) : 0);
    std::fputs("DEBUG: JBIG: compressPage - error\n", stderr);
    return false;
  }

  FILE* const in_;
  const int output_;
  JbfContext* const ctx_;
  KQRasterHeader header_;
  uint32_t bytes_per_line_ = 0;
  uint32_t total_ = 0;  // bytes of the chunks so far, with their length words
  MallocPtr<uint8_t> line_;
  MallocPtr<uint8_t> copy_buffer_;
  ChunkBufferOwner chunk_;
  std::unique_ptr<char[]> temp_buffer_ = std::make_unique<char[]>(kTempFileBufferSize);  // outlives temp_
  FileHandle temp_;
  bool encoder_set_up_ = false;
  bool encoding_started_ = false;
};

}  // namespace

int data_out(JbfContext* ctx, int byte, void* userData) {
  auto* chunk = static_cast<ChunkBuffer*>(userData);
  if (chunk->length >= chunk->capacity) {
    const uint64_t wanted = std::max<uint64_t>(2 * uint64_t{chunk->capacity}, 64);
    void* grown = wanted <= UINT32_MAX ? std::realloc(chunk->data, wanted) : nullptr;
    if (grown == nullptr) {
      jbfSetError(ctx, JBIG_ERR_OUTPUT_MEMORY);
      return 0;
    }
    chunk->data = static_cast<uint8_t*>(grown);
    chunk->capacity = static_cast<uint32_t>(wanted);
  }
  chunk->data[chunk->length++] = static_cast<uint8_t>(byte);
  return 0;
}

void* myalloc(int32_t size, void* /*userData*/) { return size > 0 ? std::malloc(static_cast<size_t>(size)) : nullptr; }

void myfree(void* block, void* /*userData*/) { std::free(block); }

int ProcJobFile(int input, int output, ppd_file_t* /*ppd*/, int /*num_options*/, cups_option_t* /*options*/) {
  const auto in_buffer = std::make_unique<char[]>(kInputBufferSize);  // outlives the stream that uses it
  const FileHandle in = OpenDuplicateStream(input, "rb");
  if (!in) return 1;
  std::setvbuf(in.get(), in_buffer.get(), _IOFBF, kInputBufferSize);
  auto ctx = std::make_unique<JbfContext>();  // zero-filled once, initialised afresh for every page
  KQRasterHeader header;
  while (ReadKQRasterHeader_FP(in.get(), &header) == 1) {
    if (!Page(in.get(), output, ctx.get(), header).Compress()) return 1;
  }
  return 0;
}
