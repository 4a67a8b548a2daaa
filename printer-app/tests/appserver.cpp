// appserver.cpp - the Printer Application started, driven and stopped for tests.
#include "appserver.h"

#include <arpa/inet.h>
#include <cups/ipp.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include "ports.h"


namespace {

// A ThreadSanitizer build of the app writes each report into `state_dir`, as tsan.PID (the harness fails the test
// when one is there), and exits with kTsanExitCode when it made any. Other builds ignore the variable.
constexpr int kTsanExitCode = 66;
constexpr char kTsanReportPrefix[] = "tsan";

// Builds one colon-separated option string, so a state folder with a colon in its path would break
// it. halt_on_error=0 lets the app run on after a report, so one process can add several to its
// file.
std::string TsanOptions(const std::string& state_dir) {
  return std::string("suppressions=") + TSAN_SUPPRESSIONS + ":log_path=" + state_dir + "/" + kTsanReportPrefix +
         ":exitcode=" + std::to_string(kTsanExitCode) + ":halt_on_error=0:history_size=4";
}

// The environment of the short-lived sub-commands. StartOnFreePort passes the server the same
// three variables by hand, so a change here belongs there too.
FilterRunOptions AppEnv(const std::string& state_dir) {
  FilterRunOptions options;
  options.env["WOLP_PPD_DIR"] = APP_PPD_DIR;
  options.env["LSAN_OPTIONS"] = std::string("suppressions=") + LSAN_SUPPRESSIONS;
  options.env["TSAN_OPTIONS"] = TsanOptions(state_dir);
  options.timeout_seconds = 120;
  return options;
}

}  // namespace

std::string AppServerUnavailable() {
  if (::getuid() != 0) return "the Printer Application tests run as root (its spool and sockets)";
  if (::access("/usr/bin/ipptool", X_OK) != 0) return "ipptool is not installed (cups-ipp-utils)";
  return {};
}

// dir_ is declared before state_dir_ and so is built first, which lets the default state folder
// lie inside it. A folder given by the caller may already exist; mkdir then just fails and its
// contents stay.
AppServer::AppServer(const std::string& state_dir) : state_dir_(state_dir.empty() ? dir_.File("state") : state_dir) {
  ::mkdir(state_dir_.c_str(), 0700);
  // The socket of a client sub-command is named after the program: a name of its own keeps this server apart.
  program_ = dir_.File("wolpapp-test-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this) % 100000));
  ::symlink(PRINTER_APP, program_.c_str());
}

AppServer::~AppServer() { Stop(); }

// Tries up to five ports, since another process can take a port between its choice and the
// server's bind. A server that ended is replaced by a new attempt.
bool AppServer::Start(std::string* error) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (StartOnFreePort(error)) return true;
    // Alive has already reaped a server that ended, so pid_ can simply be cleared below. One that
    // still runs keeps its pid_, so that Stop can end it.
    if (Alive()) return false;  // started, but does not answer
    pid_ = -1;
  }
  return false;
}

