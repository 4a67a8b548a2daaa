// cupsd_harness.cpp - starts Debian's cupsd with everything private, and stops it by process id on every path.
#include "cupsd_harness.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "filter_runner.h"
#include "fixtures.h"

namespace fs = std::filesystem;

namespace {

// Runs a scheduler of the test's own out of one temporary folder and talks to it over a socket in
// that folder. The constructor makes the folder, one of the two Prepare methods fills it and
// writes the configuration, Start forks cupsd and polls the socket, and Stop or the destructor
// ends it, so the calls must come in that order. The folder, socket path and process id are the
// state they share. Setup steps report failure as false with a message; job queries open their own
// connection and give -1 when they get no number.
constexpr const char* kCupsd = "/usr/sbin/cupsd";
constexpr const char* kSystemServerBin = "/usr/lib/cups";

// Searches fixed folders in this order, so the result does not depend on the caller's PATH. An
// empty string means not found, which CupsdUnavailable tests for.
std::string FindProgram(const std::string& name) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

bool WriteText(const std::string& path, const std::string& text, mode_t mode) {
  {
    // The inner block closes the file, and so flushes it, before the mode is set.
    std::ofstream out(path, std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  // A new file's mode is cut by the umask, so the wanted one is set explicitly.
  return ::chmod(path.c_str(), mode) == 0;
}

bool MakeDir(const std::string& path, mode_t mode) {
  // A folder that exists already is accepted and only gets its mode set. The chmod is needed
  // because mkdir applies the umask: with 022, a requested 01770 would become 01750.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
  return ::chmod(path.c_str(), mode) == 0;
}

// Links every program of a system folder of ServerBin into ours (missing folders are fine).
void LinkSystemPrograms(const std::string& kind, const std::string& into) {
  // With an error code, a missing folder gives an empty iteration instead of an exception, and a
  // link that cannot be made is skipped.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(std::string(kSystemServerBin) + "/" + kind, ec))
    fs::create_symlink(entry.path(), into + "/" + entry.path().filename().string(), ec);
}

// Polls because waitpid has no timeout of its own. The child is checked before the deadline, so
// even 0 seconds gives one check.
bool WaitPid(pid_t pid, int seconds, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const pid_t r = ::waitpid(pid, status, WNOHANG);
    // A result of 0 means still running. An error other than EINTR means there is no such child to
    // wait for, which counts as ended and leaves status unset.
    if (r == pid || (r < 0 && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

// Returns the first obstacle found, so a caller can skip its test with that reason.
std::optional<std::string> CupsdUnavailable() {
  if (::geteuid() != 0) return "a private cupsd needs root";
  if (::access(kCupsd, X_OK) != 0) return "cupsd is not installed (cups-daemon)";
  if (::access((std::string(kSystemServerBin) + "/daemon/cups-exec").c_str(), X_OK) != 0)
    return "cups-exec is missing (cups-daemon)";
  if (FindProgram("lpadmin").empty() || FindProgram("lp").empty()) return "lpadmin or lp missing (cups-client)";
  // WriteConfiguration names lp as the scheduler's User and Group.
  if (::getpwnam("lp") == nullptr) return "no user lp to run filters as";
  return std::nullopt;
}

CommandResult RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env, int seconds) {
  // An empty argv throws here. A name without a slash is looked up by FindProgram, while the name
  // as given is still passed on as the last argument of RunFilter.
  std::string program = argv.at(0);
  if (program.find('/') == std::string::npos) program = FindProgram(program);
  FilterRunOptions options;
  for (const std::string& entry : env) {
    const size_t equals = entry.find('=');
    // "A=b=c" sets A to "b=c", since only the first equals sign splits; an entry without one sets
    // the variable to an empty string.
    options.env[entry.substr(0, equals)] = equals == std::string::npos ? "" : entry.substr(equals + 1);
  }
  options.timeout_seconds = seconds;
  const FilterRun run = RunFilter(program, {argv.begin() + 1, argv.end()}, "", options, argv.at(0));
  CommandResult result;
  // Status keeps its initial -1 both after a timeout and after death by a signal; only a normal
  // exit replaces it.
  if (run.timed_out) {
    result.output = "(killed after " + std::to_string(seconds) + " s)\n";
  } else if (!run.signaled) {
    result.status = run.status;
  }
  result.output += run.out + run.err;
  return result;
}

PrivateCupsd::PrivateCupsd() {
  // Under /tmp, not TMPDIR: the filters run as lp and must reach every folder on the way.
  char name[] = "/tmp/wolpcups.XXXXXX";
  // mkdtemp fills in the X's of name and makes the folder with mode 0700, hence the wider mode set
  // below. On failure root_ stays empty, which MakeFolders reports later.
  if (::mkdtemp(name) != nullptr) {
    root_ = name;
    ::chmod(root_.c_str(), 0755);
    socket_ = root_ + "/cups.sock";
  }
}

PrivateCupsd::~PrivateCupsd() {
  // The scheduler must end first, or it could still write into the folder while it is being
  // removed. Removal deletes the links to system programs, not the programs.
  Stop();
  if (!root_.empty()) {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
}

std::string PrivateCupsd::ErrorLog() const { return ReadFile(root_ + "/log/error_log"); }

std::string PrivateCupsd::PageLog() const { return ReadFile(root_ + "/log/page_log"); }

bool PrivateCupsd::MakeFolders(std::string* error) {
  if (root_.empty()) {
    *error = "cannot make a temporary folder";
    return false;
  }
  // Parents stand before their children in the list, because MakeDir creates one level at a time.
  for (const char* dir : {"conf", "log", "cache", "state", "bin", "bin/filter", "bin/backend", "bin/daemon", "share",
                          "out"})
    if (!MakeDir(root_ + "/" + dir, 0755)) {
      *error = std::string("cannot make ") + dir;
      return false;
    }
  // Others get no access to the spool. The group may pass through it and create files in tmp,
  // where the sticky bit keeps members from deleting each other's.
  if (!MakeDir(root_ + "/spool", 0710) || !MakeDir(root_ + "/spool/tmp", 01770)) {
    *error = "cannot make the spool";
    return false;
  }
  return true;
}

// The program folder and the extra lines are the only differences between the two ways of
// preparing; everything else points into root_.
bool PrivateCupsd::WriteConfiguration(const std::string& server_bin, const std::string& extra_files_conf,
                                      std::string* error) {
  const std::string conf = root_ + "/conf/";
  const std::string files_conf =
      "ServerRoot " + root_ + "/conf\n" + "RequestRoot " + root_ + "/spool\n" + "TempDir " + root_ + "/spool/tmp\n" +
      "ServerBin " + server_bin + "\n" + "CacheDir " + root_ + "/cache\n" + "StateDir " + root_ + "/state\n" +
      "ErrorLog " + root_ + "/log/error_log\n" + "AccessLog " + root_ + "/log/access_log\n" + "PageLog " + root_ +
      "/log/page_log\n" + "Printcap " + root_ + "/state/printcap\n" +  // not the system's /run/cups/printcap
      "User lp\nGroup lp\nSystemGroup root\n" + extra_files_conf +
      // The filters may be sanitizer builds, and the scheduler passes no environment of ours on. libcups 2.4 leaks
      // a few strings when it maps the scheduler's IPP options onto the PPD (cupsMarkOptions builds its PPD cache);
      // that one leak is suppressed, every other finding fails the job.
      // With a ColorModel option that cache also holds option arrays made by cupsAddOption; libcups has no frame
      // pointers, so the slow unwinder is needed to see that those allocations come from the cache too.
      "SetEnv ASAN_OPTIONS detect_leaks=1:fast_unwind_on_malloc=0\n"
      "SetEnv LSAN_OPTIONS suppressions=" + root_ + "/share/lsan.supp\n"
      "SetEnv UBSAN_OPTIONS print_stacktrace=1:halt_on_error=1\n";
  // The domain socket is the only listener, so no TCP port can clash with the system's scheduler.
  // MaxLogSize 0 turns log rotation off, which keeps the whole run in the files that ErrorLog and
  // PageLog read. The policy asks for no authentication, so client programs run without a password
  // prompt.
  const std::string cupsd_conf =
      "LogLevel debug\nMaxLogSize 0\nListen " + socket_ +
      "\nBrowsing No\nWebInterface No\nDefaultShared No\n"
      "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
      "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
  if (!WriteText(root_ + "/share/lsan.supp", "leak:_ppdCacheCreateWithPPD\n", 0644) ||
      !WriteText(conf + "cups-files.conf", files_conf, 0644) || !WriteText(conf + "cupsd.conf", cupsd_conf, 0644)) {
    *error = "cannot write the configuration";
    return false;
  }
  return true;
}

bool PrivateCupsd::Prepare(const std::vector<std::string>& filters, const std::string& mime_types,
                           const std::string& mime_convs, std::string* error) {
  if (!MakeFolders(error)) return false;
  // The system's programs are linked first, so that the filters given by the caller can then
  // replace those of the same name.
  LinkSystemPrograms("daemon", root_ + "/bin/daemon");
  LinkSystemPrograms("backend", root_ + "/bin/backend");
  LinkSystemPrograms("filter", root_ + "/bin/filter");
  for (const auto& filter : filters) {
    const std::string target = root_ + "/bin/filter/" + fs::path(filter).filename().string();
    // The link to an installed program of the same name goes first: copying onto it would overwrite the system's.
    std::error_code ec;
    fs::remove(target, ec);
    // copy_file refuses an existing target by default, so a link that could not be removed shows
    // up as an error here, although ec is reused.
    fs::copy_file(filter, target, ec);
    // cupsd refuses to run programs that are not owned by root or that group or others can write.
    if (ec || ::chown(target.c_str(), 0, 0) != 0 || ::chmod(target.c_str(), 0755) != 0) {
      *error = "cannot copy " + filter;
      return false;
    }
  }
  // Writes the job's data into out/job-ID.out; complete files only (renamed when done). Mode 0700: runs as root.
  const std::string backend =
      "#!/bin/sh\n"
      "if [ $# -eq 0 ]; then echo 'direct wolpcapture \"Unknown\" \"WOLP capture\"'; exit 0; fi\n"
      "dir=${DEVICE_URI#wolpcapture:}\n"
      "if [ $# -ge 6 ]; then cat \"$6\" >\"$dir/.job-$1\" || exit 1; else cat >\"$dir/.job-$1\" || exit 1; fi\n"
      "mv \"$dir/.job-$1\" \"$dir/job-$1.out\"\n";
  const std::string conf = root_ + "/conf/";
  // For the device URI wolpcapture:/x/out, job 12 goes to /x/out/.job-12 and is then renamed to
  // /x/out/job-12.out. With six arguments the backend reads the file named by the sixth, otherwise
  // its standard input. The scheduler loads the .types and .convs files from its ServerRoot when
  // it starts.
  if (!WriteText(root_ + "/bin/backend/wolpcapture", backend, 0700) ||
      !WriteText(conf + "wolp.types", mime_types, 0644) || !WriteText(conf + "wolp.convs", mime_convs, 0644)) {
    *error = "cannot write the configuration";
    return false;
  }
  // Output is captured by the backend above, so file: devices stay off; PrepareWithSystemPrograms
  // turns them on because it adds no backend.
  return WriteConfiguration(root_ + "/bin", "FileDevice No\n", error);
}

bool PrivateCupsd::PrepareWithSystemPrograms(std::string* error) {
  return MakeFolders(error) &&
         WriteConfiguration(kSystemServerBin, "DataDir /usr/share/cups\nFileDevice Yes\n", error);
}

bool PrivateCupsd::Start(std::string* error) {
  const std::string log = root_ + "/log/cupsd.out";
  pid_ = ::fork();
  if (pid_ < 0) {
    *error = "fork failed";
    return false;
  }
  if (pid_ == 0) {
    // The child's output goes to a log that the parent quotes if cupsd ends early. Its own process
    // group keeps a Ctrl-C at the terminal from reaching it directly.
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::setpgid(0, 0);
    // The -f option keeps cupsd in the foreground. Without it the scheduler would move to another
    // process and pid_ would name one that has ended.
    const std::string conf = root_ + "/conf/cupsd.conf", files = root_ + "/conf/cups-files.conf";
    ::execl(kCupsd, "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. It leaves without running the exit handlers or flushing the
    // buffers inherited from the test process; the parent then sees an ended child.
    std::_Exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has reaped the child, so its number may be reused; forgetting it keeps Stop from
      // signalling a stranger.
      pid_ = -1;
      *error = "cupsd ended at once: " + ReadFile(log) + ErrorLog();
      return false;
    }
    // A host that starts with a slash is taken as a domain socket path. A successful connection is
    // the sign of readiness and is closed at once.
    if (http_t* http = httpConnect2(socket_.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 1000, nullptr)) {
      httpClose(http);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  *error = "cupsd did not accept connections within 15 s";
  // pid_ stays set after a timeout, so Stop or the destructor still ends the process.
  return false;
}

void PrivateCupsd::Stop() {
  // Makes repeated calls harmless, and matters for kill too: a pid of -1 would signal every
  // process it may reach.
  if (pid_ <= 0) return;
  int status = 0;
  ::kill(pid_, SIGTERM);
  // The scheduler gets 10 seconds to end by itself. After SIGKILL the wait has no limit, and it
  // reaps the child so that no zombie remains.
  if (!WaitPid(pid_, 10, &status)) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

int PrivateCupsd::JobState(const std::string& printer, int job_id) const {
  return JobInteger(printer, job_id, "job-state");
}

int PrivateCupsd::JobInteger(const std::string& printer, int job_id, const std::string& attribute) const {
  http_t* http = httpConnect2(socket_.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 2000, nullptr);
  if (http == nullptr) return -1;
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  // The URI only names the printer; the request travels over the private socket.
  const std::string uri = "ipp://localhost/printers/" + printer;
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "root");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, attribute.c_str());
  ipp_t* response = cupsDoRequest(http, request, "/");  // frees the request
  int value = -1;
  if (response != nullptr) {
    // IPP_TAG_ZERO matches an attribute of any type, so the type is checked before the value is
    // read. A job-state is an enum, other counters are integers, and anything else leaves -1.
    if (ipp_attribute_t* attr = ippFindAttribute(response, attribute.c_str(), IPP_TAG_ZERO)) {
      if (ippGetValueTag(attr) == IPP_TAG_ENUM || ippGetValueTag(attr) == IPP_TAG_INTEGER)
        value = ippGetInteger(attr, 0);
    }
    // The attribute belongs to the response, so its value is copied out before this.
    ippDelete(response);
  }
  httpClose(http);
  return value;
}

int PrivateCupsd::WaitForJob(const std::string& printer, int job_id, int seconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int state = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    state = JobState(printer, job_id);
    // Pending (3), held (4) and processing (5) keep the loop going, and so does -1, so one failed
    // query does not end the wait.
    if (state >= kJobStopped) return state;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Time ran out: the result is the last state polled, such as 5, or -1 if no query succeeded.
  return state;
}
