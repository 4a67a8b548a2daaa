// t82decode.cpp - walks the bi-level image entity: header, floating marker segments and stripe data entities, and
// decodes every stripe line by line with typical prediction and the two- or three-line template.
#include "t82decode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>

#include "t82arith.h"

namespace t82 {
namespace {

constexpr size_t kHeaderSize = 20;
constexpr size_t kPrivateDpTableSize = 1728;
constexpr uint64_t kMaxOutputBytes = uint64_t{512} << 20;

// Order bits.
constexpr uint8_t kSmid = 0x01, kIleave = 0x02, kSeq = 0x04;
// Options bits.
constexpr uint8_t kLrlTwo = 0x40, kVLength = 0x20, kTpbOn = 0x08, kDpOn = 0x04, kDpPriv = 0x02, kDpLast = 0x01;

// Marker codes following the escape byte 0xFF.
constexpr uint8_t kEsc = 0xFF, kStuff = 0x00, kReserve = 0x01, kSdNorm = 0x02, kSdRst = 0x03, kAbort = 0x04,
                  kNewLen = 0x05, kAtMove = 0x06, kComment = 0x07;

// Context of the typical-prediction pseudo-pixel.
constexpr unsigned kTpContextTwoLine = 0x195, kTpContextThreeLine = 0x0E5;

std::string Hex2(unsigned v) {
  static const char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[(v >> 4) & 0xF] + kDigits[v & 0xF];
}

std::string AtOffset(size_t offset) { return " at offset " + std::to_string(offset); }

uint32_t Be32(std::span<const uint8_t> b) {
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | uint32_t{b[3]};
}

struct Header {
  uint8_t initial_layer, layers, planes, fill;
  uint32_t width, height, stripe_height;
  uint8_t mx, my, order, options;
};

Header ParseHeader(std::span<const uint8_t> b) {
  return Header{b[0],  b[1],  b[2],  b[3], Be32(b.subspan(4)), Be32(b.subspan(8)), Be32(b.subspan(12)),
                b[16], b[17], b[18], b[19]};
}

std::optional<std::string> CheckHeader(const Header& h) {
  if (h.initial_layer != 0 || h.layers != 0)
    return "not supported: more than one resolution layer (initial layer " + std::to_string(h.initial_layer) + ", D " +
           std::to_string(h.layers) + ")";
  if (h.planes == 0) return "image header: P is 0";
  if (h.fill != 0) return "image header: fill byte is " + Hex2(h.fill) + ", not 0";
  if (h.height == 0) return "image header: YD is 0";
  if (h.stripe_height == 0) return "image header: L0 is 0";
  if (h.mx > 127) return "image header: MX " + std::to_string(h.mx) + " above 127";
  if (h.order & 0xF0) return "image header: reserved Order bits set (" + Hex2(h.order) + ")";
  const uint8_t sequence = h.order & (kSeq | kIleave | kSmid);
  if (sequence == kSmid || sequence == (kSeq | kIleave | kSmid))
    return "image header: Order " + Hex2(h.order) + " is not a valid stripe order";
  if (h.options & 0x80) return "image header: reserved Options bit set (" + Hex2(h.options) + ")";
  return std::nullopt;
}

// One piece of the entity after the header: a stripe data entity or a floating marker segment.
struct Item {
  enum Kind { kEnd, kStripe, kAtMoveSegment, kNewLenSegment, kCommentSegment } kind = kEnd;
  size_t offset = 0;              // where the item starts in the entity
  std::span<const uint8_t> data;  // kStripe: coded bytes before the end marker, still stuffed
  bool reset = false;             // kStripe: ended by SDRST
  uint32_t value = 0;             // kAtMoveSegment: line within the stripe; kNewLenSegment: new YD
  int tx = 0;                     // kAtMoveSegment
  int ty = 0;                     // kAtMoveSegment
};

// Splits the entity into items, one per call.
class ItemReader {
 public:
  ItemReader(std::span<const uint8_t> bie, size_t pos) : bie_(bie), pos_(pos) {}

