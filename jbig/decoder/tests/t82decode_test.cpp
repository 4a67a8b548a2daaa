// t82decode_test.cpp - decodes what the peer encoder pbmtojbg writes and known hand-made streams, and refuses
// broken entities without crashing.
#include "t82decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "filter_runner.h"
#include "fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

size_t Stride(uint32_t width) { return (size_t{width} + 7) / 8; }

// A bi-level image as the decoder returns a plane: rows of (width+7)/8 bytes, MSB first, pad bits 0.
struct Bitmap {
  uint32_t width = 0, height = 0;
  Bytes rows;
  void Set(uint32_t x, uint32_t y) { rows[y * Stride(width) + x / 8] |= uint8_t(0x80 >> (x % 8)); }
};

enum class Pattern { kBlank, kFull, kRandom, kSparse, kText, kPeriodic };

Bitmap MakeBitmap(uint32_t width, uint32_t height, Pattern pattern, uint32_t seed = 1) {
  Bitmap b{width, height, Bytes(Stride(width) * height, 0)};
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      bool on = false;
      switch (pattern) {
        case Pattern::kBlank:
          break;
        case Pattern::kFull:
          on = true;
          break;
        case Pattern::kRandom:
          on = rng() & 1;
          break;
        case Pattern::kSparse:
          on = rng() % 50 == 0;
          break;
        case Pattern::kText: {
          // Rows of 'glyphs': 12-line text lines with a 4-line gap, glyphs 9 wide with stems, bars and diagonals.
          const uint32_t ly = y % 16, gx = x % 11, glyph = (x / 11 + (y / 16) * 7) % 5;
          if (ly >= 12 || gx >= 9) break;
          on = (glyph == 0 && (gx < 2 || ly < 2)) || (glyph == 1 && (gx + ly) % 9 < 2) ||
               (glyph == 2 && (ly == 5 || ly == 6 || gx == 7)) || (glyph == 3 && gx % 4 == 0 && ly > 3) ||
               (glyph == 4 && ((gx - 4) * (gx - 4) + (ly - 6) * (ly - 6)) / 4 == 4);
          break;
        }
        case Pattern::kPeriodic: {
          // A horizontal period that changes half-way down, with a little noise: pbmtojbg moves its AT pixel for it.
          const uint32_t period = y < height / 2 ? 5 : 11;
          on = (x % period < 2) != (rng() % 64 == 0);
          break;
        }
      }
      if (on) b.Set(x, y);
    }
  }
  return b;
}

std::string Pbm(const Bitmap& b) {
  std::string s = "P4\n" + std::to_string(b.width) + " " + std::to_string(b.height) + "\n";
  s.append(b.rows.begin(), b.rows.end());
  return s;
}

// Runs pbmtojbg on `image` (PBM or PGM file contents) with `args`; returns the entity it wrote, or fails the test.
Bytes Encode(const std::string& image, const std::vector<std::string>& args) {
  const TempDir dir;
  const std::string in = dir.File("in.pnm"), out = dir.File("out.jbg");
  WriteFile(in, image);
  std::vector<std::string> argv = args;
  argv.push_back(in);
  argv.push_back(out);
  const FilterRun run = RunFilter(PBMTOJBG_PROGRAM, argv, "");
  if (run.status == 127 && run.err.empty()) {
    ADD_FAILURE() << "cannot run " << PBMTOJBG_PROGRAM << " (Debian jbigkit-bin)";
    return {};
  }
  if (run.status != 0) {
    ADD_FAILURE() << "pbmtojbg failed: " << run.err;
    return {};
  }
  const std::string bie = ReadFile(out);
  return Bytes(bie.begin(), bie.end());
}

