// printerapp_load_test.cpp - the Printer Application under load: clients that print at the same time get every job
// completed, each output file holding exactly its own document's pages; the spool is emptied, the state and spool
// are the service's alone and the log holds no document content; CUPS's ipp-2.1.test, whose requests come in a
// burst (Print-Job, Release-Job), leaves a server that is alive and has ended every job.
#include <gtest/gtest.h>

#include <cups/raster.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "appserver.h"
#include "conformance_samples.h"
#include "cupsraster_support.h"
#include "printed_pages.h"
#include "screens.h"

namespace {

constexpr int kCompleted = 9;
const char* const kPrinter = kAppTestPrinter;
constexpr unsigned kDpi = 300;
constexpr char kSmallMedia[] = "iso_a5_148x210mm";  // the model's smallest sheet

// A document of the load test: its bytes, format, and the 1-bit pages its job must print.
struct LoadDocument {
  std::string name;
  std::string format;
  std::string bytes;
  std::vector<std::vector<uint8_t>> pages;
};

Screen DefaultScreen() {
  std::vector<Screen> screens;
  std::string error;
  EXPECT_TRUE(ParseScreenText(ReadFile(std::string(DATA_DIR) + "/wolp-screens.txt"), &screens, &error)) << error;
  return screens.size() > 1 ? screens[1] : Screen{};  // the sample PPD's default halftone
}

// Ghostscript's 8-bit grey rendering of a document as the app's PDF filter asks for it, one GreyPage (ink) a page.
std::vector<GreyPage> RenderAsTheApp(const std::string& path, unsigned width, unsigned height) {
  const FilterRun run = RunFilter("/usr/bin/gs", {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOINTERPOLATE",
                                                  "-sDEVICE=pgmraw", "-r" + std::to_string(kDpi),
                                                  "-g" + std::to_string(width) + "x" + std::to_string(height),
                                                  "-dFIXEDMEDIA", "-dPDFFitPage", "-sOutputFile=-", "-f", path},
                                  "");
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<GreyPage> pages;
  const size_t size = size_t{width} * height;
  for (size_t at = run.out.find("255\n"); at != std::string::npos && at + 4 + size <= run.out.size();
       at = run.out.find("255\n", at + 4 + size)) {
    GreyPage page;
    page.header = MakeHeader(height, int32_t(width));
    page.data = run.out.substr(at + 4, size);
    for (char& v : page.data) v = char(255 - uint8_t(v));
    pages.push_back(std::move(page));
  }
  return pages;
}

// A PDF of `pages` pages; each carries its document's number and page number in words and as bars at places of
// their own, and the document info holds `mark`, a text that must never reach the log.
LoadDocument PdfDocument(const TempDir& dir, int number, int pages, const std::string& mark) {
  std::string ps = "%!PS\n[ /Title (" + mark + ") /DOCINFO pdfmark\n";
  for (int p = 1; p <= pages; ++p)
    ps += "<< /PageSize [420 595] >> setpagedevice /Helvetica findfont 30 scalefont setfont\n"
          "36 360 moveto (Document " + std::to_string(number) + ") show 36 320 moveto (page " + std::to_string(p) +
          ") show\n0.3 setgray " + std::to_string(20 + 60 * number) + " 40 40 " + std::to_string(60 * p) +
          " rectfill 0.7 setgray 20 " + std::to_string(100 + 30 * p) + " 248 20 rectfill showpage\n";
  const std::string ps_path = dir.File("doc" + std::to_string(number) + ".ps");
  const std::string pdf_path = dir.File("doc" + std::to_string(number) + ".pdf");
  WriteFile(ps_path, ps);
  const FilterRun made = RunFilter("/usr/bin/gs", {"-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite",
                                                   "-sOutputFile=" + pdf_path, ps_path}, "");
  EXPECT_EQ(made.status, 0) << made.err;
  LoadDocument doc{"doc" + std::to_string(number) + ".pdf", "application/pdf", ReadFile(pdf_path), {}};
  const Screen screen = DefaultScreen();
  const pwg_media_t* media = pwgMediaForPWG(kSmallMedia);  // the job's page in pixels, as PAPPL sizes it
  for (const GreyPage& page : RenderAsTheApp(pdf_path, unsigned(media->width) * kDpi / 2540,
                                             unsigned(media->length) * kDpi / 2540))
    doc.pages.push_back(DitherGreyPage(page, screen));
  EXPECT_EQ(doc.pages.size(), size_t(pages));
  return doc;
}

// Two pages of 8-bit grey PWG raster (sgray: 0 is black), streamed by PAPPL as the client sends them.
LoadDocument RasterDocument() {
  LoadDocument doc{"raster.pwg", "image/pwg-raster", "", {}};
  std::vector<RasterPage> pages(2);
  const Screen screen = DefaultScreen();
  for (unsigned n = 0; n < pages.size(); ++n) {
    RasterPage& page = pages[n];
    cupsRasterInitPWGHeader(&page.header, pwgMediaForPWG(kSmallMedia), "sgray_8", kDpi, kDpi, "one-sided", "normal");
    const unsigned w = page.header.cupsWidth, h = page.header.cupsHeight;
    page.data.resize(size_t{w} * h);
    GreyPage ink;
    ink.header = MakeHeader(h, int32_t(w));
    ink.data.resize(page.data.size());
    for (unsigned y = 0; y < h; ++y)
      for (unsigned x = 0; x < w; ++x) {
        const size_t i = size_t{y} * w + x;
        page.data[i] = char((x * 255 / w + y * (n + 3) / 5) & 0xFF);
        ink.data[i] = char(255 - uint8_t(page.data[i]));
      }
    doc.pages.push_back(DitherGreyPage(ink, screen));
  }
  doc.bytes = CupsRasterStream(pages, CUPS_RASTER_WRITE_PWG);
  return doc;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir))
      if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
    ::closedir(dir);
  }
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class PrinterAppLoad : public AppPrinterTest {
 protected:

  // Sends the document under `job_name` until the printer takes it: a streamed raster gets server-error-busy while
  // another job prints, and the client tries again, as CUPS's ipp backend does. The job's id, or 0.
  int Submit(const LoadDocument& doc, const std::string& job_name) {
    const std::string path = docs_.File(job_name);
    WriteFile(path, doc.bytes);
    const std::vector<std::string> attrs = {"ATTR keyword media " + std::string(kSmallMedia),
                                            "ATTR resolution printer-resolution 300dpi"};
    for (int attempt = 0; attempt < 300; ++attempt) {
      const FilterRun sent = server_.PrintJob(kPrinter, path, doc.format, attrs);
      if (sent.out.find("server-error-busy") != std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        continue;
      }
      if (const int job = JobIdOf(sent); sent.status == 0 && job != 0) return job;
      ADD_FAILURE() << job_name << " was refused: " << sent.out;
      return 0;
    }
    ADD_FAILURE() << job_name << " stayed busy";
    return 0;
  }

  TempDir docs_;
};

