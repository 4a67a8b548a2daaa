// jbeapi.cpp - encoder entry points of the jbf library: lifecycle, the T.82 arithmetic coder, line coding by
// template kind, stripe termination and the end of image.
#include "jbeapi.h"

#include <bit>
#include <cstring>
#include <utility>
// SSE2 is part of every x86-64 and may be enabled on 32-bit x86; the select kernel's inline assembly uses 64-bit
// registers and is x86-64 only. Elsewhere, or with JBF_PORTABLE, the same work is done in plain C++.
#if defined(__SSE2__) && !defined(JBF_PORTABLE)
#define JBF_SSE2 1
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && !defined(JBF_PORTABLE)
#define JBF_X86_64_ASM 1
#endif

#include "jbfapi.h"
#include "jbfcount.h"
#include "jbfio.h"
#include "jbfparam.h"
#include "jbftable.h"

namespace {

// Line coding and the end accept a state word with no bit outside this mask: of the states, JBF_STATE_STARTED and
// JBF_STATE_STRIPE_OPEN only.
constexpr uint32_t kLineStates = JBF_STATE_STARTED | JBF_STATE_STRIPE_OPEN;
constexpr uint32_t kTpContextTwoLine = 0x195;
constexpr uint32_t kTpContextThreeLine = 0x0E5;
constexpr uint8_t kMarkerEsc = 0xFF;
constexpr uint8_t kMarkerSdrst = 0x03;
constexpr uint8_t kMarkerNewlen = 0x05;
constexpr uint8_t kMarkerAtmove = 0x06;

bool acceptsLines(const JbfContext* ctx) { return (ctx->state & ~kLineStates) == 0; }

// --- Arithmetic coder -------------------------------------------------------------------------------------------

// The byte-out end of the coder for a plane: BUFFER, SC and the zeros pending, held in locals while bytes go out
// and put back on destruction. The compiler would otherwise load and store them around every call of the output
// handler, which could change them for all it knows.
class ByteOut {
 public:
  ByteOut(JbfContext* ctx, JbfPlaneState& s)
      : ctx_(ctx),
        handler_(reinterpret_cast<JbfByteOutputHandler>(ctx->byteHandler)),
        userData_(ctx->byteUserData),
        s_(s),
        buffer_(s.BUFFER),
        sc_(s.SC),
        zeros_(s.pendingZeros) {}
  ByteOut(const ByteOut&) = delete;
  ByteOut& operator=(const ByteOut&) = delete;
  ~ByteOut() {
    s_.BUFFER = buffer_;
    s_.SC = sc_;
    s_.pendingZeros = zeros_;
  }

  // Writes one produced byte: zeros are only counted, and written before the next non-zero byte; 0xFF is stuffed.
  void write(uint32_t value) {
    if (value > 0xFF) return;
    if (value == 0) {
      ++zeros_;
      return;
    }
    for (; zeros_ > 0; --zeros_) put(0);
    put(value);
    if (value == 0xFF) put(0);
  }

  // Settles one byte of C with its carry in bit 8 (BYTEOUT without the shift of C): a carry goes into the byte held
  // back and turns the held 0xFF bytes into 0x00; 0xFF bytes are held until a carry is ruled out.
  void settle(uint32_t temp) {
    if (temp > 0xFF) {
      writeCarried();
      buffer_ = temp & 0xFF;
    } else if (temp == 0xFF) {
      ++sc_;
    } else {
      writeHeldBack();
      buffer_ = temp;
    }
  }

  // Writes BUFFER and the 0xFF bytes held back after it.
  void writeHeldBack() {
    write(buffer_);
    for (; sc_ > 0; --sc_) write(0xFF);
  }

  // BUFFER plus the carry; the 0xFF bytes held back after it become 0x00.
  void writeCarried() {
    write(++buffer_);
    zeros_ += sc_;
    sc_ = 0;
  }

 private:
  void put(uint32_t byte) { handler_(ctx_, static_cast<int>(byte), userData_); }

