// test_support.cpp - images, encoder harness and decoders for the jbf tests.
#include "test_support.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>

#include "filter_runner.h"
#include "fixtures.h"
#include "screenfile.h"
#include "t82decode.h"

namespace jbftest {
namespace {

void SetPixel(Image& image, uint32_t plane, uint32_t x, uint32_t y, bool black) {
  uint8_t& byte = image.Row(plane, y)[x / 8];
  const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
  byte = black ? (byte | bit) : (byte & ~bit);
}

// Draws from the caller's generator, so each plane of an image continues the random sequence where
// the last one stopped. Blank relies on the plane being zeroed already.
void FillPlane(Image& image, uint32_t plane, Pattern pattern, std::mt19937& rng, double density) {
  const uint32_t w = image.width, h = image.height;
  switch (pattern) {
    case Pattern::Blank:
      break;
    case Pattern::Full:
      // Sets the pad bits as well; MakeImage masks them off at the end.
      std::fill(image.planes[plane].begin(), image.planes[plane].end(), 0xFF);
      break;
    case Pattern::Random: {
      std::bernoulli_distribution black(density);
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) SetPixel(image, plane, x, y, black(rng));
      break;
    }
    case Pattern::Text: {
      // Lines of 8 x 10 glyphs from a small random font, words of 2 to 8 glyphs, 16-pixel line pitch.
      std::vector<std::array<uint8_t, 10>> font(24);
      // The mask 0x7E keeps the outer two columns of each glyph white, so that neighbours never
      // touch.
      for (auto& glyph : font)
        for (auto& row : glyph) row = static_cast<uint8_t>(rng() & 0x7E);
      std::uniform_int_distribution<int> pick(0, 23), word(2, 8);
      // A text line is drawn only if all ten rows fit: with h = 24 the one at 3 is drawn and the
      // one at 19 is not.
      for (uint32_t top = 3; top + 10 <= h; top += 16) {
        uint32_t x = 4 + rng() % 16;
        while (x + 8 <= w) {
          for (int n = word(rng); n > 0 && x + 8 <= w; --n, x += 8) {
            const auto& glyph = font[pick(rng)];
            for (uint32_t r = 0; r < 10; ++r)
              for (uint32_t c = 0; c < 8; ++c)
                if (glyph[r] & (0x80 >> c)) SetPixel(image, plane, x + c, top + r, true);
          }
          // One blank glyph cell separates the words.
          x += 8;
        }
      }
      break;
    }
    case Pattern::RepeatedLines: {
      std::bernoulli_distribution black(density);
      for (uint32_t y = 0; y < h;) {
        const uint32_t repeat = 1 + rng() % 5;
        for (uint32_t x = 0; x < w; ++x) SetPixel(image, plane, x, y, black(rng));
        // The copies stop at the last line, while y may step past it and so end the outer loop.
        for (uint32_t k = 1; k < repeat && y + k < h; ++k)
          std::copy_n(image.Row(plane, y), image.LineBytes(), image.Row(plane, y + k));
        y += repeat;
      }
      break;
    }
    case Pattern::Dither: {
      // A smooth photo-like grey field, 4 x 4 ordered dither.
      const double phase = (rng() % 100) / 10.0;
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
          // Each wave adds at most 0.25 either way, so grey stays within 0 to 1.
          const double grey = 0.5 + 0.25 * std::sin(x / 97.0 + phase) + 0.25 * std::cos(y / 131.0 + x / 300.0);
          SetPixel(image, plane, x, y, grey * 16 > BayerRank(x % 4, y % 4, 2) + 0.5);
        }
      break;
    }
  }
}

Bytes ReadBytes(const std::string& path) {
  const std::string text = ReadFile(path);
  return Bytes(text.begin(), text.end());
}

// Runs a program with what it writes discarded; its exit status, 127 when it cannot be started.
int RunProcess(const std::vector<std::string>& argv) {
  return RunFilter(argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()), "").status;
}

