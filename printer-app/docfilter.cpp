// docfilter.cpp - documents rendered by Ghostscript into a pipe of PGM pages, fed line by line to the driver.
#include "docfilter.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "appdriver.h"

extern char** environ;

namespace {

struct OptionsDeleter {
  void operator()(pappl_pr_options_t* options) const { papplJobDeletePrintOptions(options); }
};

// Ghostscript as a child whose standard output is a pipe; stopped and reaped on every path.
class Ghostscript {
 public:
  ~Ghostscript() {
    if (out_ != nullptr) std::fclose(out_);
    out_ = nullptr;  // Wait() below must not close it again
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      Wait();
    }
  }
  bool Start(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
      pid_ = -1;
      ::close(fds[0]);
      return false;
    }
    out_ = ::fdopen(fds[0], "rb");
    return out_ != nullptr;
  }
  FILE* Output() const { return out_; }
  // Waits for the child; true when it exited with status 0.
  bool Wait() {
    if (out_ != nullptr) std::fclose(out_);
    out_ = nullptr;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

// Reads one number of a PGM header, skipping white space and comments. False at the end or on anything else.
bool ReadPgmNumber(FILE* in, unsigned* value) {
  int c = std::fgetc(in);
  for (;;) {
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = std::fgetc(in);
    if (c != '#') break;
    while (c != EOF && c != '\n') c = std::fgetc(in);
  }
  if (c < '0' || c > '9') return false;
  uint64_t number = 0;
  for (; c >= '0' && c <= '9'; c = std::fgetc(in)) {
    number = number * 10 + unsigned(c - '0');
    if (number > UINT32_MAX) return false;
  }
  *value = static_cast<unsigned>(number);
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';  // one white space ends the number
}

// Reads a binary PGM header ("P5", width, height, 255). False at the end of the stream.
bool ReadPgmHeader(FILE* in, unsigned* width, unsigned* height) {
  unsigned maxval = 0;
  return std::fgetc(in) == 'P' && std::fgetc(in) == '5' && ReadPgmNumber(in, width) && ReadPgmNumber(in, height) &&
         ReadPgmNumber(in, &maxval) && maxval == 255;
}

std::vector<std::string> GhostscriptArgs(const cups_page_header2_t& h, const char* filename) {
  return {"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOINTERPOLATE",
          "-sDEVICE=pgmraw",
          "-r" + std::to_string(h.HWResolution[0]) + "x" + std::to_string(h.HWResolution[1]),
          "-g" + std::to_string(h.cupsWidth) + "x" + std::to_string(h.cupsHeight), "-dFIXEDMEDIA", "-dPDFFitPage",
          "-sOutputFile=-", "-f", filename};
}

// One rendered page through the driver, a line at a time.
bool PrintPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, FILE* in, unsigned page,
               std::vector<unsigned char>& line) {
  if (!AppStartPage(job, options, device, page)) return false;
  for (unsigned y = 0; y < options->header.cupsHeight; ++y) {
    if (std::fread(line.data(), 1, line.size(), in) != line.size())
      return AppRefuseJob(job, "Ghostscript's page " + std::to_string(page) + " ends early.");
    if (!AppWriteLine(job, options, device, y, line.data())) return false;
  }
  if (!AppEndPage(job, options, device, page)) return false;
  papplJobSetImpressionsCompleted(job, 1);
  return true;
}

bool PrintPages(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, FILE* in, unsigned* pages) {
  const cups_page_header2_t& h = options->header;
  std::vector<unsigned char> line(h.cupsWidth);
  unsigned width = 0, height = 0;
  for (; ReadPgmHeader(in, &width, &height); ++*pages) {
    if (papplJobIsCanceled(job)) return false;
    if (width != h.cupsWidth || height != h.cupsHeight)
      return AppRefuseJob(job, "Ghostscript rendered a page of " + std::to_string(width) + " x " + std::to_string(height) +
                           " pixels, not the job's.");
    if (!PrintPage(job, options, device, in, *pages + 1, line)) return false;
  }
  return true;
}

}  // namespace

bool PrintDocumentWithGhostscript(pappl_job_t* job, pappl_device_t* device, void* /*data*/) {
  const std::unique_ptr<pappl_pr_options_t, OptionsDeleter> options(papplJobCreatePrintOptions(job, INT_MAX, false));
  if (!options) return AppRefuseJob(job, "Cannot make the job's print options.");
  // Ghostscript writes brightness, 0 black: the driver's 8-bit grey lines.
  cups_page_header2_t& h = options->header;
  h.cupsColorSpace = CUPS_CSPACE_SW;
  h.cupsBitsPerColor = h.cupsBitsPerPixel = 8;
  h.cupsBytesPerLine = h.cupsWidth;
  if (h.cupsWidth == 0 || h.cupsHeight == 0 || h.HWResolution[0] == 0 || h.HWResolution[1] == 0)
    return AppRefuseJob(job, "The job's page size or resolution is unusable.");

  // PAPPL 1.3.1 still starts a job canceled between its queueing and its start, with its document removed.
  const char* filename = papplJobGetFilename(job);
  if (filename == nullptr) {
    papplJobCancel(job);
    return false;
  }
  Ghostscript gs;
  if (!gs.Start(GhostscriptArgs(h, filename))) return AppRefuseJob(job, "Cannot start Ghostscript.");
  if (!AppStartJob(job, options.get(), device)) return false;
  unsigned pages = 0;
  const bool printed = PrintPages(job, options.get(), device, gs.Output(), &pages);
  AppEndJob(job, options.get(), device);
  if (!printed) return false;
  const bool clean_exit = gs.Wait();
  if (pages == 0)
    return AppRefuseJob(job, clean_exit ? "The document has no page." : "Ghostscript cannot read the document.");
  return true;
}