std::vector<std::string> Split(const std::string& args) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < args.size()) {
    const size_t end = std::min(args.find(' ', pos), args.size());
    if (end > pos) out.push_back(args.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

bool Contains(const Bytes& bie, std::initializer_list<uint8_t> marker) {
  return std::search(bie.begin() + 20, bie.end(), marker.begin(), marker.end()) != bie.end();
}

t82::DecodeResult Decode(const Bytes& bie) { return t82::DecodeBie(std::span<const uint8_t>(bie)); }

// Decodes `bie` and expects exactly one plane equal to `expected`.
void ExpectDecodes(const Bytes& bie, const Bitmap& expected) {
  const t82::DecodeResult r = Decode(bie);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.image.width, expected.width);
  EXPECT_EQ(r.image.height, expected.height);
  ASSERT_EQ(r.image.planes.size(), 1u);
  ASSERT_EQ(r.image.planes[0].size(), expected.rows.size());
  for (uint32_t y = 0; y < expected.height; ++y) {
    const size_t s = Stride(expected.width);
    if (!std::equal(expected.rows.begin() + y * s, expected.rows.begin() + (y + 1) * s,
                    r.image.planes[0].begin() + y * s)) {
      ADD_FAILURE() << "first differing line: " << y;
      return;
    }
  }
}

struct PeerCase {
  uint32_t width, height;
  Pattern pattern;
  const char* args;  // pbmtojbg options; -q (one layer) is always added
};

void RunPeerCases(const std::vector<PeerCase>& cases) {
  for (const PeerCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " pattern " +
                 std::to_string(int(c.pattern)) + " args '" + c.args + "'");
    const Bitmap b = MakeBitmap(c.width, c.height, c.pattern);
    std::vector<std::string> args = Split(c.args);
    args.insert(args.begin(), "-q");
    const Bytes bie = Encode(Pbm(b), args);
    ASSERT_GE(bie.size(), 20u);
    ExpectDecodes(bie, b);
  }
}

// pbmtojbg's one-line SDNORM stripes with the three-line template are refused by its own jbgtopbm as well, so
// one-line stripes with that template are taken with -r (SDRST).
TEST(T82DecodePeer, DecodesSizesAndStripeHeights) {
  using P = Pattern;
  RunPeerCases({
      {1, 1, P::kFull, "-p 0 -s 1"},
      {1, 5, P::kRandom, "-p 0 -s 1"},
      {1, 5, P::kRandom, "-p 8 -s 3"},
      {7, 9, P::kRandom, "-p 0 -s 3"},
      {7, 9, P::kFull, "-p 8 -s 9"},
      {8, 4, P::kRandom, "-p 0 -s 4"},
      {8, 4, P::kBlank, "-p 0 -s 1"},
      {9, 10, P::kRandom, "-p 0 -s 3"},
      {9, 10, P::kFull, "-p 0 -s 10"},
      {70, 33, P::kText, "-p 0 -s 33"},
      {70, 33, P::kRandom, "-p 0 -s 1 -r"},
      {70, 33, P::kSparse, "-p 0 -s 3"},
      {70, 33, P::kBlank, "-p 0 -s 33"},
      {4960, 6, P::kRandom, "-p 0 -s 6"},
      {4960, 6, P::kText, "-p 8 -s 3"},
      {4960, 3, P::kBlank, "-p 0 -s 1"},
      {4960, 5, P::kFull, "-p 8 -s 5"},
      {200, 100, P::kText, "-p 0 -s 7"},
  });
}

TEST(T82DecodePeer, DecodesTypicalPredictionAndTwoLineTemplate) {
  using P = Pattern;
  // Options: 8 TPBON, 64 LRLTWO, 72 both; 28 is pbmtojbg's default (DPON and TPDON, which one layer ignores).
  RunPeerCases({
      {70, 40, P::kText, "-p 8 -s 40"},
      {70, 40, P::kText, "-p 8 -s 3"},
      {70, 40, P::kText, "-p 64 -s 40"},
      {70, 40, P::kText, "-p 72 -s 5"},
      {70, 40, P::kRandom, "-p 64 -s 1"},
      {70, 40, P::kBlank, "-p 72 -s 1"},
      {9, 12, P::kFull, "-p 72 -s 12"},
      {4960, 4, P::kText, "-p 72 -s 4"},
      {200, 64, P::kSparse, "-p 72 -s 10"},
      {70, 40, P::kText, "-s 16"},
      {70, 40, P::kText, "-p 92 -s 16"},
  });
}

