// rastertokq_test.cpp - the front stage as a process, as the spooler runs it: CUPS raster written by libcups and by
// Ghostscript's cups device in, grey page streams out, compared with the raster's own pixels turned into ink and,
// for text, with Ghostscript's pgmraw rendering of the same page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "cupsraster_support.h"
#include "filter_runner.h"
#include "fixtures.h"
#include "kqraster.h"

namespace {

const std::string kRastertokq = RASTERTOKQ;
const std::string kGhostscript = "/usr/bin/gs";

FilterRun RunFrontStage(const std::string& input) {
  FilterRunOptions options;
  options.ppd = SAMPLE_PPD;
  return RunFilter(kRastertokq, FilterArgs(), input, options);
}

RasterPage Page(uint32_t width, uint32_t height, cups_cspace_t space, uint32_t seed) {
  RasterPage page{MakeCupsHeader(width, height, space), {}};
  page.data = PagePixels(page.header, seed);
  return page;
}

TEST(Rastertokq, ConvertsEveryPageOfLibcupsStreams) {
  std::vector<RasterPage> pages = {Page(203, 5, CUPS_CSPACE_W, 1),  Page(64, 3, CUPS_CSPACE_SW, 2),
                                   Page(17, 4, CUPS_CSPACE_K, 3),   Page(33, 6, CUPS_CSPACE_RGB, 4),
                                   Page(9, 2, CUPS_CSPACE_SRGB, 5), Page(1, 1, CUPS_CSPACE_W, 6),
                                   // wider than one piece of the front stage's line reading
                                   Page(40000, 2, CUPS_CSPACE_RGB, 7)};
  pages[1].header.NumCopies = 3;  // carried into the page's Copies
  std::string expected;
  for (const auto& p : pages) expected += ExpectedGreyPage(p);
  for (const cups_mode_t mode : {CUPS_RASTER_WRITE_COMPRESSED, CUPS_RASTER_WRITE}) {
    SCOPED_TRACE(mode == CUPS_RASTER_WRITE ? "uncompressed" : "compressed");
    const FilterRun run = RunFrontStage(CupsRasterStream(pages, mode));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out == expected) << "output of " << run.out.size() << " bytes differs from the expected "
                                     << expected.size();
  }
}

TEST(Rastertokq, PlacesImageableAreaOnItsSheet) {
  // 72 dpi keeps it small: a 100 x 80 pt sheet, imageable area 10 pt in from the left, 10 pt down from the top.
  const uint32_t box[4] = {10, 5, 90, 70};
  RasterPage page{MakeCupsHeader(1, 1, CUPS_CSPACE_W), {}};
  page.header.HWResolution[0] = page.header.HWResolution[1] = 72;
  page.header = OnSheet(page.header, 100, 80, box);
  page.data = PagePixels(page.header, 9);
  ASSERT_EQ(page.header.cupsWidth, 80u);
  ASSERT_EQ(page.header.cupsHeight, 65u);
  const FilterRun run = RunFrontStage(CupsRasterStream({page}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out == ExpectedGreyPage(page, 10, 10, 100, 80));
}

TEST(Rastertokq, EmptyInputIsAJobWithoutPages) {
  const FilterRun run = RunFrontStage("");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
}

// ---- Ghostscript's cups device ----

std::string RenderWithGhostscript(const std::string& postscript, const std::vector<std::string>& device_args) {
  std::vector<std::string> args = {"-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sOutputFile=-"};
  args.insert(args.end(), device_args.begin(), device_args.end());
  args.push_back("-");
  const FilterRun run = RunFilter(kGhostscript, args, postscript);
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

// 288 x 216 pt at 150 dpi is a whole number of pixels (600 x 450), so the cups and pgmraw devices place every edge
// alike. Page 1: black and grey text and rules; page 2: a colour picture and grey ramps.
const char kTextPage[] = R"(
<< /PageSize [288 216] >> setpagedevice
/Times-Roman findfont 14 scalefont setfont
0 setgray 10 190 moveto (Black text: the quick brown fox.) show
0.5 setgray 10 165 moveto (Grey text at half ink) show
/Helvetica-Bold findfont 20 scalefont setfont
0.2 setgray 10 130 moveto (Bold grey 20 pt) show
0 setgray 2 setlinewidth 10 110 moveto 270 110 lineto stroke
0.75 setgray 10 20 260 40 rectfill
0 setgray 0.5 setlinewidth 10 20 260 40 rectstroke
showpage
)";
// A colour picture (32 x 24 pixels of hues and greys, stretched) and a grey ramp of rules.
std::string PicturePage() {
  std::string hex;
  const char* digits = "0123456789ABCDEF";
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x)
      for (const int v : {x * 8, y * 10, (x * 5 + y * 7) % 256}) {
        hex += digits[(v >> 4) & 15];
        hex += digits[v & 15];
      }
  return "<< /PageSize [288 216] >> setpagedevice\n"
         "gsave 20 20 translate 240 160 scale 32 24 8 [32 0 0 -24 0 24] <" + hex +
         "> false 3 colorimage grestore\n"
         "1 setlinewidth 20 196 moveto 0 1 247 { 247 div setgray 1 0 rlineto currentpoint stroke moveto } for\n"
         "showpage\n";
}

