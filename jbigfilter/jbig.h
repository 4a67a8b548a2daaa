// jbig.h - 1-bit pages to the driver's coded pages: each page one single-stripe T.82 image, cut into length-prefixed
// chunks (chunk 0 the 20-byte image header, chunk k the bytes settled while coding line k - 1) and handed to a sink
// that the caller gives. Any front end drives it line by line; it owns no descriptor.
#pragma once
#include <cstdint>
#include <memory>
#include <span>

#include "jbf.h"
#include "kqraster.h"

// Collects the bytes the encoder emits between two chunk boundaries; the user data of data_out.
struct ChunkBuffer {
  uint8_t* data;      // zero-filled at first, grown by data_out
  uint32_t length;    // bytes collected so far
  uint32_t capacity;  // bytes the array holds
};

// Error recorded in the encoder context when data_out cannot enlarge its buffer (memory unavailable).
inline constexpr int JBIG_ERR_OUTPUT_MEMORY = JBF_ERR_MEMORY;

// Byte output handler: appends `byte` to the ChunkBuffer given as user data, at least doubling the array when full.
// When the array cannot grow the byte is dropped and JBIG_ERR_OUTPUT_MEMORY is recorded with jbfSetError.
int data_out(JbfContext* ctx, int byte, void* userData);

// Memory handlers for the encoder's line memory: the general heap; the user data is ignored.
void* myalloc(int32_t size, void* userData);
void myfree(void* block, void* userData);

// Where a coded page's chunks go, in order. Each chunk arrives as two writes: its 4-byte length word (native order),
// then its bytes (none for an empty chunk).
class ChunkSink {
 public:
  virtual ~ChunkSink() = default;
  // Takes `bytes` whole; false when they could not be kept, which fails the page.
  virtual bool Write(std::span<const uint8_t> bytes) = 0;
};

// Why a page coder step failed.
enum class PageCoderStatus {
  kOk,
  kNoMemory,       // the chunk buffer could not be allocated
  kEncoderFailed,  // the encoder refused the page or a line; Error() has its code
  kStartFailed,    // the encoder refused to start the stripe (first line); Error() has its code
  kSinkFailed,     // the sink did not take a chunk
  kTooLarge,       // the chunks would pass the header's 32-bit DataSize
};

// Codes pages one after another with one encoder context. Per page: Begin, one AddLine per line of the header's
// Height, End. A page left unfinished (a failed step, or Begin of the next page) releases the encoder's memory.
class PageCoder {
 public:
  PageCoder();
  ~PageCoder();
  PageCoder(const PageCoder&) = delete;
  PageCoder& operator=(const PageCoder&) = delete;

  // True when lines of `bytes_per_line` bytes can be coded: above 0, and 8 x the count fits the image header's width.
  static bool TakesLineLength(int32_t bytes_per_line);

  // Starts a page of `header.Height` lines of `header.BytesPerLine` bytes (which TakesLineLength must take) and hands
  // chunk 0, the image header, to `sink`, which must live until End.
  PageCoderStatus Begin(const KQRasterHeader& header, ChunkSink* sink);
  // Codes the next line (BytesPerLine bytes) and hands its chunk to the sink. The encoder takes its line memory with
  // the first line, so a header that claims huge lines costs memory only once such a line has arrived.
  PageCoderStatus AddLine(const uint8_t* line);
  // Ends the page after its last line. Returns kOk when the image is complete.
  PageCoderStatus End();

  // The page's header as it is to be written: the input header with the JBIG data format and coding and DataSize
  // the length of the chunks handed on. Complete after End.
  const KQRasterHeader& Header() const { return header_; }
  // The encoder's error code for this page; 0 before Begin set the encoder up.
  int Error() const;

 private:
  PageCoderStatus HandOnChunk();
  void Abandon();

  std::unique_ptr<JbfContext> ctx_;  // zero-filled once, initialised afresh for every page
  ChunkBuffer chunk_{};
  KQRasterHeader header_{};
  ChunkSink* sink_ = nullptr;
  uint32_t lines_ = 0;
  bool set_up_ = false;
  bool started_ = false;  // the encoder may hold line memory
};
