// halftone_job_test.cpp - halftonefilter run as the spooler runs it, on generated streams, PPDs and screen files.
#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "filter_runner.h"
#include "fixtures.h"
#include "halftone_fixtures.h"

namespace {

const std::string kFilter = HALFTONE_FILTER;
// The frame's closing line when the filter runs under the name "halftonefilter". The tests that
// start it through a shell expect the program's path in that place instead.
const std::string kProcJobFileError = "ERROR: halftonefilter: ProcJobFile() Error.";
// Printed by the job's LoadScreen after the screen loader's own messages. It does not appear when
// GetScreenIndex fails, because LoadScreen returns before reaching it.
const std::string kDitherTail = "ERROR: ProcJobFile - Dither pattern not specified.";
const std::string kOpenScreenFailed = "ERROR: halftone: OpenScreenFile failed.";

// One input page: the header as sent, and its grey lines back to back, one byte per pixel.
struct Page {
  KQRasterHeader header;
  std::string data;
};

// The width doubles as BytesPerLine. It must not be negative, since size_t(width) would then ask
// for an enormous string; cases with a negative length build their bytes with PageBytes directly.
Page GreyPage(uint32_t height, int32_t width, uint32_t seed, uint32_t color_space = 0) {
  return {GreyHeader(height, width, color_space), RandomBytes(size_t(height) * size_t(width), seed)};
}

std::string Bytes(std::initializer_list<unsigned char> bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string StreamOf(const std::vector<Page>& pages) {
  std::string stream;
  for (const Page& p : pages) stream += PageBytes(p.header, p.data);
  return stream;
}

// The output comes from the test model rather than from the filter's own conversion. All pages
// share one screen because the PPD and the job options, and so the index, stay the same for a
// whole job.
std::string Expected(const std::vector<Page>& pages, const Screen& screen) {
  std::string out;
  for (const Page& p : pages) out += DitherPage(p.header, p.data, TileOf(screen));
  return out;
}

// Options of the halftone PPDs, whose marked choices' codes carry screen indices (or none: the defaults of Resolution
// and Toner).
std::vector<PpdOption> IndexOptions(const std::string& prefix) {
  // The indices 1, 2 and 3 make the sums tell which choices were marked: Fine alone gives 1, High
  // with Save gives 2 + 3 = 5, and all three give 1 + 2 + 3 = 6.
  return {{prefix + "Halftone", {{"Normal", "<</SCREENPRMINDEX 0>>setpagedevice"},
                                 {"Fine", "<</SCREENPRMINDEX 1 /Other 9>>setpagedevice"}}},
          {prefix + "Resolution", {{"Low", "<</HWResolution[300 300]>>setpagedevice"},
                                   {"High", "<</HWResolution[600 600] /SCREENPRMINDEX 2>>setpagedevice"}}},
          {prefix + "Toner", {{"Normal", "<</TonerSave false>>setpagedevice"},
                              {"Save", "<</TonerSave true /SCREENPRMINDEX 3>>setpagedevice"}}}};
}

// Screens of many shapes: tiled short rows, rows of 16, odd widths and a wide row of odd width (entry 6).
std::vector<Screen> ManyScreens() {
  // Seven entries, because the options of IndexOptions add up to 6 at most. The seeds are fixed,
  // so a test may call this once for the screen file and again for the expected output. Entry 0 is
  // the screen of a job without options.
  return {RandomScreen(4, 2, 11),  RandomScreen(16, 16, 12), RandomScreen(5, 3, 13), RandomScreen(7, 13, 14),
          RandomScreen(1, 1, 15),  RandomScreen(12, 5, 16),  RandomScreen(4100, 2, 17)};
}

// Base of the job tests. A test writes the screen file, builds a PPD that names it and passes an
// input stream to Run, then compares status, messages and output bytes.
class HalftoneJob : public ::testing::Test {
 protected:
  // Writes the PPD and the screen file and runs the filter on `stream`.
  FilterRun Run(const std::string& ppd_text, const std::string& stream, const std::string& job_options = "",
                FilterRunOptions options = {}) {
    // Just the PPD is written here. A test writes screens_ itself before the call, or leaves it
    // out when the screen file is to be missing.
    WriteFile(ppd_, ppd_text);
    // Replaces whatever PPD path the caller put into the options.
    options.ppd = ppd_;
    return RunFilter(kFilter, FilterArgs(job_options), stream, options, "halftonefilter");
  }
  // The blank after the first comma of the default list is deliberate input: the job has to find
  // ZTResolution although the item is written with a space before it.
  std::string QuilmPpd(const char* keyword = "ZTHalftone, ZTResolution,ZTToner") {
    return HalftonePpd("Quilm", "ZT", keyword, screens_.c_str(), IndexOptions("ZT"));
  }

  // Must stay the first member: members are initialised in the order of their declaration, and
  // both paths below are made from it.
  TempDir dir_;
  const std::string ppd_ = dir_.File("printer.ppd");
  const std::string screens_ = dir_.File("screens.bin");
};

// Runs the same seven pages once per brand, each time with another prefix and another sum of
// indices, so that prefix lookup, index and conversion are checked together.
TEST_F(HalftoneJob, ConvertsPagesOfManyWidthsByteForByteUnderEveryBrand) {
  struct Brand {
    const char* manufacturer;
    const char* prefix;
    std::string job_options;
    // The screen entry that the job options must add up to.
    size_t entry;
  };
  // The entries follow from the marked choices: Fine gives 1, High with Save gives 2 + 3 = 5, and
  // all three give 1 + 2 + 3 = 6. The first brand sets no option and gets entry 0.
  const Brand brands[] = {
      {"Quilm", "ZT", "", 0},
      {"KQ", "KQ", "KQHalftone=Fine", 1},
      {"Wobi", "QW", "QWResolution=High QWToner=Save", 5},
      {"Tarku", "ZK", "ZKHalftone=Fine ZKResolution=High ZKToner=Save", 6},
  };
  const std::vector<Screen> screens = ManyScreens();
  WriteFile(screens_, ScreenFile(screens));
  // The widths cover the packing edges: 1 pixel leaves 7 padding bits, 16 fill whole bytes, and
  // 4961 need (4961 + 7) / 8 = 621 bytes and run past the widest screen of 4100 columns, so the
  // columns wrap. The pages of height 0 and of width 0 produce a header without lines.
  const std::vector<Page> pages = {GreyPage(5, 1, 1), GreyPage(3, 7, 2),  GreyPage(19, 12, 3), GreyPage(4, 4961, 4),
                                   GreyPage(0, 9, 5), GreyPage(3, 0, 6),  GreyPage(17, 16, 7)};
  for (const Brand& b : brands) {
    SCOPED_TRACE(b.manufacturer);
    const std::string prefix = b.prefix;
    const std::string keyword = prefix + "Halftone," + prefix + "Resolution," + prefix + "Toner";
    const FilterRun run = Run(HalftonePpd(b.manufacturer, prefix, keyword.c_str(), screens_.c_str(),
                                          IndexOptions(prefix)),
                              StreamOf(pages), b.job_options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.stderr_lines.empty()) << run.err;
    // Compared inside EXPECT_TRUE, so that a mismatch does not print whole pages of binary data.
    EXPECT_TRUE(run.out == Expected(pages, screens[b.entry])) << "output differs";
  }
}

// The screen index: the sum of the first SCREENPRMINDEX of each listed option's marked choice.
struct IndexCase {
  std::string name;
  std::string keyword;  // value of ZTScreenKeyword
  std::string job_options;
  // Options put into the PPD besides those of IndexOptions.
  std::vector<PpdOption> extra_options;
  int entry;  // -1: the index cannot be determined (no message of the job's own)
};

std::vector<IndexCase> IndexCases() {
  // Makes an option whose single choice A carries the given code. The cases using it pass no job
  // option for it and rely on A being marked by default.
  const auto code = [](const std::string& option, const std::string& text) {
    return std::vector<PpdOption>{{option, {{"A", text}}}};
  };
  // Some sums traced: BothOptionsAdd is 1 + 2 = 3; NegativeTermWithNonNegativeSum is -1 + 1 = 0,
  // which is valid because the sign of the sum is what counts; OverflowingSumFails adds 2 to the
  // largest 64-bit long. In KeyMatchesWholeAndCaseSensitive the first two keys differ from
  // SCREENPRMINDEX, and "5x" is read up to its last digit. In BlanksAndEmptyItemsVanish the list
  // shrinks to ZTHalftone and ZTToner, giving 1 + 0.
  return {
      {"Defaults", "ZTHalftone,ZTResolution", "", {}, 0},
      {"FirstOption", "ZTHalftone,ZTResolution", "ZTHalftone=Fine", {}, 1},
      {"SecondOption", "ZTHalftone,ZTResolution", "ZTResolution=High", {}, 2},
      {"BothOptionsAdd", "ZTHalftone,ZTResolution", "ZTHalftone=Fine ZTResolution=High", {}, 3},
      {"UnlistedOptionsDoNotCount", "ZTResolution", "ZTHalftone=Fine ZTResolution=High", {}, 2},
      {"BlanksAndEmptyItemsVanish", " ZT Halftone , , ZTToner ,", "ZTHalftone=Fine", {}, 1},
      {"EmptyListGivesEntry0", "", "ZTHalftone=Fine", {}, 0},
      {"OnlyTheFirstKeyCounts", "ZTFirst", "", code("ZTFirst", "<</SCREENPRMINDEX 4 /SCREENPRMINDEX 1>>"), 4},
      {"KeyMatchesWholeAndCaseSensitive", "ZTFirst", "",
       code("ZTFirst", "<</screenprmindex 4 /SCREENPRMINDEXX 5 /SCREENPRMINDEX 5x>>"), 5},
      {"SignedValue", "ZTFirst", "", code("ZTFirst", "<</SCREENPRMINDEX +2>>"), 2},
      {"NoDigitsGive0", "ZTFirst", "", code("ZTFirst", "<</SCREENPRMINDEX none>>"), 0},
      {"NegativeTermWithNonNegativeSum", "ZTFirst,ZTHalftone", "ZTHalftone=Fine",
       code("ZTFirst", "<</SCREENPRMINDEX -1 /X 0>>"), 0},
      {"NegativeSumFails", "ZTFirst", "", code("ZTFirst", "<</SCREENPRMINDEX -1>>"), -1},
      {"OverflowingSumFails", "ZTFirst,ZTResolution", "ZTResolution=High",
       code("ZTFirst", "<</SCREENPRMINDEX 9223372036854775807>>"), -1},
      {"OverflowingValueFails", "ZTFirst", "", code("ZTFirst", "<</SCREENPRMINDEX 99999999999999999999>>"), -1},
      {"ListedOptionMissingFails", "ZTHalftone,ZTMissing", "", {}, -1},
      {"CodeWithoutDictionaryFails", "ZTPlain", "", code("ZTPlain", "no dictionary here"), -1},
  };
}

// Cases print as their names, so that test listings stay one short line each.
void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.name; }

// Adds the parameter through WithParamInterface because HalftoneJob is already a ::testing::Test;
// TestWithParam would bring in that base a second time.
class ScreenIndex : public HalftoneJob, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(ScreenIndex, SelectsTheEntry) {
  const IndexCase& c = GetParam();
  const std::vector<Screen> screens = ManyScreens();
  WriteFile(screens_, ScreenFile(screens));
  // Two pages, since the index is worked out anew for each. In a failing case the first page ends
  // the job.
  const std::vector<Page> pages = {GreyPage(3, 21, 7), GreyPage(2, 9, 8)};
  // The usual options stay in the PPD even when the keyword does not list them;
  // UnlistedOptionsDoNotCount depends on that, as it marks Fine yet expects High's 2.
  std::vector<PpdOption> options = IndexOptions("ZT");
  options.insert(options.end(), c.extra_options.begin(), c.extra_options.end());
  const FilterRun run =
      Run(HalftonePpd("Quilm", "ZT", c.keyword.c_str(), screens_.c_str(), options), StreamOf(pages), c.job_options);
  if (c.entry >= 0) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out == Expected(pages, screens[size_t(c.entry)])) << "output differs";
  } else {
    EXPECT_EQ(run.status, 1);
    // The frame's line stands alone: GetScreenIndex reports failure by its return value, and the
    // job adds no message of its own.
    EXPECT_EQ(run.stderr_lines, Lines{kProcJobFileError});
    // The screen is chosen before the page header is written, so not even a header comes out.
    EXPECT_EQ(run.out, "");
  }
}

