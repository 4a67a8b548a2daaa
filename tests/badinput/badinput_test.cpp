// badinput_test.cpp - both filters and the front stage (rastertokq) run as processes on hostile input: streams cut
// at every kind of boundary, absurd header fields, colour codes, refused raster pages, broken screen files, PPDs
// without what the job needs and absurd option strings. For each case: the exit status, every "ERROR:" line, no
// sanitizer report, a CPU-time limit and (in builds without sanitizers, whose shadow memory needs a huge address
// space) an address-space limit, and exactly the output the program may leave behind: for jbigfilter the complete
// pages before the failing one; for halftonefilter and rastertokq those pages and, when a line fails, that page's
// header and its lines before the failing one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cupsraster_support.h"
#include "filter_runner.h"
#include "fixtures.h"
#include "halftone_model.h"
#include "input_pages.h"
#include "kqraster.h"
#include "pagestream.h"
#include "screen_fixture.h"
#include "t82decode.h"

namespace {

const std::string kJbig = JBIG_FILTER;
const std::string kHalftone = HALFTONE_FILTER;

#ifdef WOLP_BADINPUT_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
constexpr int kCpuSeconds = 30;
constexpr int kAddressSpaceKiB = 128 * 1024;
// The widest line jbigfilter accepts: 8 x BytesPerLine must fit the image header's 32-bit width.
constexpr int32_t kJbigMaxBytesPerLine = 0x1FFFFFFF;

std::string FrameError(const std::string& program) { return "ERROR: " + program + ": ProcJobFile() Error."; }

// Runs `program` as the spooler does, through /bin/sh to set the limits first. argv[0] is the program's path.
FilterRun RunLimited(const std::string& program, const std::string& input, const std::string& options_arg = "",
                     FilterRunOptions options = {}, const std::vector<std::string>& extra_args = {}) {
  std::string limits = "ulimit -t " + std::to_string(kCpuSeconds);
  if (!kSanitized) limits += " && ulimit -v " + std::to_string(kAddressSpaceKiB);
  std::vector<std::string> args = {"-c", limits + " && exec \"$0\" \"$@\"", program};
  for (const std::string& a : FilterArgs(options_arg)) args.push_back(a);
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  return RunFilter("/bin/sh", args, input, options, "sh");
}

FilterRunOptions WithPpd(const std::optional<std::string>& ppd) {
  FilterRunOptions options;
  options.ppd = ppd;
  return options;
}

Lines ErrorLines(const FilterRun& run) {
  Lines errors;
  for (const std::string& line : run.stderr_lines)
    if (line.starts_with("ERROR:")) errors.push_back(line);
  return errors;
}

bool HasLine(const FilterRun& run, const std::string& wanted) {
  for (const std::string& line : run.stderr_lines)
    if (line == wanted) return true;
  return false;
}

// Ended by itself (no signal, no resource limit), with no sanitizer report.
void ExpectOrderlyExit(const FilterRun& run) {
  EXPECT_FALSE(run.signaled) << "ended by signal " << run.status - 128 << "\n" << run.err;
  EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
}

std::string Pattern(size_t n, uint32_t seed) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(seed >> 16);
  }
  return bytes;
}

KQRasterHeader Header(uint32_t height, int32_t bytes_per_line, uint32_t bits_per_pixel, uint32_t color_space = 0) {
  KQRasterHeader h = MakeHeader(height, bytes_per_line, bits_per_pixel, color_space);
  h.Opaque0 = 0x11111111;  // carried words, so that the output header is seen to be a copy
  h.Opaque56 = 0x5656;
  h.Copies = 2;
  return h;
}

// ---- jbigfilter ----

// Checks that `out` holds exactly the first `count` pages of `in`, coded: header fields, chunk container, and the
// image decoded again equal to the page's lines.
void ExpectCodedPages(const std::string& out, const std::string& in, size_t count) {
  const std::vector<InputPage> pages = WalkPages(ByteSpan(in));
  ASSERT_LE(count, pages.size());
  std::vector<JbigPage> coded;
  std::string error;
  ASSERT_TRUE(ReadJbigPages(ByteSpan(out), &coded, &error)) << error;
  ASSERT_EQ(coded.size(), count) << "pages in the output";
  for (size_t p = 0; p < count; ++p) {
    SCOPED_TRACE("output page " + std::to_string(p));
    const InputPage& page = pages[p];
    const KQRasterHeader& written = coded[p].header;
    KQRasterHeader expected = page.header;
    expected.DataFormat = 8;
    expected.DataCoding = 2;
    expected.DataSize = written.DataSize;
    EXPECT_EQ(std::memcmp(&expected, &written, sizeof expected), 0);
    EXPECT_EQ(coded[p].chunks.lengths[0], 20u);
    const t82::DecodeResult decoded = t82::DecodeBie(coded[p].chunks.entity);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    const std::string lines = in.substr(page.offset + sizeof(KQRasterHeader), page.data_length);
    ASSERT_EQ(decoded.image.planes.size(), 1u);
    EXPECT_EQ(std::string(decoded.image.planes[0].begin(), decoded.image.planes[0].end()), lines);
  }
}

