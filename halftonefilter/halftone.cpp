// halftone.cpp - the page loop of halftonefilter, screen selection and loading, and the line conversion.
#include "halftone.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <numeric>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "FilterFrame.h"
#include "filehandle.h"
#include "kqparseppd.h"
#include "kqstring.h"
#include "wolpoption.h"

namespace {

// ---- Line conversion ----

// A screen row whose width is not a multiple of 8, or is short, is repeated into a stack tile of up to this size so
// that every group of eight pixels finds its eight thresholds side by side.
constexpr size_t kTileMax = 4096;
constexpr size_t kTileTarget = 512;

inline uint64_t Load8(const unsigned char* bytes) {
  uint64_t v;
  std::memcpy(&v, bytes, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;  // first byte in the lowest bits
}

// Compares eight pixels with eight thresholds (first pixel in the lowest byte) as unsigned bytes and packs the
// results most significant bit first: bit 7 - i is set when pixel i >= threshold i.
inline unsigned char PackGreaterEqual(uint64_t pixels, uint64_t thresholds) {
  constexpr uint64_t kHigh = 0x8080808080808080u;
  // Per byte, without borrows between bytes: high bit set when the low seven bits of the pixel are >= the threshold's.
  const uint64_t low_ge = (pixels | kHigh) - (thresholds & ~kHigh);
  const uint64_t ge = ((pixels & ~thresholds) | (~(pixels ^ thresholds) & low_ge)) & kHigh;
  // Moves the high bit of byte i to bit 63 - i; the partial products never overlap, so nothing carries.
  return static_cast<unsigned char>(((ge >> 7) * 0x8040201008040201u) >> 56);
}

// The thresholds of eight pixels from column `col` of a row of `period` (>= 8) cells, wrapping to its start.
inline uint64_t GatherWrapped(const unsigned char* row, size_t period, size_t col) {
  unsigned char t[8];
  for (size_t i = 0; i < 8; ++i) {
    size_t c = col + i;
    if (c >= period) c -= period;
    t[i] = row[c];
  }
  return Load8(t);
}

#if defined(__SSE2__)
// Bytes with their bit order reversed: the compare mask has the first pixel in bit 0, the line wants it in bit 7.
constexpr std::array<unsigned char, 256> kReversedBits = [] {
  std::array<unsigned char, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned reversed = 0;
    for (unsigned bit = 0; bit < 8; ++bit) reversed |= ((i >> bit) & 1u) << (7 - bit);
    table[i] = static_cast<unsigned char>(reversed);
  }
  return table;
}();
#endif

// Converts `groups` groups of eight pixels whose thresholds lie side by side.
inline void ConvertRun(const unsigned char* pixels, const unsigned char* thresholds, unsigned char* out,
                       size_t groups) {
  size_t k = 0;
#if defined(__SSE2__)
  for (; k + 2 <= groups; k += 2) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 8 * k));
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(thresholds + 8 * k));
    const unsigned ge = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(p, t), p)));
    out[k] = kReversedBits[ge & 0xFF];
    out[k + 1] = kReversedBits[ge >> 8];
  }
#endif
  for (; k < groups; ++k) out[k] = PackGreaterEqual(Load8(pixels + 8 * k), Load8(thresholds + 8 * k));
}

// ---- Streams and buffers ----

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

// ---- Screen file ----

constexpr size_t kEntryHeader = 12;

struct SeparatedListDeleter {
  void operator()(char** list) const { ReleaseSeparatedList(list); }
};

// Frees the pairs of a marked-code record when it goes out of scope.
struct MarkedCodeGuard {
  KQMarkedCode code{0, nullptr};
  MarkedCodeGuard() = default;
  MarkedCodeGuard(const MarkedCodeGuard&) = delete;
  MarkedCodeGuard& operator=(const MarkedCodeGuard&) = delete;
  ~MarkedCodeGuard() { KQFreeMarkedCode(&code); }
};

// Reads one 12-byte entry header; false when fewer bytes arrive.
bool ReadEntryHeader(FILE* file, uint16_t* width, uint16_t* height) {
  unsigned char bytes[kEntryHeader];
  if (std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes) return false;
  *width = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
  *height = static_cast<uint16_t>(bytes[2] | bytes[3] << 8);
  return true;
}