TEST(T82DecodePeer, DecodesMovedAdaptiveTemplatePixel) {
  struct AtCase {
    const char* args;
  };
  // pbmtojbg picks AT offsets up to -m and writes ATMOVE segments; -c delays each move to the next stripe's
  // first line; larger -m reaches offsets beyond 24 pixels.
  const AtCase cases[] = {{"-p 0 -s 16 -m 16"},    {"-p 8 -s 16 -m 16"},    {"-p 64 -s 16 -m 16"},
                          {"-p 72 -s 64 -m 16"},   {"-p 0 -s 16 -m 16 -c"}, {"-p 72 -s 16 -m 16 -c"},
                          {"-p 8 -s 16 -m 16 -r"}, {"-p 0 -s 200 -m 127"}};
  const Bitmap b = MakeBitmap(300, 128, Pattern::kPeriodic, 7);
  for (const AtCase& c : cases) {
    SCOPED_TRACE(c.args);
    std::vector<std::string> args = Split(c.args);
    args.insert(args.begin(), "-q");
    const Bytes bie = Encode(Pbm(b), args);
    EXPECT_TRUE(Contains(bie, {0xFF, 0x06})) << "no ATMOVE in the stream";
    ExpectDecodes(bie, b);
  }
  // Offsets beyond 24 pixels: a period of 20 makes pbmtojbg move the AT pixel 40 pixels to the left.
  Bitmap far = MakeBitmap(400, 64, Pattern::kBlank);
  for (uint32_t y = 0; y < far.height; ++y)
    for (uint32_t x = 0; x < far.width; ++x)
      if ((x % 20 < 3) != ((x * 7 + y * 13) % 97 == 0)) far.Set(x, y);
  for (const char* args :
       {"-q -p 0 -s 64 -m 127", "-q -p 8 -s 32 -m 127", "-q -p 64 -s 16 -m 40", "-q -p 72 -s 16 -m 127"}) {
    SCOPED_TRACE(args);
    const Bytes bie = Encode(Pbm(far), Split(args));
    EXPECT_TRUE(Contains(bie, {0xFF, 0x06})) << "no ATMOVE in the stream";
    ExpectDecodes(bie, far);
  }
}

TEST(T82DecodePeer, DecodesResetsCommentsAndNewLength) {
  const Bitmap b = MakeBitmap(70, 40, Pattern::kText);
  struct MarkerCase {
    const char* args;
    std::initializer_list<uint8_t> marker;  // must appear in the stream
  };
  const MarkerCase cases[] = {
      {"-q -p 8 -s 3 -r", {0xFF, 0x03}},               // SDRST: every stripe starts afresh
      {"-q -p 72 -s 1 -r", {0xFF, 0x03}},              //
      {"-q -p 8 -s 16 -m 16 -r", {0xFF, 0x03}},        //
      {"-q -p 0 -s 5 -C hello", {0xFF, 0x07}},         // COMMENT skipped
      {"-q -p 40 -s 16 -Y 100", {0xFF, 0x05}},         // VLENGTH: YD 100 in the header, NEWLEN 40
      {"-q -p 40 -s 40 -Y 4000000000", {0xFF, 0x05}},  //
      {"-q -p 6 -s 8", {}},                            // DPON with a private table after the header
  };
  for (const MarkerCase& c : cases) {
    SCOPED_TRACE(c.args);
    const Bytes bie = Encode(Pbm(b), Split(c.args));
    if (c.marker.size() != 0) {
      EXPECT_TRUE(Contains(bie, c.marker)) << "marker missing from the stream";
    }
    ExpectDecodes(bie, b);
  }
}

// Multi-bit PGM: pbmtojbg writes one plane per bit, the most significant first; -b codes the bits as they are,
// otherwise it Gray-codes the values first.
TEST(T82DecodePeer, DecodesBitPlanesInEveryStripeOrder) {
  struct PlaneCase {
    int bits;
    uint32_t width, height;
    const char* args;
  };
  const PlaneCase cases[] = {
      {2, 64, 8, "-b -p 8 -s 2 -o 0"},  {2, 64, 8, "-b -p 8 -s 2 -o 2"},   {2, 64, 8, "-b -p 8 -s 2 -o 3"},
      {2, 64, 8, "-b -p 8 -s 2 -o 4"},  {2, 64, 8, "-b -p 0 -s 3 -o 5"},   {2, 64, 8, "-b -p 72 -s 3 -o 6"},
      {2, 64, 8, "-b -p 8 -s 2 -o 12"}, {3, 37, 11, "-b -p 8 -s 4 -r"},    {8, 50, 20, "-p 8 -s 6 -o 3"},
      {8, 50, 20, "-p 72 -s 20 -o 2"},  {4, 9, 7, "-b -p 8 -s 1 -o 3 -r"},
  };
  for (const PlaneCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, args '" + c.args + "'");
    const bool gray = std::string(c.args).find("-b") == std::string::npos;
    std::mt19937 rng(c.bits * 100 + c.height);
    const unsigned maxval = (1u << c.bits) - 1;
    std::vector<unsigned> values(size_t{c.width} * c.height);
    // Smooth ramps with noise, so that planes differ and some lines are typical.
    for (uint32_t y = 0; y < c.height; ++y)
      for (uint32_t x = 0; x < c.width; ++x)
        values[y * c.width + x] = (x * maxval / c.width + (rng() % 4 == 0 ? rng() : 0)) & maxval;
    std::string pgm =
        "P5\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n" + std::to_string(maxval) + "\n";
    for (unsigned v : values) pgm.push_back(char(v));
    std::vector<std::string> args = Split(c.args);
    args.insert(args.begin(), "-q");
    const Bytes bie = Encode(pgm, args);
    const t82::DecodeResult r = Decode(bie);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.image.planes.size(), size_t(c.bits));
    for (int p = 0; p < c.bits; ++p) {
      Bitmap expected = MakeBitmap(c.width, c.height, Pattern::kBlank);
      for (uint32_t y = 0; y < c.height; ++y)
        for (uint32_t x = 0; x < c.width; ++x) {
          unsigned v = values[y * c.width + x];
          if (gray) v ^= v >> 1;
          if ((v >> (c.bits - 1 - p)) & 1) expected.Set(x, y);
        }
      EXPECT_EQ(r.image.planes[p], expected.rows) << "plane " << p;
    }
  }
}

