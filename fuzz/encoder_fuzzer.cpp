// encoder_fuzzer.cpp - encoder round trip: arbitrary parameters, options, adaptive-template moves, lines and early
// ends, coded with the push form (jbfEncodeLine) and with the pull form (jbfEncodeRun), decoded again by the test
// decoder and compared with the image. Also checks the error the encoder records and that it returns its line memory.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "jbf.h"
#include "t82decode.h"

namespace {

constexpr uint32_t kMaxWidth = 1100;
constexpr uint32_t kMaxHeight = 128;

struct Move {
  uint32_t stripe;  // requested before this stripe, counted in stream order
  uint32_t line;
  int tx;
};

struct Settings {
  uint32_t profile = 0;
  uint32_t planes = 1;
  uint32_t width = 1;
  uint32_t height = 1;
  uint32_t stripe_height = 1;
  int options = 0;
  int order = 0;
  int mx = 0;
  bool auto_fix = false;
  std::vector<Move> moves;
  uint64_t lines_to_code = 0;  // over all planes
};

struct Memory {
  int outstanding = 0;
  int32_t size = -1;
  static void* Alloc(int32_t size, void* user) {
    auto* m = static_cast<Memory*>(user);
    FUZZ_CHECK(size > 0 && m->outstanding == 0);
    m->size = size;
    ++m->outstanding;
    return std::malloc(static_cast<size_t>(size));
  }
  static void Free(void* block, void* user) {
    auto* m = static_cast<Memory*>(user);
    if (block != nullptr) --m->outstanding;
    std::free(block);
  }
};

int Collect(JbfContext*, int byte, void* user) {
  FUZZ_CHECK(byte >= 0 && byte <= 255);
  static_cast<std::vector<uint8_t>*>(user)->push_back(static_cast<uint8_t>(byte));
  return 0;
}

struct Image {
  uint32_t width, height, line_bytes;
  std::vector<std::vector<uint8_t>> planes;
  const uint8_t* Row(uint32_t plane, uint32_t y) const { return planes[plane].data() + size_t{y} * line_bytes; }
};

struct Outcome {
  std::vector<uint8_t> bytes;
  int error = 0;
  uint64_t lines_coded = 0;
};

// Lines are requested in the encoder's plane and stripe order; moves are issued at stripe boundaries.
struct Session {
  const Settings& s;
  const Image& image;
  JbfContext* ctx;
  uint32_t stripes_begun = 0;
  size_t next_move = 0;
  uint64_t lines_coded = 0;
  std::vector<uint8_t> scratch;  // a line handed out, overwritten before the next request

  Session(const Settings& settings, const Image& img, JbfContext* context) : s(settings), image(img), ctx(context) {}

