// halftone.cpp - grey to 1-bit: screen selection and loading, and the line conversion.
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

// ---- Screen file ----

constexpr size_t kEntryHeader = 12;
// Thresholds are read in pieces of at most this size, so an entry that claims a huge screen costs memory only for
// the bytes that really arrive.
constexpr size_t kThresholdPiece = size_t{1} << 20;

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
    const size_t piece = std::min(count - old, kThresholdPiece);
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


int Halftoner::LoadFile(const char* path, long index) { return OpenScreenFile(path, index, &screen_); }

int Halftoner::LoadFromPpd(ppd_file_t* ppd, long index) { return LoadScreenParameter(ppd, index, &screen_); }

void Halftoner::ConvertLine(std::span<const uint8_t> ink, std::span<uint8_t> out, uint32_t y) const {
  HalftoneLineContext context{};
  context.header.BytesPerLine = static_cast<int32_t>(std::min<size_t>(ink.size(), INT32_MAX));
  context.line = y;
  if (out.size() >= (ink.size() + 7) / 8) halftone_line_k(ink.data(), out.data(), &screen_, &context);
}
