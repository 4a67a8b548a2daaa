// jbig.cpp - codes 1-bit pages into the driver's chunks: the encoder's handlers and the page coder.
#include "jbig.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// 8 x BytesPerLine must fit the image header's 32-bit width.
constexpr int32_t kMaxBytesPerLine = static_cast<int32_t>(UINT32_MAX / 8);
// Counted into DataSize with every chunk, so even an empty chunk adds 4.
constexpr uint32_t kLengthWordBytes = 4;

}  // namespace

int data_out(JbfContext* ctx, int byte, void* userData) {
  auto* chunk = static_cast<ChunkBuffer*>(userData);
  if (chunk->length >= chunk->capacity) {
    // Doubling in 64 bits lets a result past the 32-bit capacity show instead of wrapping. The
    // floor of 64 gives an array of capacity 0 a start, which doubling alone would leave at 0:
    // capacities 0 and 20 both go to 64, 100 goes to 200.
    const uint64_t wanted = std::max<uint64_t>(2 * uint64_t{chunk->capacity}, 64);
    void* grown = wanted <= UINT32_MAX ? std::realloc(chunk->data, wanted) : nullptr;
    // A failed realloc leaves the old block in place, so chunk->data stays valid for its owner to
    // free.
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

PageCoder::PageCoder() : ctx_(std::make_unique<JbfContext>()) {}

PageCoder::~PageCoder() {
  Abandon();
  std::free(chunk_.data);
}

bool PageCoder::TakesLineLength(int32_t bytes_per_line) {
  return bytes_per_line > 0 && bytes_per_line <= kMaxBytesPerLine;
}

void PageCoder::Abandon() {
  // jbfEncodeEnd also releases the line memory after an error; bytes it still emits land in the discarded chunk.
  if (started_) jbfEncodeEnd(ctx_.get());
  started_ = false;
}

PageCoderStatus PageCoder::Begin(const KQRasterHeader& header, ChunkSink* sink) {
  // Comes before the buffer is freed below, because ending the previous page can still emit bytes
  // through data_out into chunk_.
  Abandon();
  header_ = header;
  header_.DataFormat = KQ_DATA_FORMAT_JBIG;
  header_.DataCoding = KQ_DATA_CODING_JBIG;
  header_.DataSize = 0;
  sink_ = sink;
  lines_ = 0;
  // Until the encoder is set up again, Error() returns 0 rather than the previous page's code.
  set_up_ = false;

  std::free(chunk_.data);
  // Room for two lines' bytes, which is only a starting size: with 1-byte lines it is 2, and the
  // 20-byte image header already makes data_out grow it to 64.
  const uint64_t capacity = 2 * uint64_t{static_cast<uint32_t>(header.BytesPerLine)};
  chunk_.data = static_cast<uint8_t*>(std::calloc(capacity, 1));
  chunk_.length = 0;
  chunk_.capacity = chunk_.data == nullptr ? 0 : static_cast<uint32_t>(std::min<uint64_t>(capacity, UINT32_MAX));
  if (chunk_.data == nullptr) return PageCoderStatus::kNoMemory;

  JbfContext* ctx = ctx_.get();
  jbfEncodeInitWithVersion(ctx, 0, JBF_VERSION, JBF_REVISION, sizeof(JbfContext));
  jbfSetImageSize(ctx, 8 * static_cast<uint32_t>(header.BytesPerLine), header.Height);
  jbfSetStripeHeight(ctx, header.Height);
  jbfEncodeSetOutputHandler(ctx, data_out, &chunk_);
  jbfSetAllocHandler(ctx, myalloc, nullptr);
  jbfSetFreeHandler(ctx, myfree, nullptr);
  set_up_ = true;

  if (jbfEncodeWriteHeader(ctx) != 0) return PageCoderStatus::kEncoderFailed;
  return HandOnChunk();
}

PageCoderStatus PageCoder::AddLine(const uint8_t* line) {
  if (lines_ == 0) {
    // Set before the call so that Abandon also ends a stripe whose start failed partway.
    started_ = true;
    if (jbfEncodeStart(ctx_.get()) != 0) return PageCoderStatus::kStartFailed;
  }
  chunk_.length = 0;
  if (jbfEncodeLine(ctx_.get(), line) != 0) return PageCoderStatus::kEncoderFailed;
  ++lines_;
  return HandOnChunk();
}

PageCoderStatus PageCoder::End() {
  if (!set_up_) return PageCoderStatus::kEncoderFailed;
  // Bytes emitted from here on are not handed to the sink, so the page keeps its Height + 1
  // chunks.
  jbfEncodeEnd(ctx_.get());
  started_ = false;
  return jbfGetError(ctx_.get()) == 0 ? PageCoderStatus::kOk : PageCoderStatus::kEncoderFailed;
}

int PageCoder::Error() const { return set_up_ ? jbfGetError(ctx_.get()) : 0; }

// The chunk collected since the last boundary, as its length word and its bytes.
PageCoderStatus PageCoder::HandOnChunk() {
  // The 64-bit sum is checked before anything is written. The 20-byte header chunk brings DataSize
  // to 24, an empty chunk after it to 28.
  const uint64_t grown = uint64_t{header_.DataSize} + kLengthWordBytes + chunk_.length;
  if (grown > UINT32_MAX) return PageCoderStatus::kTooLarge;
  const uint32_t length = chunk_.length;
  uint8_t word[kLengthWordBytes];  // native order, as the container has it
  static_assert(sizeof word == sizeof length);
  std::memcpy(word, &length, sizeof word);
  if (!sink_->Write(word) || (length > 0 && !sink_->Write(std::span<const uint8_t>(chunk_.data, length))))
    return PageCoderStatus::kSinkFailed;
  header_.DataSize = static_cast<uint32_t>(grown);
  chunk_.length = 0;
  return PageCoderStatus::kOk;
}