  // Reads the next item into `item`; false with `error` set when the entity is malformed there.
  bool Next(Item& item, std::string& error) {
    item = Item{};
    item.offset = pos_;
    const size_t left = bie_.size() - pos_;
    if (left == 0) return true;
    if (bie_[pos_] != kEsc || (left >= 2 && bie_[pos_ + 1] == kStuff)) return ReadStripe(item, error);
    if (left < 2) return Fail(error, "truncated: lone 0xFF at the end" + AtOffset(pos_));
    const uint8_t code = bie_[pos_ + 1];
    switch (code) {
      case kSdNorm:
      case kSdRst:  // a stripe whose coded data is empty
        item.kind = Item::kStripe;
        item.reset = code == kSdRst;
        pos_ += 2;
        return true;
      case kNewLen:
        if (left < 6) return Fail(error, "truncated NEWLEN marker segment" + AtOffset(pos_));
        item.kind = Item::kNewLenSegment;
        item.value = Be32(bie_.subspan(pos_ + 2));
        pos_ += 6;
        return true;
      case kAtMove:
        if (left < 8) return Fail(error, "truncated ATMOVE marker segment" + AtOffset(pos_));
        item.kind = Item::kAtMoveSegment;
        item.value = Be32(bie_.subspan(pos_ + 2));
        item.tx = static_cast<int8_t>(bie_[pos_ + 6]);
        item.ty = bie_[pos_ + 7];
        pos_ += 8;
        return true;
      case kComment: {
        if (left < 6) return Fail(error, "truncated COMMENT marker segment" + AtOffset(pos_));
        const uint32_t length = Be32(bie_.subspan(pos_ + 2));
        if (length > left - 6) return Fail(error, "truncated COMMENT marker segment" + AtOffset(pos_));
        item.kind = Item::kCommentSegment;
        pos_ += 6 + size_t{length};
        return true;
      }
      case kAbort:
        return Fail(error, "ABORT marker" + AtOffset(pos_));
      case kReserve:
        return Fail(error, "RESERVE marker" + AtOffset(pos_));
      default:
        return Fail(error, "unknown marker 0xFF " + Hex2(code) + AtOffset(pos_));
    }
  }

 private:
  static bool Fail(std::string& error, std::string text) {
    error = std::move(text);
    return false;
  }

  // Coded data runs to the first escape that is not a stuffing one; it must be SDNORM or SDRST.
  bool ReadStripe(Item& item, std::string& error) {
    const size_t start = pos_;
    size_t i = pos_;
    while (true) {
      const void* hit = std::memchr(bie_.data() + i, kEsc, bie_.size() - i);
      if (hit == nullptr) return Fail(error, "truncated: stripe data" + AtOffset(start) + " has no end marker");
      i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - bie_.data());
      if (i + 1 >= bie_.size()) return Fail(error, "truncated: stripe data" + AtOffset(start) + " has no end marker");
      const uint8_t code = bie_[i + 1];
      if (code == kStuff) {
        i += 2;
        continue;
      }
      if (code == kSdNorm || code == kSdRst) {
        item.kind = Item::kStripe;
        item.data = bie_.subspan(start, i - start);
        item.reset = code == kSdRst;
        pos_ = i + 2;
        return true;
      }
      if (code == kAbort) return Fail(error, "ABORT marker" + AtOffset(i));
      return Fail(error, "marker 0xFF " + Hex2(code) + AtOffset(i) + " inside stripe data");
    }
  }

  std::span<const uint8_t> bie_;
  size_t pos_;
};

struct AtMove {
  uint32_t line;
  int tx;
};

// What carries over from one stripe of a plane to the next when the stripe ended with SDNORM.
struct PlaneState {
  std::array<uint8_t, 1024> contexts{};
  bool reset = true;        // the next stripe starts afresh
  bool not_typical = true;  // LNTP of the last line
  int tx = 0;               // AT offset; 0 is the default position
};

int Bit(const uint8_t* row, uint32_t width, uint64_t x) { return x < width ? (row[x >> 3] >> (7 - (x & 7))) & 1 : 0; }

class StripeDecoder {
 public:
  StripeDecoder(const Header& h, size_t stride) : h_(h), stride_(stride), zero_row_(stride, 0) {}

