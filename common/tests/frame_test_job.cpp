// frame_test_job.cpp - a job function for testing the frame: records what it was given in the file named by
// FRAME_TEST_RECORD, copies its input to its output, and fails when FRAME_TEST_FAIL is set.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FilterFrame.h"

namespace {

FILE* g_record = nullptr;

// Runs after main returned: the frame must have closed both descriptors by then.
void RecordDescriptorsAtExit() {
  if (g_record == nullptr) return;
  std::fprintf(g_record, "stdin_closed=%d\n", ::fcntl(0, F_GETFD) < 0 && errno == EBADF ? 1 : 0);
  std::fprintf(g_record, "stdout_closed=%d\n", ::fcntl(1, F_GETFD) < 0 && errno == EBADF ? 1 : 0);
  std::fclose(g_record);
}

}  // namespace

int ProcJobFile(int input, int output, ppd_file_t* ppd, int num_options, cups_option_t* options) {
  if (const char* path = std::getenv("FRAME_TEST_RECORD")) {
    g_record = std::fopen(path, "w");
    std::atexit(RecordDescriptorsAtExit);
  }
  if (g_record != nullptr) {
    struct sigaction term {};
    ::sigaction(SIGTERM, nullptr, &term);
    std::fprintf(g_record, "called=1\ninput_is_stdin=%d\noutput=%d\nppd=%d\nnum_options=%d\n", input == 0 ? 1 : 0,
                 output, ppd != nullptr ? 1 : 0, num_options);
    struct sigaction pipe {};
    ::sigaction(SIGPIPE, nullptr, &pipe);
    std::fprintf(g_record, "sigterm_ignored=%d\nsigpipe_ignored=%d\n", term.sa_handler == SIG_IGN ? 1 : 0,
                 pipe.sa_handler == SIG_IGN ? 1 : 0);
    for (int i = 0; i < num_options; ++i) std::fprintf(g_record, "option %s=%s\n", options[i].name, options[i].value);
    if (ppd_choice_t* size = ppdFindMarkedChoice(ppd, "PageSize")) std::fprintf(g_record, "PageSize=%s\n", size->choice);
    std::fflush(g_record);
  }
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(input, buffer, sizeof buffer)) > 0) {
    if (::write(output, buffer, static_cast<size_t>(n)) != n) return 1;
  }
  if (std::getenv("FRAME_TEST_FAIL") != nullptr) {
    std::fputs("ERROR: test job failed\n", stderr);
    return 1;
  }
  return 0;
}