  JbfContext* const ctx_;
  const JbfByteOutputHandler handler_;  // not changed while lines are coded
  void* const userData_;
  JbfPlaneState& s_;
  uint32_t buffer_, sc_, zeros_;
};

// The registers A, C and CT of the plane being coded, held in locals while a line is coded. Bytes the coder settles
// wait in a small array of the caller's, each with its carry in bit 8, until passHeld hands them on: the coding
// loops then call nothing and keep their registers. They are handed on within the same line, so every byte still
// goes out while the line that settled it is coded.
struct Registers {
  uint32_t a, c, ct;
  uint16_t* held;        // where the next settled byte goes
  uint32_t settled = 0;  // kSettled per byte settled, a measure of how hard the pixels are to code
};

// A decision settles at most two bytes: it doubles A at most 15 times.
constexpr uint32_t kHeldPerDecision = 2;

Registers loadRegisters(const JbfPlaneState& s, uint16_t* held) { return {s.A, s.C, s.CT, held}; }

void storeRegisters(JbfPlaneState& s, const Registers& r) {
  s.A = r.a;
  s.C = r.c;
  s.CT = r.ct;
}

// Hard stretches, where decisions often renormalise, are coded with encodeSelect. Each byte settled adds kSettled to
// Registers::settled, which the branchy loop lets decay by 1/32 per byte coded: at B bytes settled per byte coded it
// comes to 31 * kSettled * B, and past kHardness (B = 1/4, a quarter of a bit per pixel, held over some 32 bytes)
// the loop hands over. The select loop goes on while each block of kBlockBytes bytes settles more than kHardByteOuts
// bytes. Short hard stretches, as at the edges of glyphs, and Bayer-dithered photos, where the branches predict well,
// stay in the branchy loop: there it is faster.
constexpr uint32_t kBlockBytes = 8;
constexpr uint32_t kHardByteOuts = 2;
constexpr uint32_t kSettled = 32;
constexpr uint32_t kSettledDecayShift = 5;
constexpr uint32_t kHardness = 31 * kSettled / 4;

// Settles the held bytes [from, to), in order.
void settleHeld(JbfContext* ctx, JbfPlaneState& s, const uint16_t* from, const uint16_t* to) {
  ByteOut out(ctx, s);
  for (const uint16_t* byte = from; byte != to; ++byte) out.settle(*byte);
}

// Hands on the bytes held since `from`, in order, and counts them.
void passHeld(JbfContext* ctx, JbfPlaneState& s, Registers& r, uint16_t* from) {
  settleHeld(ctx, s, from, r.held);
  r.settled += kSettled * static_cast<uint32_t>(r.held - from);
  r.held = from;
}

// BYTEOUT once CT has run out: shifts C by CT and holds the byte in its bits 19 to 26 (with the carry in bit 27).
inline void holdByte(Registers& r) {
  r.c <<= r.ct;
  *r.held++ = static_cast<uint16_t>(r.c >> 19);
  r.c &= 0x7FFFF;
}

// Doubles C `shifts` times, holding each byte that settles on the way.
inline void shiftC(Registers& r, uint32_t shifts) {
  while (shifts >= r.ct) {
    holdByte(r);
    shifts -= r.ct;
    r.ct = 8;
  }
  r.c <<= shifts;
  r.ct -= shifts;
}

// The outcome of a decision that renormalises once A - LSZ is known, by masks, free of branches but for the bytes
// settled. The decision takes the LSZ part (the MPS when A - LSZ < LSZ, else the LPS), C moving past A - LSZ and A
// becoming LSZ, or it keeps A - LSZ. Then A is doubled to 0x8000 or more: LSZ by its lszShifts, A - LSZ once or
// twice, as A is at least 0x8000 and LSZ below 0x5C00.
inline void renormalise(Registers& r, uint8_t& state, uint32_t st, const JbfCoderEntry& e, uint32_t a) {
  const uint32_t lsz = e.lsz;
  const uint32_t doublings = 1 + (a < 0x4000 ? 1u : 0u);
  const uint32_t lszMask = (0u - (a < lsz ? 1u : 0u)) ^ static_cast<uint32_t>(int32_t{e.lpsMask});
  const uint32_t kept = a ^ ((a ^ lsz) & lszMask);
  const uint32_t shifts = doublings ^ ((doublings ^ e.lszShifts) & lszMask);
  r.a = kept << shifts;
  r.c += a & lszMask;
  state = static_cast<uint8_t>(st ^ e.stateChange);
  shiftC(r, shifts);
}

// Codes one decision: bit 7 of pix in context cx. Branches once, on whether it renormalises, which on most pages is
// well predicted: an MPS that leaves A at 0x8000 or more only takes LSZ from A.
inline void encode(Registers& r, JbfPlaneState& s, uint32_t cx, uint32_t pix) {
  uint8_t& state = s.contextStates[cx & 0x3FF];
  const uint32_t st = state;
  const JbfCoderEntry& e = JBF_CODER[st ^ (pix & 0x80)];
  const uint32_t a = r.a - e.lsz;
  if (a > e.quietLimit) [[likely]] {
    r.a = a;
    return;
  }
  renormalise(r, state, st, e, a);
}

// The same decision for the branchy loop, on A biased by 0x8000 (`ab`, A - 0x8000): after the state byte, a
// decision that does not renormalise is one table load, one subtraction and a sign test. The rest, rarely reached,
// goes the way of encode.
inline void encodeQuick(Registers& r, int32_t& ab, JbfPlaneState& s, uint32_t cx, uint32_t pix) {
  const int32_t quiet = JBF_QUIET[s.contextStates[cx] ^ (pix & 0x80)];
  ab -= quiet;
  if (ab >= 0) [[likely]] return;
  uint8_t& state = s.contextStates[cx];
  const uint32_t st = state;
  const JbfCoderEntry& e = JBF_CODER[st ^ (pix & 0x80)];
  renormalise(r, state, st, e, static_cast<uint32_t>(ab + quiet + 0x8000) - e.lsz);
  ab = static_cast<int32_t>(r.a) - 0x8000;
}

// A pixel of a hard block: its context, and its value in bit 7 of `decision`.
struct SelectPixel {
  uint16_t cx;
  uint8_t decision;
  uint8_t unused;
};

// The registers of encodeSelect. C is kept shifted left by CT + kCtBias (`u`), so that doubling C changes only CT
// and a byte settles without a branch: the settled bytes stay in u, in place at bits 43 to 50, 35 to 42 and 27 to 34
// (the first, second and third since takeBytes last took them out), until takeBytes takes them out after each byte
// of pixels.
//
// A carry that reaches a settled byte before then must still be handed on as a carry into the byte before the next
// one, as when each byte is taken out as it settles: that decides when a byte held back goes out, and so the line
// whose chunk it joins. So each decision leaves u in cap[m + 1] and cap[m + 2], m being the bytes settled before it:
// cap[i] ends up holding u as the decision that settled byte i left it, and takeBytes works out each byte and its
// carry bit from those.
struct SelectRegisters {
  uint64_t a;
  uint64_t u;
  int64_t ctk;  // CT + kCtBias: 1 to 35
  uint16_t* held;
  uint64_t cap[6];
};

constexpr int64_t kCtBias = 24;
// Past this many bits below 0 of CT, a decision takes the settled bytes out at once, so that at most three settle.
constexpr int64_t kSelectSpill = 8;
// takeBytes writes this many entries and keeps as many as have settled.
constexpr uint32_t kSelectTake = 3;

// Holds the bytes settled since the last call, each with the carry into the byte before it in bit 8, and takes
// them out of u, leaving there the carry into the last of them.
inline void takeBytes(SelectRegisters& r) {
  const int64_t ct = r.ctk - kCtBias;
  const auto count = static_cast<uint64_t>(ct > 8 ? 0 : (8 - ct) >> 3);  // CT starts a stripe at 11
  const uint64_t first = r.cap[1] >> 43;
  const uint64_t second = r.cap[2] >> 35;
  const uint64_t third = r.cap[3] >> 27;
  r.held[0] = static_cast<uint16_t>(first);
  r.held[1] = static_cast<uint16_t>(second - (first << 8));
  r.held[2] = static_cast<uint16_t>(third - (second << 8));
  r.held += count;
  // The bytes taken, and the carry above them, as the last of them settled.
  static constexpr uint64_t kTaken[4] = {0, ~uint64_t{0} << 43, ~uint64_t{0} << 35, ~uint64_t{0} << 27};
  r.u = (r.u - (r.cap[count] & kTaken[count])) << (8 * count);
  r.ctk += static_cast<int64_t>(8 * count);
}

// The same decision without a branch on whether it renormalises, for hard stretches, where that is unpredictable.
// The path from A to A is four steps: A - LSZ, its top bit (15 less the doublings it needs), the shift, the pick
// between that and LSZ doubled. The pick is on the sign of A - LSZ - LSZ, flipped for the LPS: for the MPS the LSZ
// part is taken when A - LSZ < LSZ, for the LPS when not. The state changes when A was doubled.
inline void encodeSelect(SelectRegisters& r, uint8_t* states, SelectPixel pixel) {
  uint8_t& state = states[pixel.cx];
  const uint32_t st = state;
  const JbfSelectEntry& e = JBF_SELECT[st ^ pixel.decision];
  const uint64_t a = r.a - e.lsz;  // 1 to 0xFFFF: A is 0x8000 to 0x10000, LSZ 1 to 0x5A1D
  const uint32_t doublings = static_cast<uint32_t>(31 ^ __builtin_clz(static_cast<uint32_t>(a))) ^ 15;
  uint64_t newA = static_cast<uint32_t>(a) << doublings;
  uint64_t shifts = doublings;
  uint64_t base = 0;  // what C moves past
  auto takesLsz = static_cast<int64_t>(a - e.lsz);
#if defined(JBF_X86_64_ASM)
  // Picked with cmov: compilers turn the plain form below into branches, which mispredict here.
  asm("xorq %[lps], %[takes]\n\t"
      "cmovsq %[lszNorm], %[newA]\n\t"
      "cmovsq %[lszShifts], %[shifts]\n\t"
      "cmovsq %[past], %[base]"
      : [newA] "+r"(newA), [shifts] "+r"(shifts), [base] "+r"(base), [takes] "+r"(takesLsz)
      : [lps] "r"(int64_t{e.lpsMask}), [lszNorm] "r"(uint64_t{e.lszNorm}), [lszShifts] "r"(uint64_t{e.lszShifts}),
        [past] "r"(a)
      : "cc");
#else
  const auto pick = static_cast<uint64_t>((takesLsz ^ int64_t{e.lpsMask}) >> 63);
  newA ^= (newA ^ e.lszNorm) & pick;
  shifts ^= (shifts ^ e.lszShifts) & pick;
  base = a & pick;
#endif
  r.a = newA;
  const int64_t settled = (kCtBias + 8 - r.ctk) >> 3;  // bytes settled so far, 0 to 2 (-1 for CT 9 to 11)
  r.u += base << r.ctk;
  r.cap[settled + 1] = r.u;
  r.cap[settled + 2] = r.u;
  r.ctk -= static_cast<int64_t>(shifts);
  state = static_cast<uint8_t>(st ^ (e.stateChange & ((0u - static_cast<uint32_t>(shifts)) >> 8)));
  if (r.ctk < kCtBias - kSelectSpill) [[unlikely]]
    takeBytes(r);
}

// Codes `count` decisions 0 in context 0. While 0 is that context's more probable value each of them only takes
// LSZ from A until A falls below 0x8000, so the stretches between renormalisations cost one subtraction each. Hands
// on what each renormalisation settles. Out of line, and taking and giving the registers by value, so that the line
// loop that calls it keeps them in registers.
[[gnu::noinline]] Registers encodeZeros(Registers r, JbfContext* ctx, JbfPlaneState& s, uint32_t count) {
  uint16_t* const from = r.held;
  while (count > 0) {
    const uint32_t st = s.contextStates[0];
    if (st & 0x80) {  // 0 is the less probable value: every decision renormalises
      encode(r, s, 0, 0);
      passHeld(ctx, s, r, from);
      --count;
      continue;
    }
    const uint32_t lsz = JBF_CODER[st].lsz;
    const uint32_t quiet = (r.a - 0x8000) / lsz;  // decisions that leave A at or above 0x8000
    if (count <= quiet) {
      r.a -= count * lsz;
      return r;
    }
    r.a -= quiet * lsz;
    count -= quiet + 1;
    encode(r, s, 0, 0);  // this one renormalises
    passHeld(ctx, s, r, from);
  }
  return r;
}

// --- Line coding ------------------------------------------------------------------------------------------------

// Template kinds as coded: 0 two-line, 1 two-line with moved AT pixel (near or far), 3 three-line, 4 three-line with
// moved AT pixel. The windows hold the bytes of lines y, y-1, y-2 and the AT window as the template cache set them.
template <int Kind>
struct Windows {
  static constexpr bool kUp2 = Kind >= 3;
  static constexpr bool kAt = Kind == 1 || Kind == 4;
  uint32_t cur, up, up2, at;
  const uint8_t* curPtr;
  const uint8_t* upPtr;
  const uint8_t* up2Ptr;
  const uint8_t* atPtr;
  uint32_t atShift;

