// nullfilter.cpp - a job that reads its input and discards it: the frame, the PPD and libcups without any work.
#include <unistd.h>

#include "FilterFrame.h"

int ProcJobFile(int input, int /*output*/, ppd_file_t* /*ppd*/, int /*num_options*/, cups_option_t* /*options*/) {
  static char buffer[64 << 10];  // as large as a pipe's capacity
  ssize_t n;
  while ((n = ::read(input, buffer, sizeof buffer)) > 0) {
  }
  return n < 0 ? 1 : 0;
}
