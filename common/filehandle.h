// filehandle.h - stdio streams held by a handle that closes them, and streams over a duplicated descriptor.
#pragma once
#include <cstdio>
#include <memory>

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// Opens a stream in `mode` over a duplicate of `fd`, so that closing the stream leaves `fd` open for its owner.
// Returns an empty handle when the descriptor cannot be duplicated or the stream cannot be opened.
FileHandle OpenDuplicateStream(int fd, const char* mode);
