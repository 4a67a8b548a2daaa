// The driver under a real, private cupsd: a grey page stream submitted with lp goes through halftonefilter (our
// MIME conversion) and jbigfilter (the PPD's cupsFilter2) to a capturing backend; a broken stream stops its job.
// With cups-filters, PDF, PostScript and image documents submitted without a format go through cups-filters'
// renderers, rastertokq, halftonefilter and jbigfilter, and come out as the dithering of Ghostscript's rendering.
#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <regex>
#include <chrono>
#include <thread>
#include <tuple>
#include <string>
#include <vector>

#include "cupsd_harness.h"
#include "printed_pages.h"
#include "filter_runner.h"
#include "fixtures.h"
#include "pagestream.h"
#include "screens.h"

namespace {

const char kPrinter[] = "wolptest";
const char kGreyFormat[] = "application/vnd.wolp-grey";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The screens of the sample screen file, made from the same description the build uses.
std::vector<Screen> SampleScreens() {
  std::vector<Screen> screens;
  std::string error;
  EXPECT_TRUE(ParseScreenText(ReadFile(std::string(DATA_DIR) + "/wolp-screens.txt"), &screens, &error))
      << error;
  return screens;
}

// A test grey page that also carries copies and opaque words, which the chain must pass on.
GreyPage MakeChainPage(uint32_t height, int32_t width, uint32_t seed) {
  GreyPage page = MakeGreyPage(height, width, seed);
  page.header.Copies = 2;
  page.header.Opaque0 = 0x11223344;
  page.header.Opaque56 = seed;
  return page;
}

class CupsChain : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = CupsdUnavailable()) GTEST_SKIP() << *why;
    std::string error;
    ASSERT_TRUE(cupsd_.Prepare({RASTERTOKQ, HALFTONEFILTER, JBIGFILTER},
                               ReadFile(std::string(DATA_DIR) + "/wolp.types"),
                               ReadFile(std::string(DATA_DIR) + "/wolp.convs"), &error))
        << error;
    // The Quilm PPD of the build and the screen file, in a folder the filter user can read.
    const std::string screen_file = cupsd_.root() + "/share/wolp.scr";
    const std::vector<uint8_t> screen_bytes = EncodeScreenFile(SampleScreens());
    WriteFile(screen_file, std::string(screen_bytes.begin(), screen_bytes.end()));
    const std::string ppd = Replace(ReadFile(std::string(BUILD_DATA_DIR) + "/quilm-lp2650.ppd"),
                                    std::string(BUILD_DATA_DIR) + "/wolp.scr", screen_file);
    ppd_ = cupsd_.root() + "/share/quilm-test.ppd";
    WriteFile(ppd_, ppd);
    ASSERT_TRUE(cupsd_.Start(&error)) << error;
    const CommandResult added =
        RunCommand({"lpadmin", "-p", kPrinter, "-E", "-v", "wolpcapture:" + cupsd_.OutputFolder(), "-P", ppd_},
                   cupsd_.ClientEnv(), 20);
    ASSERT_EQ(added.status, 0) << added.output << cupsd_.ErrorLog();
  }

  // Submits a stream with lp and returns the job id (0 on failure).
  int Submit(const std::string& stream, const std::vector<std::string>& options) {
    const std::string path = cupsd_.root() + "/share/job-" + std::to_string(++submitted_) + ".kq";
    WriteFile(path, stream);
    return SubmitFile(path, options, {"-o", std::string("document-format=") + kGreyFormat});
  }

  // Submits a file with lp, with further lp arguments first; returns the job id (0 on failure).
  int SubmitFile(const std::string& path, const std::vector<std::string>& options,
                 const std::vector<std::string>& lp_args = {}) {
    std::vector<std::string> argv = {"lp", "-d", kPrinter};
    argv.insert(argv.end(), lp_args.begin(), lp_args.end());
    for (const auto& o : options) argv.insert(argv.end(), {"-o", o});
    argv.push_back(path);
    const CommandResult r = RunCommand(argv, cupsd_.ClientEnv(), 20);
    std::smatch m;
    if (r.status != 0 || !std::regex_search(r.output, m, std::regex(std::string(kPrinter) + "-([0-9]+)"))) {
      ADD_FAILURE() << "lp failed: " << r.output;
      return 0;
    }
    return std::stoi(m[1]);
  }

  PrivateCupsd cupsd_;
  std::string ppd_;
  int submitted_ = 0;
};

