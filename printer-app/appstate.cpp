// appstate.cpp - the Printer Application's saved state, written safely and promptly, and put right after a crash.
#include "appstate.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string_view>
#include <utility>

namespace {

// A document that has not arrived after this long is no longer waited for (its client stalled); PAPPL 1.3.1 itself
// never times such a client out.
constexpr time_t kArrivalLimit = 60;
// How often the arrivals are asked after while one is open.
constexpr auto kWatchInterval = std::chrono::milliseconds(100);

constexpr char kCutJobMessage[] = "The server stopped while the job printed; it was not finished.";
constexpr char kLostJobMessage[] = "The server stopped before the job's document was kept; it was not printed.";

struct FdCloser {
  int fd = -1;
  explicit FdCloser(int f) : fd(f) {}
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

bool SyncFolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const FdCloser dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir.fd >= 0 && ::fsync(dir.fd) == 0;
}

// Writes `text` to TARGET.new, synced, then renames it over `target`.
bool ReplaceFile(const std::string& target, const std::string& text) {
  const std::string temp = target + ".new";
  {
    const FdCloser out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(out.fd, text.data() + done, text.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    if (::fsync(out.fd) != 0) return false;
  }
  return ::rename(temp.c_str(), target.c_str()) == 0 && SyncFolderOf(target);
}

// A state file line as PAPPL writes it: NAME, then name="value" pairs with \ and " escaped.
std::string OptionsLine(const char* name, int num_options, const cups_option_t* options) {
  std::string line = name;
  for (int i = 0; i < num_options; ++i) {
    line += std::string(" ") + options[i].name + "=\"";
    for (const char* c = options[i].value; *c != '\0'; ++c) {
      if (*c == '\\' || *c == '"') line += '\\';
      line += *c;
    }
    line += '"';
  }
  return line;
}

// PAPPL's file name of a job's files in the spool: pPPPPPjJJJJJJJJJ-NAME.EXT.
std::string JobFilePrefix(int printer_id, int job_id) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "p%05dj%09d-", printer_id, job_id);
  return prefix;
}

// The names of PAPPL's job files in `spool`.
std::vector<std::string> JobFilesIn(const std::string& spool) {
  std::vector<std::string> names;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(spool.c_str()), ::closedir);
  static const std::regex job_file(R"(^p[0-9]{5}j[0-9]{9}-.*)");
  while (dir)
    if (const dirent* entry = ::readdir(dir.get()); entry == nullptr)
      break;
    else if (std::regex_match(entry->d_name, job_file))
      names.emplace_back(entry->d_name);
  return names;
}

// The job file prefixes of the jobs whose document and attributes both are in `files`: PAPPL prints such a job again.
std::set<std::string> JobsKeptWhole(const std::vector<std::string>& files) {
  std::set<std::string> documents, attributes, whole;
  const size_t length = JobFilePrefix(0, 0).size();
  for (const std::string& name : files)
    (name.ends_with(".ipp") ? attributes : documents).insert(name.substr(0, length));
  std::set_intersection(documents.begin(), documents.end(), attributes.begin(), attributes.end(),
                        std::inserter(whole, whole.end()));
  return whole;
}

}  // namespace

AppState::AppState(std::string state_file, std::string spool)
    : state_file_(std::move(state_file)), spool_(std::move(spool)) {}

AppState::~AppState() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  if (ids_fd_ >= 0) ::close(ids_fd_);
  if (!socket_path_.empty()) ::unlink(socket_path_.c_str());  // PAPPL leaves its sockets behind
}