// What jbigfilter must do with `in`: complete pages up to the first it cannot code, whose lines it reports.
struct JbigOutcome {
  size_t pages = 0;
  Lines errors;  // without the frame's line
  std::string debug;
};

JbigOutcome ModelJbig(const std::string& in) {
  JbigOutcome o;
  for (const InputPage& page : WalkPages(ByteSpan(in))) {
    const KQRasterHeader& h = page.header;
    if (h.BytesPerLine <= 0 || h.BytesPerLine > kJbigMaxBytesPerLine) {
      o.errors = {"ERROR: jbig - unsupported line length " + std::to_string(h.BytesPerLine) + ".",
                  "ERROR: compressPage error - 0"};
      return o;
    }
    if (h.Height == 0) {
      o.errors = {"ERROR: compressPage error - 15"};  // the encoder refuses an image height of 0
      return o;
    }
    if (page.data_present < page.data_length) {
      o.errors = {"ERROR: compressPage error - 0"};
      o.debug = "DEBUG: compressPage - read error:" + std::to_string(page.data_present / uint32_t(h.BytesPerLine));
      return o;
    }
    ++o.pages;
  }
  return o;
}

void ExpectJbig(const FilterRun& run, const std::string& in) {
  ExpectOrderlyExit(run);
  const JbigOutcome o = ModelJbig(in);
  Lines errors = o.errors;
  if (!errors.empty()) errors.push_back(FrameError(kJbig));
  EXPECT_EQ(run.status, errors.empty() ? 0 : 1);
  EXPECT_EQ(ErrorLines(run), errors);
  if (!o.debug.empty()) {
    EXPECT_TRUE(HasLine(run, o.debug)) << "no line \"" << o.debug << "\" in\n" << run.err;
  }
  ExpectCodedPages(run.out, in, o.pages);
}

// ---- halftonefilter ----

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The entries of the standard screen file; the PPD's choices select them by index.
const std::vector<Screen>& Screens() {
  static const std::vector<Screen> screens = {
      TestScreen(4, 4,
                 {0x00, 0x80, 0x20, 0xa0, 0xc0, 0x40, 0xe0, 0x60, 0x30, 0xb0, 0x10, 0x90, 0xf0, 0x70, 0xd0, 0x50}),
      TestScreen(8, 2, Bytes(Pattern(16, 7))),
      TestScreen(1, 1, {0x80}),
      TestScreen(5, 3, Bytes(Pattern(15, 9))),
  };
  return screens;
}

// What halftonefilter must do with `in` and screen `screen`: its output, and its error lines without the frame's.
struct HalftoneOutcome {
  std::string out;
  Lines errors;
};

HalftoneOutcome ModelHalftone(const std::string& in, const Screen& screen) {
  const HalftoneJobOutcome job = ModelHalftoneJob(ByteSpan(in), TileOf(screen));
  const KQRasterHeader& h = job.failed_header;
  HalftoneOutcome o{std::string(job.out.begin(), job.out.end()), {}};
  switch (job.failure) {
    case HalftoneFailure::kNone: break;
    case HalftoneFailure::kInvalidHeader:
      o.errors = {"ERROR: ProcJobFile - Invalid page header: BytesPerLine " + std::to_string(h.BytesPerLine) +
                  ", Height " + std::to_string(h.Height) + "."};
      break;
    case HalftoneFailure::kColour: o.errors = {"ERROR: ProcJobFile - Color data is not supported now"}; break;
    case HalftoneFailure::kShortData:
      o.errors = {"ERROR: ProcJobFile - File read failed. " + std::to_string(job.complete_lines) + " " +
                  std::to_string(job.partial_bytes) + " " + std::to_string(uint32_t(h.BytesPerLine)) + "d"};
      break;
  }
  return o;
}