// A BIH for the hand-made streams below.
Bytes Bih(uint32_t xd, uint32_t yd, uint32_t l0, uint8_t options, uint8_t planes = 1, uint8_t mx = 0,
          uint8_t order = 0) {
  Bytes b{0, 0, planes, 0};
  for (uint32_t v : {xd, yd, l0})
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
  b.insert(b.end(), {mx, 0, order, options});
  return b;
}

Bytes Cat(Bytes a, std::initializer_list<uint8_t> tail) {
  a.insert(a.end(), tail);
  return a;
}

Bitmap FromRows(uint32_t width, std::initializer_list<std::initializer_list<uint8_t>> rows) {
  Bitmap b{width, uint32_t(rows.size()), {}};
  for (const auto& r : rows) b.rows.insert(b.rows.end(), r);
  return b;
}

// Streams whose every byte is known: the data of the project's encoder for small images, with trailing zero
// bytes left out and the end marker straight behind the last non-zero byte.
TEST(T82DecodeKnown, DecodesExactStreams) {
  struct KnownCase {
    const char* name;
    Bytes bie;
    Bitmap image;
  };
  const KnownCase cases[] = {
      {"8x1 white", Cat(Bih(8, 1, 1, 0), {0x60, 0xFF, 0x03}), FromRows(8, {{0x00}})},
      {"8x1 black", Cat(Bih(8, 1, 1, 0), {0xF0, 0xFF, 0x03}), FromRows(8, {{0xFF}})},
      {"16x4 white", Cat(Bih(16, 4, 4, 0), {0x50, 0xFF, 0x03}), FromRows(16, {{0, 0}, {0, 0}, {0, 0}, {0, 0}})},
      {"16x2 three-line", Cat(Bih(16, 2, 2, 0), {0x7D, 0x24, 0x78, 0x6C, 0xFF, 0x03}),
       FromRows(16, {{0x0F, 0xF0}, {0xFF, 0x00}})},
      {"16x2 two-line", Cat(Bih(16, 2, 2, 0x40), {0x7D, 0x76, 0x14, 0x2F, 0xFF, 0x03}),
       FromRows(16, {{0x0F, 0xF0}, {0xFF, 0x00}})},
      {"8x2 typical, one stripe", Cat(Bih(8, 2, 2, 0x08), {0xFF, 0x03}), FromRows(8, {{0}, {0}})},
      {"8x2 typical, two stripes", Cat(Bih(8, 2, 1, 0x08), {0xFF, 0x03, 0xFF, 0x03}), FromRows(8, {{0}, {0}})},
      {"NEWLEN after an open stripe", Cat(Bih(8, 4, 4, 0x20), {0x60, 0xFF, 0x03, 0xFF, 0x05, 0, 0, 0, 1}),
       FromRows(8, {{0}})},
      {"NEWLEN at a stripe boundary", Cat(Bih(8, 4, 2, 0x20), {0x60, 0xFF, 0x03, 0xFF, 0x05, 0, 0, 0, 2}),
       FromRows(8, {{0}, {0}})},
      {"NEWLEN then one more termination",
       Cat(Bih(8, 4, 2, 0x20), {0x60, 0xFF, 0x03, 0xFF, 0x05, 0, 0, 0, 2, 0xFF, 0x03}), FromRows(8, {{0}, {0}})},
      {"NEWLEN to no line at all", Cat(Bih(8, 4, 2, 0x20), {0xFF, 0x05, 0, 0, 0, 0}), FromRows(8, {})},
      {"comment and ATMOVE to the default",
       Cat(Bih(8, 1, 1, 0, 1, 10),
           {0xFF, 0x07, 0, 0, 0, 2, 0xFF, 0x02, 0xFF, 0x06, 0, 0, 0, 0, 0, 0, 0x60, 0xFF, 0x03}),
       FromRows(8, {{0x00}})},
      {"zero width", Cat(Bih(0, 3, 2, 0x08), {0xFF, 0x02, 0xFF, 0x02}), FromRows(0, {{}, {}, {}})},
  };
  for (const KnownCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectDecodes(c.bie, c.image);
  }
}