bool AppServer::StartOnFreePort(std::string* error) {
  port_ = FreeTcpPort(host_);
  const std::vector<std::string> args = {
      program_, "server", "-o", "server-port=" + std::to_string(port_), "-o", "listen-hostname=" + host_,
      "-o", "state-file=" + state_dir_ + "/state", "-o", "spool-directory=" + state_dir_ + "/spool",
      "-o", "log-file=" + state_dir_ + "/log", "-o", "log-level=debug"};
  ::mkdir((state_dir_ + "/spool").c_str(), 0700);
  // The server's output goes to a file in the state folder, which the error text below quotes
  // together with the log when the server does not answer.
  pid_ = StartBackground(args,
                         {std::string("WOLP_PPD_DIR=") + APP_PPD_DIR,
                          std::string("LSAN_OPTIONS=suppressions=") + LSAN_SUPPRESSIONS,
                          "TSAN_OPTIONS=" + TsanOptions(state_dir_)},
                         {}, state_dir_ + "/stdout");
  if (pid_ < 0) {
    *error = "cannot start " + program_;
    return false;
  }
  // A server that cannot listen on its port ends at once ("cannot listen"), while the port may answer for another;
  // this one says in its log that it listens.
  const std::string listening = "Listening for connections on '" + host_ + ":" + std::to_string(port_) + "'";
  // Its domain socket comes a moment after its port: a sub-command that finds no socket starts a private server of
  // its own (PAPPL's auto-start), which would outlive the test.
  const std::string socket = "Listening for connections on '" + SocketPath() + "'";
  // A hundred rounds with a pause of 100 ms give the server at least 10 seconds; the loop ends
  // early once the process is gone.
  for (int i = 0; i < 100 && Alive(); ++i) {
    // The port is this start's own; the socket line must come after it (PAPPL may have rotated the log meanwhile).
    const std::string log = Log();
    // Searches from the end, because a reused state folder can hold the log of an earlier start
    // that happened to get the same port. The socket line is then sought from this point on, so an
    // older one does not count.
    const size_t port_line = log.rfind(listening);
    if (TcpPortAnswers(host_, port_) && port_line != std::string::npos &&
        log.find(socket, port_line) != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  *error = "the server did not answer: " + ReadFile(state_dir_ + "/stdout") + Log();
  return false;
}

// Asks with SIGTERM, waits about 10 seconds and then uses SIGKILL. Clearing pid_ makes a second
// call return at once, as when the destructor runs after a test has stopped the server itself.
void AppServer::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i) {
    ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!ended) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  // PAPPL 1.3.1 leaves its domain socket behind: this server's, named after its program.
  ::unlink(SocketPath().c_str());
  // A server killed by a signal has no exit status, so WIFEXITED comes first. The report files are
  // read after the process has ended, when it can add nothing more to them.
  if (WIFEXITED(status) && WEXITSTATUS(status) == kTsanExitCode)
    ADD_FAILURE() << "the server ended with ThreadSanitizer's exit status " << kTsanExitCode;
  CheckRaceReports();
}

// Const, because Command calls it, yet it updates the mutable record of what was reported.
// Failures are added without ending the test, so the remaining files are still read.
void AppServer::CheckRaceReports() const {
  std::error_code ec;
  // With the error code a folder that cannot be opened gives an empty range instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(state_dir_, ec)) {
    const std::string name = entry.path().filename().string();
    // rfind from position 0 matches only at the start of the name: "tsan.1234" passes, "log" does
    // not.
    if (name.rfind(std::string(kTsanReportPrefix) + ".", 0) != 0) continue;
    // A running server may add to its file later: only what was not reported yet.
    const std::string text = ReadFile(entry.path().string());
    // A file seen for the first time starts at 0 bytes. If 500 bytes were reported earlier and the
    // file now has 800, the failure shows the last 300.
    size_t& reported = reported_race_bytes_[name];
    if (text.size() <= reported) continue;
    ADD_FAILURE() << "ThreadSanitizer report of the app (" << name << "):\n" << text.substr(reported);
    reported = text.size();
  }
}

// Leaves the state folder as the crash left it, so a later Start on this object meets the same
// state file and spool. Unlike Stop it does not look for race reports.
void AppServer::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  ::unlink(SocketPath().c_str());
}

// Takes the last part of the program's path: "/tmp/x/wolpapp-test-12-34" gives
// "/run/wolpapp-test-12-34.sock". StartOnFreePort looks for this very path in the log, so it has
// to match the name the server gives its socket.
std::string AppServer::SocketPath() const { return "/run/" + program_.substr(program_.rfind('/') + 1) + ".sock"; }

// With WNOHANG waitpid returns 0 while the child runs. The first call after its end reaps it and
// returns its pid, later ones return -1; both count as not alive.
bool AppServer::Alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

// Runs the app through the same symlink as the server, since the name leads the sub-command to
// this server's socket. The server should be running, or PAPPL may start one of its own.
FilterRun AppServer::Command(const std::vector<std::string>& args) const {
  const FilterRun run = RunFilter(program_, args, "", AppEnv(state_dir_));
  CheckRaceReports();
  return run;
}