void ExpectHalftone(const FilterRun& run, const std::string& in, const Screen& screen) {
  ExpectOrderlyExit(run);
  const HalftoneOutcome o = ModelHalftone(in, screen);
  Lines errors = o.errors;
  if (!errors.empty()) errors.push_back(FrameError(kHalftone));
  EXPECT_EQ(run.status, errors.empty() ? 0 : 1);
  EXPECT_EQ(ErrorLines(run), errors);
  EXPECT_TRUE(run.out == o.out) << "output of " << run.out.size() << " bytes, expected " << o.out.size();
}

// A PPD for halftonefilter under the brand Quilm (prefix ZT): ScreenKeyword lists two options whose marked choices
// carry screen indices (ZTHTMode Fine 0, Coarse 2; ZTDensity Normal none, Dark 1).
struct PpdParts {
  std::string manufacturer = "Quilm";                          // no Manufacturer line when empty
  std::optional<std::string> keyword = "ZTHTMode, ZTDensity";  // no ScreenKeyword line when unset
  std::optional<std::string> path;                             // the screen file's path when unset
  bool omit_path = false;                                      // no ScreenFilePath line
  std::string fine_code = "<</SCREENPRMINDEX 0>>setpagedevice";
};

// The standard parts with one change.
template <typename Change>
PpdParts PpdPartsWith(Change change) {
  PpdParts parts;
  change(parts);
  return parts;
}

std::string PpdOf(const PpdParts& parts, const std::string& screen_path) {
  const std::string path = parts.path.value_or(screen_path);
  return HalftonePpd(parts.manufacturer, "ZT", parts.keyword ? parts.keyword->c_str() : nullptr,
                     parts.omit_path ? nullptr : path.c_str(),
                     {{"ZTHTMode", {{"Fine", parts.fine_code}, {"Coarse", "<</SCREENPRMINDEX 2>>setpagedevice"}}},
                      {"ZTDensity", {{"Normal", "<</Level 3>>setpagedevice"}, {"Dark", "<</SCREENPRMINDEX 1>>setpagedevice"}}}});
}

class BadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(screens_, ScreenFile(Screens()));
    WriteFile(ppd_, PpdOf(PpdParts(), screens_));
    WriteFile(plain_ppd_, MakePpd("KQ"));
  }
  FilterRun Jbig(const std::string& in, const std::string& options = "") {
    return RunLimited(kJbig, in, options, WithPpd(plain_ppd_));
  }
  FilterRun Halftone(const std::string& in, const std::string& options = "") {
    return RunLimited(kHalftone, in, options, WithPpd(ppd_));
  }

  TempDir dir_;
  const std::string screens_ = dir_.File("screens.bin");
  const std::string ppd_ = dir_.File("halftone.ppd");
  const std::string plain_ppd_ = dir_.File("plain.ppd");
};

// Two pages of each kind, and the cuts that fall on or next to every boundary of their layout.
std::string OneBitStream() {
  return PageBytes(Header(3, 4, 1), Pattern(12, 1)) + PageBytes(Header(2, 3, 1), Pattern(6, 2));
}

std::string GreyStream() {
  return PageBytes(Header(3, 10, 8), Pattern(30, 3)) + PageBytes(Header(2, 9, 8, 4), Pattern(18, 4));
}

// Inside and at the ends of every header, and at the last byte and the end of every line.
std::vector<size_t> Cuts(const std::string& stream) {
  std::vector<size_t> cuts;
  for (const InputPage& page : WalkPages(ByteSpan(stream))) {
    const size_t h = page.offset, data = h + sizeof(KQRasterHeader);
    for (size_t c : {h, h + 1, h + 30, data - 1, data, data + 1}) cuts.push_back(c);
    const size_t width = size_t(page.header.BytesPerLine);
    for (uint32_t y = 1; y <= page.header.Height; ++y)
      for (size_t c : {data + y * width - 1, data + y * width}) cuts.push_back(c);
  }
  cuts.push_back(stream.size());
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

TEST_F(BadInput, JbigfilterStreamCutAtEveryBoundary) {
  const std::string stream = OneBitStream();
  for (size_t cut : Cuts(stream)) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::string in = stream.substr(0, cut);
    ExpectJbig(Jbig(in), in);
  }
}

TEST_F(BadInput, HalftonefilterStreamCutAtEveryBoundary) {
  const std::string stream = GreyStream();
  for (size_t cut : Cuts(stream)) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::string in = stream.substr(0, cut);
    ExpectHalftone(Halftone(in), in, Screens()[0]);
  }
}

// Heights and line lengths of 0, 1, "negative" and the largest values, over a page with 50 data bytes (too few for
// another header after them).
const uint32_t kHeights[] = {0, 1, 0x7FFFFFFF, 0xFFFFFFFF};
const int32_t kBytesPerLine[] = {0, 1, -1, 0x7FFFFFFF, INT32_MIN, 0x00100000};