  uint32_t context(int k) const {
    if constexpr (Kind == 0) {
      return ((cur >> (8 - k)) & 0x00F) | ((up >> (9 - k)) & 0x3F0);
    } else if constexpr (Kind == 1) {
      return ((cur >> (8 - k)) & 0x00F) | ((up >> (9 - k)) & 0x3E0) | ((at >> (atShift - k)) & 0x010);
    } else if constexpr (Kind == 3) {
      return ((cur >> (8 - k)) & 0x003) | ((up >> (11 - k)) & 0x07C) | ((up2 >> (7 - k)) & 0x380);
    } else {
      return ((cur >> (8 - k)) & 0x003) | ((up >> (11 - k)) & 0x078) | ((up2 >> (7 - k)) & 0x380) |
             ((at >> (atShift - k)) & 0x004);
    }
  }
#if defined(JBF_SSE2)
  // For the three-line template, the contexts of the eight pixels of the current byte, pixel k in lane k, and
  // (`values`) the pixels in bit 7 of the lanes. Lane k shifts each line's bits left by k (a multiply by 2^k), then
  // every lane takes the same bits: eight contexts in a handful of instructions.
  __m128i contextLanes(__m128i* values = nullptr) const
    requires(Kind == 3)
  {
    const __m128i powers = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
    const auto lanes = [&](uint32_t v) { return _mm_mullo_epi16(_mm_set1_epi16(static_cast<int16_t>(v)), powers); };
    const __m128i curLanes = lanes(cur);
    const __m128i c = _mm_and_si128(_mm_srli_epi16(curLanes, 8), _mm_set1_epi16(0x003));
    const __m128i u = _mm_and_si128(_mm_srli_epi16(lanes(up >> 2), 9), _mm_set1_epi16(0x07C));
    const __m128i u2 = _mm_and_si128(lanes(up2 >> 7), _mm_set1_epi16(0x380));
    if (values != nullptr) *values = _mm_and_si128(curLanes, _mm_set1_epi16(0x80));
    return _mm_or_si128(_mm_or_si128(c, u), u2);
  }
#endif
  // The contexts and values of the eight pixels of the current byte, k = 0 to 7, into px[k].
  void contexts(SelectPixel* px) const {
#if defined(JBF_SSE2)
    if constexpr (Kind == 3) {
      jbfCountPath(JbfPath::Sse2ContextBytes, 1);
      __m128i value;
      const __m128i cx = contextLanes(&value);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(px), _mm_unpacklo_epi16(cx, value));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(px + 4), _mm_unpackhi_epi16(cx, value));
      return;
    }
#endif
    for (int k = 0; k < 8; ++k)
      px[k] = {static_cast<uint16_t>(context(k)), static_cast<uint8_t>((cur << k) & 0x80), 0};
  }
  // Codes the eight pixels of the current byte with `code(context, pixel in bit 7)`, in order.
  template <typename Code>
  void codeByte(Code&& code) const {
    [&]<int... K>(std::integer_sequence<int, K...>) {
#if defined(JBF_SSE2)
      if constexpr (Kind == 3) {
        jbfCountPath(JbfPath::Sse2ContextBytes, 1);
        const __m128i lanes = contextLanes();
        (code(static_cast<uint32_t>(_mm_extract_epi16(lanes, K)), cur << K), ...);
        return;
      }
#endif
      (code(context(K), cur << K), ...);
    }(std::make_integer_sequence<int, 8>{});
  }
  bool allZero() const { return (cur | up | (kUp2 ? up2 : 0) | (kAt ? at : 0)) == 0; }
  // The number of bytes, at most `limit`, that every window would shift in next and that are all 0.
  uint32_t zeroBytesAhead(uint32_t limit) const {
    uint32_t n = 0;
    for (; n + 8 <= limit; n += 8) {
      const uint64_t v = load8(curPtr + n) | load8(upPtr + n) | (kUp2 ? load8(up2Ptr + n) : 0) |
                         (kAt ? load8(atPtr + n) : 0);
      if (v != 0) return n + static_cast<uint32_t>(std::countr_zero(v)) / 8;
    }
    for (; n < limit; ++n) {
      if ((curPtr[n] | upPtr[n] | (kUp2 ? up2Ptr[n] : 0) | (kAt ? atPtr[n] : 0)) != 0) break;
    }
    return n;
  }
  // Shifts in `n` bytes known to be 0 in every line.
  void skipZeroBytes(uint32_t n) {
    const auto shifted = [n](uint32_t window) { return n >= 4 ? 0u : window << (8 * n); };
    cur = shifted(cur);
    up = shifted(up);
    up2 = shifted(up2);
    at = shifted(at);
    curPtr += n;
    upPtr += n;
    if constexpr (kUp2) up2Ptr += n;
    if constexpr (kAt) atPtr += n;
  }
  static uint64_t load8(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;  // first byte in the lowest bits
  }
  void advance() {
    cur = cur << 8 | *curPtr++;
    up = up << 8 | *upPtr++;
    if constexpr (kUp2) up2 = up2 << 8 | *up2Ptr++;
    if constexpr (kAt) at = at << 8 | *atPtr++;
  }
};