// The output folder is made before the printer that writes into it. On failure the error holds
// both output streams of the sub-command.
bool AppServer::AddPrinter(const std::string& name, const std::string& driver, std::string* error) const {
  ::mkdir(OutputFolder(name).c_str(), 0700);
  const FilterRun run = Command({"add", "-d", name, "-m", driver, "-v", "file://" + OutputFolder(name)});
  if (run.status == 0) return true;
  *error = run.out + run.err;
  return false;
}

bool AppServer::DeletePrinter(const std::string& name, std::string* error) const {
  std::string uri = PrinterUri(name);
  uri = uri.substr(0, uri.rfind("/ipp/print/")) + "/ipp/system";
  const std::string header =
      "{\n OPERATION %s\n GROUP operation-attributes-tag\n ATTR charset attributes-charset utf-8\n"
      " ATTR naturalLanguage attributes-natural-language en\n ATTR uri system-uri $uri\n"
      " ATTR name requesting-user-name test\n";
  // Sends one system operation. The lines in `rest` land between the operation attributes and
  // STATUS, so they may add attributes or DISPLAY lines but must not close the block.
  auto request = [&](const std::string& operation, const std::string& rest) {
    std::string test = header;
    test.replace(test.find("%s"), 2, operation);
    const std::string test_file = RequestFile(test + rest + " STATUS successful-ok\n}\n");
    FilterRunOptions options;
    options.timeout_seconds = 30;
    return RunFilter("/usr/bin/ipptool", {"-t", uri, test_file}, "", options);
  };
  // PAPPL 1.3.1 reports printer-id 0 for a printer created while it runs; the system's list has the real one.
  const FilterRun listed = request("Get-System-Attributes",
                                   " ATTR keyword requested-attributes system-configured-printers\n"
                                   " DISPLAY system-configured-printers\n");
  std::smatch m;
  // The id has to follow the opening brace directly, and [^{]* keeps the match from running into
  // the next printer's entry. The space after the name stops "lp" from matching "lp2650". The name
  // goes in as a pattern, so it should hold no regex characters.
  if (!std::regex_search(listed.out, m, std::regex("\\{printer-id=([0-9]+) [^{]*printer-name=" + name + " "))) {
    *error = "no printer-id for " + name + ": " + listed.out + listed.err;
    return false;
  }
  const FilterRun deleted = request("Delete-Printer", " ATTR integer printer-id " + std::string(m[1]) + "\n");
  if (deleted.status == 0) return true;
  *error = deleted.out + deleted.err;
  return false;
}

// An empty printer name gives a URI that ends in "/ipp/print/", which SystemIpptool relies on.
std::string AppServer::PrinterUri(const std::string& printer) const {
  // Beyond loopback PAPPL answers requests over plain HTTP with 426 Upgrade Required; ipptool upgrades for a small
  // request, but sends a large document again and again in the clear. So TLS from the start there.
  const char* scheme = host_ == kLoopback ? "ipp://" : "ipps://";
  return scheme + (login_.empty() ? "" : login_ + "@") + host_ + ":" + std::to_string(port_) + "/ipp/print/" +
         printer;
}

FilterRun AppServer::Ipptool(const std::string& printer, const std::string& test) const {
  const std::string uri = PrinterUri(printer);
  return RunIpptool(uri, test);
}

FilterRun AppServer::SystemIpptool(const std::string& test) const {
  const std::string uri = PrinterUri("");
  // Cuts at "/print/" and appends, so ".../ipp/print/" becomes ".../ipp/system".
  return RunIpptool(uri.substr(0, uri.rfind("/print/")) + "/system", test);
}

FilterRun AppServer::RunIpptool(const std::string& uri, const std::string& test) const {
  const std::string test_file = RequestFile(test);
  FilterRunOptions options;
  options.timeout_seconds = 30;
  return RunFilter("/usr/bin/ipptool", {"-t", uri, test_file}, "", options);
}