TEST_F(BadInput, JbigfilterAbsurdHeightAndLineLength) {
  for (uint32_t height : kHeights) {
    for (int32_t bytes_per_line : kBytesPerLine) {
      SCOPED_TRACE("Height " + std::to_string(height) + ", BytesPerLine " + std::to_string(bytes_per_line));
      const std::string in = PageBytes(Header(height, bytes_per_line, 1), Pattern(50, height ^ bytes_per_line));
      ExpectJbig(Jbig(in), in);
    }
  }
}

TEST_F(BadInput, HalftonefilterAbsurdHeightAndLineLength) {
  for (uint32_t height : kHeights) {
    for (int32_t bytes_per_line : kBytesPerLine) {
      SCOPED_TRACE("Height " + std::to_string(height) + ", BytesPerLine " + std::to_string(bytes_per_line));
      const std::string in = PageBytes(Header(height, bytes_per_line, 8), Pattern(50, height ^ bytes_per_line));
      ExpectHalftone(Halftone(in), in, Screens()[0]);
    }
  }
}

// A line as wide as jbigfilter accepts asks for about 3.5 GiB (line, chunk and encoder memory) before the first line
// arrives: under the address-space limit it must fail cleanly. Without the limit (sanitizer builds) it would really
// take that memory, so the case runs only where the limit does.
TEST_F(BadInput, JbigfilterWidestLineFailsCleanlyUnderMemoryLimit) {
  if (kSanitized) GTEST_SKIP() << "no address-space limit under sanitizers";
  const std::string first = PageBytes(Header(1, 2, 1), "\x81\x7e");
  const std::string in = first + PageBytes(Header(1, kJbigMaxBytesPerLine, 1), Pattern(40, 5));
  const FilterRun run = Jbig(in);
  ExpectOrderlyExit(run);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ErrorLines(run),
            (Lines{"ERROR: jbig - malloc failed.", "ERROR: compressPage error - 0", FrameError(kJbig)}));
  ExpectCodedPages(run.out, in, 1);
}

TEST_F(BadInput, ColorSpaceCodes) {
  for (uint32_t code : {0u, 1u, 2u, 3u, 4u, 5u, 0xFFFFFFFFu}) {
    SCOPED_TRACE("ColorSpace " + std::to_string(code));
    KQRasterHeader grey = Header(2, 6, 8, code);
    const std::string halftone_in = PageBytes(Header(1, 6, 8), Pattern(6, 1)) + PageBytes(grey, Pattern(12, 2));
    ExpectHalftone(Halftone(halftone_in), halftone_in, Screens()[0]);

    // jbigfilter carries the code through; DataFormat 5 (reversed colour pixels) is rewritten like any other.
    KQRasterHeader bits = Header(2, 3, 1, code);
    bits.DataFormat = 5;
    const std::string jbig_in = PageBytes(bits, Pattern(6, 3));
    ExpectJbig(Jbig(jbig_in), jbig_in);
  }
}

struct ScreenFileCase {
  const char* name;
  std::string contents;
  std::string options;              // selects the entry: "" entry 0, ZTDensity=Dark 1, ZTHTMode=Coarse 2, both 3
  std::vector<std::string> errors;  // "%s" stands for the path; the two common last lines are added
  int loads = -1;                   // the screen of Screens() that loads, or -1 when the load fails
};