Bytes ToPbm(const Image& image, uint32_t plane) {
  const std::string head = "P4\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n";
  Bytes out(head.begin(), head.end());
  // PBM rows have the same layout as the planes, first pixel in the top bit and 1 for black, so
  // the masked bytes are copied unchanged.
  const Image masked = image.Masked();
  out.insert(out.end(), masked.planes[plane].begin(), masked.planes[plane].end());
  return out;
}

// Parses a raw PBM (P4); false when it is not one.
bool FromPbm(const Bytes& pbm, uint32_t* width, uint32_t* height, Bytes* rows) {
  size_t pos = 0;
  // Returns the next header word, skipping white space and # comments before it. It stops on the
  // white space that ends the word without consuming it, and returns an empty string at the end of
  // the data.
  auto token = [&]() -> std::string {
    std::string t;
    while (pos < pbm.size()) {
      const char c = static_cast<char>(pbm[pos]);
      if (c == '#') {
        while (pos < pbm.size() && pbm[pos] != '\n') ++pos;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        if (!t.empty()) break;
        ++pos;
      } else {
        t += c;
        ++pos;
      }
    }
    return t;
  };
  if (token() != "P4") return false;
  const std::string w = token(), h = token();
  if (w.empty() || h.empty()) return false;
  // token() left pos on this byte. Skipping exactly one matters, because raster bytes may
  // themselves look like white space.
  ++pos;  // the single whitespace before the raster
  *width = static_cast<uint32_t>(std::stoul(w));
  *height = static_cast<uint32_t>(std::stoul(h));
  // Rows are padded to whole bytes: 21 x 9 pixels take 3 * 9 = 27 bytes. A shorter raster is
  // refused, and bytes after it are ignored.
  const size_t size = size_t{(*width + 7) / 8} * *height;
  if (pbm.size() < pos + size) return false;
  rows->assign(pbm.begin() + static_cast<std::ptrdiff_t>(pos), pbm.begin() + static_cast<std::ptrdiff_t>(pos + size));
  return true;
}

// What ServeRow needs between calls, reached through the handler's user data. It only borrows the
// image and settings, so both must outlive the run.
struct RunSource {
  const Image* image;
  const EncodeSettings* settings;
  uint32_t stripe = 0;
  int64_t served = 0;
};

// Serves the row the encoder asks for, issuing the AT moves due at a stripe boundary first.
const uint8_t* ServeRow(JbfContext* ctx, void* userData) {
  auto* source = static_cast<RunSource*>(userData);
  const uint32_t plane = jbfGetCurrentPlane(ctx);
  const uint32_t y = jbfGetCurrentLineInImage(ctx);
  // Every plane passes its own stripe starts, so the counter runs over the stripes of all planes
  // in coding order: two planes of three stripes each are numbered 0 to 5.
  if (y % jbfGetStripeHeight(ctx) == 0) {
    for (const ATMoveRequest& move : source->settings->moves)
      if (move.stripe == source->stripe) jbfEncodeATMove(ctx, move.line, move.tx);
    ++source->stripe;
  }
  ++source->served;
  return source->image->Row(plane, y);
}

// Sets the parameters of `settings` on a fresh harness.
int Configure(Harness& h, const Image& image, const EncodeSettings& settings) {
  JbfContext* ctx = h.get();
  jbfSetImageSize(ctx, image.width, image.height);
  jbfSetStripeHeight(ctx, settings.stripeHeight ? settings.stripeHeight : image.height);
  jbfSetPlanes(ctx, static_cast<int>(image.planes.size()));
  jbfSetOptions(ctx, settings.options);
  jbfSetOrder(ctx, settings.order);
  jbfSetATMaxHorizOffset(ctx, settings.mx);
  // Without a header to write, the context's error is read instead, so that a failed setter is
  // still reported.
  return settings.header ? jbfEncodeWriteHeader(ctx) : jbfGetError(ctx);
}

}  // namespace