TEST_F(CupsChain, DithersWithTheSelectedScreenAndCodesEveryPage) {
  const std::vector<Screen> screens = SampleScreens();
  ASSERT_EQ(screens.size(), 6u);
  const GreyPage pages[] = {MakeChainPage(61, 203, 1), MakeChainPage(40, 64, 2)};
  std::string stream;
  for (const auto& p : pages) stream += PageBytes(p.header, p.data);

  // Dispersed (SCREENPRMINDEX 0) with the toner saver (3): entry 3, not the PPD's default entry 1.
  const int job = Submit(stream, {"ZTHalftone=Dispersed", "ZTTonerSaver=True"});
  ASSERT_GT(job, 0);
  const int state = cupsd_.WaitForJob(kPrinter, job, 30);
  ASSERT_EQ(state, kJobCompleted) << cupsd_.ErrorLog();

  const auto printed = DecodePrintedPages(ReadFile(cupsd_.OutputFolder() + "/job-" + std::to_string(job) + ".out"));
  ASSERT_EQ(printed.size(), std::size(pages));
  for (size_t i = 0; i < printed.size(); ++i) {
    const GreyPage& expected = pages[i];
    SCOPED_TRACE("page of " + std::to_string(expected.header.Height) + " lines");
    const KQRasterHeader& h = printed[i].first;
    EXPECT_EQ(h.DataFormat, 8u);
    EXPECT_EQ(h.BitsPerPixel, 1u);
    EXPECT_EQ(h.BytesPerLine, (expected.header.BytesPerLine + 7) / 8);
    EXPECT_EQ(h.Height, expected.header.Height);
    EXPECT_EQ(h.Copies, 2);
    EXPECT_EQ(h.Opaque0, expected.header.Opaque0);
    EXPECT_EQ(h.Opaque56, expected.header.Opaque56);
    const std::vector<uint8_t> dithered = DitherGreyPage(expected, screens[3]);
    EXPECT_TRUE(printed[i].second == dithered) << "decoded page differs from the dithered input";
    EXPECT_FALSE(DitherGreyPage(expected, screens[1]) == dithered) << "test page does not tell the screens apart";
  }
}

TEST_F(CupsChain, TruncatedStreamStopsTheJobWithAnError) {
  const GreyPage pages[] = {MakeChainPage(20, 50, 3), MakeChainPage(20, 50, 4)};
  std::string stream = PageBytes(pages[0].header, pages[0].data) + PageBytes(pages[1].header, pages[1].data);
  stream.resize(stream.size() - 10 * 50 - 7);  // the second page ends inside its 10th line

  const int job = Submit(stream, {});
  ASSERT_GT(job, 0);
  const int state = cupsd_.WaitForJob(kPrinter, job, 30);
  EXPECT_GE(state, kJobStopped) << "job did not end: " << cupsd_.ErrorLog();
  EXPECT_NE(state, kJobCompleted);
  // The scheduler files the filter's "ERROR:" line under the job.
  const std::string line = "[Job " + std::to_string(job) + "] ProcJobFile - File read failed. 9 ";
  std::string log;
  for (int i = 0; i < 50 && log.find(line) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    log = cupsd_.ErrorLog();
  }
  EXPECT_NE(log.find(line), std::string::npos) << log;
}

// ---- real documents through cups-filters ----

// Why documents cannot be printed here, or nothing.
std::optional<std::string> DocumentChainUnavailable() {
  if (::access("/usr/bin/gs", X_OK) != 0) return "Ghostscript is not installed (ghostscript)";
  for (const char* filter : {"pdftopdf", "gstopdf", "gstoraster", "imagetoraster"})
    if (::access((std::string("/usr/lib/cups/filter/") + filter).c_str(), X_OK) != 0)
      return std::string("cups-filters' ") + filter + " is not installed (cups-filters)";
  return std::nullopt;
}

// Two Letter pages: a heading, black and grey body text, a ruled table with cell text, a grey panel; Courier text on
// a grey area. Grey levels are multiples of 1/255's neighbours that every renderer rounds alike (0.4, 0.6, 0.8), and
// everything lies inside the sample PPD's imageable area.
const char kReport[] = R"(%!PS-Adobe-3.0
%%Pages: 2
%%EndComments
%%Page: 1 1
<< /PageSize [612 792] >> setpagedevice
/Times-Bold findfont 24 scalefont setfont
0 setgray 72 700 moveto (Quarterly report) show
/Times-Roman findfont 12 scalefont setfont
72 670 moveto (Black body text: the quick brown fox jumps over the lazy dog.) show
0.4 setgray 72 650 moveto (Grey text, for the screen to dither.) show
0 setgray 1 setlinewidth
0 1 4 { 20 mul 500 exch sub 72 exch moveto 468 0 rlineto stroke } for
0 1 3 { 156 mul 72 add 420 moveto 0 80 rlineto stroke } for
/Helvetica findfont 10 scalefont setfont
0 1 3 { /r exch def 0 1 2 { /c exch def 80 c 156 mul add 485 r 20 mul sub moveto (cell) show } for } for
0.8 setgray 72 100 468 200 rectfill
showpage
%%Page: 2 2
<< /PageSize [612 792] >> setpagedevice
0.6 setgray 100 400 412 300 rectfill
0 setgray /Courier findfont 14 scalefont setfont 100 360 moveto (Second page, Courier text) show
showpage
%%EOF
)";