bool AppState::Start(pappl_system_t* system) {
  system_ = system;
  RepairStateFile();
  papplSystemLoadState(system, state_file_.c_str());
  ApplyIdJournal();
  CleanSpool();

  // The socket the arrivals are asked through, in a folder of the server's alone beside the state file: anyone who
  // reaches a socket of the server may administer it.
  const std::string folder = state_file_ + ".d";
  struct stat info;
  if ((::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) || ::lstat(folder.c_str(), &info) != 0 ||
      !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "%s is not a folder of this server's alone.", folder.c_str());
    return false;
  }
  socket_path_ = folder + "/state.sock";
  if (!papplSystemAddListeners(system, socket_path_.c_str())) {
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "Cannot listen on %s.", socket_path_.c_str());
    socket_path_.clear();
    return false;
  }
  ids_fd_ = ::open((state_file_ + ".ids").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (ids_fd_ < 0) papplLog(system, PAPPL_LOGLEVEL_WARN, "Cannot note job ids in %s.ids.", state_file_.c_str());
  papplSystemSetSaveCallback(system, SaveCallback, this);
  papplSystemAddTimerCallback(system, 0, 1, TimerCallback, this);
  watcher_ = std::thread(&AppState::WatchArrivals, this);
  return true;
}

// A job that was printing when the server stopped would stay "processing" for good: PAPPL loads it so and never
// prints it. A pending job whose attributes file is missing would stay "pending" for good. Such jobs are made
// aborted in the file before PAPPL reads it, and given a message once loaded.
void AppState::RepairStateFile() {
  std::ifstream in(state_file_);
  if (!in) return;
  std::string text, line;
  int printer_id = 0;
  bool changed = false;
  std::vector<CutJob> cut;
  const std::set<std::string> kept = JobsKeptWhole(JobFilesIn(spool_));
  // PAPPL's own temporary spool (no spool folder given) is new at every start: nothing to check there.
  const auto files_kept = [&](int printer, int job) {
    return spool_.empty() || kept.count(JobFilePrefix(printer, job)) != 0;
  };
  while (std::getline(in, line)) {
    if (line.rfind("<Printer ", 0) == 0 && line.back() == '>') {
      cups_option_t* options = nullptr;
      const int num_options = cupsParseOptions(line.substr(9, line.size() - 10).c_str(), 0, &options);
      const char* id = cupsGetOption("id", num_options, options);
      printer_id = id != nullptr ? std::atoi(id) : 0;
      cupsFreeOptions(num_options, options);
    }
    if (line.rfind("Job ", 0) == 0) {
      cups_option_t* options = nullptr;
      int num_options = cupsParseOptions(line.c_str() + 4, 0, &options);
      const char* state = cupsGetOption("state", num_options, options);
      const char* id = cupsGetOption("id", num_options, options);
      const int job_state = state != nullptr ? std::atoi(state) : IPP_JSTATE_HELD;
      const char* message = job_state == IPP_JSTATE_PROCESSING ? kCutJobMessage
                            : job_state < IPP_JSTATE_STOPPED && id != nullptr && !files_kept(printer_id, std::atoi(id))
                                ? kLostJobMessage
                                : nullptr;
      if (message != nullptr) {
        num_options = cupsAddIntegerOption("state", IPP_JSTATE_ABORTED, num_options, &options);
        if (cupsGetOption("completed", num_options, options) == nullptr)
          num_options = cupsAddIntegerOption("completed", static_cast<int>(time(nullptr)), num_options, &options);
        if (id != nullptr) cut.push_back({printer_id, std::atoi(cupsGetOption("id", num_options, options)), message});
        line = OptionsLine("Job", num_options, options);
        changed = true;
      }
      cupsFreeOptions(num_options, options);
    }
    text += line + '\n';
  }
  in.close();
  if (changed && !ReplaceFile(state_file_, text)) return;
  cut_jobs_ = std::move(cut);
}

// Ids given out after the last save are in the journal; the next job of each printer comes after them.
void AppState::ApplyIdJournal() {
  std::ifstream in(state_file_ + ".ids");
  std::map<int, int> last;
  int printer_id = 0, job_id = 0;
  while (in >> printer_id >> job_id) last[printer_id] = std::max(last[printer_id], job_id);
  for (const auto& [printer, id] : last) {
    pappl_printer_t* found = papplSystemFindPrinter(system_, nullptr, printer, nullptr);
    if (found != nullptr && papplPrinterGetNextJobID(found) <= id) papplPrinterSetNextJobID(found, id + 1);
  }
  for (const CutJob& cut : cut_jobs_) {
    pappl_printer_t* printer = papplSystemFindPrinter(system_, nullptr, cut.printer_id, nullptr);
    if (pappl_job_t* job = printer != nullptr ? papplPrinterFindJob(printer, cut.job_id) : nullptr)
      papplJobSetMessage(job, "%s", cut.message);
  }
}

