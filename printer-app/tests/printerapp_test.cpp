// printerapp_test.cpp - the Printer Application as IPP clients use it: documents sent with ipptool to a printer
// whose device is a folder, every page decoded with the project's decoder and compared with the dithering of its
// grey lines; bad documents end their jobs aborted with a message while the server keeps serving.
#include <gtest/gtest.h>

#include <cups/raster.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "appdocs.h"
#include "appserver.h"
#include "cupsraster_support.h"
#include "printed_pages.h"
#include "screens.h"
#include "wolpbrands.h"

namespace {

constexpr int kCompleted = 9, kAborted = 8;
const char* const kPrinter = kAppTestPrinter;

class PrinterApp : public AppPrinterTest {
 protected:

  // Prints a document and waits for its job; returns the job's state, and the pages it printed.
  int Print(const std::string& name, const std::string& bytes, const std::string& format,
            const std::vector<std::string>& attrs, std::vector<DecodedPage>* pages, std::string* message = nullptr) {
    const std::string path = docs_.File(name);
    WriteFile(path, bytes);
    const size_t before = OutputFiles(server_.OutputFolder(kPrinter)).size();
    const FilterRun sent = server_.PrintJob(kPrinter, path, format, attrs);
    // A request cut short gets no answer; its job is the printer's latest.
    const int job = JobIdOf(sent) != 0 ? JobIdOf(sent) : server_.LatestJobId(kPrinter);
    if (job <= last_job_) {
      if (message != nullptr) *message = sent.out;
      return -1;
    }
    last_job_ = job;
    const int state = server_.WaitForJob(kPrinter, job, message);
    const auto files = OutputFiles(server_.OutputFolder(kPrinter));
    if (pages != nullptr) {
      pages->clear();
      for (const std::string& file : files)
        if (file.find(name) != std::string::npos) *pages = DecodePrintedPages(ReadFile(file));
    }
    EXPECT_LE(files.size(), before + 1);
    return state;
  }