  // Decodes lines [first, end) of one plane from one stripe's data. `moves` are in stream order.
  void Decode(const Item& stripe, std::vector<uint8_t>& plane, uint32_t first, uint32_t end, PlaneState& ps,
              const std::vector<AtMove>& moves) {
    if (ps.reset) {
      ps.contexts.fill(0);
      ps.not_typical = true;
      ps.tx = 0;
    }
    const bool fresh = ps.reset;
    ps.reset = stripe.reset;
    if (stride_ == 0) return;  // zero width: nothing to decode
    ArithDecoder ad(stripe.data);
    const bool two_line = h_.options & kLrlTwo;
    for (uint32_t y = first; y < end; ++y) {
      for (const AtMove& m : moves)
        if (m.line == y - first) ps.tx = m.tx;
      uint8_t* row = plane.data() + size_t{y} * stride_;
      const uint8_t* up1 = (y >= 1 && (!fresh || y - 1 >= first)) ? row - stride_ : zero_row_.data();
      const uint8_t* up2 = (y >= 2 && (!fresh || y - 2 >= first)) ? row - 2 * stride_ : zero_row_.data();
      if (h_.options & kTpbOn) {
        const int same = ad.Decode(ps.contexts[two_line ? kTpContextTwoLine : kTpContextThreeLine]);
        if (!same) ps.not_typical = !ps.not_typical;
        if (!ps.not_typical) {
          std::memcpy(row, up1, stride_);
          continue;
        }
      }
      if (two_line)
        DecodeTwoLine(ad, ps, row, up1);
      else
        DecodeThreeLine(ad, ps, row, up1, up2);
    }
  }