// Codes the next blocks of kBlockBytes bytes (`limit` bytes at most, each after advancing the windows) with
// encodeSelect for as long as each block is hard; returns the number of bytes coded. A block's contexts are worked
// out before it is coded, and its settled bytes are handed on after. Out of line, and called from outside
// codePixels's branchy loop: inside it, the call and the select code slowed that loop on every page.
template <int Kind>
[[gnu::noinline]] uint32_t codeHardBlocks(Windows<Kind>& win, Registers& reg, JbfContext* ctx, JbfPlaneState& s,
                                          uint32_t limit) {
  Windows<Kind> w = win;
  uint16_t held[kBlockBytes * 8 * kHeldPerDecision + kSelectTake];  // takeBytes writes past the bytes it keeps
  SelectRegisters r{reg.a, uint64_t{reg.c} << (reg.ct + kCtBias), reg.ct + kCtBias, held, {}};
  jbfCountPath(JbfPath::SelectEntries, 1);
  uint32_t n = 0;
  for (;;) {
    const uint32_t bytes = limit - n < kBlockBytes ? limit - n : kBlockBytes;
    SelectPixel px[kBlockBytes * 8];
    for (uint32_t i = 0; i < bytes; ++i) {
      w.advance();
      w.contexts(px + 8 * i);
    }
    for (uint32_t i = 0; i < bytes; ++i) {
#pragma GCC unroll 8
      for (uint32_t k = 0; k < 8; ++k) encodeSelect(r, s.contextStates, px[8 * i + k]);
      takeBytes(r);
    }
    jbfCountPath(JbfPath::SelectBytes, bytes);
#if defined(JBF_X86_64_ASM)
    jbfCountPath(JbfPath::SelectAsmBytes, bytes);
#endif
    const auto settled = static_cast<uint32_t>(r.held - held);
    settleHeld(ctx, s, held, r.held);
    r.held = held;
    n += bytes;
    if (n == limit || settled <= kHardByteOuts) break;
  }
  win = w;
  reg.a = static_cast<uint32_t>(r.a);
  reg.ct = static_cast<uint32_t>(r.ctk - kCtBias);
  reg.c = static_cast<uint32_t>(r.u >> r.ctk);
  return n;
}

