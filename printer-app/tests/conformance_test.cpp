// conformance_test.cpp - the Printer Application against CUPS' own conformance files (ipptool with the sample
// documents they name, made here), and against a CUPS queue made with `lpadmin -m everywhere` that prints to it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "appserver.h"
#include "conformance_samples.h"
#include "cupsd_harness.h"
#include "printed_pages.h"

namespace {

constexpr int kCompleted = 9;
const char kPrinter[] = "lp2650";
const char kConformanceDir[] = "/usr/share/cups/ipptool";

// One test of a conformance file as ipptool -t reports it.
struct TestResult {
  std::string name, result, detail;  // result: PASS, FAIL or SKIP; detail: the reasons of a failure
};

std::vector<TestResult> ParseResults(const std::string& out) {
  static const std::regex line_re("^    (\\S.*?)\\s+\\[(PASS|FAIL|SKIP)\\]$");
  std::vector<TestResult> results;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, line_re)) {
      results.push_back({m[1], m[2], ""});
    } else if (!results.empty() && results.back().result == "FAIL" && line.find("EXPECTED:") != std::string::npos) {
      results.back().detail += "\n       " + line.substr(line.find("EXPECTED:"));
    }
  }
  return results;
}

struct ConformanceFile {
  const char* name;
  // The tests known to fail, each a limit of PAPPL 1.3.1 (see the README), once per failing run of it.
  std::vector<std::string> known_failures;
};

// Failures common to every file: they come from ipp-1.1.test, which the others include.
//  - Get-Printer-Attributes (default): to a client on loopback PAPPL lists one printer-uri-supported and one
//    uri-authentication-supported value, but always two uri-security-supported values (none, tls).
//  - Print-Job with job-hold-until: PAPPL's Print-Job response has no job-state-reasons for a held job.
const std::vector<std::string> kIpp11Failures = {
    "RFC 8011 section 4.2.5: Get-Printer-Attributes Operation (default)",
    "Print-Job with job-hold-until",
};

std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::sort(a.begin(), a.end());
  return a;
}

std::string Table(const std::string& file, const std::vector<TestResult>& results) {
  int passed = 0, failed = 0, skipped = 0;
  std::string failures;
  for (const TestResult& r : results) {
    passed += r.result == "PASS";
    skipped += r.result == "SKIP";
    if (r.result == "FAIL") {
      ++failed;
      failures += "  FAIL " + r.name + r.detail + "\n";
    }
  }
  return file + ": " + std::to_string(passed) + " passed, " + std::to_string(failed) + " failed, " +
         std::to_string(skipped) + " skipped\n" + failures;
}

class Conformance : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = AppServerUnavailable(); !why.empty()) GTEST_SKIP() << why;
    if (::access("/usr/bin/gs", X_OK) != 0) GTEST_SKIP() << "Ghostscript is not installed (ghostscript)";
    if (::access((std::string(kConformanceDir) + "/ipp-everywhere.test").c_str(), R_OK) != 0)
      GTEST_SKIP() << "CUPS' conformance files are not installed (cups-ipp-utils)";
    std::string error;
    ASSERT_TRUE(MakeSamples(samples_.path(), &error)) << error;
    ASSERT_TRUE(server_.Start(&error)) << error;
    ASSERT_TRUE(server_.AddPrinter(kPrinter, "quilm-lp2650", &error)) << error;
  }

  // Runs a conformance file from a copy beside the samples, where ipptool looks for the files it names.
  std::vector<TestResult> Run(const std::string& file) {
    for (const char* name : {"ipp-1.1.test", "ipp-2.0.test", file.c_str()}) {
      const std::string text = ReadFile(std::string(kConformanceDir) + "/" + name);
      WriteFile(samples_.File(name), text);
      AddSkippedSamples(samples_.path(), text);
    }
    FilterRunOptions options;
    options.timeout_seconds = 900;
    const FilterRun run = RunFilter("/usr/bin/ipptool", {"-I", "-t", "-T", "60", "-f", samples_.File("document-a4.pdf"),
                                                         server_.PrinterUri(kPrinter), samples_.File(file)},
                                    "", options);
    EXPECT_FALSE(run.timed_out) << file;
    return ParseResults(run.out);
  }

  AppServer server_;
  TempDir samples_;
};