TEST_F(PrinterAppLoad, ThreeClientsPrintTwelveJobsEachIntoItsOwnFile) {
  const std::vector<LoadDocument> docs = {PdfDocument(docs_, 1, 1, "load-mark-one"),
                                          PdfDocument(docs_, 2, 2, "load-mark-two"),
                                          PdfDocument(docs_, 3, 3, "load-mark-three"), RasterDocument()};
  constexpr int kClients = 3;
  std::mutex jobs_mutex;
  std::map<std::string, std::pair<int, const LoadDocument*>> jobs;  // job name -> job id, document
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&, c] {
      for (size_t k = 0; k < docs.size(); ++k) {  // each client in an order of its own
        const LoadDocument& doc = docs[(k + size_t(c)) % docs.size()];
        const std::string name = std::string("c") + char('0' + c) + '-' + doc.name;
        const int job = Submit(doc, name);
        const std::lock_guard lock(jobs_mutex);
        jobs[name] = {job, &doc};
      }
    });
  for (std::thread& client : clients) client.join();
  ASSERT_EQ(jobs.size(), size_t(kClients) * docs.size());

  int last_job = 0;
  for (const auto& [name, job] : jobs) {
    SCOPED_TRACE(name);
    ASSERT_NE(job.first, 0);
    std::string message;
    EXPECT_EQ(server_.WaitForJob(kPrinter, job.first, &message), kCompleted) << message << server_.Log();
    last_job = std::max(last_job, job.first);
  }
  const std::vector<std::string> outputs = FolderEntries(server_.OutputFolder(kPrinter));
  EXPECT_EQ(outputs.size(), jobs.size());
  for (const auto& [name, job] : jobs) {
    SCOPED_TRACE(name);
    const std::vector<DecodedPage> pages = DecodePrintedPages(ReadFile(server_.OutputFolder(kPrinter) + "/" + name +
                                                                       ".prn"));
    ASSERT_EQ(pages.size(), job.second->pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
      const std::vector<uint8_t>& want = job.second->pages[i];
      size_t differ = 0;
      for (size_t b = 0; b < std::min(want.size(), pages[i].second.size()); ++b)
        differ += pages[i].second[b] != want[b];
      EXPECT_TRUE(pages[i].second == want) << "page " << i + 1 << " is not its document's: " << differ << " of "
                                           << want.size() << " bytes differ";
    }
  }
  ASSERT_TRUE(server_.Alive()) << server_.Log();

  // Every document is gone from the spool, the state (saved once the jobs have ended) and the spool are the
  // service's alone, and the log names jobs but holds nothing of what they printed.
  const std::string spool = server_.StateDir() + "/spool", state = server_.StateDir() + "/state";
  EXPECT_EQ(FolderEntries(spool), std::vector<std::string>{});
  EXPECT_EQ(ModeOf(spool), mode_t{0700});
  for (int i = 0; i < 100 && ReadFile(state).find("id=\"" + std::to_string(last_job) + "\"") == std::string::npos;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_NE(ReadFile(state).find("id=\"" + std::to_string(last_job) + "\""), std::string::npos)
      << "the state was not saved after the last job";
  EXPECT_EQ(ModeOf(state), mode_t{0600});
  const std::string log = server_.Log();
  EXPECT_NE(log.find("c0-doc1.pdf"), std::string::npos) << "the log should name the jobs";
  for (const char* mark : {"load-mark-one", "load-mark-two", "load-mark-three"})
    EXPECT_EQ(log.find(mark), std::string::npos) << mark;
  EXPECT_EQ(log.find(docs[3].bytes.substr(2000, 64)), std::string::npos) << "raster bytes in the log";
}