TEST_F(CupsChain, PrintsPdfAndPostScriptWithoutDocumentFormat) {
  if (auto why = DocumentChainUnavailable()) GTEST_SKIP() << *why;
  const std::vector<Screen> screens = SampleScreens();
  ASSERT_EQ(screens.size(), 6u);
  // The PDF by Ghostscript's pdfwrite, the PostScript file from that PDF by ps2write, as applications print them:
  // with their fonts embedded (a font left out would be looked up under cupsd's environment).
  const std::string source = cupsd_.root() + "/share/report-source.ps", pdf = cupsd_.root() + "/share/report.pdf",
                    ps = cupsd_.root() + "/share/report.ps";
  WriteFile(source, kReport);
  for (const auto& [device, from, to] : {std::tuple{"pdfwrite", source, pdf}, std::tuple{"ps2write", pdf, ps}}) {
    const FilterRun made = RunFilter("/usr/bin/gs", {"-q", "-dBATCH", "-dNOPAUSE", "-dSAFER",
                                                     std::string("-sDEVICE=") + device, "-sOutputFile=" + to, from},
                                     "");
    ASSERT_EQ(made.status, 0) << made.err;
  }

  struct DocumentJob {
    std::string path;
    int dpi;
    int copies;
  };
  const DocumentJob jobs[] = {{pdf, 600, 1}, {ps, 300, 2}, {pdf, 300, 2}};
  for (const DocumentJob& j : jobs) {
    SCOPED_TRACE(j.path + " at " + std::to_string(j.dpi) + " dpi, " + std::to_string(j.copies) + " copies");
    const std::vector<std::string> options = {"media=Letter", "ZTOutputMode=" + std::to_string(j.dpi) + "x" +
                                                                   std::to_string(j.dpi)};
    const int job = SubmitFile(j.path, options, {"-n", std::to_string(j.copies)});
    ASSERT_GT(job, 0);
    ASSERT_EQ(cupsd_.WaitForJob(kPrinter, job, 120), kJobCompleted) << cupsd_.ErrorLog();

    // cups-filters turns PostScript into PDF (gstopdf, at the job's resolution) before it renders it, which moves a
    // few pixels of text: a PostScript job's pages are compared with the rendering of that PDF.
    std::string rendered_path = j.path;
    if (j.path == ps) {
      FilterRunOptions gstopdf;
      gstopdf.ppd = ppd_;
      gstopdf.env = {{"CUPS_SERVERBIN", "/usr/lib/cups"}};
      const FilterRun converted = RunFilter("/usr/lib/cups/filter/gstopdf",
                                            {"1", "root", "report", "1", options[0] + " " + options[1], ps}, "",
                                            gstopdf);
      ASSERT_EQ(converted.status, 0) << converted.err;
      rendered_path = cupsd_.root() + "/share/report-ps.pdf";
      WriteFile(rendered_path, converted.out);
    }
    const std::vector<GreyPage> rendered = RenderInkPages(rendered_path, j.dpi);
    ASSERT_EQ(rendered.size(), 2u);
    // Letter at this resolution, whole pixels: 8.5 x 11 inches.
    ASSERT_EQ(rendered[0].header.BytesPerLine, 17 * j.dpi / 2);
    ASSERT_EQ(rendered[0].header.Height, 11u * j.dpi);
    const auto captured = DecodePrintedPages(ReadFile(cupsd_.OutputFolder() + "/job-" + std::to_string(job) + ".out"));
    // CUPS makes the copies (the PPD's cupsManualCopies): every page once per copy, each asking for one copy, in
    // collated (1 2 1 2, pstops) or uncollated (1 1 2 2, pdftopdf by default) order.
    ASSERT_EQ(captured.size(), rendered.size() * j.copies);
    std::vector<std::vector<uint8_t>> dithered;
    for (const GreyPage& page : rendered) dithered.push_back(DitherGreyPage(page, screens[1]));
    ASSERT_FALSE(dithered[0] == dithered[1]);
    const bool collated = captured.size() < 2 || captured[1].second == dithered[1];
    for (size_t k = 0; k < captured.size(); ++k) {
      SCOPED_TRACE("captured page " + std::to_string(k));
      const size_t page = collated ? k % rendered.size() : k / j.copies;
      const KQRasterHeader& h = captured[k].first;
      EXPECT_EQ(h.BytesPerLine, (rendered[page].header.BytesPerLine + 7) / 8);
      EXPECT_EQ(h.Height, rendered[page].header.Height);
      EXPECT_EQ(h.Copies, 1);
      EXPECT_TRUE(captured[k].second == dithered[page])
          << "printed page differs from the dithering of Ghostscript's rendering of page " << page;
    }
  }
}