// GoogleTest builds the test names from these, so a case name has to be unique and free of blanks
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, ScreenIndex, ::testing::ValuesIn(IndexCases()),
                         [](const auto& info) { return info.param.name; });

// Checks the conversion against bits worked out by hand, independently of the model that the other
// tests compare with.
TEST_F(HalftoneJob, HandWrittenPagesShowThresholdsPackingAndPhase) {
  // Screen 4 x 2: row 0 = 0 255 128 127, row 1 = 50 50 50 50. Entry 1 only; entry 0 is a decoy.
  WriteFile(screens_, ScreenEntry(2, 1, {255, 255}) + ScreenEntry(4, 2, {0, 255, 128, 127, 50, 50, 50, 50}));
  // Lists one option, so Fine gives index 1 and selects the 4 x 2 entry.
  const std::string ppd = HalftonePpd("KQ", "KQ", "KQHalftone", screens_.c_str(), IndexOptions("KQ"));
  // Page 1: 12 pixels, 3 lines. Page 2: 3 pixels, 2 lines: its row and columns start again at 0.
  const std::string line0 = Bytes({0x00, 0xFE, 0x80, 0x7F, 0x00, 0xFF, 0x7F, 0x80, 0xFF, 0xFF, 0xFF, 0xFF});
  // Falls on screen row 1, where the threshold is 50: 0x32 is 50 and gives 1, 0x31 is 49 and gives
  // 0. The first four pixels therefore become 1010.
  const std::string line1 = Bytes({0x32, 0x31, 0x32, 0x31, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x32, 0x00, 0x00});
  const std::string line2 = Bytes({0x01, 0x01, 0x01, 0x01, 0x80, 0x80, 0x80, 0x80, 0xFF, 0xFF, 0xFF, 0x00});
  const std::string page2 = Bytes({0x00, 0xFF, 0x80, 0x31, 0x33, 0x00});
  // The second page has colour space 4, which the job must accept just as it accepts 0.
  const KQRasterHeader h1 = GreyHeader(3, 12), h2 = GreyHeader(2, 3, 4);
  const std::string stream = PageBytes(h1, line0 + line1 + line2) + PageBytes(h2, page2);

  // Starting from copies keeps the opaque words and Copies, which the job has to pass through
  // unchanged.
  KQRasterHeader o1 = h1, o2 = h2;  // spelled out here rather than computed
  o1.BitsPerPixel = o2.BitsPerPixel = 1;
  // 12 pixels need (12 + 7) / 8 = 2 bytes, and 3 lines make 6. On the second page 3 pixels need 1
  // byte, and 2 lines make 2.
  o1.BytesPerLine = 2;
  o1.DataSize = 6;
  o2.BytesPerLine = 1;
  o2.DataSize = 2;
  const std::string expected = PageBytes(o1, Bytes({0b10111101, 0b11110000, 0b10100000, 0b11000000, 0b10001011,
                                                    0b11100000})) +
                               PageBytes(o2, Bytes({0b11100000, 0b01000000}));
  const FilterRun run = Run(ppd, stream, "KQHalftone=Fine");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out == expected) << "output differs";
}