Image Image::Masked() const {
  Image copy = *this;
  // A width that fills its last byte has no pad bits to clear.
  if (width % 8 == 0 || LineBytes() == 0) return copy;
  // For width 21 the last byte holds 5 pixels, and 0xFF << 3 cut to a byte gives 0xF8.
  const uint8_t keep = static_cast<uint8_t>(0xFF << (8 - width % 8));
  for (uint32_t p = 0; p < copy.planes.size(); ++p)
    for (uint32_t y = 0; y < height; ++y) copy.Row(p, y)[LineBytes() - 1] &= keep;
  return copy;
}

// The same arguments give the same image again, pad bits cleared, so a failing case can be
// repeated from its seed.
Image MakeImage(uint32_t width, uint32_t height, uint32_t planes, Pattern pattern, uint32_t seed, double density) {
  Image image;
  image.width = width;
  image.height = height;
  image.planes.assign(planes, Bytes(size_t{image.LineBytes()} * height, 0));
  std::mt19937 rng(seed);
  for (uint32_t p = 0; p < planes; ++p) FillPlane(image, p, pattern, rng, density);
  return image.Masked();
}

// The size is recorded even when the request is refused, either by the test's fail switch or for
// being negative. Only blocks really handed out are counted.
void* MemoryTracker::Alloc(int32_t size, void* userData) {
  auto* tracker = static_cast<MemoryTracker*>(userData);
  tracker->lastSize = size;
  if (tracker->fail || size < 0) return nullptr;
  void* block = std::malloc(static_cast<size_t>(size));
  if (block) ++tracker->allocations;
  return block;
}

void MemoryTracker::Free(void* block, void* userData) {
  auto* tracker = static_cast<MemoryTracker*>(userData);
  // Freeing null is not counted, as no allocation was counted for it either.
  if (block) ++tracker->releases;
  std::free(block);
}

int CollectByte(JbfContext*, int byte, void* userData) {
  static_cast<Bytes*>(userData)->push_back(static_cast<uint8_t>(byte));
  return 0;
}

// Registers the addresses of its own out and memory with the context, so the harness has to stay
// where it is while the context is in use.
Harness::Harness(uint32_t profile, bool handlers) {
  // Cleared before the init call, so the context never starts from leftover stack or heap
  // contents.
  std::memset(ctx.get(), 0, sizeof(JbfContext));
  jbfEncodeInitWithVersion(ctx.get(), profile, JBF_VERSION, JBF_REVISION, sizeof(JbfContext));
  jbfEncodeSetOutputHandler(ctx.get(), CollectByte, &out);
  if (handlers) {
    jbfSetAllocHandler(ctx.get(), MemoryTracker::Alloc, &memory);
    jbfSetFreeHandler(ctx.get(), MemoryTracker::Free, &memory);
  }
}

// Pushes the image line by line and returns the bytes, the first non-zero result of any call and
// the blocks not yet released.
Encoded Encode(const Image& image, const EncodeSettings& settings) {
  Harness h(settings.profile);
  JbfContext* ctx = h.get();
  int first = Configure(h, image, settings);
  // Later calls may fail as a consequence of the first failure, so only the first result is kept.
  auto note = [&first](int result) {
    if (first == 0) first = result;
  };
  note(jbfEncodeStart(ctx));
  const uint32_t stripeHeight = settings.stripeHeight ? settings.stripeHeight : image.height;
  uint32_t stripe = 0;
  int64_t coded = 0;
  // A negative linesToCode never equals coded, so the whole image is coded. The count covers the
  // lines of all planes together.
  while (jbfGetError(ctx) == 0 && jbfGetCurrentLineInImage(ctx) < image.height && coded != settings.linesToCode) {
    // The encoder decides which plane and line come next, since that depends on the order setting.
    const uint32_t plane = jbfGetCurrentPlane(ctx);
    const uint32_t y = jbfGetCurrentLineInImage(ctx);
    if (y % stripeHeight == 0) {
      // Moves are requested ahead of the stripe's first line, in list order; ServeRow does the
      // same for the pull form.
      for (const ATMoveRequest& move : settings.moves)
        if (move.stripe == stripe) note(jbfEncodeATMove(ctx, move.line, move.tx));
      ++stripe;
    }
    note(jbfEncodeLine(ctx, image.Row(plane, y)));
    ++coded;
  }
  // Called after an error too, so that the outstanding count is taken once the encoder has been
  // ended.
  note(jbfEncodeEnd(ctx));
  return {h.out, first, h.memory.Outstanding()};
}

