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

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Owns the chunk buffer's array.
struct ChunkBufferOwner {
  ChunkBuffer buffer{};
  ~ChunkBufferOwner() { std::free(buffer.data); }
};

// Writes all of `bytes`, continuing after partial writes; false on an error or a write of nothing.
bool WriteAll(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return true;
}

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

// Everything one page owns; the destructor releases it on every path.
struct Page {
  JbfContext* ctx;
  MallocPtr<uint8_t> line;
  MallocPtr<uint8_t> copy_buffer;
  ChunkBufferOwner chunk;
  File temp;
  bool encoder_set_up = false;
  bool encoding_started = false;

  explicit Page(JbfContext* c) : ctx(c) {}
  ~Page() {
    // A started encoding holds line memory until jbfEncodeEnd, which also releases it after an error. Any bytes it
    // still emits land in the chunk buffer, which is discarded.
    if (encoding_started) jbfEncodeEnd(ctx);
  }
};

// Fails the page: the common lines of the failure exit.
bool Fail(const Page& page) {
  std::fprintf(stderr, "ERROR: compressPage error - %d\n", page.encoder_set_up ? jbfGetError(page.ctx) : 0);
  std::fputs("DEBUG: JBIG: compressPage - error\n", stderr);
  return false;
}

// Codes one page whose header was read; true when the page reached the output complete.
bool CompressPage(FILE* in, int output, JbfContext* ctx, KQRasterHeader header) {
  Page page(ctx);
  header.DataFormat = 8;
  header.DataCoding = 2;

  if (header.BytesPerLine <= 0 || header.BytesPerLine > kMaxBytesPerLine) {
    std::fprintf(stderr, "ERROR: jbig - unsupported line length %d.\n", header.BytesPerLine);
    return Fail(page);
  }
  const auto bytes_per_line = static_cast<uint32_t>(header.BytesPerLine);

  page.line.reset(static_cast<uint8_t*>(std::malloc(bytes_per_line)));
  if (!page.line) {
    std::fputs("ERROR: jbig - malloc failed.\n", stderr);
    return Fail(page);
  }

  char name[1024] = {};
  const int temp_fd = cupsTempFd(name, sizeof name);
  if (temp_fd < 0) {
    std::fputs("ERROR: jbig - cupsTempFd failed.\n", stderr);
    return Fail(page);
  }
  ::unlink(name);
  page.temp.reset(::fdopen(temp_fd, "w+b"));
  if (!page.temp) {
    ::close(temp_fd);
    std::fputs("ERROR: jbig - cupsTempFd failed.\n", stderr);
    return Fail(page);
  }
  std::setvbuf(page.temp.get(), nullptr, _IOFBF, kTempFileBufferSize);

  const uint64_t chunk_capacity = 2 * uint64_t{bytes_per_line};
  page.chunk.buffer.data = static_cast<uint8_t*>(std::calloc(chunk_capacity, 1));
  if (page.chunk.buffer.data == nullptr) return Fail(page);
  page.chunk.buffer.capacity = static_cast<uint32_t>(std::min<uint64_t>(chunk_capacity, UINT32_MAX));
  page.chunk.buffer.length = 0;

  jbfEncodeInitWithVersion(ctx, 0, 1, 5, sizeof(JbfContext));
  jbfSetImageSize(ctx, 8 * bytes_per_line, header.Height);
  jbfSetStripeHeight(ctx, header.Height);
  jbfEncodeSetOutputHandler(ctx, data_out, &page.chunk.buffer);
  jbfSetAllocHandler(ctx, myalloc, nullptr);
  jbfSetFreeHandler(ctx, myfree, nullptr);
  page.encoder_set_up = true;

  if (jbfEncodeWriteHeader(ctx) != 0) return Fail(page);
  if (!WriteChunk(page.temp.get(), page.chunk.buffer)) {
    std::fputs("ERROR: jbig - cannot write temporary file.\n", stderr);
    return Fail(page);
  }
  uint32_t total = page.chunk.buffer.length + 4;

  const auto read_line = [&](uint32_t i) {
    if (std::fread(page.line.get(), 1, bytes_per_line, in) == bytes_per_line) return true;
    std::fprintf(stderr, "DEBUG: compressPage - read error:%u\n", i);
    return false;
  };
  // The first line is read before the encoder takes (and clears) its line memory, so a header that claims huge lines
  // costs memory only once a line of that size has really arrived.
  if (header.Height > 0 && !read_line(0)) return Fail(page);

  page.encoding_started = true;  // from here on the encoder may hold line memory
  if (jbfEncodeStart(ctx) != 0) return Fail(page);

  for (uint32_t i = 0; i < header.Height; ++i) {
    page.chunk.buffer.length = 0;
    if (i > 0 && !read_line(i)) return Fail(page);
    if (jbfEncodeLine(ctx, page.line.get()) != 0) {
      std::fprintf(stderr, "DEBUG: compressPage - encode error:%u\n", i);
      return Fail(page);
    }
    if (!WriteChunk(page.temp.get(), page.chunk.buffer)) {
      std::fputs("ERROR: jbig - cannot write temporary file.\n", stderr);
      return Fail(page);
    }
    const uint64_t grown = uint64_t{total} + page.chunk.buffer.length + 4;
    if (grown > UINT32_MAX) {
      std::fputs("ERROR: jbig - coded page too large.\n", stderr);
      return Fail(page);
    }
    total = static_cast<uint32_t>(grown);
  }

  if (std::fflush(page.temp.get()) != 0) {
    std::fputs("ERROR: jbig - cannot write temporary file.\n", stderr);
    return Fail(page);
  }
  ::fsync(::fileno(page.temp.get()));

  jbfEncodeEnd(ctx);
  page.encoding_started = false;
  if (jbfGetError(ctx) != 0) return Fail(page);

  page.copy_buffer.reset(static_cast<uint8_t*>(std::malloc(kCopyBufferSize)));
  if (!page.copy_buffer) return Fail(page);

  header.DataSize = total;
  if (WriteKQRasterHeader(output, &header) != 1 ||
      !CopyToOutput(page.temp.get(), output, std::span(page.copy_buffer.get(), kCopyBufferSize))) {
    std::fputs("ERROR: jbig - cannot write output.\n", stderr);
    return Fail(page);
  }
  ::fsync(output);
  return true;
}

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
  // The stream works on its own descriptor, so closing it leaves the frame's descriptor to the frame.
  const int in_fd = ::dup(input);
  File in(in_fd >= 0 ? ::fdopen(in_fd, "rb") : nullptr);
  if (!in) {
    if (in_fd >= 0) ::close(in_fd);
    return 1;
  }
  std::setvbuf(in.get(), nullptr, _IOFBF, kInputBufferSize);
  auto ctx = std::make_unique<JbfContext>();  // zero-filled once, initialised afresh for every page
  KQRasterHeader header;
  while (ReadKQRasterHeader_FP(in.get(), &header) == 1) {
    if (!CompressPage(in.get(), output, ctx.get(), header)) return 1;
  }
  return 0;
}