FilterRun AppServer::SetPrinterDefault(const std::string& printer, const std::string& name,
                                       const std::string& value) const {
  // Both strings go into the test unquoted, so each must be a single ipptool word: "sides" and
  // "two-sided-long-edge" give "ATTR keyword sides-default two-sided-long-edge".
  return Ipptool(printer,
                 "{\n NAME \"Set-Printer-Attributes\"\n OPERATION Set-Printer-Attributes\n GROUP operation-attributes-tag\n"
                 " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
                 " ATTR uri printer-uri $uri\n ATTR name requesting-user-name $user\n GROUP printer-attributes-tag\n"
                 " ATTR keyword " + name + "-default " + value + "\n STATUS successful-ok\n}\n");
}

std::string AppServer::PrinterAttributes(const std::string& printer, const std::vector<std::string>& names) const {
  std::string test =
      "{\n NAME \"Get-Printer-Attributes\"\n OPERATION Get-Printer-Attributes\n GROUP operation-attributes-tag\n"
      " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
      " ATTR uri printer-uri $uri\n ATTR name requesting-user-name test\n ATTR keyword requested-attributes ";
  // Joins the names with commas into one multi-valued attribute. The DISPLAY lines further down
  // are what makes ipptool print the values.
  for (size_t i = 0; i < names.size(); ++i) test += (i == 0 ? "" : ",") + names[i];
  test += "\n STATUS successful-ok\n";
  for (const std::string& name : names) test += " DISPLAY " + name + "\n";
  const FilterRun run = Ipptool(printer, test + "}\n");
  return run.status == 0 ? run.out : std::string();
}

FilterRun AppServer::PrintJob(const std::string& printer, const std::string& document, const std::string& format,
                              const std::vector<std::string>& job_attrs) const {
  std::string test =
      "{\n NAME \"Print-Job\"\n OPERATION Print-Job\n GROUP operation-attributes-tag\n"
      " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
      " ATTR uri printer-uri $uri\n ATTR name requesting-user-name test\n ATTR name job-name $job_name\n"
      " ATTR mimeMediaType document-format " + format + "\n";
  // IPP wants the job attributes in a group of their own after the operation attributes, so the
  // group is opened here and left out when there is nothing to put in it.
  if (!job_attrs.empty()) {
    test += " GROUP job-attributes-tag\n";
    for (const std::string& attr : job_attrs) test += " " + attr + "\n";
  }
  test += " FILE $filename\n STATUS successful-ok\n EXPECT job-id OF-TYPE integer\n DISPLAY job-id\n}\n";
  const std::string test_file = RequestFile(test);
  // For a bare file name rfind gives npos, and npos + 1 wraps to 0, so the whole name is used.
  const std::string job_name = document.substr(document.rfind('/') + 1);
  FilterRunOptions options;
  options.timeout_seconds = 120;
  return RunFilter("/usr/bin/ipptool", {"-t", "-d", "job_name=" + job_name, "-f", document, PrinterUri(printer),
                                        test_file}, "", options);
}

// Asks once and reads the answer out of ipptool's text, where "job-state (enum) = completed"
// becomes 9.
int AppServer::JobState(const std::string& printer, int job_id, std::string* message) const {
  const std::string test_file = RequestFile(
            "{\n NAME \"Get-Job-Attributes\"\n OPERATION Get-Job-Attributes\n GROUP operation-attributes-tag\n"
            " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
            " ATTR uri printer-uri $uri\n ATTR integer job-id $job_id\n ATTR name requesting-user-name test\n"
            " STATUS successful-ok\n DISPLAY job-state\n DISPLAY job-state-message\n}\n");
  FilterRunOptions options;
  options.timeout_seconds = 30;
  static const std::regex state_re("job-state \\([a-z]+\\) = ([a-z-]+)"),
      message_re("job-state-message \\([a-zA-Z]+\\) = ([^\\n]*)");
  const FilterRun run = RunFilter("/usr/bin/ipptool", {"-t", "-d", "job_id=" + std::to_string(job_id),
                                                       PrinterUri(printer), test_file}, "", options);
  std::smatch m;
  // Without a state in the answer the caller's message is left untouched; with a state but no
  // message it is set to empty.
  if (!std::regex_search(run.out, m, state_re)) return -1;
  static const std::pair<const char*, int> kStates[] = {
      {"pending", IPP_JSTATE_PENDING},     {"pending-held", IPP_JSTATE_HELD}, {"processing", IPP_JSTATE_PROCESSING},
      {"processing-stopped", IPP_JSTATE_STOPPED}, {"canceled", IPP_JSTATE_CANCELED},
      {"aborted", IPP_JSTATE_ABORTED},     {"completed", IPP_JSTATE_COMPLETED}};
  int state = -1;
  for (const auto& [name, value] : kStates)
    if (m[1] == name) state = value;
  // This search overwrites m, so the state has to be taken from it first.
  if (message != nullptr) *message = std::regex_search(run.out, m, message_re) ? std::string(m[1]) : "";
  return state;
}

