// printerapp_load_test.cpp - the Printer Application under load: clients that print at the same time get every job
// completed, each output file holding exactly its own document's pages; the spool is emptied, the state and spool
// are the service's alone and the log holds no document content; broken documents among good ones, to two printers,
// end their own jobs aborted with a message while the others print as if alone and the web server keeps answering;
// CUPS's ipp-2.1.test, whose requests come in a burst (Print-Job, Release-Job), leaves a server that is alive and has
// ended every job.
#include <gtest/gtest.h>

#include <cups/raster.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "appserver.h"
#include "conformance_samples.h"
#include "cupsraster_support.h"
#include "printed_pages.h"
#include "screens.h"

namespace {

constexpr int kCompleted = 9, kAborted = 8;
const char* const kPrinter = kAppTestPrinter;
constexpr unsigned kDpi = 300;
constexpr char kSmallMedia[] = "iso_a5_148x210mm";  // the model's smallest sheet

// A document of the load test: its bytes, format, and the 1-bit pages its job must print; or, for a document the
// app cannot print, a part of the job-state-message its aborted job must carry (kUnreadByTheApp: none).
constexpr char kUnreadByTheApp[] = "-";
struct LoadDocument {
  std::string name;
  std::string format;
  std::string bytes;
  std::vector<std::vector<uint8_t>> pages;
  std::string refusal;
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
  LoadDocument doc{"doc" + std::to_string(number) + ".pdf", "application/pdf", ReadFile(pdf_path), {}, {}};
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
  LoadDocument doc{"raster.pwg", "image/pwg-raster", "", {}, {}};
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

// A JPEG's start of image and JFIF header, and no image. (A JPEG of no bytes at all makes no job: PAPPL answers
// "No file in request".)
constexpr char kJpegHeader[] = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00";

// Documents that cannot be printed: what they are sent as, and what their job's message must say.
std::vector<LoadDocument> BrokenDocuments() {
  // PAPPL 1.3.1 reads a streamed raster's first bytes itself, before any callback of the driver, and ends a stream
  // that is no raster aborted with no message of its own: the app never sees it.
  return {{"garbage.pwg", "image/pwg-raster", std::string(5000, 'x'), {}, kUnreadByTheApp},
          {"header-only.jpg", "image/jpeg", std::string(kJpegHeader, sizeof kJpegHeader - 1), {}, "JPEG"},
          {"no-objects.pdf", "application/pdf", "%PDF-1.4\n%%EOF\n", {}, "document"}};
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

// Asks the server for its home page every 200 ms from its start to its end, as a browser would (curl), and keeps the
// longest answer and the probes that got none.
class HttpProber {
 public:
  explicit HttpProber(const AppServer& server)
      : url_("http://" + server.host() + ":" + std::to_string(server.port()) + "/"),
        thread_([this](const std::stop_token& stop) { Run(stop); }) {}
  ~HttpProber() { thread_.request_stop(); }  // the jthread joins

  struct Record {
    int probes = 0;
    std::vector<std::string> failures;
    std::chrono::milliseconds longest{0};
  };
  Record Stop() {
    thread_.request_stop();
    thread_.join();
    return record_;
  }

 private:
  void Run(const std::stop_token& stop) {
    FilterRunOptions options;
    options.timeout_seconds = 60;
    while (!stop.stop_requested()) {
      const auto start = std::chrono::steady_clock::now();
      const FilterRun got = RunFilter("/usr/bin/curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time",
                                                        "30", url_}, "", options);
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      ++record_.probes;
      record_.longest = std::max(record_.longest, took);
      if (got.status != 0 || got.out != "200")
        record_.failures.push_back("status " + std::to_string(got.status) + ", HTTP " + got.out + " after " +
                                   std::to_string(took.count()) + " ms");
      for (int i = 0; i < 4 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  std::string url_;
  Record record_;           // the prober thread's until Stop joins it
  std::jthread thread_;     // last: starts once the members above exist
};

// A job as a client finally got it accepted: its printer, id and document.
struct SentJob {
  std::string printer;
  int id = 0;
  const LoadDocument* doc = nullptr;
};

// What client `client` sends as its `k`th job: the document and the printer.
using ClientPlan = std::function<std::pair<const LoadDocument*, std::string>(int client, size_t k)>;

class PrinterAppLoad : public AppPrinterTest {
 protected:

  // Sends the document under `job_name` until the printer takes it: a streamed raster gets server-error-busy while
  // another job prints, and the client tries again, as CUPS's ipp backend does. The job's id, or 0.
  int Submit(const std::string& printer, const LoadDocument& doc, const std::string& job_name) {
    const std::string path = docs_.File(job_name);
    WriteFile(path, doc.bytes);
    const std::vector<std::string> attrs = {"ATTR keyword media " + std::string(kSmallMedia),
                                            "ATTR resolution printer-resolution 300dpi"};
    for (int attempt = 0; attempt < 300; ++attempt) {
      const FilterRun sent = server_.PrintJob(printer, path, doc.format, attrs);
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

  // Runs `clients` clients at once, each sending `jobs_each` jobs one after the other as `plan` says; the jobs by
  // name ("c<client>-<document>", each a file of its own on its printer's device).
  std::map<std::string, SentJob> SendFromClients(int clients, size_t jobs_each, const ClientPlan& plan) {
    std::mutex jobs_mutex;
    std::map<std::string, SentJob> jobs;
    {
      std::vector<std::jthread> threads;
      for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
          for (size_t k = 0; k < jobs_each; ++k) {
            const auto [doc, printer] = plan(c, k);
            const std::string name = std::string("c") + char('0' + c) + '-' + doc->name;
            const int job = Submit(printer, *doc, name);
            const std::lock_guard lock(jobs_mutex);
            jobs[name] = {printer, job, doc};
          }
        });
    }
    return jobs;
  }

  // The job's output file holds exactly its document's pages, as the document printed alone gives them.
  void ExpectItsOwnPages(const std::string& name, const SentJob& job) const {
    const std::vector<DecodedPage> pages =
        DecodePrintedPages(ReadFile(server_.OutputFolder(job.printer) + "/" + name + ".prn"));
    ASSERT_EQ(pages.size(), job.doc->pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
      const std::vector<uint8_t>& want = job.doc->pages[i];
      size_t differ = 0;
      for (size_t b = 0; b < std::min(want.size(), pages[i].second.size()); ++b)
        differ += pages[i].second[b] != want[b];
      EXPECT_TRUE(pages[i].second == want) << "page " << i + 1 << " is not its document's: " << differ << " of "
                                           << want.size() << " bytes differ";
    }
  }

  TempDir docs_;
};

TEST_F(PrinterAppLoad, ThreeClientsPrintTwelveJobsEachIntoItsOwnFile) {
  const std::vector<LoadDocument> docs = {PdfDocument(docs_, 1, 1, "load-mark-one"),
                                          PdfDocument(docs_, 2, 2, "load-mark-two"),
                                          PdfDocument(docs_, 3, 3, "load-mark-three"), RasterDocument()};
  constexpr int kClients = 3;
  const std::map<std::string, SentJob> jobs =
      SendFromClients(kClients, docs.size(), [&](int c, size_t k) {  // each client in an order of its own
        return std::pair{&docs[(k + size_t(c)) % docs.size()], std::string(kPrinter)};
      });
  ASSERT_EQ(jobs.size(), size_t(kClients) * docs.size());

  int last_job = 0;
  for (const auto& [name, job] : jobs) {
    SCOPED_TRACE(name);
    ASSERT_NE(job.id, 0);
    std::string message;
    EXPECT_EQ(server_.WaitForJob(kPrinter, job.id, &message), kCompleted) << message << server_.Log();
    last_job = std::max(last_job, job.id);
  }
  const std::vector<std::string> outputs = FolderEntries(server_.OutputFolder(kPrinter));
  EXPECT_EQ(outputs.size(), jobs.size());
  for (const auto& [name, job] : jobs) {
    SCOPED_TRACE(name);
    ExpectItsOwnPages(name, job);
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
std::vector<int> UnendedJobs(const AppServer& server, const TempDir& dir, const std::string& printer = kPrinter) {
  const std::string test = dir.File("get-unended-jobs.test");
  WriteFile(test, "{\n OPERATION Get-Jobs\n GROUP operation-attributes-tag\n"
                  " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
                  " ATTR uri printer-uri $uri\n ATTR keyword which-jobs not-completed\n"
                  " ATTR keyword requested-attributes job-id\n STATUS successful-ok\n DISPLAY job-id\n}\n");
  FilterRunOptions options;
  options.timeout_seconds = 30;
  const FilterRun run = RunFilter("/usr/bin/ipptool", {"-t", server.PrinterUri(printer), test}, "", options);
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

TEST_F(PrinterAppLoad, BrokenJobsAmongGoodOnesAbortAloneWhileTheServerAnswers) {
  // A printer of another brand beside the fixture's: the two models share their sizes and screens, so a document
  // prints the same on either.
  constexpr char kOther[] = "km2800";
  std::string error;
  ASSERT_TRUE(server_.AddPrinter(kOther, "kq-km2800", &error)) << error;
  const std::vector<LoadDocument> good = {RasterDocument(), PdfDocument(docs_, 1, 2, "load-mark-one"),
                                          PdfDocument(docs_, 2, 1, "load-mark-two")};
  const std::vector<LoadDocument> broken = BrokenDocuments();
  constexpr int kClients = 3;
  constexpr size_t kJobsEach = 4;

  HttpProber prober(server_);
  // Client c sends a good and a broken document to the one printer, then the next good and broken ones to the
  // other: each document twice, once to each printer.
  const std::map<std::string, SentJob> jobs = SendFromClients(kClients, kJobsEach, [&](int c, size_t k) {
    const std::vector<LoadDocument>& kind = k % 2 == 0 ? good : broken;
    const LoadDocument* doc = &kind[(size_t(c) + k / 2) % kind.size()];
    return std::pair{doc, std::string(k / 2 == 0 ? kPrinter : kOther)};
  });
  ASSERT_EQ(jobs.size(), size_t(kClients) * kJobsEach);

  // Each job by the id its client got accepted (a raster refused as busy leaves an aborted job of its own behind).
  for (const auto& [name, job] : jobs) {
    SCOPED_TRACE(name + " on " + job.printer);
    ASSERT_NE(job.id, 0);
    std::string message;
    const int state = server_.WaitForJob(job.printer, job.id, &message);
    if (job.doc->refusal.empty()) {
      EXPECT_EQ(state, kCompleted) << message;
      ExpectItsOwnPages(name, job);
    } else {
      EXPECT_EQ(state, kAborted) << message;
      EXPECT_FALSE(message.empty());
      if (job.doc->refusal != kUnreadByTheApp) {
        EXPECT_NE(message, "Job aborted.") << "no word on the document";
        EXPECT_NE(message.find(job.doc->refusal), std::string::npos) << message;
      }
      // Nothing of a refused document reaches the device (PAPPL may have opened its file).
      EXPECT_EQ(DecodePrintedPages(ReadFile(server_.OutputFolder(job.printer) + "/" + name + ".prn")).size(), 0u);
    }
  }
  for (const char* printer : {kPrinter, kOther}) {
    std::vector<int> unended = UnendedJobs(server_, docs_, printer);
    for (int i = 0; i < 100 && !unended.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      unended = UnendedJobs(server_, docs_, printer);
    }
    EXPECT_EQ(unended, std::vector<int>{}) << printer << ": jobs that never ended";
  }

  const HttpProber::Record probed = prober.Stop();
  RecordProperty("probes", probed.probes);
  RecordProperty("longest_probe_ms", int(probed.longest.count()));
  EXPECT_GT(probed.probes, 0);
  EXPECT_EQ(probed.failures, std::vector<std::string>{}) << "of " << probed.probes << " probes";
  EXPECT_LT(probed.longest, std::chrono::seconds(5)) << "the longest answer, of " << probed.probes << " probes";
  ASSERT_TRUE(server_.Alive()) << server_.Log();
}

}  // namespace

namespace {

// Streamed raster refused as busy again and again while the state is saved again and again (the defaults changed
// without pause, each refusal a new job). PAPPL 1.3.1's save and its refusal wait for each other's locks for good
// when they meet; the window is short, so this run rarely meets it even without the app's guard, but it shows that
// the guard keeps saves going under refusals: every request is answered, the printing job ends, and the last
// default is in the state file.
TEST_F(PrinterAppLoad, RasterRefusedAsBusyWhileTheStateIsSavedNeverHangs) {
  const LoadDocument long_pdf = PdfDocument(docs_, 1, 60, "long");
  const LoadDocument raster = RasterDocument();
  const std::string raster_path = docs_.File("refused.pwg");
  WriteFile(raster_path, raster.bytes);
  HttpProber prober(server_);
  const int printing = Submit(kPrinter, long_pdf, "long.pdf");
  ASSERT_GT(printing, 0);
  std::atomic<bool> stop = false;
  std::atomic<int> refused = 0, toggles = 0;
  std::vector<std::jthread> refusals;
  for (int client = 0; client < 4; ++client)
    refusals.emplace_back([&] {
      // Bounded, so that a slow (sanitizer) build does not grow PAPPL's log to its rotation, whose race is PAPPL's.
      for (int k = 0; k < 10 && !stop; ++k)
        if (server_.PrintJob(kPrinter, raster_path, raster.format).out.find("server-error-busy") != std::string::npos)
          ++refused;
    });
  std::jthread changes([&] {
    for (int i = 0; i < 30 && !stop; ++i, ++toggles)
      server_.SetPrinterDefault(kPrinter, "wolp-halftone", i % 2 == 0 ? "dispersed" : "cluster45");
  });
  const int state = server_.WaitForJob(kPrinter, printing);
  stop = true;
  for (std::jthread& client : refusals) client.join();
  changes.join();
  EXPECT_EQ(state, IPP_JSTATE_COMPLETED) << server_.Log();
  EXPECT_GT(refused.load(), 0) << "no raster was refused: the job printed too fast to test anything";
  const HttpProber::Record record = prober.Stop();
  EXPECT_EQ(record.failures, std::vector<std::string>{});
  EXPECT_LT(record.longest, std::chrono::seconds(5));
  // The server still prints, and saves: the last default reaches the state file.
  EXPECT_GT(Submit(kPrinter, raster, "after.pwg"), 0);
  const std::string last = toggles % 2 == 1 ? "dispersed" : "cluster45";
  bool saved = false;
  for (int i = 0; i < 30 && !saved; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(100)))
    saved = ReadFile(server_.StateDir() + "/state").find("wolp-halftone-default " + last) != std::string::npos;
  EXPECT_TRUE(saved) << "the last default was not saved";
}

}  // namespace
