// appserver.h - the Printer Application as tests run it: a server on its own loopback port, folders and name (so
// that its socket never meets an installed service's), and ipptool requests against it.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <atomic>
#include <string>
#include <vector>

#include "filter_runner.h"
#include "fixtures.h"

// Why the app cannot be run here (not root, ipptool missing), or empty.
std::string AppServerUnavailable();

class AppServer {
 public:
  static constexpr char kLoopback[] = "127.0.0.1";

  // A server over `state_dir` (made if empty): its state file, spool and log live there.
  explicit AppServer(const std::string& state_dir = "");
  ~AppServer();  // stops the server by its process id
  AppServer(const AppServer&) = delete;
  AppServer& operator=(const AppServer&) = delete;

  // The address the next Start listens on: 127.0.0.1 (the default; never "localhost", whose ::1 another test's
  // server on the same port may hold) or an IPv4 address of this machine, which
  // makes the server ask for a login (auth-service) before anything is changed, and requests go over TLS (ipps).
  void ListenOn(const std::string& host) { host_ = host; }
  // Starts the server and waits (bounded) until it answers on its port; on a port that another server took between
  // the choice and the start, again on another. False with `error`.
  bool Start(std::string* error);
  void Stop();
  // Kills the server with SIGKILL, as a crash would, and waits for it.
  void Kill();
  bool Alive() const;
  // Fails the running test for each ThreadSanitizer report that the app's processes wrote into the state folder
  // (Stop and Command check too).
  void CheckRaceReports() const;

  // "USER:PASSWORD" that later ipptool requests log in with (in their URI); empty for none.
  void LogInAs(const std::string& user_password) { login_ = user_password; }

  // Runs a sub-command of the app against this server (add, printers, delete, ...).
  FilterRun Command(const std::vector<std::string>& args) const;
  // Adds a printer NAME of `driver` that writes one file per job into OutputFolder(NAME).
  bool AddPrinter(const std::string& name, const std::string& driver, std::string* error) const;

  // Deletes the printer with IPP's Delete-Printer on the system's URI (PAPPL 1.3.1's "delete" sub-command asks the
  // printer for its printer-id, which is 0 for a printer created while the server runs). False with `error`.
  bool DeletePrinter(const std::string& name, std::string* error) const;

  // Sends `document` as `format` with ipptool's Print-Job; `job_attrs` are ipptool ATTR lines of the job group
  // (e.g. "ATTR integer copies 2"). Returns ipptool's run; its output names the job-id on success.
  FilterRun PrintJob(const std::string& printer, const std::string& document, const std::string& format,
                     const std::vector<std::string>& job_attrs = {}) const;
  // The job's job-state now (IPP_JSTATE_*), or -1 when the server does not say; and its message.
  int JobState(const std::string& printer, int job_id, std::string* message = nullptr) const;
  // Waits until the job ends; returns its job-state (9 completed, 8 aborted) or -1, and its message.
  int WaitForJob(const std::string& printer, int job_id, std::string* message = nullptr) const;

  // Runs ipptool's `test` (the contents of a .test file) against the printer's URI, or the system's.
  FilterRun Ipptool(const std::string& printer, const std::string& test) const;
  FilterRun SystemIpptool(const std::string& test) const;
  // Sets the printer's keyword attribute NAME-default to `value` (Set-Printer-Attributes, as the login given).
  FilterRun SetPrinterDefault(const std::string& printer, const std::string& name, const std::string& value) const;
  // ipptool's display of the printer's attributes `names` ("NAME (TYPE) = VALUE" lines); empty when refused.
  std::string PrinterAttributes(const std::string& printer, const std::vector<std::string>& names) const;

  // The highest job-id the printer knows, or 0: the job of a request that got no answer.
  int LatestJobId(const std::string& printer) const;
  std::string PrinterUri(const std::string& printer) const;
  std::string OutputFolder(const std::string& printer) const { return dir_.path() + "/out-" + printer; }
  std::string Log() const { return ReadFile(state_dir_ + "/log"); }
  const std::string& StateDir() const { return state_dir_; }
  int port() const { return port_; }
  const std::string& host() const { return host_; }

 private:
  bool StartOnFreePort(std::string* error);
  std::string SocketPath() const;
  std::string RequestFile(const std::string& test) const;  // writes an ipptool .test file; its path  // the server's domain socket, named after its program
  FilterRun RunIpptool(const std::string& uri, const std::string& test) const;

  TempDir dir_;
  std::string state_dir_;
  std::string program_;  // the app under a name of its own
  std::string host_ = kLoopback;
  std::string login_;
  int port_ = 0;
  pid_t pid_ = -1;
  mutable std::atomic<int> requests_ = 0;  // names each request's .test file
  mutable std::map<std::string, size_t> reported_race_bytes_;  // report file -> bytes of it already reported
};

// The job-id in ipptool's output, or 0.
int JobIdOf(const FilterRun& run);

// A test with a server of its own and one printer of `kAppTestModel` named `kAppTestPrinter`; skipped where the app
// cannot run, and failed when the server died during the test.
inline constexpr char kAppTestPrinter[] = "lp2650";
inline constexpr char kAppTestModel[] = "quilm-lp2650";
class AppPrinterTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  AppServer server_;
};
