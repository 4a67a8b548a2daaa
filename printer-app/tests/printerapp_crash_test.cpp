// printerapp_crash_test.cpp - the Printer Application killed (SIGKILL) and started again on the same state: what it
// had acknowledged is all there, a job cut while printing ends with a message, a pending job prints by itself, job
// ids go on, and the spool keeps no document of a job that will not print.
#include <gtest/gtest.h>

#include <cups/ipp.h>
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "appdocs.h"
#include "appserver.h"

namespace {

const char* const kPrinter = kAppTestPrinter;
constexpr char kSecond[] = "crash-km2800";

class PrinterAppCrash : public AppPrinterTest {
 protected:
  // Sends a PostScript document of `pages` pages; returns its job id, or 0.
  int SendPostScript(const std::string& printer, const std::string& name, int pages) {
    const std::string path = docs_.File(name + ".ps");
    WriteFile(path, "%!PS\n<< /PageSize [595 842] >> setpagedevice\n1 1 " + std::to_string(pages) +
                        " { pop 0.5 setgray 72 72 400 600 rectfill showpage } for\n");
    return JobIdOf(server_.PrintJob(printer, path, "application/postscript"));
  }
  // Waits (bounded) until `done` holds; false when it never did.
  static bool Eventually(const std::function<bool()>& done, int seconds = 10) {
    for (int i = 0; i < seconds * 10; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
  }
  std::string StateFile() const { return ReadFile(server_.StateDir() + "/state"); }
  // True when the state file holds job `id` (of any printer) in `state`.
  bool Saved(int id, ipp_jstate_t state) const {
    const std::string text = StateFile();
    for (size_t at = text.find("\nJob "); at != std::string::npos; at = text.find("\nJob ", at + 1)) {
      const std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
      if (line.find(" id=\"" + std::to_string(id) + "\"") != std::string::npos &&
          line.find(" state=\"" + std::to_string(state) + "\"") != std::string::npos)
        return true;
    }
    return false;
  }
  std::vector<std::string> SpoolJobFiles() const {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir((server_.StateDir() + "/spool").c_str())) {
      while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] == 'p') names.push_back(entry->d_name);
      ::closedir(dir);
    }
    return names;
  }

  TempDir docs_;
};

TEST_F(PrinterAppCrash, NothingAcknowledgedIsLost) {
  std::string error;
  ASSERT_TRUE(server_.AddPrinter(kSecond, "kq-km2800", &error)) << error;
  // PAPPL 1.3.1's "default -d" cannot set a printer added since the start (it reports printer-id 0 for it), so the
  // default is set as the web interface sets it: the system's default printer id, 2 for the second printer.
  const FilterRun made_default = server_.SystemIpptool(
      "{\n OPERATION Set-System-Attributes\n GROUP operation-attributes-tag\n"
      " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
      " ATTR uri system-uri $uri\n ATTR name requesting-user-name test\n GROUP system-attributes-tag\n"
      " ATTR integer system-default-printer-id 2\n STATUS successful-ok\n}\n");
  ASSERT_EQ(made_default.status, 0) << made_default.out;
  const FilterRun set = server_.SetPrinterDefault(kSecond, "wolp-halftone", "dispersed");
  ASSERT_EQ(set.status, 0) << set.out;
  // Saved within a second of the answers, while nothing prints yet.
  ASSERT_TRUE(Eventually([&] {
    const std::string state = StateFile();
    return state.find(kSecond) != std::string::npos && state.find("DefaultPrinterID 2") != std::string::npos &&
           state.find("wolp-halftone-default dispersed") != std::string::npos;
  }, 3)) << StateFile();

  // A long job printing, one waiting behind it; each in the state file before the kill.
  const int printing = SendPostScript(kPrinter, "long", 200);
  ASSERT_GT(printing, 0);
  ASSERT_TRUE(Eventually([&] { return Saved(printing, IPP_JSTATE_PROCESSING); }, 3)) << StateFile();
  const int waiting = SendPostScript(kPrinter, "waiting", 1);
  ASSERT_GT(waiting, 0);
  ASSERT_TRUE(Eventually([&] { return Saved(waiting, IPP_JSTATE_PENDING); }, 3)) << StateFile();
  ASSERT_EQ(server_.JobState(kPrinter, printing), IPP_JSTATE_PROCESSING) << "the long job ended before the kill";
  // A job the server answered just before it died: its id is never given again, saved or not.
  const int last = SendPostScript(kSecond, "last", 1);
  ASSERT_GT(last, 0);
  server_.Kill();

  ASSERT_TRUE(server_.Start(&error)) << error;
  const FilterRun printers = server_.Command({"printers"});
  EXPECT_NE(printers.out.find(kSecond), std::string::npos) << printers.out;
  EXPECT_NE(server_.Command({"default"}).out.find(kSecond), std::string::npos);
  EXPECT_NE(server_.PrinterAttributes(kSecond, {"wolp-halftone-default"}).find("dispersed"), std::string::npos);

  std::string message;
  EXPECT_EQ(server_.JobState(kPrinter, printing, &message), IPP_JSTATE_ABORTED);
  EXPECT_NE(message.find("stopped while the job printed"), std::string::npos) << message;
  EXPECT_EQ(server_.WaitForJob(kPrinter, waiting), IPP_JSTATE_COMPLETED) << server_.Log();
  bool printed = false;
  for (const std::string& file : OutputFiles(server_.OutputFolder(kPrinter)))
    printed = printed || file.find("waiting") != std::string::npos;
  EXPECT_TRUE(printed) << "the pending job printed nothing";

  const int next = SendPostScript(kSecond, "next", 1);
  EXPECT_GT(next, last) << "a job id was given out twice";
  EXPECT_EQ(server_.WaitForJob(kSecond, next), IPP_JSTATE_COMPLETED);
  EXPECT_TRUE(Eventually([&] { return SpoolJobFiles().empty(); }, 5))
      << "left in the spool: " << testing::PrintToString(SpoolJobFiles());
}

// Killed again and again while the state changes (a default toggled without pause, printers added): every start
// reads a whole state file, with every printer whose addition was answered a second before the kill.
TEST_F(PrinterAppCrash, AKillDuringASaveLeavesAWholeStateFile) {
  std::vector<std::string> added;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string error;
    const std::string name = "round" + std::to_string(round);
    ASSERT_TRUE(server_.AddPrinter(name, "jov-jl3100", &error)) << error;
    added.push_back(name);
    std::atomic<bool> stop = false;
    std::thread toggler([&] {
      for (int i = 0; !stop; ++i)
        server_.SetPrinterDefault(kPrinter, "wolp-halftone", i % 2 == 0 ? "dispersed" : "cluster");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1200 + 150 * round));
    server_.Kill();
    stop = true;
    toggler.join();
    ASSERT_TRUE(server_.Start(&error)) << error;
    const std::string listed = server_.Command({"printers"}).out;
    for (const std::string& printer : added) EXPECT_NE(listed.find(printer), std::string::npos) << listed;
    EXPECT_NE(listed.find(kPrinter), std::string::npos) << listed;
  }
}

}  // namespace