// A header that cannot be read whole counts as the end of the input, not as an error, so the job
// finishes with status 0 and keeps the pages before it.
TEST_F(HalftoneJob, EmptyStreamsAndPartialHeadersEndTheJobQuietly) {
  WriteFile(screens_, ScreenFile(ManyScreens()));
  const Page page = GreyPage(2, 10, 9);
  // Three streams: nothing, a piece of a header, and a whole page followed by a piece of a header.
  for (const std::string& stream : {std::string(), std::string(30, '\x01'), StreamOf({page}) + std::string(59, 'x')}) {
    const FilterRun run = Run(QuilmPpd(), stream);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.stderr_lines.empty()) << run.err;
    // The size separates the third stream from the others: it is the one that holds a page, so it
    // alone has output.
    EXPECT_TRUE(run.out == (stream.size() > 60 ? Expected({page}, ManyScreens()[0]) : "")) << "output differs";
  }
}

// The line buffers live as long as the job and do not shrink. The lengths go up and down here so
// that short lines also run in buffers left over from longer ones, down to 5 pixels after 300000.
TEST_F(HalftoneJob, LaterPagesWithLongerLinesAreConverted) {
  const std::vector<Screen> screens = ManyScreens();
  WriteFile(screens_, ScreenFile(screens));
  // 300000 pixels is more than the job reads at once, so that line is read alone.
  const std::vector<Page> pages = {GreyPage(2, 7, 21), GreyPage(3, 4961, 22), GreyPage(2, 12, 23),
                                   GreyPage(1, 9923, 24), GreyPage(2, 300000, 25), GreyPage(1, 5, 26)};
  const FilterRun run = Run(QuilmPpd(), StreamOf(pages), "ZTHalftone=Fine");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out == Expected(pages, screens[1])) << "output differs";
}