template <int Kind>
void codePixels(JbfContext* ctx, JbfPlaneState& s) {
  Windows<Kind> w{ctx->curWindow, ctx->upWindow,  ctx->up2Window, ctx->atWindow, ctx->curReadPtr,
                  ctx->upReadPtr, ctx->up2ReadPtr, ctx->atReadPtr, ctx->atShift};
  uint16_t held[8 * kHeldPerDecision];  // handed on after each byte of pixels
  Registers r = loadRegisters(s, held);
  const uint32_t fullBytes = ctx->imageWidth / 8;
  // The branchy loop leaves when the stretch turns hard, with that byte coded and the windows not yet advanced.
  uint32_t i = 0;
  for (;;) {
    r.settled = 0;
    bool hard = false;
    for (; i < fullBytes; ++i) {
      if (w.allZero()) {
        // White areas: skip over the bytes that keep every window 0, eight pixels of context 0 each, and code
        // them together.
        const uint32_t ahead = w.zeroBytesAhead(fullBytes - i - 1);
        w.skipZeroBytes(ahead);
        i += ahead;
        jbfCountPath(JbfPath::ZeroRunBytes, ahead + 1);
        r = encodeZeros(r, ctx, s, 8 * (ahead + 1));
      } else {
        jbfCountPath(JbfPath::BranchyBytes, 1);
        int32_t ab = static_cast<int32_t>(r.a) - 0x8000;
        w.codeByte([&](uint32_t cx, uint32_t pix) { encodeQuick(r, ab, s, cx, pix); });
        r.a = static_cast<uint32_t>(ab + 0x8000);
        if (r.held != held) [[unlikely]] passHeld(ctx, s, r, held);
        r.settled -= r.settled >> kSettledDecayShift;  // a running average over about the last 32 bytes coded
        if (r.settled > kHardness) [[unlikely]] {
          hard = true;
          break;
        }
      }
      w.advance();
    }
    if (!hard) break;
    if (i + 1 < fullBytes) {
      Windows<Kind> hw = w;
      Registers hr = r;
      i += codeHardBlocks(hw, hr, ctx, s, fullBytes - i - 1);
      w = hw;
      r = hr;
    }
    w.advance();
    ++i;
  }
  const int tail = static_cast<int>(ctx->imageWidth % 8);
  for (int k = 0; k < tail; ++k) encode(r, s, w.context(k), w.cur << k);
  passHeld(ctx, s, r, held);
  storeRegisters(s, r);

  ctx->curWindow = w.cur;
  ctx->upWindow = w.up;
  ctx->up2Window = w.up2;
  ctx->atWindow = w.at;
  ctx->curReadPtr = w.curPtr;
  ctx->upReadPtr = w.upPtr;
  ctx->up2ReadPtr = w.up2Ptr;
  ctx->atReadPtr = w.atPtr;
}