TEST_F(Conformance, CupsConformanceFilesFailOnlyOnPapplLimits) {
  const ConformanceFile files[] = {
      {"ipp-1.1.test", kIpp11Failures},
      {"ipp-2.0.test", kIpp11Failures},
      {"ipp-everywhere.test", Plus(kIpp11Failures, {"PWG 5100.14 section 5.1/5.2 - Required Operations and Attributes"})},
  };
  // PAPPL reports printer-up-time 0 during a printer's first second, where the files ask for more than 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  for (const ConformanceFile& file : files) {
    const std::vector<TestResult> results = Run(file.name);
    std::cout << Table(file.name, results);
    std::vector<std::string> failed;
    for (const TestResult& r : results)
      if (r.result == "FAIL") failed.push_back(r.name);
    std::sort(failed.begin(), failed.end());
    std::vector<std::string> expected = file.known_failures;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(failed, expected) << file.name;
    EXPECT_GT(results.size(), 40u) << file.name << ": ipptool stopped early";
    // Every job the file sent ends, and the server outlives them all.
    if (const int latest = server_.LatestJobId(kPrinter); latest > 0) {
      EXPECT_GE(server_.WaitForJob(kPrinter, latest), 7) << file.name;
    }
    ASSERT_TRUE(server_.Alive()) << file.name << ": the server died\n" << server_.Log();
  }
}

// A CUPS queue made with `lpadmin -m everywhere` against the app sends it PDF; `lp` of a two-page PDF prints both
// pages at the resolution of the job's print-quality (draft 300 dpi, normal (the default) and high 600 dpi), and the
// job completes in both servers.
TEST(EverywhereQueue, CupsQueuePrintsAPdfThroughTheApp) {
  if (const std::string why = AppServerUnavailable(); !why.empty()) GTEST_SKIP() << why;
  if (const auto why = CupsdUnavailable()) GTEST_SKIP() << *why;
  if (::access("/usr/bin/gs", X_OK) != 0) GTEST_SKIP() << "Ghostscript is not installed (ghostscript)";
  TempDir docs;
  std::string error;
  ASSERT_TRUE(MakeSamples(docs.path(), &error)) << error;
  const std::string two_pages = docs.File("document-a4.pdf");

  AppServer app;
  ASSERT_TRUE(app.Start(&error)) << error;
  ASSERT_TRUE(app.AddPrinter(kPrinter, "quilm-lp2650", &error)) << error;
  PrivateCupsd cupsd;
  ASSERT_TRUE(cupsd.PrepareWithSystemPrograms(&error)) << error;
  ASSERT_TRUE(cupsd.Start(&error)) << error;
  const CommandResult added =
      RunCommand({"lpadmin", "-p", "everywhere", "-E", "-v", app.PrinterUri(kPrinter), "-m", "everywhere"},
                 cupsd.ClientEnv(), 120);
  ASSERT_EQ(added.status, 0) << added.output << cupsd.ErrorLog();

  struct QueueCase {
    const char* title;  // also the name of the app's output file
    std::vector<std::string> options;
    uint32_t lines;  // an A4 page's lines at the job's resolution
  };
  const QueueCase cases[] = {
      {"default-quality", {}, 29700 * 600 / 2540},
      {"draft-quality", {"-o", "print-quality=3"}, 29700 * 300 / 2540},
      {"high-quality", {"-o", "print-quality=5"}, 29700 * 600 / 2540},
  };
  for (const QueueCase& c : cases) {
    SCOPED_TRACE(c.title);
    std::vector<std::string> lp = {"lp", "-d", "everywhere", "-t", c.title, "-o", "media=iso_a4_210x297mm"};
    lp.insert(lp.end(), c.options.begin(), c.options.end());
    lp.push_back(two_pages);
    const CommandResult sent = RunCommand(lp, cupsd.ClientEnv(), 60);
    ASSERT_EQ(sent.status, 0) << sent.output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(sent.output, m, std::regex("everywhere-([0-9]+)"))) << sent.output;
    EXPECT_EQ(cupsd.WaitForJob("everywhere", std::stoi(m[1]), 180), kCompleted) << cupsd.ErrorLog();
    EXPECT_EQ(app.WaitForJob(kPrinter, app.LatestJobId(kPrinter)), kCompleted);

    const std::vector<DecodedPage> pages =
        DecodePrintedPages(ReadFile(app.OutputFolder(kPrinter) + "/" + c.title + ".prn"));
    ASSERT_EQ(pages.size(), 2u) << cupsd.ErrorLog();
    for (const DecodedPage& page : pages) {
      EXPECT_EQ(page.first.Height, c.lines);
      EXPECT_TRUE(std::any_of(page.second.begin(), page.second.end(), [](uint8_t b) { return b != 0; }));
    }
    EXPECT_NE(pages[0].second, pages[1].second) << "both pages are the same";
  }
  EXPECT_TRUE(app.Alive()) << app.Log();
}

}  // namespace