  void IssueMovesAtBoundary() {
    if (ctx->currentLine % s.stripe_height != 0) return;
    while (next_move < s.moves.size() && s.moves[next_move].stripe == stripes_begun) {
      const Move& m = s.moves[next_move++];
      jbfEncodeATMove(ctx, m.line, m.tx);
    }
    ++stripes_begun;
  }
  const uint8_t* NextLine() {
    IssueMovesAtBoundary();
    const uint32_t plane = jbfGetCurrentPlane(ctx);
    const uint32_t y = jbfGetCurrentLineInImage(ctx);
    FUZZ_CHECK(plane < s.planes && y < s.height);
    scratch.assign(image.Row(plane, y), image.Row(plane, y) + image.line_bytes);
    scratch.push_back(0);  // never an empty vector: its data() may be null, which means no line
    ++lines_coded;
    return scratch.data();
  }
  static const uint8_t* Handler(JbfContext* ctx, void* user) {
    auto* session = static_cast<Session*>(user);
    FUZZ_CHECK(session->ctx == ctx);
    return session->NextLine();
  }
};

JbfContext* Setup(JbfContext* ctx, const Settings& s, std::vector<uint8_t>* out, Memory* memory) {
  FUZZ_CHECK(jbfEncodeInitWithVersion(ctx, s.profile, JBF_VERSION, JBF_REVISION, sizeof(JbfContext)) == 0);
  jbfSetAutoParamFix(ctx, s.auto_fix);
  jbfSetImageSize(ctx, s.width, s.height);
  jbfSetStripeHeight(ctx, s.stripe_height);
  jbfSetPlanes(ctx, static_cast<int>(s.planes));
  jbfSetATMaxHorizOffset(ctx, s.mx);
  jbfSetOrder(ctx, s.order);
  jbfSetOptions(ctx, s.options);
  jbfEncodeSetOutputHandler(ctx, Collect, out);
  jbfSetAllocHandler(ctx, Memory::Alloc, memory);
  jbfSetFreeHandler(ctx, Memory::Free, memory);
  return ctx;
}

Outcome EncodePush(const Settings& s, const Image& image) {
  Outcome o;
  Memory memory;
  auto context = std::make_unique<JbfContext>();
  JbfContext* ctx = Setup(context.get(), s, &o.bytes, &memory);
  Session session(s, image, ctx);
  if (jbfEncodeWriteHeader(ctx) == 0 && jbfEncodeStart(ctx) == 0) {
    while (session.lines_coded < s.lines_to_code && jbfGetError(ctx) == 0) {
      const uint8_t* line = session.NextLine();
      if (jbfGetError(ctx) != 0) break;
      jbfEncodeLine(ctx, line);
    }
  }
  jbfEncodeEnd(ctx);
  FUZZ_CHECK(memory.outstanding == 0);
  o.error = jbfGetError(ctx);
  o.lines_coded = session.lines_coded;
  return o;
}

Outcome EncodePull(const Settings& s, const Image& image) {
  Outcome o;
  Memory memory;
  auto context = std::make_unique<JbfContext>();
  JbfContext* ctx = Setup(context.get(), s, &o.bytes, &memory);
  Session session(s, image, ctx);
  jbfEncodeSetInputHandler(ctx, Session::Handler, &session);
  if (jbfEncodeWriteHeader(ctx) == 0) jbfEncodeRun(ctx);
  FUZZ_CHECK(memory.outstanding == 0);
  o.error = jbfGetError(ctx);
  o.lines_coded = session.lines_coded;
  return o;
}

// The error the encoder must record, 0 when the settings are sound: the first bad move (queue full or tx out of
// range or on a template pixel), else an early end without VLENGTH.
int ExpectedError(const Settings& s) {
  const bool two_line = (s.options & JBF_OPT_LRLTWO) != 0;
  const int mx = s.auto_fix ? 127 : s.mx;
  uint64_t total = uint64_t{s.height} * s.planes;
  uint32_t stripe = UINT32_MAX, queued = 0;
  const uint32_t stripes = ((s.height - 1) / s.stripe_height + 1) * s.planes;
  // Moves are issued only before stripes that the coded lines reach.
  const uint64_t stripes_reached = [&] {
    // Lines are coded stripe by stripe; count the stripes that hold at least one coded line or are the next one.
    uint64_t lines = 0, reached = 0;
    for (uint32_t k = 0; k < stripes && lines < s.lines_to_code; ++k) {
      const uint32_t first = (k % ((s.height - 1) / s.stripe_height + 1)) * s.stripe_height;
      lines += std::min(s.stripe_height, s.height - first);
      ++reached;
    }
    return reached;
  }();
  for (const Move& m : s.moves) {
    if (m.stripe >= stripes_reached) break;
    if (m.stripe != stripe) stripe = m.stripe, queued = 0;
    if (queued >= 4) return JBF_ERR_AT_QUEUE_FULL;
    const int tx = static_cast<int8_t>(m.tx & 0xFF);
    if (tx < 0 || tx > mx) return JBF_ERR_AT_TX;
    if (tx >= 1 && tx <= (two_line ? 4 : 2)) return JBF_ERR_AT_TX;
    ++queued;
  }
  if (s.lines_to_code < total && (s.options & JBF_OPT_VLENGTH) == 0 && !s.auto_fix) return JBF_ERR_NO_VLENGTH;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ByteReader r({data, size});
  Settings s;
  s.profile = r.U8() % 4;
  const uint8_t planes_choice = r.U8();
  s.planes = s.profile == 3 ? 1 + planes_choice % 3 : 1;
  s.width = r.U16() % (kMaxWidth + 1);
  s.height = 1 + r.U8() % kMaxHeight;
  const uint8_t stripe_choice = r.U8();
  s.stripe_height = stripe_choice & 0x80 ? s.height : 1 + stripe_choice % s.height;
  // Reserved bit 0x80 and DPPRIV clear: a private prediction table would have to follow the header.
  s.options = r.U8() & 0x7D;
  // The stripe orders T.82 defines (SMID alone and all three of SEQ, ILEAVE and SMID are undefined), HITOLO or not.
  const uint8_t order_choice = r.U8();
  static constexpr uint8_t kOrders[] = {0x00, 0x02, 0x03, 0x04, 0x05, 0x06};
  s.order = kOrders[(order_choice & 0x7F) % 6] | (order_choice & 0x80 ? JBF_ORDER_HITOLO : 0);
  s.mx = r.U8() % 128;
  s.auto_fix = (r.U8() & 7) == 0;
  if (s.auto_fix && s.profile == 1) s.stripe_height = 128;  // the fix suggestion of that profile
  const uint64_t total = uint64_t{s.height} * s.planes;
  const uint8_t end_choice = r.U8();
  s.lines_to_code = end_choice & 0x80 || s.planes > 1 ? total : 1 + end_choice % total;

  // Moves before stripes in stream order, each stripe's lines strictly increasing and inside the stripe.
  const uint32_t stripes_per_plane = (s.height - 1) / s.stripe_height + 1;
  const uint32_t move_count = r.U8() % 8;
  uint32_t stripe = 0, last_line = 0;
  bool first_of_stripe = true;
  for (uint32_t i = 0; i < move_count; ++i) {
    const uint8_t step = r.U8();
    if (step & 0x80) stripe += 1 + (step >> 4 & 3), first_of_stripe = true;
    if (stripe >= stripes_per_plane * s.planes) break;
    const uint32_t first = (stripe % stripes_per_plane) * s.stripe_height;
    const uint32_t lines = std::min(s.stripe_height, s.height - first);
    const uint32_t line = first_of_stripe ? (step & 0x0F) % lines : last_line + 1 + (step & 0x0F) % lines;
    if (line >= lines) break;
    const uint8_t tx_choice = r.U8();
    // Mostly offsets clear of the template pixels, else any signed byte.
    const int tx =
        tx_choice & 0x80 ? static_cast<int8_t>(tx_choice << 1) : (s.mx == 0 ? 0 : 3 + tx_choice % (s.mx + 1));
    s.moves.push_back({stripe, line, tx});
    last_line = line;
    first_of_stripe = false;
  }

  Image image{s.width, s.height, (s.width + 7) / 8, {}};
  const bool repeat = r.Bit();
  const std::span<const uint8_t> pixels = r.Rest();
  size_t next = 0;
  for (uint32_t p = 0; p < s.planes; ++p) {
    std::vector<uint8_t> plane(size_t{image.line_bytes} * s.height, 0);
    for (auto& byte : plane) {
      if (next < pixels.size())
        byte = pixels[next++];
      else if (repeat && !pixels.empty())
        byte = pixels[next++ % pixels.size()];
    }
    image.planes.push_back(std::move(plane));
  }

  const Outcome push = EncodePush(s, image);
  const int expected_error = ExpectedError(s);
  if (push.error != expected_error) std::fprintf(stderr, "encoder error %d, expected %d\n", push.error, expected_error);
  FUZZ_CHECK(push.error == expected_error);

  if (s.lines_to_code == total) {
    const Outcome pull = EncodePull(s, image);
    if (pull.error != push.error) std::fprintf(stderr, "pull error %d, push error %d\n", pull.error, push.error);
    FUZZ_CHECK(pull.error == push.error);
    if (push.error == 0) FUZZ_CHECK(pull.bytes == push.bytes);
  }
  if (push.error != 0) return 0;

  const t82::DecodeResult decoded = t82::DecodeBie(push.bytes);
  if (!decoded.ok) std::fprintf(stderr, "decoder: %s\n", decoded.error.c_str());
  FUZZ_CHECK(decoded.ok);
  FUZZ_CHECK(decoded.image.width == s.width);
  const uint32_t height = static_cast<uint32_t>(s.lines_to_code / s.planes);
  FUZZ_CHECK(decoded.image.height == height);
  FUZZ_CHECK(decoded.image.planes.size() == s.planes);
  for (uint32_t p = 0; p < s.planes; ++p) {
    std::vector<uint8_t> expected(image.planes[p].begin(), image.planes[p].begin() + size_t{image.line_bytes} * height);
    if (s.width % 8 != 0) {
      const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - s.width % 8));
      for (uint32_t y = 0; y < height; ++y) expected[size_t{y} * image.line_bytes + image.line_bytes - 1] &= mask;
    }
    FUZZ_CHECK(decoded.image.planes[p] == expected);
  }
  return 0;
}