// Documents of jobs that ended, or that no longer exist, stay in the spool when the server was killed: only those of
// jobs still to print are kept. The printers with such jobs are started once the server runs.
void AppState::CleanSpool() {
  struct Walk {
    std::set<std::string> keep;
    std::vector<int> pending_printers;
  } walk;
  papplSystemIteratePrinters(
      system_,
      [](pappl_printer_t* printer, void* data) {
        auto* w = static_cast<Walk*>(data);
        const size_t before = w->keep.size();
        struct JobWalk {
          Walk* walk;
          int printer_id;
        } jobs{w, papplPrinterGetID(printer)};
        papplPrinterIterateActiveJobs(
            printer,
            [](pappl_job_t* job, void* data) {
              auto* j = static_cast<JobWalk*>(data);
              if (papplJobGetState(job) < IPP_JSTATE_STOPPED && papplJobGetFilename(job) != nullptr)
                j->walk->keep.insert(JobFilePrefix(j->printer_id, papplJobGetID(job)));
            },
            &jobs, 1, 0);
        if (w->keep.size() > before) w->pending_printers.push_back(papplPrinterGetID(printer));
      },
      &walk);
  {
    const std::lock_guard lock(mutex_);
    printers_with_pending_jobs_ = walk.pending_printers;
  }
  if (spool_.empty()) return;
  for (const std::string& name : JobFilesIn(spool_)) {
    if (walk.keep.count(name.substr(0, JobFilePrefix(0, 0).size())) != 0) continue;
    const std::string path = spool_ + "/" + name;
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::unlink(path.c_str()) == 0)
      papplLog(system_, PAPPL_LOGLEVEL_INFO, "Removed %s, left by a job that will not print.", path.c_str());
  }
}

void AppState::OnEvent(pappl_printer_t* printer, pappl_job_t* job, pappl_event_t event) {
  if ((event & PAPPL_EVENT_JOB_CREATED) == 0 || printer == nullptr || job == nullptr) return;
  char path[256];
  papplPrinterGetPath(printer, nullptr, path, sizeof path);
  const int printer_id = papplPrinterGetID(printer), job_id = papplJobGetID(job);
  // Waits for a save in progress: the job's document must not start to arrive under it.
  const std::lock_guard gate(gate_);
  if (ids_fd_ >= 0) {
    const std::string note = std::to_string(printer_id) + " " + std::to_string(job_id) + "\n";
    if (::write(ids_fd_, note.data(), note.size()) == static_cast<ssize_t>(note.size())) ::fdatasync(ids_fd_);
  }
  {
    const std::lock_guard lock(mutex_);
    arrivals_.push_back({std::string("/ipp/print") + path, job_id, time(nullptr)});
  }
  changed_.notify_all();
}

bool AppState::SaveCallback(pappl_system_t* /*system*/, void* data) {
  auto* state = static_cast<AppState*>(data);
  {
    const std::lock_guard lock(state->mutex_);
    state->dirty_ = true;
  }
  state->TrySave();
  return true;
}

// Runs in PAPPL's main loop every second: PAPPL looks for changes to save only when its loop wakes, which may
// otherwise take 30 seconds. A save refused while a document arrived is tried again here.
bool AppState::TimerCallback(pappl_system_t* /*system*/, void* data) {
  auto* state = static_cast<AppState*>(data);
  bool dirty = false;
  {
    const std::lock_guard lock(state->mutex_);
    dirty = state->dirty_;
    state->running_ = true;
  }
  state->changed_.notify_all();
  if (dirty) state->TrySave();
  return true;
}

bool AppState::TrySave() {
  const std::lock_guard gate(gate_);
  {
    const std::lock_guard lock(mutex_);
    if (!arrivals_.empty()) return false;  // the timer tries again
  }
  if (!WriteStateFile()) return false;
  {
    const std::lock_guard lock(mutex_);
    dirty_ = false;
  }
  if (ids_fd_ >= 0 && ::ftruncate(ids_fd_, 0) != 0)
    papplLog(system_, PAPPL_LOGLEVEL_WARN, "Cannot empty %s.ids.", state_file_.c_str());
  return true;
}

