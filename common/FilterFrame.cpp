// FilterFrame.cpp - main of both filters: arguments, input, job settings, job function, release, exit status.
#include "FilterFrame.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "wolpoption.h"

int main(int argc, char* argv[]) {
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  std::signal(SIGTERM, SIG_IGN);
  // A closed downstream pipe must show as a failed write with a message, not as a silent death by signal.
  std::signal(SIGPIPE, SIG_IGN);

  ppd_file_t* ppd = nullptr;
  int num_options = 0;
  cups_option_t* options = nullptr;
  int input = 0;

  if (argc != 6 && argc != 7) {
    std::fputs("ERROR: [Usage:] TOOL job-id user title copies options [InFile]\n", stderr);
    return 1;
  }
  if (argc == 7) {
    input = ::open(argv[6], O_RDONLY);
    if (input < 0) {
      std::fprintf(stderr, "DEBUG: %s: Unable to open input file\n", argv[0]);
      return -1;
    }
  }

  int result = 0;
  if (CreatePPDSetting(&ppd, &num_options, &options, argv[5]) != 0) {
    std::fprintf(stderr, "ERROR: %s: CreatePPDSetting() Error.\n", argv[0]);
    result = 1;
  } else if (ProcJobFile(input, 1, ppd, num_options, options) != 0) {
    std::fprintf(stderr, "ERROR: %s: ProcJobFile() Error.\n", argv[0]);
    result = 1;
  }

  ReleasePPDSetting(ppd, num_options, options);
  options = nullptr;
  ppd = nullptr;
  ::close(input);
  ::close(1);
  return result;
}