TEST_F(BadInput, BrokenScreenFiles) {
  const std::string good = ScreenFile(Screens());
  const std::vector<uint8_t>& bayer = Screens()[0].thresholds;
  const std::string cannot_read = "ERROR: halftone: OpenScreenFile - Screen file %s cannot read.";
  const std::string target = "ERROR: halftone: OpenScreenFile - Target screen table %s cannot read.";
  const std::string empty_entry = "ERROR: halftone: OpenScreenFile - Target screen table %s is empty.";
  const std::string short_thresholds = "ERROR: halftone: Screen parameter file read failed.";
  const ScreenFileCase cases[] = {
      {"empty file", "", "", {target}},
      {"entry header cut", ScreenEntry(4, 4, bayer).substr(0, 7), "", {target}},
      {"thresholds cut", ScreenEntry(4, 4, {bayer.begin(), bayer.begin() + 9}), "", {short_thresholds}},
      {"width 0", ScreenEntry(0, 4, {}) + good, "", {empty_entry}},
      {"height 0", ScreenEntry(4, 0, {}) + good, "", {empty_entry}},
      {"huge entry, few thresholds", ScreenEntry(65535, 65535, Bytes(Pattern(100, 1))), "", {short_thresholds}},
      {"index past a huge entry", ScreenEntry(65535, 65535, Bytes(Pattern(100, 1))), "ZTDensity=Dark", {target}},
      {"last of 4 entries", good, "ZTHTMode=Coarse ZTDensity=Dark", {}, 3},
      {"index 3 of 3 entries", good.substr(0, good.size() - 27), "ZTHTMode=Coarse ZTDensity=Dark", {target}},
      {"index 3 of 2 entries",
       good.substr(0, 12 + 16 + 12 + 16),
       "ZTHTMode=Coarse ZTDensity=Dark",
       {cannot_read, target}},
      {"index 2 after an empty entry", ScreenEntry(7, 0, {}) + good, "ZTHTMode=Coarse", {}, 1},
  };
  for (const ScreenFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(screens_, c.contents);
    const std::string in = PageBytes(Header(3, 11, 8), Pattern(33, 6));
    const FilterRun run = Halftone(in, c.options);
    if (c.loads >= 0) {
      ExpectHalftone(run, in, Screens()[size_t(c.loads)]);
      continue;
    }
    ExpectOrderlyExit(run);
    Lines errors;
    for (std::string e : c.errors) {
      const size_t path = e.find("%s");
      errors.push_back(path == std::string::npos ? e : e.replace(path, 2, screens_));
    }
    errors.push_back("ERROR: halftone: OpenScreenFile failed.");
    errors.push_back("ERROR: ProcJobFile - Dither pattern not specified.");
    errors.push_back(FrameError(kHalftone));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ErrorLines(run), errors);
    EXPECT_EQ(run.out, "") << "nothing of a page whose screen fails";
  }
}

struct PpdCase {
  const char* name;
  PpdParts parts;
  Lines errors;  // without the frame's line
  std::string warning;
};