// Steps of one line after the state checks, shared by jbfEncodeLine and jbfEncodeRun.
void codeLine(JbfContext* ctx, const uint8_t* line) {
  const uint32_t y = ctx->currentLine;
  const uint32_t stripeHeight = ctx->stripeHeight;
  if (y % stripeHeight == 0) jbfEncodeStripeStart(ctx);
  jbfParamLineStart(ctx);
  jbfParamSetLine(ctx, line);
  JbfPlaneState& s = ctx->planeState[ctx->currentPlane];
  bool coded = true;
  if (ctx->options & JBF_OPT_TPBON) {
    const uint8_t differs = jbfParamDiffLine(ctx);
    // Bit 7 is 1 when typicality did not change against the previous line.
    const uint8_t slntp = differs ^ static_cast<uint8_t>(s.tpPrevious - 0x80);
    jbfEncArithEncode(ctx, (ctx->options & JBF_OPT_LRLTWO) ? kTpContextTwoLine : kTpContextThreeLine, slntp);
    s.tpPrevious = differs;
    coded = differs != 0;
  }
  if (coded) {
    jbfParamFillTemplateCache(ctx);
    switch (ctx->templateKind) {
      case 0: codePixels<0>(ctx, s); break;
      case 1:
      case 2: codePixels<1>(ctx, s); break;
      case 3: codePixels<3>(ctx, s); break;
      default: codePixels<4>(ctx, s); break;
    }
  }
  const bool stripeEnds = y % stripeHeight == stripeHeight - 1 || y == ctx->imageHeight - 1;
  if (stripeEnds && ctx->state == JBF_STATE_STRIPE_OPEN) jbfEncodeTerminateStripe(ctx);
  jbfParamLineEnd(ctx);
}

}  // namespace