// The input is named as the last argument while standard input stays empty, so the expected output
// can come from the file alone. Run passes no file name, hence the direct call of RunFilter.
TEST_F(HalftoneJob, ReadsTheNamedInputFile) {
  const std::vector<Screen> screens = ManyScreens();
  WriteFile(screens_, ScreenFile(screens));
  const std::vector<Page> pages = {GreyPage(4, 33, 31)};
  WriteFile(ppd_, QuilmPpd());
  const std::string input = dir_.File("input.raster");
  WriteFile(input, StreamOf(pages));
  std::vector<std::string> args = FilterArgs("ZTResolution=High");
  args.push_back(input);
  FilterRunOptions options;
  options.ppd = ppd_;
  const FilterRun run = RunFilter(kFilter, args, "", options, "halftonefilter");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out == Expected(pages, screens[2])) << "output differs";
}

// A failing job: its messages in order, then the frame's line; the pages before the failing one (and, for a failing
// line, the page's header and earlier lines) are written, nothing of a page whose screen fails. "$SCREENS" in the PPD
// and the messages stands for the path of the screen file.
struct FailureCase {
  std::string name;
  std::string job_options;  // "Fine" + "High" asks for entry 3
  std::string ppd;          // the PPD text ("" for the Quilm PPD of the fixture)
  std::string screen_file;  // contents of the screen file; "-" for none
  std::vector<Page> pages;  // every page before the failing one converts with entry 0
  std::string tail;         // bytes after the pages
  Lines messages;           // before the frame's line
  // These come first in `pages`; a page after them is the failing one, unless that page is in
  // `tail`.
  size_t good_pages;        // pages written whole
  std::string partial;      // bytes of the failing page that are written
};