TEST_F(BadInput, PpdsWithoutWhatTheJobNeeds) {
  static const std::string kPad = [] {
    std::string pad;
    for (int i = 0; i < 5; ++i) pad += std::string(99, 'x') + "\n";
    return pad;
  }();
  const std::string dither = "ERROR: ProcJobFile - Dither pattern not specified.";
  const PpdCase cases[] = {
      {"no Manufacturer",
       PpdPartsWith([](PpdParts& p) { p.manufacturer = ""; }),
       {"ERROR: VI_FindMarkedChoice: Manufacturer description not found in the PPD."},
       ""},
      {"unknown brand", PpdPartsWith([](PpdParts& p) { p.manufacturer = "Acme"; }), {"ERROR: TRC: No PPD Prefix."}, ""},
      {"brand in lower case", PpdPartsWith([](PpdParts& p) { p.manufacturer = "quilm"; }), {"ERROR: TRC: No PPD Prefix."}, ""},
      {"no ScreenKeyword", PpdPartsWith([](PpdParts& p) { p.keyword.reset(); }), {}, ""},
      {"ScreenKeyword names a missing option",
       PpdPartsWith([](PpdParts& p) { p.keyword = "ZTHTMode, ZTNoSuchOption"; }),
       {},
       ""},
      {"option code without '<'", PpdPartsWith([](PpdParts& p) { p.fine_code = "SCREENPRMINDEX 0"; }), {}, ""},
      {"negative index", PpdPartsWith([](PpdParts& p) { p.fine_code = "<</SCREENPRMINDEX -1>>"; }), {}, ""},
      {"index beyond long",
       PpdPartsWith([](PpdParts& p) { p.fine_code = "<</SCREENPRMINDEX 99999999999999999999>>"; }),
       {},
       ""},
      // PPD lines are at most 255 characters: the long code runs over several lines.
      {"code text too long",
       PpdPartsWith([](PpdParts& p) { p.fine_code = "<</SCREENPRMINDEX 0 /Pad " + kPad + ">>"; }),
       {},
       "WARNING: Code Length (" + std::to_string(23 + kPad.size()) + ") exceeds limit."},
      {"no ScreenFilePath",
       PpdPartsWith([](PpdParts& p) { p.omit_path = true; }),
       {"ERROR: halftone: Screen file path not specified in PPD.", dither},
       ""},
      {"empty ScreenFilePath",
       PpdPartsWith([](PpdParts& p) { p.path = ""; }),
       {"ERROR: halftone: Screen file path not found.", dither},
       ""},
      {"ScreenFilePath to nothing",
       PpdPartsWith([](PpdParts& p) { p.path = "/nonexistent/screens.bin"; }),
       {"ERROR: halftone: OpenScreenFile - Screen file /nonexistent/screens.bin cannot open.",
        "ERROR: halftone: OpenScreenFile failed.", dither},
       ""},
      {"ScreenFilePath to a folder",
       PpdPartsWith([](PpdParts& p) { p.path = "/"; }),
       {"ERROR: halftone: OpenScreenFile - Target screen table / cannot read.",
        "ERROR: halftone: OpenScreenFile failed.", dither},
       ""},
  };
  const std::string in = PageBytes(Header(2, 9, 8), Pattern(18, 7));
  for (const PpdCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(ppd_, PpdOf(c.parts, screens_));
    const FilterRun run = Halftone(in);
    ExpectOrderlyExit(run);
    Lines errors = c.errors;
    errors.push_back(FrameError(kHalftone));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ErrorLines(run), errors);
    if (!c.warning.empty()) {
      EXPECT_TRUE(HasLine(run, c.warning)) << run.err;
    }
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(BadInput, MissingOrBrokenPpd) {
  WriteFile(dir_.File("garbage.ppd"), Pattern(300, 8));
  const std::optional<std::string> ppds[] = {std::nullopt, dir_.File("none.ppd"), dir_.File("garbage.ppd"),
                                             dir_.path()};
  const std::string in = PageBytes(Header(1, 8, 8), Pattern(8, 9));
  for (const auto& ppd : ppds) {
    SCOPED_TRACE(ppd.value_or("PPD unset"));
    for (const std::string& program : {kJbig, kHalftone}) {
      const FilterRun run = RunLimited(program, in, "", WithPpd(ppd));
      ExpectOrderlyExit(run);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(ErrorLines(run),
                (Lines{"ERROR: cannot open PPD", "ERROR: " + program + ": CreatePPDSetting() Error."}));
      EXPECT_EQ(run.out, "");
    }
  }
}

TEST_F(BadInput, AbsurdOptionStrings) {
  struct OptionCase {
    std::string options;
    int screen;  // the screen the job must use, or -1 when any of them will do
  };
  std::string many;
  for (int i = 0; i < 2000; ++i) many += "ZTHTMode=Coarse opt" + std::to_string(i) + "=" + std::to_string(i) + " ";
  const OptionCase cases[] = {
      {"", 0},
      {"ZTHTMode=Coarse", 2},
      {"ZTDensity=Dark ZTHTMode=Coarse", 3},
      {"ZTHTMode=NoSuchChoice", 0},
      {"NoSuchOption=1 ZTDensity=Dark", 1},
      {many, 2},
      {std::string(100000, 'x'), 0},
      {"=", -1},
      {"==== = =", -1},
      {"\"", -1},
      {"ZTHTMode=\"Coarse", -1},
      {"ZTHTMode='Coarse ZTDensity=Dark", -1},
      {"a=b=c {x=y} [z", -1},
      {"ZTHTMode={Coarse}", -1},
      {"\xff\xfe=\x80\x81 \x01\x02\x7f", -1},
      {"ZTHTMode=Coarse\nZTDensity=Dark\t", 3},
  };
  const std::string grey = PageBytes(Header(4, 13, 8), Pattern(52, 10)) + PageBytes(Header(1, 5, 8), Pattern(5, 11));
  const std::string bits = PageBytes(Header(4, 2, 1), Pattern(8, 12));
  for (const OptionCase& c : cases) {
    SCOPED_TRACE("options \"" + c.options.substr(0, 60) + "\"");
    const FilterRun run = Halftone(grey, c.options);
    if (c.screen >= 0) {
      ExpectHalftone(run, grey, Screens()[size_t(c.screen)]);
    } else {
      ExpectOrderlyExit(run);
      EXPECT_EQ(run.status, 0) << run.err;
      bool matches = false;
      for (const Screen& s : Screens()) matches = matches || run.out == ModelHalftone(grey, s).out;
      EXPECT_TRUE(matches) << "output made with none of the screens";
    }
    // jbigfilter does not read the options; it needs to see only the strangest.
    if (c.options.size() > 1000 || c.options.find('\xff') != std::string::npos) {
      ExpectJbig(Jbig(bits, c.options), bits);
    }
  }
}

// The same cut streams read from a named input file, and an input file that cannot be opened.
TEST_F(BadInput, NamedInputFiles) {
  const std::string input = dir_.File("job.raster");
  const std::string one_bit = OneBitStream().substr(0, 60 + 12 + 60 + 4);
  WriteFile(input, one_bit);
  ExpectJbig(RunLimited(kJbig, "", "", WithPpd(plain_ppd_), {input}), one_bit);
  const std::string grey = GreyStream().substr(0, 60 + 25);
  WriteFile(input, grey);
  ExpectHalftone(RunLimited(kHalftone, "", "", WithPpd(ppd_), {input}), grey, Screens()[0]);

  for (const std::string& program : {kJbig, kHalftone}) {
    const FilterRun run = RunLimited(program, "", "", WithPpd(ppd_), {dir_.File("missing.raster")});
    ExpectOrderlyExit(run);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.stderr_lines, (Lines{"DEBUG: " + program + ": Unable to open input file"}));
    EXPECT_EQ(run.out, "");
  }
}