void jbfEncArithInit(JbfPlaneState* plane) {
  plane->A = 0x10000;
  plane->C = 0;
  plane->CT = 11;
  plane->pendingZeros = 0;
  plane->SC = 0;
  plane->BUFFER = 0x100;
}

void jbfEncArithEncode(JbfContext* ctx, uint32_t cx, uint8_t pix) {
  JbfPlaneState& s = ctx->planeState[ctx->currentPlane];
  uint16_t held[kHeldPerDecision];
  Registers r = loadRegisters(s, held);
  encode(r, s, cx, pix);
  passHeld(ctx, s, r, held);
  storeRegisters(s, r);
}

void jbfEncArithEncodeZeros(JbfContext* ctx, uint32_t count) {
  JbfPlaneState& s = ctx->planeState[ctx->currentPlane];
  uint16_t held[kHeldPerDecision];
  storeRegisters(s, encodeZeros(loadRegisters(s, held), ctx, s, count));
}

void jbfEncArithFlush(JbfContext* ctx) {
  JbfPlaneState& s = ctx->planeState[ctx->currentPlane];
  // Within the final interval, the value with the most trailing zero bits.
  const uint32_t temp = (s.C + s.A - 1) & 0xFFFF0000;
  s.C = temp < s.C ? temp + 0x8000 : temp;
  s.C <<= s.CT;
  ByteOut out(ctx, s);
  if (s.C > 0x7FFFFFF) {
    out.writeCarried();
  } else {
    out.writeHeldBack();
  }
  out.write((s.C >> 19) & 0xFF);
  out.write((s.C >> 11) & 0xFF);
}

void jbfEncodeStripeStart(JbfContext* ctx) {
  JbfPlaneState& s = ctx->planeState[ctx->currentPlane];
  if (s.resetPending) {
    s.tpPrevious = 0x80;
    s.atTx = 0;
    s.atTy = 0;
    std::memset(s.contextStates, 0, sizeof s.contextStates);
  }
  ctx->state = JBF_STATE_STRIPE_OPEN;
  jbfEncArithInit(&s);
}

void jbfEncodeTerminateStripe(JbfContext* ctx) {
  jbfEncArithFlush(ctx);
  jbfIOByteOutput(ctx, kMarkerEsc);
  jbfIOByteOutput(ctx, kMarkerSdrst);
  ctx->state = JBF_STATE_STARTED;
}

int defaultByteOutputHandler(JbfContext*, int, void*) { return 0; }

const uint8_t* defaultLineInputHandler(JbfContext* ctx, void*) {
  jbfSetError(ctx, JBF_ERR_NO_LINE_INPUT);
  return nullptr;
}

int jbfEncodeInitWithVersion(JbfContext* ctx, uint32_t profile, int version, int revision, size_t recordSize) {
  if (version != JBF_VERSION || revision != JBF_REVISION || recordSize != sizeof(JbfContext))
    return jbfSetError(ctx, JBF_ERR_VERSION);
  ctx->error = 0;
  ctx->state = JBF_STATE_INITIALIZED;
  jbfIOInit(ctx);
  jbfParamInit(ctx, profile);
  jbfIOSetLineInputHandler(ctx, defaultLineInputHandler, nullptr);
  jbfIOSetByteOutputHandler(ctx, defaultByteOutputHandler, nullptr);
  return 0;
}

// A null handler puts the default one back, so that the I/O layer never calls through null.
int jbfEncodeSetOutputHandler(JbfContext* ctx, JbfByteOutputHandler handler, void* userData) {
  if (jbfStateGate(ctx, ctx->state == JBF_STATE_INITIALIZED))
    jbfIOSetByteOutputHandler(ctx, handler ? handler : defaultByteOutputHandler, userData);
  return jbfGetError(ctx);
}