// PAPPL writes the file in place, so that a crash in the middle leaves half a file; it is written aside, checked
// whole (PAPPL does not report a failed write), synced and renamed over the old one.
bool AppState::WriteStateFile() {
  const std::string temp = state_file_ + ".new";
  if (!papplSystemSaveState(system_, temp.c_str())) return false;
  const FdCloser file(::open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  std::string text;
  char buffer[65536];
  ssize_t n = 0;
  while (file.fd >= 0 && (n = ::read(file.fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  // A whole file ends with its last printer's closing line, or with the system's UUID when it has no printer.
  const size_t last = text.size() > 1 ? text.rfind('\n', text.size() - 2) : std::string::npos;
  const std::string last_line = last == std::string::npos ? text : text.substr(last + 1);
  const bool whole = n == 0 && !text.empty() && text.back() == '\n' &&
                     (last_line == "</Printer>\n" || last_line.rfind("UUID ", 0) == 0);
  if (!whole || ::fsync(file.fd) != 0 || ::rename(temp.c_str(), state_file_.c_str()) != 0 ||
      !SyncFolderOf(state_file_)) {
    papplLog(system_, PAPPL_LOGLEVEL_ERROR, "Cannot write the state file %s; the old one is kept.", state_file_.c_str());
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// The thread that asks whether the documents of new jobs still arrive. It touches no PAPPL object while it asks (a
// refusal may hold a printer's lock), only the server's socket; it starts the printers with pending jobs once.
void AppState::WatchArrivals() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait_for(lock, kWatchInterval,
                      [this] { return stopping_ || !arrivals_.empty() || (running_ && !started_pending_); });
    if (stopping_) return;
    if (running_ && !started_pending_) {
      started_pending_ = true;
      const std::vector<int> printers = printers_with_pending_jobs_;
      lock.unlock();
      // PAPPL starts a loaded pending job only when something else makes it look at its queue.
      for (const int id : printers)
        if (pappl_printer_t* printer = papplSystemFindPrinter(system_, nullptr, id, nullptr))
          papplPrinterResume(printer);
      lock.lock();
    }
    if (arrivals_.empty()) continue;
    const std::vector<Arrival> open = arrivals_;
    lock.unlock();
    std::vector<std::pair<std::string, int>> done;
    for (const Arrival& arrival : open)
      if (!StillArriving(arrival)) done.emplace_back(arrival.resource, arrival.job_id);
    lock.lock();
    std::erase_if(arrivals_, [&done](const Arrival& a) {
      return std::find(done.begin(), done.end(), std::pair(a.resource, a.job_id)) != done.end();
    });
    if (!arrivals_.empty()) {
      lock.unlock();
      std::this_thread::sleep_for(kWatchInterval);
      lock.lock();
    }
  }
}

// True while the job's document may still arrive: the job is still held by PAPPL's creation, and not for too long.
bool AppState::StillArriving(const Arrival& arrival) {
  if (time(nullptr) - arrival.created > kArrivalLimit) return false;
  http_t* http = httpConnect2(socket_path_.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 2000, nullptr);
  if (http == nullptr) return true;
  httpSetTimeout(http, 5.0, nullptr, nullptr);
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               ("ipp://localhost" + arrival.resource).c_str());
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", arrival.job_id);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-state");
  ipp_t* response = cupsDoRequest(http, request, arrival.resource.c_str());
  const ipp_status_t status = cupsLastError();
  bool arriving = true;
  if (status == IPP_STATUS_ERROR_NOT_FOUND) {
    arriving = false;
  } else if (status <= IPP_STATUS_OK_EVENTS_COMPLETE && response != nullptr) {
    ipp_attribute_t* state = ippFindAttribute(response, "job-state", IPP_TAG_ENUM);
    arriving = state == nullptr || ippGetInteger(state, 0) == IPP_JSTATE_HELD;
  }
  ippDelete(response);
  httpClose(http);
  return arriving;
}