// The pull form of Encode: jbfEncodeRun fetches the lines through ServeRow. linesToCode is not
// consulted here.
Encoded EncodeRun(const Image& image, const EncodeSettings& settings) {
  Harness h(settings.profile);
  RunSource source{&image, &settings};
  jbfEncodeSetInputHandler(h.get(), ServeRow, &source);
  int first = Configure(h, image, settings);
  const int run = jbfEncodeRun(h.get());
  if (first == 0) first = run;
  return {h.out, first, h.memory.Outstanding()};
}

Decoded DecodeWithT82(const Bytes& bie) {
  Decoded result;
  t82::DecodeResult decoded = t82::DecodeBie(std::span<const uint8_t>(bie.data(), bie.size()));
  result.ok = decoded.ok;
  result.error = decoded.error;
  result.image.width = decoded.image.width;
  result.image.height = decoded.image.height;
  // The picture is handed over whether or not decoding succeeded, so callers check ok first.
  result.image.planes = std::move(decoded.image.planes);
  return result;
}

// Runs jbgtopbm once per plane and gathers the rasters in plane order. ok is set only after every
// plane has been read, and the first failure ends the loop with its reason in error.
Decoded DecodeWithJbgtopbm(const Bytes& bie, uint32_t planes) {
  Decoded result;
  const TempDir dir;
  const std::string in = dir.File("in.jbg");
  WriteFile(in, std::string(bie.begin(), bie.end()));
  for (uint32_t p = 0; p < planes; ++p) {
    const std::string out = dir.File("plane" + std::to_string(p) + ".pbm");
    std::vector<std::string> argv{"jbgtopbm"};
    // A single plane needs no selection; with more, each run extracts plane p alone.
    if (planes > 1) argv.insert(argv.end(), {"-b", "-p", std::to_string(p)});
    argv.insert(argv.end(), {in, out});
    const int status = RunProcess(argv);
    if (status != 0) {
      result.error = "jbgtopbm exit status " + std::to_string(status);
      return result;
    }
    Bytes rows;
    if (!FromPbm(ReadBytes(out), &result.image.width, &result.image.height, &rows)) {
      result.error = "jbgtopbm wrote no PBM";
      return result;
    }
    result.image.planes.push_back(std::move(rows));
  }
  result.ok = true;
  return result;
}

// Codes plane 0 only. The caller's options go before the file names, and an empty result means the
// program failed.
Bytes EncodeWithPbmtojbg(const Image& image, const std::vector<std::string>& args) {
  const TempDir dir;
  const std::string in = dir.File("in.pbm"), out = dir.File("out.jbg");
  const Bytes pbm = ToPbm(image, 0);
  WriteFile(in, std::string(pbm.begin(), pbm.end()));
  std::vector<std::string> argv{"pbmtojbg"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {in, out});
  if (RunProcess(argv) != 0) return {};
  return ReadBytes(out);
}

std::string Hex(const Bytes& bytes) {
  std::string out;
  // Two digits, a space and the terminating null fill the four bytes exactly.
  char buf[4];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", b);
    out += buf;
  }
  // Removes the last separator, so FF 03 has no trailing space; an empty input gives an empty
  // string.
  if (!out.empty()) out.pop_back();
  return out;
}

}  // namespace jbftest