// The ids of the printer's jobs that have not ended.
std::vector<int> UnendedJobs(const AppServer& server, const TempDir& dir) {
  const std::string test = dir.File("get-unended-jobs.test");
  WriteFile(test, "{\n OPERATION Get-Jobs\n GROUP operation-attributes-tag\n"
                  " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
                  " ATTR uri printer-uri $uri\n ATTR keyword which-jobs not-completed\n"
                  " ATTR keyword requested-attributes job-id\n STATUS successful-ok\n DISPLAY job-id\n}\n");
  FilterRunOptions options;
  options.timeout_seconds = 30;
  const FilterRun run = RunFilter("/usr/bin/ipptool", {"-t", server.PrinterUri(kPrinter), test}, "", options);
  static const std::regex id_re("job-id \\(integer\\) = ([0-9]+)");
  std::vector<int> ids;
  for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), id_re); it != std::sregex_iterator(); ++it)
    ids.push_back(std::stoi((*it)[1]));
  return ids;
}

TEST_F(PrinterAppLoad, Ipp21BurstsLeaveTheServerAliveWithEveryJobEnded) {
  if (::access("/usr/share/cups/ipptool/ipp-2.1.test", R_OK) != 0)
    GTEST_SKIP() << "CUPS's ipp-2.1.test is not installed (cups-ipp-utils)";
  // ipptool looks for a test's files, and the files it includes (ipp-2.0.test, which includes ipp-1.1.test with
  // the burst), in the test's folder: all three beside the samples.
  std::string error;
  ASSERT_TRUE(MakeSamples(docs_.path(), &error)) << error;
  for (const char* name : {"ipp-1.1.test", "ipp-2.0.test", "ipp-2.1.test"}) {
    const std::string text = ReadFile(std::string("/usr/share/cups/ipptool/") + name);
    WriteFile(docs_.File(name), text);
    AddSkippedSamples(docs_.path(), text);
  }
  const std::string raster = SampleRaster(docs_.path());
  FilterRunOptions options;
  options.timeout_seconds = 900;
  // -I: on past the tests that fail (attributes that PAPPL 1.3.1 lacks), so that every run reaches the burst.
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const FilterRun ran = RunFilter("/usr/bin/ipptool",
                                    {"-I", "-V", "2.1", "-f", raster, "-t", server_.PrinterUri(kPrinter),
                                     docs_.File("ipp-2.1.test")},
                                    "", options);
    EXPECT_FALSE(ran.timed_out) << "the server stopped answering";
    ASSERT_TRUE(server_.Alive()) << server_.Log();
  }
  std::vector<int> unended = UnendedJobs(server_, docs_);
  for (int i = 0; i < 300 && !unended.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    unended = UnendedJobs(server_, docs_);
  }
  EXPECT_EQ(unended, std::vector<int>{}) << "jobs that never ended";
}

}  // namespace
