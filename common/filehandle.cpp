// filehandle.cpp - streams over duplicated descriptors.
#include "filehandle.h"

#include <unistd.h>

FileHandle OpenDuplicateStream(int fd, const char* mode) {
  const int copy = ::dup(fd);
  if (copy < 0) return nullptr;
  FileHandle stream(::fdopen(copy, mode));
  if (!stream) ::close(copy);
  return stream;
}