int jbfEncodeSetInputHandler(JbfContext* ctx, JbfLineInputHandler handler, void* userData) {
  if (jbfStateGate(ctx, ctx->state == JBF_STATE_INITIALIZED))
    jbfIOSetLineInputHandler(ctx, handler ? handler : defaultLineInputHandler, userData);
  return jbfGetError(ctx);
}

int jbfEncodeWriteHeader(JbfContext* ctx) {
  if (!jbfStateGate(ctx, ctx->state == JBF_STATE_INITIALIZED)) return jbfGetError(ctx);
  jbfParamCheck(ctx);
  if (ctx->error != 0) return jbfGetError(ctx);
  jbfParamWriteHeader(ctx);
  ctx->state = JBF_STATE_CHECKED;
  return jbfGetError(ctx);
}

int jbfEncodeStart(JbfContext* ctx) {
  if (ctx->error != 0) return jbfGetError(ctx);
  if (ctx->state == JBF_STATE_INITIALIZED) {
    jbfParamCheck(ctx);
    ctx->state = JBF_STATE_CHECKED;
  }
  if (!jbfStateGate(ctx, ctx->state == JBF_STATE_CHECKED)) return jbfGetError(ctx);
  jbfParamStart(ctx);
  if (ctx->error != 0) return jbfGetError(ctx);
  ctx->state = JBF_STATE_STARTED;
  return 0;
}

int jbfEncodeATMove(JbfContext* ctx, uint32_t line, int tx) {
  if (ctx->error != 0) return jbfGetError(ctx);
  // L0 is 0 only before the parameter check refuses it; only line 0 then counts as a boundary.
  const uint32_t stripeHeight = ctx->stripeHeight;
  const bool atBoundary = stripeHeight == 0 ? ctx->currentLine == 0 : ctx->currentLine % stripeHeight == 0;
  if (!atBoundary) return jbfSetError(ctx, JBF_ERR_STATE);
  uint32_t atLine = line;
  int8_t atTx = static_cast<int8_t>(static_cast<uint8_t>(tx));
  uint8_t atTy = 0;
  jbfParamATMove(ctx, &ctx->atPending, &atLine, &atTx, &atTy);
  jbfIOByteOutput(ctx, kMarkerEsc);
  jbfIOByteOutput(ctx, kMarkerAtmove);
  jbfIOByteOutput4(ctx, atLine);
  jbfIOByteOutput(ctx, static_cast<uint8_t>(atTx));
  jbfIOByteOutput(ctx, atTy);
  return jbfGetError(ctx);
}

int jbfEncodeLine(JbfContext* ctx, const uint8_t* line) {
  if (!jbfStateGate(ctx, acceptsLines(ctx))) return jbfGetError(ctx);
  if (ctx->currentLine == ctx->imageHeight) return 0;  // the image is complete
  codeLine(ctx, line);
  return jbfGetError(ctx);
}

int jbfEncodeEnd(JbfContext* ctx) {
  if (!jbfStateGate(ctx, acceptsLines(ctx))) {
    jbfParamEnd(ctx);
    return jbfGetError(ctx);
  }
  if (ctx->currentLine < ctx->imageHeight) {  // ended early
    if (ctx->state == JBF_STATE_STRIPE_OPEN) jbfEncodeTerminateStripe(ctx);
    if (ctx->error == 0) {
      if (ctx->options & JBF_OPT_VLENGTH) {
        jbfIOByteOutput(ctx, kMarkerEsc);
        jbfIOByteOutput(ctx, kMarkerNewlen);
        jbfIOByteOutput4(ctx, ctx->currentLine);
      } else {
        jbfSetError(ctx, JBF_ERR_NO_VLENGTH);
      }
    }
  }
  ctx->state = JBF_STATE_ENDED;
  jbfParamEnd(ctx);
  return jbfGetError(ctx);
}

int jbfEncodeRun(JbfContext* ctx) {
  if (jbfEncodeStart(ctx) != 0) return jbfGetError(ctx);

  while (jbfGetCurrentLineInImage(ctx) < jbfGetImageHeight(ctx)) {
    const uint8_t* line = jbfIOLineInput(ctx);
    // A handler that returns no line without saying why counts as having no line input.
    if (ctx->error == 0 && line == nullptr) jbfSetError(ctx, JBF_ERR_NO_LINE_INPUT);
    if (ctx->error == 0 && jbfStateGate(ctx, acceptsLines(ctx))) codeLine(ctx, line);
    if (ctx->error != 0) {
      jbfParamEnd(ctx);
      return jbfGetError(ctx);
    }
  }
  ctx->state = JBF_STATE_ENDED;
  jbfParamEnd(ctx);
  return jbfGetError(ctx);
}