  TempDir docs_;
  int last_job_ = 0;
};

TEST_F(PrinterApp, PrintsPwgRasterAt300And600DpiWithTheChosenScreen) {
  const std::vector<Screen> screens = SampleScreens();
  ASSERT_EQ(screens.size(), 6u);
  struct RasterCase {
    const char* name;
    unsigned dpi;
    std::vector<std::string> attrs;
    size_t screen;  // the screen file's entry the job selects
    int copies;
  };
  const RasterCase cases[] = {
      {"300 dpi, no printer-resolution, defaults", 300, {}, 1, 1},
      {"600 dpi, dispersed, toner saver, 2 copies", 600,
       {"ATTR resolution printer-resolution 600dpi", "ATTR keyword wolp-halftone dispersed",
        "ATTR boolean wolp-toner-saver true", "ATTR integer copies 2"},
       3, 2},
      {"300 dpi, clustered 45 degrees", 300, {"ATTR keyword wolp-halftone cluster45"}, 2, 1},
  };
  int n = 0;
  for (const RasterCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<RasterPage> raster = {GreyRasterPage(c.dpi, 3), GreyRasterPage(c.dpi, 11)};
    std::vector<DecodedPage> pages;
    ASSERT_EQ(Print("raster-" + std::to_string(++n), CupsRasterStream(raster, CUPS_RASTER_WRITE_PWG),
                    "image/pwg-raster", c.attrs, &pages),
              kCompleted)
        << server_.Log();
    ASSERT_EQ(pages.size(), raster.size());  // copies are the printer's: each page once, Copies set
    for (size_t i = 0; i < pages.size(); ++i) {
      SCOPED_TRACE("page " + std::to_string(i + 1));
      const KQRasterHeader& h = pages[i].first;
      EXPECT_EQ(h.Height, raster[i].header.cupsHeight);
      EXPECT_EQ(uint32_t(h.BytesPerLine), (raster[i].header.cupsWidth + 7) / 8);
      EXPECT_EQ(h.BitsPerPixel, 1u);
      EXPECT_EQ(h.DataFormat, 8u);
      EXPECT_EQ(h.DataCoding, 2u);
      EXPECT_EQ(h.Copies, c.copies);
      EXPECT_TRUE(pages[i].second == DitherGreyPage(InkOf(raster[i]), screens[c.screen]))
          << "the printed page is not the dithering of the raster with screen " << c.screen;
    }
  }
}

TEST_F(PrinterApp, PrintsPdfRenderedByGhostscript) {
  const std::string ps = docs_.File("doc.ps"), pdf = docs_.File("doc.pdf");
  WriteFile(ps, "%!PS\n<< /PageSize [595 842] >> setpagedevice\n"
                "0.5 setgray 72 72 400 600 rectfill 0 setgray /Times-Roman findfont 40 scalefont setfont\n"
                "100 700 moveto (Page one) show showpage\n0.25 setgray 100 100 300 300 rectfill showpage\n");
  const FilterRun made = RunFilter("/usr/bin/gs", {"-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite",
                                                   "-sOutputFile=" + pdf, ps}, "");
  ASSERT_EQ(made.status, 0) << made.err;
  std::vector<DecodedPage> pages;
  ASSERT_EQ(Print("doc-pdf", ReadFile(pdf), "application/pdf", {"ATTR keyword media iso_a4_210x297mm"}, &pages),
            kCompleted)
      << server_.Log();
  ASSERT_EQ(pages.size(), 2u);
  // A4 at 600 dpi as PAPPL sizes it; Ghostscript's own rendering of the same page, dithered, is what prints.
  const unsigned width = 21000 * 600 / 2540, height = 29700 * 600 / 2540;
  const FilterRun rendered = RunFilter("/usr/bin/gs", {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOINTERPOLATE",
                                                       "-sDEVICE=pgmraw", "-r600x600",
                                                       "-g" + std::to_string(width) + "x" + std::to_string(height),
                                                       "-dFIXEDMEDIA", "-dPDFFitPage", "-sOutputFile=-", "-f", pdf},
                                       "");
  ASSERT_EQ(rendered.status, 0);
  const std::vector<Screen> screens = SampleScreens();
  size_t at = 0;
  for (size_t i = 0; i < pages.size(); ++i) {
    at = rendered.out.find("255\n", at) + 4;  // the end of this page's PGM header
    GreyPage grey;
    grey.header = MakeHeader(height, int32_t(width));
    grey.data = rendered.out.substr(at, size_t{width} * height);
    for (char& v : grey.data) v = char(255 - uint8_t(v));
    at += size_t{width} * height;
    EXPECT_EQ(pages[i].first.Height, height);
    EXPECT_TRUE(pages[i].second == DitherGreyPage(grey, screens[1])) << "page " << i + 1;
  }
}

// One server with a printer of every model: each job reads its own model's PPD (brand prefix, screens), whatever
// printer printed before and whatever prints beside it.
TEST_F(PrinterApp, EveryModelPrintsWithItsOwnPpdOnOneServer) {
  std::vector<std::string> printers;
  for (const WolpBrand& brand : kWolpBrands) {
    std::string error;
    const std::string name = std::string("every-") + brand.ppd_name;
    ASSERT_TRUE(server_.AddPrinter(name, brand.ppd_name, &error)) << error;
    printers.push_back(name);
  }
  // Sends one document to every printer at once; returns each job's state, and fills each printer's output.
  const auto print_to_all = [&](const std::string& path, const std::string& format, std::vector<std::string>* outs) {
    std::vector<int> states(printers.size(), -1);
    std::vector<std::string> refusals(printers.size());
    std::vector<std::thread> clients;
    for (size_t i = 0; i < printers.size(); ++i)
      clients.emplace_back([&, i] {
        const FilterRun sent = server_.PrintJob(printers[i], path, format);
        if (const int job = JobIdOf(sent); job > 0)
          states[i] = server_.WaitForJob(printers[i], job);
        else
          refusals[i] = "status " + std::to_string(sent.status) + ": " + sent.out + sent.err;
      });
    for (std::thread& client : clients) client.join();
    for (size_t i = 0; i < printers.size(); ++i) EXPECT_EQ(refusals[i], "") << printers[i] << " refused the job";
    outs->clear();
    for (const std::string& printer : printers) {
      const auto files = OutputFiles(server_.OutputFolder(printer));
      outs->push_back(files.empty() ? "" : ReadFile(files.back()));
    }
    return states;
  };

  const RasterPage raster = GreyRasterPage(300, 7);
  const std::string raster_path = docs_.File("every.pwg");
  WriteFile(raster_path, CupsRasterStream({raster}, CUPS_RASTER_WRITE_PWG));
  std::vector<std::string> outs;
  const std::vector<int> states = print_to_all(raster_path, "image/pwg-raster", &outs);
  GreyPage grey = InkOf(raster);
  grey.header.Copies = 1;  // as the front stage writes a page printed once
  const std::vector<uint8_t> dithered = DitherGreyPage(grey, SampleScreens()[1]);  // every model's default screen
  for (size_t i = 0; i < printers.size(); ++i) {
    SCOPED_TRACE(printers[i]);
    ASSERT_EQ(states[i], kCompleted) << server_.Log();
    // The same grey page through halftonefilter | jbigfilter with the model's PPD gives the same bytes.
    FilterRunOptions options;
    options.ppd = std::string(APP_PPD_DIR) + "/" + kWolpBrands[i].ppd_name + ".ppd";
    const FilterRun halftoned = RunFilter(HALFTONE_FILTER, FilterArgs(), PageBytes(grey.header, grey.data), options);
    ASSERT_EQ(halftoned.status, 0) << halftoned.err;
    const FilterRun coded = RunFilter(JBIG_FILTER, FilterArgs(), halftoned.out, options);
    ASSERT_EQ(coded.status, 0) << coded.err;
    EXPECT_TRUE(outs[i] == coded.out) << "the printed page differs from the filters' page";
    const std::vector<DecodedPage> pages = DecodePrintedPages(outs[i]);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(pages[0].second == dithered) << "not the dithering with the default screen";
  }

  const std::string ps = docs_.File("every.ps"), pdf = docs_.File("every.pdf");
  WriteFile(ps, "%!PS\n<< /PageSize [420 595] >> setpagedevice /Helvetica findfont 30 scalefont setfont\n"
                "36 360 moveto (Every model) show 0.4 setgray 40 40 200 200 rectfill showpage\n");
  const FilterRun made = RunFilter("/usr/bin/gs", {"-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite",
                                                   "-sOutputFile=" + pdf, ps}, "");
  ASSERT_EQ(made.status, 0) << made.err;
  const std::vector<int> pdf_states = print_to_all(pdf, "application/pdf", &outs);
  for (size_t i = 0; i < printers.size(); ++i) {
    SCOPED_TRACE(printers[i]);
    ASSERT_EQ(pdf_states[i], kCompleted) << server_.Log();
    const std::vector<DecodedPage> pages = DecodePrintedPages(outs[i]);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_GT(std::count(pages[0].second.begin(), pages[0].second.end(), uint8_t{0xFF}), 1000) << "a blank page";
    // The models share the screen file and its default screen: the same page, byte for byte.
    EXPECT_TRUE(outs[i] == outs[0]) << "differs from " << printers[0] << "'s page";
  }
}

// A grey picture made by netpbm's `converter` (pnmtojpeg, pnmtopng) with `args`.
std::string Picture(const TempDir& dir, const std::string& converter, const std::vector<std::string>& args,
                    int width = 160, int height = 100) {
  std::string pgm = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pgm.push_back(char((x + y) & 0xFF));
  const std::string pgm_path = dir.File("picture.pgm");
  WriteFile(pgm_path, pgm);
  std::vector<std::string> all = args;
  all.push_back(pgm_path);
  const FilterRun made = RunFilter(converter, all, "");
  EXPECT_EQ(made.status, 0) << made.err;
  return made.out;
}

TEST_F(PrinterApp, PrintsJpegAndPngScaledToThePage) {
  struct PictureCase {
    const char* name;
    std::string bytes;
    const char* format;
  };
  const PictureCase cases[] = {
      {"picture-jpg", Picture(docs_, "/usr/bin/pnmtojpeg", {}), "image/jpeg"},
      {"picture-png", Picture(docs_, "/usr/bin/pnmtopng", {}), "image/png"},
      {"interlaced-png", Picture(docs_, "/usr/bin/pnmtopng", {"-interlace"}), "image/png"},
  };
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DecodedPage> pages;
    // PAPPL prints an image once per copy by itself: two pages, each asking for one copy.
    ASSERT_EQ(Print(c.name, c.bytes, c.format, {"ATTR integer copies 2"}, &pages), kCompleted) << server_.Log();
    ASSERT_EQ(pages.size(), 2u);
    for (const DecodedPage& page : pages) {
      EXPECT_EQ(page.first.Copies, 1);
      size_t inked = 0;
      for (uint8_t byte : page.second) inked += byte != 0;
      EXPECT_GT(inked, 10000u) << "the picture did not reach the page";
    }
  }
}