std::string PgmPixels(const std::string& pgm) {
  // P5, comment, size, 255: four lines before the pixels
  size_t at = 0;
  for (int line = 0; line < 4; ++line) at = pgm.find('\n', at) + 1;
  return pgm.substr(at);
}

TEST(RastertokqGhostscript, GreyPagesAreTheRastersPixelsAsInk) {
  if (::access(kGhostscript.c_str(), X_OK) != 0) GTEST_SKIP() << "Ghostscript is not installed (ghostscript)";
  const std::string document = std::string("%!PS\n") + kTextPage + PicturePage();
  struct SpaceCase {
    const char* name;
    int code;
  };
  for (const SpaceCase c : {SpaceCase{"W", 0}, {"SW", 18}, {"K", 3}, {"RGB", 1}, {"sRGB", 19}}) {
    SCOPED_TRACE(c.name);
    const std::string raster = RenderWithGhostscript(
        document, {"-sDEVICE=cups", "-r150", "-dcupsBitsPerColor=8", "-dcupsColorSpace=" + std::to_string(c.code)});
    std::vector<RasterPage> pages;
    ASSERT_TRUE(ReadCupsRaster(raster, &pages));
    ASSERT_EQ(pages.size(), 2u);
    ASSERT_EQ(pages[0].header.cupsColorSpace, static_cast<cups_cspace_t>(c.code));
    std::string expected;
    for (const auto& p : pages) expected += ExpectedGreyPage(p);
    const FilterRun run = RunFrontStage(raster);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out == expected) << "grey pages differ from the raster's pixels as ink";
  }
}

TEST(RastertokqGhostscript, TextPageEqualsPgmrawRendering) {
  if (::access(kGhostscript.c_str(), X_OK) != 0) GTEST_SKIP() << "Ghostscript is not installed (ghostscript)";
  const std::string document = std::string("%!PS\n") + kTextPage;
  const std::string raster =
      RenderWithGhostscript(document, {"-sDEVICE=cups", "-r150", "-dcupsBitsPerColor=8", "-dcupsColorSpace=0"});
  const std::string brightness = PgmPixels(RenderWithGhostscript(document, {"-sDEVICE=pgmraw", "-r150"}));
  ASSERT_EQ(brightness.size(), 600u * 450u);
  std::string ink(brightness.size(), '\0');
  for (size_t i = 0; i < ink.size(); ++i) ink[i] = static_cast<char>(255 - static_cast<uint8_t>(brightness[i]));
  size_t inked = 0;
  for (char v : ink) inked += v != 0;
  ASSERT_GT(inked, 10000u) << "the page has too little on it to tell anything";

  const FilterRun run = RunFrontStage(raster);
  EXPECT_EQ(run.status, 0) << run.err;
  KQRasterHeader header;
  ASSERT_TRUE(HeaderAt(run.out, 0, &header));
  EXPECT_EQ(header.BytesPerLine, 600);
  EXPECT_EQ(header.Height, 450u);
  EXPECT_TRUE(run.out.substr(sizeof header) == ink) << "grey page differs from pgmraw's rendering";
}

}  // namespace