// The case table is built before a fixture and its temporary directory exist, so the path is
// filled in at run time. The 8 is the length of "$SCREENS". Each search starts at the front again,
// so a path containing "$SCREENS" would keep the loop going for ever.
std::string ReplaceScreens(std::string text, const std::string& path) {
  for (size_t at; (at = text.find("$SCREENS")) != std::string::npos;) text.replace(at, 8, path);
  return text;
}

// A page of `height` lines of `width` pixels whose data ends `extra` bytes into line `complete`: the stream's tail,
// and what the job writes of it (the header and the complete lines).
std::pair<std::string, std::string> ShortPage(uint32_t height, int32_t width, uint32_t complete, size_t extra) {
  // Holds just the complete lines. `extra` has to be smaller than `width`, or the job would count
  // a further complete line.
  const std::string data = RandomBytes(size_t(width) * complete, complete);
  const Screen screen = ManyScreens()[0];
  // The header keeps the full height in both strings: the job writes its header before it reads a
  // line, so the output announces more lines than follow.
  return {PageBytes(GreyHeader(height, width), data + std::string(extra, '\x01')),
          DitherPage(GreyHeader(height, width), data, TileOf(screen))};
}

std::vector<FailureCase> FailureCases() {
  const std::vector<Screen> screens = ManyScreens();
  const std::string good = ScreenFile(screens);
  // Holds entries 0 to 2, so index 3 is the first one past the end. The cases that append a
  // damaged entry to it make that entry number 3.
  const std::string first3 = ScreenFile({screens[0], screens[1], screens[2]});
  // 1 for Fine plus 2 for High.
  const std::string entry3 = "ZTHalftone=Fine ZTResolution=High";
  const std::string target_unreadable = "ERROR: halftone: OpenScreenFile - Target screen table $SCREENS cannot read.";
  // Expected when an entry before the wanted one cannot be skipped. The message for the target
  // follows it, so those cases list both.
  const std::string skip_unreadable = "ERROR: halftone: OpenScreenFile - Screen file $SCREENS cannot read.";
  const std::string cannot_open = "ERROR: halftone: OpenScreenFile - Screen file $SCREENS cannot open.";
  const std::string empty_entry = "ERROR: halftone: OpenScreenFile - Target screen table $SCREENS is empty.";
  const std::string colour = "ERROR: ProcJobFile - Color data is not supported now";
  const Page ok = GreyPage(3, 13, 41);
  // A null keyword or path and an empty one are different cases: a null path expects "not
  // specified", an empty path "not found".
  const auto ppd = [](const char* manufacturer, const char* prefix, const char* keyword, const char* path) {
    return HalftonePpd(manufacturer, prefix, keyword, path, IndexOptions(prefix));
  };
  // Two lines of 12 bytes and 5 bytes more, hence the message "2 5 12d": complete lines, bytes
  // left over, line length.
  const auto [short_tail, short_written] = ShortPage(4, 12, 2, 5);
  // The job reads 262144 / 4961 = 52 lines at a time. The first read is full and the second ends
  // after 48 lines and 7 bytes, so the message must count 52 + 48 = 100 lines over the whole page.
  const auto [chunks_tail, chunks_written] = ShortPage(120, 4961, 100, 7);
  const auto [no_line_tail, no_line_written] = ShortPage(3, 8, 0, 0);
  // At 1 output byte per line this height gives a data size of exactly UINT32_MAX, which is still
  // accepted. The job then fails for lack of data, without reserving memory for the claimed
  // height.
  const auto [tall_tail, tall_written] = ShortPage(0xFFFFFFFF, 8, 3, 0);

  // The rows also fix the order of the steps. A page of height 0 still loads its screen, so a
  // missing screen file fails it. DataSizeBeyond32Bits has lines of 100 output bytes, and 100 *
  // 268435456 exceeds 32 bits, so the job stops before writing that page's header.
  return {
      {"ColourPage", "", "", good, {ok, GreyPage(2, 9, 43, 1)}, "", {colour}, 1, ""},
      {"ColourSpace2", "", "", good, {GreyPage(2, 9, 44, 2)}, "", {colour}, 0, ""},
      {"NoScreenKeyword", "", ppd("Quilm", "ZT", nullptr, "$SCREENS"), good, {ok, ok}, "", {}, 0, ""},
      {"AnotherBrandsPrefix", "", ppd("Quilm", "KQ", "KQHalftone", "$SCREENS"), good, {ok}, "", {}, 0, ""},
      {"NoManufacturer", "", ppd("", "ZT", "ZTHalftone", "$SCREENS"), good, {ok}, "",
       {"ERROR: VI_FindMarkedChoice: Manufacturer description not found in the PPD."}, 0, ""},
      {"UnknownBrand", "", ppd("quilm", "ZT", "ZTHalftone", "$SCREENS"), good, {ok}, "",
       {"ERROR: TRC: No PPD Prefix."}, 0, ""},
      {"NoScreenFilePath", "", ppd("Quilm", "ZT", "ZTHalftone", nullptr), good, {ok}, "",
       {"ERROR: halftone: Screen file path not specified in PPD.", kDitherTail}, 0, ""},
      {"EmptyScreenFilePath", "", ppd("Quilm", "ZT", "ZTHalftone", ""), good, {ok}, "",
       {"ERROR: halftone: Screen file path not found.", kDitherTail}, 0, ""},
      {"ScreenFileMissing", "", "", "-", {ok}, "", {cannot_open, kOpenScreenFailed, kDitherTail}, 0, ""},
      {"ScreenFailsOnAPageOfHeight0", "", "", "-", {GreyPage(0, 13, 45)}, "",
       {cannot_open, kOpenScreenFailed, kDitherTail}, 0, ""},
      {"IndexEqualsTheEntryCount", entry3, "", first3, {ok}, "", {target_unreadable, kOpenScreenFailed, kDitherTail},
       0, ""},
      {"IndexBeyondTheEntries", entry3, "", ScreenFile({screens[0], screens[1]}), {ok}, "",
       {skip_unreadable, target_unreadable, kOpenScreenFailed, kDitherTail}, 0, ""},
      {"SkippedEntryHeaderShort", entry3, "", ScreenFile({screens[0], screens[1]}) + std::string("\x05\x00\x05", 3),
       {ok}, "", {skip_unreadable, target_unreadable, kOpenScreenFailed, kDitherTail}, 0, ""},
      {"ThresholdsShort", entry3, "", first3 + ScreenEntry(4, 4, {1, 2, 3}), {ok}, "",
       {"ERROR: halftone: Screen parameter file read failed.", kOpenScreenFailed, kDitherTail}, 0, ""},
      {"EntryOfWidth0", entry3, "", first3 + ScreenEntry(0, 4, {}), {ok}, "",
       {empty_entry, kOpenScreenFailed, kDitherTail}, 0, ""},
      {"EntryOfHeight0", entry3, "", first3 + ScreenEntry(3, 0, {}), {ok}, "",
       {empty_entry, kOpenScreenFailed, kDitherTail}, 0, ""},
      {"ShortLine", "", "", good, {ok}, short_tail, {"ERROR: ProcJobFile - File read failed. 2 5 12d"}, 1,
       short_written},
      {"ShortLineAfterSeveralReads", "", "", good, {ok}, chunks_tail,
       {"ERROR: ProcJobFile - File read failed. 100 7 4961d"}, 1, chunks_written},
      {"NoLineAtAll", "", "", good, {ok}, no_line_tail, {"ERROR: ProcJobFile - File read failed. 0 0 8d"}, 1,
       no_line_written},
      {"HugeHeightWithFewLines", "", "", good, {ok}, tall_tail, {"ERROR: ProcJobFile - File read failed. 3 0 8d"}, 1,
       tall_written},
      {"NegativeBytesPerLine", "", "", good, {ok}, PageBytes(GreyHeader(2, -8), std::string(16, 'x')),
       {"ERROR: ProcJobFile - Invalid page header: BytesPerLine -8, Height 2."}, 1, ""},
      {"DataSizeBeyond32Bits", "", "", good, {ok}, PageBytes(GreyHeader(0x10000000, 800), std::string(800, 'x')),
       {"ERROR: ProcJobFile - Invalid page header: BytesPerLine 800, Height 268435456."}, 1, ""},
  };
}

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class JobFailure : public HalftoneJob, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(JobFailure, ReportsInOrderAndKeepsWhatWasConverted) {
  const FailureCase& c = GetParam();
  // Without this write the path in the fixture's own directory names no file, which is what the
  // cases with "-" need.
  if (c.screen_file != "-") WriteFile(screens_, c.screen_file);
  const FilterRun run = Run(c.ppd.empty() ? QuilmPpd() : ReplaceScreens(c.ppd, screens_),
                            StreamOf(c.pages) + c.tail, c.job_options);
  EXPECT_EQ(run.status, 1);
  // The job must end by returning 1, not by a crash.
  EXPECT_FALSE(run.signaled);
  Lines expected_lines;
  for (const std::string& message : c.messages) expected_lines.push_back(ReplaceScreens(message, screens_));
  expected_lines.push_back(kProcJobFileError);
  EXPECT_EQ(run.stderr_lines, expected_lines);
  const std::vector<Page> good_pages(c.pages.begin(), c.pages.begin() + long(c.good_pages));
  // On failure the job flushes its output, so the finished pages and the complete lines of the
  // failing page must all arrive.
  EXPECT_TRUE(run.out == Expected(good_pages, ManyScreens()[0]) + c.partial) << "output differs";
}

