// fuzz_support.h - small helpers shared by the fuzz targets: in-memory files with descriptors, a check that aborts
// with a reason, and a reader of arbitrary bytes.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

// An invariant of the code under test; a violation is a finding, reported like a crash.
#define FUZZ_CHECK(condition)                                                                   \
  do {                                                                                          \
    if (!(condition)) {                                                                         \
      std::fprintf(stderr, "FUZZ_CHECK failed at %s:%d: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                             \
    }                                                                                           \
  } while (0)

namespace fuzz {

// An anonymous in-memory file: a seekable descriptor, and a path (/proc/self/fd/N) for code that opens by name.
class MemFile {
 public:
  explicit MemFile(std::span<const uint8_t> contents = {}) : fd_(::memfd_create("fuzz", 0)) {
    FUZZ_CHECK(fd_ >= 0);
    size_t done = 0;
    while (done < contents.size()) {
      const ssize_t n = ::write(fd_, contents.data() + done, contents.size() - done);
      FUZZ_CHECK(n > 0);
      done += static_cast<size_t>(n);
    }
    FUZZ_CHECK(::lseek(fd_, 0, SEEK_SET) == 0);
  }
  ~MemFile() { ::close(fd_); }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;

  int fd() const { return fd_; }
  std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }
  // The whole contents, whatever the descriptor's position.
  std::vector<uint8_t> Contents() const {
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd_, buffer, sizeof buffer, at);
      FUZZ_CHECK(n >= 0);
      if (n == 0) return bytes;
      bytes.insert(bytes.end(), buffer, buffer + n);
      at += n;
    }
  }

 private:
  int fd_;
};

// Takes values off the front of the fuzz input; past its end every value is 0.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}
  uint8_t U8() {
    if (data_.empty()) return 0;
    const uint8_t v = data_[0];
    data_ = data_.subspan(1);
    return v;
  }
  uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
  uint32_t U32() { return static_cast<uint32_t>(U16() | uint32_t{U16()} << 16); }
  bool Bit() { return (U8() & 1) != 0; }
  std::span<const uint8_t> Rest() const { return data_; }
  std::span<const uint8_t> Take(size_t n) {
    n = std::min(n, data_.size());
    const auto part = data_.first(n);
    data_ = data_.subspan(n);
    return part;
  }

 private:
  std::span<const uint8_t> data_;
};

}  // namespace fuzz