TEST_F(PrinterApp, BadDocumentsAbortTheirJobsAndTheNextJobPrints) {
  const RasterPage good = GreyRasterPage(300, 5);
  const std::string stream = CupsRasterStream({good, good}, CUPS_RASTER_WRITE_PWG);
  // The second page's header and half its data: the first page is whole.
  const size_t one_page = CupsRasterStream({good}, CUPS_RASTER_WRITE_PWG).size();
  const std::string cut = stream.substr(0, one_page + (stream.size() - one_page) / 2);
  RasterPage one_bit;
  cupsRasterInitPWGHeader(&one_bit.header, pwgMediaForPWG("na_index-4x6_4x6in"), "black_1", 300, 300, "one-sided",
                          "normal");
  one_bit.data.assign(size_t{one_bit.header.cupsBytesPerLine} * one_bit.header.cupsHeight, '\x0F');
  const std::string png = Picture(docs_, "/usr/bin/pnmtopng", {});
  struct BadCase {
    const char* name;
    std::string bytes;
    std::string format;
    size_t pages;         // pages that reach the device
    const char* message;  // part of the job-state-message, or empty
  };
  const BadCase cases[] = {
      {"garbage as PWG raster", std::string(5000, 'x'), "image/pwg-raster", 0, ""},
      {"raster cut in its second page (PAPPL waits a minute for the rest)", cut, "image/pwg-raster", 1,
       "Page 2 ends after"},
      {"1-bit raster", CupsRasterStream({one_bit}, CUPS_RASTER_WRITE_PWG), "image/pwg-raster", 0, "1-bit"},
      {"broken PDF", "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n",
       "application/pdf", 0, "no page"},
      // PAPPL 1.3.1's own PNG filter never ends on a PNG that libpng fails to read; the app checks first.
      {"PNG signature only", "\x89PNG\r\n\x1a\n", "image/png", 0, "PNG image cannot be read"},
      {"PNG cut in its image data", png.substr(0, png.size() * 2 / 3), "image/png", 0, "PNG image cannot be read"},
      // PAPPL 1.3.1 scales a picture to the page and divides by its scaled sides: one that comes to no dot kills
      // the server (SIGFPE).
      {"JPEG of 8000 x 1", Picture(docs_, "/usr/bin/pnmtojpeg", {}, 8000, 1), "image/jpeg", 0, "8000 x 1 pixels"},
      {"JPEG of 1 x 8000", Picture(docs_, "/usr/bin/pnmtojpeg", {}, 1, 8000), "image/jpeg", 0, "1 x 8000 pixels"},
      {"PNG of 16384 x 1", Picture(docs_, "/usr/bin/pnmtopng", {}, 16384, 1), "image/png", 0, "16384 x 1 pixels"},
      {"JPEG of 10 x 10 at 65000 dpi", Picture(docs_, "/usr/bin/pnmtojpeg", {"-density=65000x65000dpi"}, 10, 10),
       "image/jpeg", 0, "smaller than a printer dot"},
  };
  int n = 0;
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DecodedPage> pages;
    std::string message;
    const int state = Print("bad-" + std::to_string(++n), c.bytes, c.format, {}, &pages, &message);
    EXPECT_NE(state, kCompleted) << server_.Log();
    EXPECT_EQ(pages.size(), c.pages);
    if (*c.message != '\0') {
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    ASSERT_TRUE(server_.Alive()) << server_.Log();
    ASSERT_EQ(Print("next-" + std::to_string(n), stream, "image/pwg-raster", {}, &pages), kCompleted)
        << server_.Log();
    EXPECT_EQ(pages.size(), 2u);
  }
  // An empty JPEG is refused at once.
  std::string message;
  EXPECT_NE(Print("empty-jpg", "", "image/jpeg", {}, nullptr, &message), kCompleted);
  EXPECT_TRUE(server_.Alive());
}

}  // namespace