 private:
  // Context bits 9..0: (x-1,y-2) (x,y-2) (x+1,y-2) (x-2,y-1) (x-1,y-1) (x,y-1) (x+1,y-1) AT (x-2,y) (x-1,y);
  // AT is (x+2,y-1) by default, (x-tx,y) when moved.
  void DecodeThreeLine(ArithDecoder& ad, PlaneState& ps, uint8_t* row, const uint8_t* up1, const uint8_t* up2) {
    const uint32_t w = h_.width;
    const int tx = ps.tx;
    uint32_t h2 = Bit(up2, w, 0);                                  // bit 0 is (x+1, y-2) once shifted
    uint32_t h1 = uint32_t(Bit(up1, w, 0)) << 1 | Bit(up1, w, 1);  // bit 0 is (x+2, y-1) once shifted
    uint32_t h0 = 0;                                               // bit 0 is (x-1, y)
    for (uint32_t x = 0; x < w; ++x) {
      h2 = h2 << 1 | Bit(up2, w, uint64_t{x} + 1);
      h1 = h1 << 1 | Bit(up1, w, uint64_t{x} + 2);
      uint32_t cx = (h2 & 0x7) << 7 | (h0 & 0x3);
      if (tx == 0) {
        cx |= (h1 & 0x1F) << 2;
      } else {
        const int at = x >= uint32_t(tx) ? Bit(row, w, x - uint32_t(tx)) : 0;
        cx |= (h1 & 0x1E) << 2 | uint32_t(at) << 2;
      }
      const int pix = ad.Decode(ps.contexts[cx]);
      h0 = h0 << 1 | uint32_t(pix);
      if (pix) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
  }

  // Context bits 9..0: (x-3,y-1) (x-2,y-1) (x-1,y-1) (x,y-1) (x+1,y-1) AT (x-4,y) (x-3,y) (x-2,y) (x-1,y).
  void DecodeTwoLine(ArithDecoder& ad, PlaneState& ps, uint8_t* row, const uint8_t* up1) {
    const uint32_t w = h_.width;
    const int tx = ps.tx;
    uint32_t h1 = uint32_t(Bit(up1, w, 0)) << 1 | Bit(up1, w, 1);
    uint32_t h0 = 0;
    for (uint32_t x = 0; x < w; ++x) {
      h1 = h1 << 1 | Bit(up1, w, uint64_t{x} + 2);
      uint32_t cx = h0 & 0xF;
      if (tx == 0) {
        cx |= (h1 & 0x3F) << 4;
      } else {
        const int at = x >= uint32_t(tx) ? Bit(row, w, x - uint32_t(tx)) : 0;
        cx |= (h1 & 0x3E) << 4 | uint32_t(at) << 4;
      }
      const int pix = ad.Decode(ps.contexts[cx]);
      h0 = h0 << 1 | uint32_t(pix);
      if (pix) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
  }

  const Header& h_;
  size_t stride_;
  std::vector<uint8_t> zero_row_;
};

DecodeResult Failure(std::string error) {
  DecodeResult r;
  r.error = std::move(error);
  return r;
}

// What the header and a first pass over the items tell about the entity.
struct Layout {
  Header h{};
  size_t start = kHeaderSize;  // the first item after the header and any private deterministic-prediction table
  uint32_t height = 0;         // YD, after a NEWLEN at the very end
  uint64_t stripe_items = 0;   // stripe data entities in the entity
  uint64_t stripes = 0;        // stripes per plane
  uint64_t stride = 0;         // bytes per line
};

using Problem = std::optional<std::string>;

Problem ReadHeader(std::span<const uint8_t> bie, Layout& layout) {
  if (bie.size() < kHeaderSize) return "truncated image header: " + std::to_string(bie.size()) + " of 20 bytes";
  const Header& h = layout.h = ParseHeader(bie);
  if (auto bad = CheckHeader(h)) return bad;
  // Deterministic prediction only concerns differential layers; with one layer its private table is skipped.
  if ((h.options & (kDpOn | kDpPriv | kDpLast)) == (kDpOn | kDpPriv)) {
    if (bie.size() - layout.start < kPrivateDpTableSize) return "truncated private deterministic-prediction table";
    layout.start += kPrivateDpTableSize;
  }
  return std::nullopt;
}

// First pass: checks the structure, counts the stripes and finds the final height, which a NEWLEN at the very end
// may set.
Problem ScanItems(std::span<const uint8_t> bie, Layout& layout) {
  const Header& h = layout.h;
  layout.height = h.height;
  ItemReader reader(bie, layout.start);
  Item item;
  std::string error;
  while (true) {
    if (!reader.Next(item, error)) return error;
    if (item.kind == Item::kEnd) break;
    if (item.kind == Item::kStripe) ++layout.stripe_items;
    if (item.kind == Item::kNewLenSegment) {
      if (!(h.options & kVLength))
        return "NEWLEN marker segment" + AtOffset(item.offset) + " but VLENGTH is not set";
      if (item.value > layout.height)
        return "NEWLEN" + AtOffset(item.offset) + " raises YD from " + std::to_string(layout.height) + " to " +
               std::to_string(item.value);
      layout.height = item.value;
    }
  }
  return std::nullopt;
}

// Refuses images too large to hold and entities with fewer stripes than the image needs.
Problem CheckSize(Layout& layout) {
  const Header& h = layout.h;
  layout.stride = (uint64_t{h.width} + 7) / 8;
  if (layout.stride * layout.height > kMaxOutputBytes / h.planes)
    return "image too large: " + std::to_string(h.width) + " x " + std::to_string(layout.height) + " x " +
           std::to_string(h.planes) + " planes exceeds 512 MiB";
  layout.stripes = (uint64_t{layout.height} + h.stripe_height - 1) / h.stripe_height;
  if (layout.stripes * h.planes > layout.stripe_items)
    return "truncated: " + std::to_string(layout.stripes * h.planes) + " stripes expected, the data holds " +
           std::to_string(layout.stripe_items);
  return std::nullopt;
}

Problem AllocateImage(const Layout& layout, DecodedImage& image) {
  image.width = layout.h.width;
  image.height = layout.height;
  try {
    image.planes.assign(layout.h.planes, std::vector<uint8_t>(layout.stride * layout.height, 0));
  } catch (const std::bad_alloc&) {
    return "out of memory for a " + std::to_string(layout.stride * layout.height * layout.h.planes) + "-byte image";
  }
  return std::nullopt;
}

// Reads the items up to the stripe data of `stripe` of `plane` into `item`, collecting the AT moves on the way.
Problem ReadUpToStripe(ItemReader& reader, const Header& h, uint64_t stripe, uint32_t plane, Item& item,
                       std::vector<AtMove>& moves, bool& newlen_seen) {
  std::string error;
  moves.clear();
  while (true) {
    if (!reader.Next(item, error)) return error;
    if (item.kind == Item::kEnd)
      return "truncated: stripe " + std::to_string(stripe) + " of plane " + std::to_string(plane) + " is missing";
    if (item.kind == Item::kStripe) return std::nullopt;
    if (item.kind == Item::kNewLenSegment) newlen_seen = true;
    if (item.kind == Item::kAtMoveSegment) {
      if (item.ty != 0)
        return "not supported: ATMOVE to a line above (ty " + std::to_string(item.ty) + ")" + AtOffset(item.offset);
      if (item.tx < 0 || item.tx > h.mx)
        return "ATMOVE tx " + std::to_string(item.tx) + " outside 0 to MX " + std::to_string(h.mx) +
               AtOffset(item.offset);
      moves.push_back(AtMove{item.value, item.tx});
    }
  }
}

// Second pass: decodes the stripes in the order the Order byte gives. With one layer, stripes are the outer loop
// for ILEAVE+SMID, SEQ and SEQ+ILEAVE, planes for the others.
Problem DecodeStripes(const Layout& layout, ItemReader& reader, DecodedImage& image, bool& newlen_seen) {
  const Header& h = layout.h;
  const uint8_t sequence = h.order & (kSeq | kIleave | kSmid);
  const bool stripe_major = sequence == (kIleave | kSmid) || sequence == kSeq || sequence == (kSeq | kIleave);
  std::vector<PlaneState> states(h.planes);
  StripeDecoder stripe_decoder(h, layout.stride);
  std::vector<AtMove> moves;
  Item item;
  const uint64_t total = layout.stripes * h.planes;
  for (uint64_t n = 0; n < total; ++n) {
    const uint32_t plane = uint32_t(stripe_major ? n % h.planes : n / layout.stripes);
    const uint64_t stripe = stripe_major ? n / h.planes : n % layout.stripes;
    if (auto bad = ReadUpToStripe(reader, h, stripe, plane, item, moves, newlen_seen)) return bad;
    const uint32_t first = uint32_t(stripe * h.stripe_height);
    const uint32_t end = uint32_t(std::min<uint64_t>(uint64_t{first} + h.stripe_height, layout.height));
    stripe_decoder.Decode(item, image.planes[plane], first, end, states[plane], moves);
  }
  return std::nullopt;
}

// After the last stripe only marker segments may follow; an image cut short by NEWLEN may also carry one more
// stripe termination behind its NEWLEN segment.
Problem CheckTrailer(ItemReader& reader, bool newlen_seen) {
  bool extra_stripe_allowed = true;
  Item item;
  std::string error;
  while (true) {
    if (!reader.Next(item, error)) return error;
    if (item.kind == Item::kEnd) return std::nullopt;
    if (item.kind == Item::kNewLenSegment) newlen_seen = true;
    if (item.kind == Item::kStripe) {
      if (!newlen_seen || !extra_stripe_allowed)
        return "stripe data" + AtOffset(item.offset) + " after the last stripe";
      extra_stripe_allowed = false;
    }
  }
}

DecodeResult Decode(std::span<const uint8_t> bie) {
  Layout layout;
  if (auto bad = ReadHeader(bie, layout)) return Failure(*bad);
  if (auto bad = ScanItems(bie, layout)) return Failure(*bad);
  if (auto bad = CheckSize(layout)) return Failure(*bad);
  DecodeResult result;
  if (auto bad = AllocateImage(layout, result.image)) return Failure(*bad);
  ItemReader reader(bie, layout.start);
  bool newlen_seen = false;
  if (auto bad = DecodeStripes(layout, reader, result.image, newlen_seen)) return Failure(*bad);
  if (auto bad = CheckTrailer(reader, newlen_seen)) return Failure(*bad);
  result.ok = true;
  return result;
}

}  // namespace

DecodeResult DecodeBie(std::span<const uint8_t> bie) {
  try {
    return Decode(bie);
  } catch (const std::exception& e) {
    return Failure(std::string("decoder failure: ") + e.what());
  }
}

}  // namespace t82
