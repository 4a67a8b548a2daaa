// trivial_cups.cpp - the memory baseline: a program linked with libcups that reads its input and does nothing else.
#include <cups/cups.h>
#include <unistd.h>

int main() {
  char buffer[4096];
  while (::read(0, buffer, sizeof buffer) > 0) {
  }
  return cupsLastError() == IPP_STATUS_OK ? 0 : 1;
}