enum class ThresholdRead { kDone, kShort, kNoMemory };

// Reads `count` threshold bytes, growing the table only as data arrives.
ThresholdRead ReadThresholds(FILE* file, size_t count, std::vector<uint8_t>& thresholds) {
  thresholds.clear();
  while (thresholds.size() < count) {
    const size_t old = thresholds.size();
    const size_t piece = std::min(count - old, kLinePiece);
    try {
      thresholds.resize(old + piece);
    } catch (const std::exception&) {
      return ThresholdRead::kNoMemory;
    }
    if (std::fread(thresholds.data() + old, 1, piece, file) != piece) return ThresholdRead::kShort;
  }
  return ThresholdRead::kDone;
}

}  // namespace

int halftone_line_k(const unsigned char* in, unsigned char* out, const ScreenTable* screen,
                    HalftoneLineContext* context) {
  const size_t width = screen->width;
  const size_t height = screen->height;
  if (width == 0 || height == 0 || screen->thresholds.size() < width * height) return -1;
  if (context->header.BytesPerLine <= 0) return 0;
  const size_t pixels = size_t(context->header.BytesPerLine);
  const unsigned char* row = screen->thresholds.data() + (context->line % height) * width;

  // The row is used with a period that is a multiple of its width; when the period is also a multiple of 8 (always,
  // except for a wide row of odd width) no group of eight pixels wraps.
  std::array<unsigned char, kTileMax> tile;
  const unsigned char* base = row;
  size_t period = width;
  const size_t unit = std::lcm(width, size_t{8});
  if (unit <= kTileMax && (width % 8 != 0 || width < kTileTarget)) {
    period = std::max(unit, kTileTarget / unit * unit);
    std::memcpy(tile.data(), row, width);
    for (size_t filled = width; filled < period; filled *= 2) {
      std::memcpy(tile.data() + filled, tile.data(), std::min(filled, period - filled));
    }
    base = tile.data();
  }

  const size_t groups = pixels / 8;
  size_t g = 0;
  size_t col = 0;
  while (g < groups) {
    if (col + 8 <= period) {
      const size_t run = std::min((period - col) / 8, groups - g);
      ConvertRun(in + 8 * g, base + col, out + g, run);
      g += run;
      col += 8 * run;
      if (col == period) col = 0;
    } else {
      out[g] = PackGreaterEqual(Load8(in + 8 * g), GatherWrapped(base, period, col));
      ++g;
      col = col + 8 - period;
    }
  }
  const size_t rest = pixels % 8;
  if (rest != 0) {
    unsigned char tail[8] = {};
    std::memcpy(tail, in + 8 * groups, rest);
    const uint64_t t = col + 8 <= period ? Load8(base + col) : GatherWrapped(base, period, col);
    out[groups] = static_cast<unsigned char>(PackGreaterEqual(Load8(tail), t) & (0xFF00u >> rest));
  }
  context->outCount += static_cast<uint32_t>(groups + (rest != 0 ? 1 : 0));
  return 0;
}

int GetScreenIndex(ppd_file_t* ppd, long* index) {
  const ppd_attr_t* attr = VI_FindAttr(ppd, "ScreenKeyword");
  if (attr == nullptr || attr->value == nullptr) return 1;
  int count = 0;
  char** items = nullptr;
  if (SeparateString(attr->value, ',', &count, &items) != 0) return 1;
  const std::unique_ptr<char*[], SeparatedListDeleter> list(items);

  long sum = 0;
  for (int i = 0; i < count; ++i) {
    MarkedCodeGuard parsed;
    if (KQParseMarkedCode(ppd, list[i], &parsed.code) != 0) return 1;
    for (int32_t k = 0; k < parsed.code.numCodeInfo; ++k) {
      const KQCodeInfo& pair = parsed.code.codeInfo[k];
      if (std::strcmp(pair.key, "SCREENPRMINDEX") != 0) continue;
      errno = 0;
      const long value = std::strtol(pair.value, nullptr, 10);
      // A value or a sum beyond the range of long fails like a negative index.
      if (errno == ERANGE || __builtin_add_overflow(sum, value, &sum)) return 1;
      break;
    }
  }
  if (sum < 0) return 1;
  *index = sum;
  return 0;
}