// ---- rastertokq ----

const std::string kFrontStage = RASTERTOKQ;

FilterRun FrontStage(const std::string& in) { return RunLimited(kFrontStage, in, "", WithPpd(SAMPLE_PPD)); }

RasterPage GreyRasterPage(uint32_t width, uint32_t height, uint32_t seed) {
  RasterPage page{MakeCupsHeader(width, height, CUPS_CSPACE_W), {}};
  page.data = PagePixels(page.header, seed);
  return page;
}

// What the front stage must do with a cut stream: pages before the cut whole, the cut page's header and complete
// lines, and one error line.
void ExpectFrontStage(const FilterRun& run, const std::string& out, const std::string& error) {
  ExpectOrderlyExit(run);
  EXPECT_EQ(run.status, error.empty() ? 0 : 1);
  EXPECT_EQ(ErrorLines(run), error.empty() ? Lines{} : (Lines{error, FrameError(kFrontStage)}));
  EXPECT_TRUE(run.out == out) << "output of " << run.out.size() << " bytes, expected " << out.size();
}

// Uncompressed raster (as cups-filters writes it) cut in the sync word, in and at the ends of every header, and at
// the last byte and the end of every line.
TEST_F(BadInput, RastertokqStreamCutAtEveryBoundary) {
  const std::vector<RasterPage> pages = {GreyRasterPage(7, 3, 1), GreyRasterPage(5, 2, 2)};
  const std::string stream = CupsRasterStream(pages, CUPS_RASTER_WRITE);
  constexpr size_t kSync = 4, kHeader = sizeof(cups_page_header2_t);
  ASSERT_EQ(stream.size(), kSync + 2 * kHeader + 21 + 10);
  struct Cut {
    size_t at;
    std::string out;
    std::string error;
  };
  std::vector<Cut> cuts = {{0, "", ""}, {2, "", "ERROR: rastertokq - Input is not CUPS raster."}, {kSync, "", ""}};
  size_t page_at = kSync;
  std::string before;  // output of the pages before this one
  for (size_t p = 0; p < pages.size(); ++p) {
    const uint32_t width = pages[p].header.cupsWidth, height = pages[p].header.cupsHeight;
    const std::string header_error = "ERROR: rastertokq - Page " + std::to_string(p + 1) +
                                     ": page header cut short or unusable.";
    for (size_t in_header : {size_t{1}, size_t{900}, kHeader - 1}) cuts.push_back({page_at + in_header, before,
                                                                                    header_error});
    const size_t data = page_at + kHeader;
    for (uint32_t y = 0; y < height; ++y) {
      const std::string error = "ERROR: rastertokq - Page " + std::to_string(p + 1) + ": raster ends in line " +
                                std::to_string(y) + " of " + std::to_string(height) + ".";
      for (size_t in_line : {size_t{0}, size_t{1}, size_t{width - 1}})
        cuts.push_back({data + y * width + in_line, before + ExpectedGreyPage(pages[p], 0, 0, 0, 0, y), error});
    }
    before += ExpectedGreyPage(pages[p]);
    page_at = data + size_t{width} * height;
    cuts.push_back({page_at, before, ""});
  }
  for (const Cut& cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut.at));
    ExpectFrontStage(FrontStage(stream.substr(0, cut.at)), cut.out, cut.error);
  }
}