TEST(T82DecodeMalformed, RefusesBrokenEntities) {
  const Bytes white = Cat(Bih(8, 1, 1, 0), {0x60, 0xFF, 0x03});
  auto with = [](Bytes b, size_t offset, uint8_t value) {
    b[offset] = value;
    return b;
  };
  struct BadCase {
    const char* name;
    Bytes bie;
    const char* error;  // part of the expected message
  };
  const BadCase cases[] = {
      {"empty", {}, "truncated image header"},
      {"19 header bytes", Bytes(white.begin(), white.begin() + 19), "truncated image header"},
      {"header only", Bih(8, 1, 1, 0), "stripes expected"},
      {"initial layer 1", with(white, 0, 1), "not supported"},
      {"two layers", with(white, 1, 1), "not supported"},
      {"no planes", with(white, 2, 0), "P is 0"},
      {"fill byte", with(white, 3, 9), "fill byte"},
      {"YD 0", Cat(Bih(8, 0, 1, 0), {0xFF, 0x03}), "YD is 0"},
      {"L0 0", Cat(Bih(8, 1, 0, 0), {0xFF, 0x03}), "L0 is 0"},
      {"MX 128", with(white, 16, 128), "MX"},
      {"Order SMID alone", with(white, 18, 0x01), "stripe order"},
      {"Order reserved bit", with(white, 18, 0x10), "reserved Order"},
      {"Options reserved bit", with(white, 19, 0x80), "reserved Options"},
      {"absurd size", Cat(Bih(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0), {0xFF, 0x03}), "too large"},
      {"absurd planes", Cat(Bih(65536, 65536, 65536, 0, 255), {0xFF, 0x03}), "too large"},
      {"4 Gi one-line stripes", Cat(Bih(0, 0xFFFFFFFF, 1, 0), {0xFF, 0x03}), "stripes expected"},
      {"garbage after the header", Cat(Bih(64, 64, 64, 0), {0x12, 0x34, 0x56, 0x78, 0x9A}), "no end marker"},
      {"data cut before its marker", Cat(Bih(8, 1, 1, 0), {0x60, 0xFF}), "no end marker"},
      {"missing stripe", Cat(Bih(8, 3, 1, 0), {0x60, 0xFF, 0x03, 0x60, 0xFF, 0x03}), "stripes expected"},
      {"unknown marker", Cat(Bih(8, 1, 1, 0), {0xFF, 0x09, 0x60, 0xFF, 0x03}), "unknown marker 0xFF 0x09"},
      {"marker inside data", Cat(Bih(8, 1, 1, 0), {0x60, 0xFF, 0x05, 0, 0, 0, 1}), "inside stripe data"},
      {"ABORT", Cat(Bih(8, 1, 1, 0), {0xFF, 0x04}), "ABORT"},
      {"ABORT inside data", Cat(Bih(8, 1, 1, 0), {0x60, 0xFF, 0x04}), "ABORT"},
      {"RESERVE", Cat(Bih(8, 1, 1, 0), {0xFF, 0x01, 0x60, 0xFF, 0x03}), "RESERVE"},
      {"NEWLEN without VLENGTH", Cat(white, {0xFF, 0x05, 0, 0, 0, 1}), "VLENGTH"},
      {"NEWLEN raising YD", Cat(Bih(8, 1, 1, 0x20), {0x60, 0xFF, 0x03, 0xFF, 0x05, 0, 0, 0, 2}), "raises YD"},
      {"truncated NEWLEN", Cat(Bih(8, 1, 1, 0x20), {0x60, 0xFF, 0x03, 0xFF, 0x05, 0, 0}), "truncated NEWLEN"},
      {"ATMOVE to a line above", Cat(Bih(8, 1, 1, 0, 1, 10), {0xFF, 0x06, 0, 0, 0, 0, 3, 1, 0x60, 0xFF, 0x03}),
       "not supported"},
      {"ATMOVE beyond MX", Cat(Bih(8, 1, 1, 0, 1, 10), {0xFF, 0x06, 0, 0, 0, 0, 11, 0, 0x60, 0xFF, 0x03}),
       "outside 0 to MX"},
      {"ATMOVE to the right", Cat(Bih(8, 1, 1, 0, 1, 10), {0xFF, 0x06, 0, 0, 0, 0, 0xFD, 0, 0x60, 0xFF, 0x03}),
       "outside 0 to MX"},
      {"truncated ATMOVE", Cat(Bih(8, 1, 1, 0, 1, 10), {0xFF, 0x06, 0, 0, 0}), "truncated ATMOVE"},
      {"COMMENT longer than the data", Cat(white, {0xFF, 0x07, 0xFF, 0xFF, 0xFF, 0xF0, 1, 2}), "COMMENT"},
      {"stripe after the last", Cat(white, {0x60, 0xFF, 0x02}), "after the last stripe"},
      {"lone escape at the end", Cat(white, {0xFF}), "lone 0xFF"},
      {"private table cut short", Cat(Bih(8, 1, 1, 0x06), {0x60, 0xFF, 0x03}), "deterministic-prediction"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const t82::DecodeResult r = Decode(c.bie);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << "error: " << r.error;
    EXPECT_TRUE(r.image.planes.empty());
  }
}

// Every proper prefix of a real entity lacks its last end marker, so each must be refused; none may crash.
TEST(T82DecodeMalformed, RefusesEveryTruncation) {
  const Bitmap b = MakeBitmap(70, 24, Pattern::kText);
  const Bytes bie = Encode(Pbm(b), {"-q", "-p", "8", "-s", "5", "-m", "16", "-C", "note"});
  ASSERT_GT(bie.size(), 40u);
  ExpectDecodes(bie, b);
  for (size_t n = 0; n < bie.size(); ++n) {
    const t82::DecodeResult r = t82::DecodeBie(std::span<const uint8_t>(bie.data(), n));
    EXPECT_FALSE(r.ok) << "prefix of " << n << " bytes";
    EXPECT_FALSE(r.error.empty());
  }
}

// Random damage to the data of real entities (the header stays intact: a damaged height may legitimately ask for
// hundreds of megabytes of image): the decoder may accept or refuse, but must stay within its buffers (run under the
// sanitizer build) and give a reason for every refusal.
TEST(T82DecodeMalformed, SurvivesCorruptedEntities) {
  const Bitmap text = MakeBitmap(70, 24, Pattern::kText);
  const Bytes streams[] = {
      Encode(Pbm(text), {"-q", "-p", "8", "-s", "5", "-m", "16"}),
      Encode(Pbm(MakeBitmap(33, 20, Pattern::kRandom)), {"-q", "-p", "72", "-s", "3", "-r"}),
      Encode(Pbm(MakeBitmap(300, 40, Pattern::kPeriodic)), {"-q", "-p", "0", "-s", "16", "-m", "60"}),
  };
  std::mt19937 rng(42);
  for (const Bytes& original : streams) {
    ASSERT_GT(original.size(), 20u);
    for (int round = 0; round < 300; ++round) {
      Bytes damaged = original;
      const int changes = 1 + int(rng() % 4);
      for (int i = 0; i < changes; ++i) {
        const size_t at = 20 + rng() % (damaged.size() - 20);
        switch (rng() % 3) {
          case 0:
            damaged[at] = uint8_t(rng());
            break;
          case 1:
            damaged[at] = 0xFF;
            break;
          default:
            damaged.erase(damaged.begin() + long(at));
            break;
        }
      }
      const t82::DecodeResult r = Decode(damaged);
      if (r.ok) {
        EXPECT_EQ(r.image.planes.size(), 1u);
      } else {
        EXPECT_FALSE(r.error.empty());
      }
    }
  }
}

}  // namespace
