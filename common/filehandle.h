// filehandle.h - stdio streams held by a handle that closes them, streams over a duplicated descriptor, and whole
// writes to a descriptor.
#pragma once
#include <cstdio>
#include <cstdint>
#include <memory>
#include <span>

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// Opens a stream in `mode` over a duplicate of `fd`, so that closing the stream leaves `fd` open for its owner.
// Returns an empty handle when the descriptor cannot be duplicated or the stream cannot be opened.
FileHandle OpenDuplicateStream(int fd, const char* mode);

// Writes all of `bytes` to `fd`, continuing after partial and interrupted writes. False on an error or a write of
// nothing.
bool WriteAll(int fd, std::span<const uint8_t> bytes);