INSTANTIATE_TEST_SUITE_P(Cases, JobFailure, ::testing::ValuesIn(FailureCases()),
                         [](const auto& info) { return info.param.name; });

// The header passes the size check, as 2147483647 pixels make 268435456 output bytes. The job
// reserves at most one piece of 1 MiB and enlarges it as data arrives, so it must get as far as
// reporting 10 bytes read.
TEST_F(HalftoneJob, HugeLineLengthWithLittleDataFailsWithoutAHugeAllocation) {
  WriteFile(screens_, ScreenFile(ManyScreens()));
  WriteFile(ppd_, QuilmPpd());
  const std::string stream = PageBytes(GreyHeader(1, 0x7FFFFFFF), std::string(10, 'x'));
  FilterRunOptions options;
  options.ppd = ppd_;
  // The shell takes the third string as its own name and runs the rest as "$@". After exec the
  // program's name is its path, which is why the frame's line below contains kFilter.
  std::vector<std::string> args = {"-c", "exec \"$@\"", "halftonefilter", kFilter};
#if !defined(__SANITIZE_ADDRESS__)
  // Address space for the program and its libraries, far below the 2 GiB the header claims.
  args[1] = "ulimit -v 262144 && exec \"$@\"";
#endif
  const std::vector<std::string> filter_args = FilterArgs();
  args.insert(args.end(), filter_args.begin(), filter_args.end());
  const FilterRun run = RunFilter("/bin/sh", args, stream, options);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.stderr_lines,
            (Lines{"ERROR: ProcJobFile - File read failed. 0 10 2147483647d", "ERROR: " + kFilter +
                                                                                  ": ProcJobFile() Error."}));
}

