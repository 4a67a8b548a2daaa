// filehandle.cpp - streams over duplicated descriptors, whole writes.
#include "filehandle.h"

#include <unistd.h>

#include <cerrno>

// Wraps a duplicated descriptor in a stream that owns it, and repeats write until a whole buffer
// is gone.
FileHandle OpenDuplicateStream(int fd, const char* mode) {
  const int copy = ::dup(fd);
  if (copy < 0) return nullptr;
  FileHandle stream(::fdopen(copy, mode));
  // A failed fdopen takes no ownership, so the duplicate would leak without this close.
  if (!stream) ::close(copy);
  return stream;
}

bool WriteAll(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return true;
}