// Polls up to 600 times with 100 ms between, so the limit is a minute plus the time ipptool itself
// takes. After a timeout the message is the last one read.
int AppServer::WaitForJob(const std::string& printer, int job_id, std::string* message) const {
  for (int i = 0; i < 600; ++i) {
    const int state = JobState(printer, job_id, message);
    // IPP numbers the final states from 7 (canceled) to 9 (completed). A failed query gives -1,
    // falls below that and is simply tried again.
    if (state >= IPP_JSTATE_CANCELED) return state;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return -1;
}

// Asks for all jobs because Get-Jobs by default lists just those not yet completed, and the job
// sought may have ended. A refused request gives 0, as does a printer without jobs.
int AppServer::LatestJobId(const std::string& printer) const {
  const std::string test_file = RequestFile(
            "{\n NAME \"Get-Jobs\"\n OPERATION Get-Jobs\n GROUP operation-attributes-tag\n"
            " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
            " ATTR uri printer-uri $uri\n ATTR keyword which-jobs all\n ATTR name requesting-user-name test\n"
            " ATTR keyword requested-attributes job-id\n STATUS successful-ok\n DISPLAY job-id\n}\n");
  FilterRunOptions options;
  options.timeout_seconds = 30;
  const FilterRun run = RunFilter("/usr/bin/ipptool", {"-t", PrinterUri(printer), test_file}, "", options);
  static const std::regex id_re("job-id \\(integer\\) = ([0-9]+)");
  int latest = 0;
  // Takes the maximum, so the order in which the server lists the jobs does not matter.
  for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), id_re); it != std::sregex_iterator(); ++it)
    latest = std::max(latest, std::stoi((*it)[1]));
  return latest;
}

std::string AppServer::RequestFile(const std::string& test) const {
  // A file of its own per request: clients in several threads send requests at once.
  const std::string path = dir_.File("request-" + std::to_string(++requests_) + ".test");
  WriteFile(path, test);
  return path;
}

// For the output of PrintJob, whose test displays the job-id. IPP job ids start at 1, so 0 cannot
// be mistaken for a job.
int JobIdOf(const FilterRun& run) {
  std::smatch m;
  static const std::regex id_re("job-id \\(integer\\) = ([0-9]+)");
  return std::regex_search(run.out, m, id_re) ? std::stoi(m[1]) : 0;
}

void AppPrinterTest::SetUp() {
  // GTEST_SKIP returns from SetUp and the test body does not run, but TearDown still does.
  if (const std::string why = AppServerUnavailable(); !why.empty()) GTEST_SKIP() << why;
  std::string error;
  ASSERT_TRUE(server_.Start(&error)) << error;
  ASSERT_TRUE(server_.AddPrinter(kAppTestPrinter, kAppTestModel, &error)) << error;
}

void AppPrinterTest::TearDown() {
  // The port is 0 when SetUp skipped before starting a server, and then there is nothing to check.
  // A test that itself leaves the server stopped or killed fails here. The server is ended
  // afterwards by its destructor.
  if (server_.port() != 0) {
    EXPECT_TRUE(server_.Alive()) << "the server died: " << server_.Log();
  }
}