// Uses the shell to close one standard descriptor before the filter starts, so that duplicating it
// for a stream fails.
TEST_F(HalftoneJob, ClosedDescriptorsCannotBeOpenedAsStreams) {
  WriteFile(screens_, ScreenFile(ManyScreens()));
  WriteFile(ppd_, QuilmPpd());
  FilterRunOptions options;
  options.ppd = ppd_;
  struct Case {
    const char* redirection;
    std::string message;
  };
  // The input is opened first, so the second case gets past an intact input and fails at the
  // output.
  const Case cases[] = {{"<&-", "ERROR: ProcJobFile - Cannot open input file."},
                        {">&-", "ERROR: ProcJobFile - Cannot open output file."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redirection);
    std::vector<std::string> args = {"-c", std::string("exec \"$@\" ") + c.redirection, "sh", kFilter};
    const std::vector<std::string> filter_args = FilterArgs();
    args.insert(args.end(), filter_args.begin(), filter_args.end());
    const FilterRun run = RunFilter("/bin/sh", args, StreamOf({GreyPage(2, 8, 61)}), options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.stderr_lines, (Lines{c.message, "ERROR: " + kFilter + ": ProcJobFile() Error."}));
    EXPECT_EQ(run.out, "");
  }
}

// Small output stays in the job's 64 KiB stream buffer until the final flush, so its failure shows
// at the end. Large output fails in the middle of the page.
TEST_F(HalftoneJob, WriteFailuresEndTheJobWithAMessage) {
  WriteFile(screens_, ScreenFile(ManyScreens()));
  // 3 lines of 13 bytes fit in the buffer. The flush after the last page reports that page's
  // height, so the message ends in exactly 3.
  const std::vector<Page> small = {GreyPage(3, 100, 51)};
  const std::vector<Page> large = {GreyPage(600, 4961, 52)};  // more output than the stream buffers
  // Which line is reported for a large page depends on how much the stream took before the error,
  // so any number is accepted.
  const std::regex line_failed("ERROR: ProcJobFile - File write failed\\. [0-9]+");
  struct Case {
    const char* name;
    const std::vector<Page>* pages;
    // False selects the other failure: a pipe whose reading end is closed early.
    bool full_device;
    std::string exact;  // the expected message when it is known
  };
  const Case cases[] = {
      {"small page to /dev/full", &small, true, "ERROR: ProcJobFile - File write failed. 3"},
      {"large page to /dev/full", &large, true, ""},
      {"small page to a closed pipe", &small, false, "ERROR: ProcJobFile - File write failed. 3"},
      {"large page to a closed pipe", &large, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterRunOptions options;
    if (c.full_device) options.stdout_path = "/dev/full";
    options.close_stdout_early = !c.full_device;
    const FilterRun run = Run(QuilmPpd(), StreamOf(*c.pages), "", options);
    EXPECT_EQ(run.status, 1);
    // Writing to a closed pipe raises SIGPIPE, which kills a process by default; the job has to
    // survive it and report the failed write.
    EXPECT_FALSE(run.signaled);
    // An ASSERT, because the checks below index both lines.
    ASSERT_EQ(run.stderr_lines.size(), 2u) << run.err;
    if (!c.exact.empty()) {
      EXPECT_EQ(run.stderr_lines[0], c.exact);
    } else {
      EXPECT_TRUE(std::regex_match(run.stderr_lines[0], line_failed)) << run.stderr_lines[0];
    }
    EXPECT_EQ(run.stderr_lines[1], kProcJobFileError);
  }
}

}  // namespace