// Pages the front stage refuses, after a good page: the good page whole, nothing of the refused one.
TEST_F(BadInput, RastertokqRefusedPages) {
  struct RefusedCase {
    const char* name;
    void (*change)(cups_page_header2_t&);
    std::string reason;
  };
  const RefusedCase cases[] = {
      {"1 bit", [](auto& h) { h.cupsBitsPerColor = h.cupsBitsPerPixel = 1; h.cupsBytesPerLine = 1; },
       "1 bits per colour (only 8 are taken)"},
      {"16 bits", [](auto& h) { h.cupsBitsPerColor = h.cupsBitsPerPixel = 16; h.cupsBytesPerLine = 12; },
       "16 bits per colour (only 8 are taken)"},
      {"CMYK", [](auto& h) { h.cupsColorSpace = CUPS_CSPACE_CMYK; h.cupsBitsPerPixel = 32; h.cupsBytesPerLine = 24; },
       "colour space 6 (only W, SW, K, RGB and sRGB are taken)"},
      {"banded", [](auto& h) { h.cupsColorOrder = CUPS_ORDER_BANDED; },
       "colour order 1 (only chunked pixels are taken)"},
      {"planar", [](auto& h) { h.cupsColorOrder = CUPS_ORDER_PLANAR; },
       "colour order 2 (only chunked pixels are taken)"},
      {"width 0", [](auto& h) { h.cupsWidth = 0; }, "an empty page of 0 x 4 pixels"},
      {"short lines", [](auto& h) { h.cupsBytesPerLine = 5; }, "5 bytes per line for 6 pixels of 1 bytes"},
      {"size overflows", [](auto& h) { h.cupsWidth = h.cupsBytesPerLine = 65536; h.cupsHeight = 65536; },
       "a page of 65536 x 65536 pixels (larger than a page of the stream can be)"},
      // libcups itself refuses lines of 2 GiB and more, and ends the raster there
      {"wider than the stream", [](auto& h) { h.cupsWidth = h.cupsBytesPerLine = 0x80000000; }, ""},
      {"height 0", [](auto& h) { h.cupsHeight = 0; }, ""},
  };
  const RasterPage good = GreyRasterPage(9, 2, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RasterPage bad = GreyRasterPage(6, 4, 4);
    c.change(bad.header);
    const FilterRun run = FrontStage(RawCupsRasterStream({good, bad}));
    ExpectFrontStage(run, ExpectedGreyPage(good),
                     c.reason.empty() ? "ERROR: rastertokq - Page 2: page header cut short or unusable."
                                      : "ERROR: rastertokq - Page 2 not supported: " + c.reason + ".");
  }
}

// A compressed raster whose header claims a line of nearly 2 GiB: libcups asks for twice that while it reads the
// header; under the memory limit that fails, and the job stops with its header error after the good page.
TEST_F(BadInput, RastertokqCompressedAbsurdLineLengthUnderMemoryLimit) {
  if (kSanitized) GTEST_SKIP() << "no address-space limit under sanitizers";
  const RasterPage good = GreyRasterPage(9, 2, 5);
  std::string stream = CupsRasterStream({good});
  RasterPage wide{MakeCupsHeader(0x7FFFFFF0, 1, CUPS_CSPACE_K), "\x05\x01\x02"};
  stream += RawCupsRasterStream({wide}).substr(4);  // the same compressed stream goes on with this header
  ExpectFrontStage(FrontStage(stream), ExpectedGreyPage(good),
                   "ERROR: rastertokq - Page 2: page header cut short or unusable.");
}

// Sizes that are taken but whose data never comes: memory stays small, the job stops at the missing line.
TEST_F(BadInput, RastertokqAbsurdSizesWithoutData) {
  struct SizeCase {
    uint32_t width, height;
    cups_cspace_t space;
  };
  for (const SizeCase c : {SizeCase{0x7FFFFFFF, 1, CUPS_CSPACE_K}, {1, 0xFFFFFFFF, CUPS_CSPACE_W},
                           {0x2AAAAAAA, 1, CUPS_CSPACE_RGB}, {65535, 65537, CUPS_CSPACE_SW}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    RasterPage page{MakeCupsHeader(c.width, c.height, c.space), Pattern(40, c.width)};
    const std::string stream = RawCupsRasterStream({page});
    const uint32_t lines = static_cast<uint32_t>(40 / page.header.cupsBytesPerLine);
    KQRasterHeader header{};
    header.Height = c.height;
    header.BitsPerPixel = 8;
    header.BytesPerLine = static_cast<int32_t>(c.width);
    header.DataSize = c.width * c.height;
    header.Copies = 1;
    std::string out(reinterpret_cast<const char*>(&header), sizeof header);
    for (uint32_t i = 0; i < lines; ++i) out.push_back(static_cast<char>(255 - static_cast<uint8_t>(page.data[i])));
    ExpectFrontStage(FrontStage(stream), out,
                     "ERROR: rastertokq - Page 1: raster ends in line " + std::to_string(lines) + " of " +
                         std::to_string(c.height) + ".");
  }
}

}  // namespace