// CUPS counts a job's pages only from the PAGE: lines of the chain's last filter: jbigfilter's.
TEST_F(CupsChain, CountsThePagesPrinted) {
  if (auto why = DocumentChainUnavailable()) GTEST_SKIP() << *why;
  const std::string source = cupsd_.root() + "/share/count-source.ps", pdf = cupsd_.root() + "/share/count.pdf";
  WriteFile(source, kReport);
  const FilterRun made =
      RunFilter("/usr/bin/gs", {"-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf,
                                source}, "");
  ASSERT_EQ(made.status, 0) << made.err;
  GreyPage cut[] = {MakeChainPage(20, 50, 5), MakeChainPage(20, 50, 6)};
  for (GreyPage& page : cut) page.header.Copies = 1;
  std::string stream = PageBytes(cut[0].header, cut[0].data) + PageBytes(cut[1].header, cut[1].data);
  stream.resize(stream.size() - 10 * 50 - 7);  // the second page ends inside its 10th line

  struct CountCase {
    const char* name;
    int job;
    int state;
    int pages;
  };
  const CountCase cases[] = {
      {"2-page PDF, two copies", SubmitFile(pdf, {"media=Letter", "ZTOutputMode=300x300"}, {"-n", "2"}),
       kJobCompleted, 4},
      {"grey stream cut in its second page", Submit(stream, {}), -1, 1},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.job, 0);
    const int state = cupsd_.WaitForJob(kPrinter, c.job, 120);
    if (c.state > 0) ASSERT_EQ(state, c.state) << cupsd_.ErrorLog();
    else ASSERT_GE(state, kJobStopped) << cupsd_.ErrorLog();
    // The scheduler writes the "total" line as the job ends; give it a moment.
    std::string pattern = " ";
    pattern += std::to_string(c.job);
    pattern += " \\[[^\\]]*\\] total ([0-9]+) ";
    const std::regex total(pattern);
    std::smatch m;
    std::string log;
    for (int i = 0; i < 50 && !std::regex_search(log, m, total); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      log = cupsd_.PageLog();
    }
    ASSERT_TRUE(std::regex_search(log, m, total)) << log;
    EXPECT_EQ(std::stoi(m[1]), c.pages) << log;
    EXPECT_EQ(cupsd_.JobInteger(kPrinter, c.job, "job-impressions-completed"), c.pages);
  }
}

TEST_F(CupsChain, PrintsAnImageFile) {
  if (auto why = DocumentChainUnavailable()) GTEST_SKIP() << *why;
  std::string pgm = "P5\n120 80\n255\n";
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 120; ++x) pgm.push_back(static_cast<char>((x * 2 + y) & 0xFF));
  const std::string path = cupsd_.root() + "/share/picture.pgm";
  WriteFile(path, pgm);
  const int job = SubmitFile(path, {"media=Letter", "ZTOutputMode=300x300"});
  ASSERT_GT(job, 0);
  ASSERT_EQ(cupsd_.WaitForJob(kPrinter, job, 120), kJobCompleted) << cupsd_.ErrorLog();
  const auto captured = DecodePrintedPages(ReadFile(cupsd_.OutputFolder() + "/job-" + std::to_string(job) + ".out"));
  ASSERT_EQ(captured.size(), 1u);
  // The whole Letter sheet at 300 dpi, the picture placed where imagetoraster put it.
  EXPECT_EQ(captured[0].first.BytesPerLine, (2550 + 7) / 8);
  EXPECT_EQ(captured[0].first.Height, 3300u);
  size_t inked = 0;
  for (uint8_t byte : captured[0].second) inked += byte != 0;
  EXPECT_GT(inked, 10000u) << "the picture did not reach the page";
}

}  // namespace