int LoadScreenParameter(ppd_file_t* ppd, long index, ScreenTable* table) {
  const ppd_attr_t* attr = VI_FindAttr(ppd, "ScreenFilePath");
  if (attr == nullptr) {
    std::fputs("ERROR: halftone: Screen file path not specified in PPD.\n", stderr);
    return 1;
  }
  if (attr->value == nullptr || attr->value[0] == '\0') {
    std::fputs("ERROR: halftone: Screen file path not found.\n", stderr);
    return 1;
  }
  return OpenScreenFile(attr->value, index, table);
}

int OpenScreenFile(const char* path, long index, ScreenTable* table) {
  *table = ScreenTable{};
  const auto fail = [table] {
    *table = ScreenTable{};
    std::fputs("ERROR: halftone: OpenScreenFile failed.\n", stderr);
    return 1;
  };
  FileHandle file(std::fopen(path, "rb"));
  if (!file) {
    std::fprintf(stderr, "ERROR: halftone: OpenScreenFile - Screen file %s cannot open.\n", path);
    return fail();
  }

  bool skip_failed = false;
  for (long k = 0; k < index; ++k) {
    uint16_t width = 0, height = 0;
    if (!ReadEntryHeader(file.get(), &width, &height)) {
      std::fprintf(stderr, "ERROR: halftone: OpenScreenFile - Screen file %s cannot read.\n", path);
      skip_failed = true;
      break;
    }
    // A position beyond the end is no error here; the next read finds the end.
    if (::fseeko(file.get(), off_t(width) * height, SEEK_CUR) != 0) {
      std::fprintf(stderr, "ERROR: halftone: OpenScreenFile - Screen file %s cannot read.\n", path);
      skip_failed = true;
      break;
    }
  }

  uint16_t width = 0, height = 0;
  if (!ReadEntryHeader(file.get(), &width, &height)) {
    std::fprintf(stderr, "ERROR: halftone: OpenScreenFile - Target screen table %s cannot read.\n", path);
    return fail();
  }
  if (width == 0 || height == 0) {
    std::fprintf(stderr, "ERROR: halftone: OpenScreenFile - Target screen table %s is empty.\n", path);
    return fail();
  }
  table->width = width;
  table->height = height;
  switch (ReadThresholds(file.get(), size_t(width) * height, table->thresholds)) {
    case ThresholdRead::kNoMemory:
      std::fputs("ERROR: halftone: OpenScreenFile - malloc failed.\n", stderr);
      return fail();
    case ThresholdRead::kShort:
      std::fputs("ERROR: halftone: Screen parameter file read failed.\n", stderr);
      return fail();
    case ThresholdRead::kDone:
      break;
  }
  file.reset();
  if (skip_failed) return fail();
  return 0;
}

namespace {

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
    if (header.ColorSpace != 0 && header.ColorSpace != 4) {
      std::fputs("ERROR: ProcJobFile - Color data is not supported now\n", stderr);
      return false;
    }
    return true;
  }

  // The screen the PPD selects, loaded anew for every page.
  bool LoadScreen() {
    long index = 0;
    if (GetScreenIndex(ppd_, &index) != 0) return false;
    if (LoadScreenParameter(ppd_, index, &screen_) != 0) {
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
    HalftoneLineContext context{header, 0, 0};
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
        context.line = y + static_cast<uint32_t>(i);
        halftone_line_k(in_lines_.data() + i * in_bytes, out_lines_.data() + i * out_bytes, &screen_, &context);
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
  ScreenTable screen_;
  uint32_t last_height_ = 0;  // lines of the last page whose header was written
};

}  // namespace

int ProcJobFile(int input, int output, ppd_file_t* ppd, int /*num_options*/, cups_option_t* /*options*/) {
  return HalftoneJob(ppd).Run(input, output);
}
