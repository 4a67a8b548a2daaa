// pnm.cpp - netpbm binary formats; only what the tools need, with every size checked before it is allocated.
#include "pnm.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "filehandle.h"

namespace {

// Skips blanks and '#' comments; returns the next character (or EOF) without consuming it.
int PeekToken(FILE* in) {
  // A comment is dropped up to and including its newline. One cut off by the end of the stream
  // leaves c at EOF, and the next pass then returns EOF to the caller.
  for (;;) {
    int c = std::fgetc(in);
    if (c == '#') {
      while (c != '\n' && c != EOF) c = std::fgetc(in);
      continue;
    }
    if (c == EOF || !std::isspace(c)) {
      if (c != EOF) std::ungetc(c, in);
      return c;
    }
  }
}

// PeekToken leaves the first digit unread, so the loop below reads the whole number. On failure
// *value keeps its old content, but the characters already read are gone from the stream.
bool ReadNumber(FILE* in, uint32_t limit, uint32_t* value) {
  if (!std::isdigit(PeekToken(in))) return false;
  uint64_t n = 0;
  int c;
  while ((c = std::fgetc(in)) != EOF && std::isdigit(c)) {
    n = n * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit keeps n far from overflow however long the digit string is. With a
    // limit of 72000, 99999999 is refused at its fifth digit.
    if (n > limit) return false;
  }
  if (c != EOF && !std::isspace(c)) return false;  // exactly one blank ends the last header number
  *value = static_cast<uint32_t>(n);
  return true;
}

}  // namespace

// Counts bytes as held in memory, one per sample. A file row with 16-bit samples is twice as long,
// which ReadPnm works out for itself.
size_t PnmImage::RowBytes() const {
  switch (kind) {
    case PnmKind::Bitmap: return (static_cast<size_t>(width) + 7) / 8;
    case PnmKind::Greymap: return width;
    case PnmKind::Pixmap: return static_cast<size_t>(width) * 3;
  }
  return 0;
}

// PeekToken skips the blanks between pictures, so a trailing newline gives End rather than Error.
// *image is assigned only after the last row has been read; on End or Error it is left alone.
PnmRead ReadPnm(FILE* in, PnmImage* image, std::string* error) {
  const int first = PeekToken(in);
  if (first == EOF) return PnmRead::End;
  char magic[2] = {0, 0};
  if (std::fread(magic, 1, 2, in) != 2 || magic[0] != 'P' || (magic[1] != '4' && magic[1] != '5' && magic[1] != '6')) {
    *error = "not a binary netpbm picture (P4, P5 or P6 expected)";
    return PnmRead::Error;
  }
  PnmImage img;
  img.kind = magic[1] == '4' ? PnmKind::Bitmap : magic[1] == '5' ? PnmKind::Greymap : PnmKind::Pixmap;
  uint32_t maxval = 1;
  // The order of the reads is the order of the header fields. A P4 header has no maxval, so the
  // short circuit skips that read and maxval stays 1.
  if (!ReadNumber(in, kMaxPnmSide, &img.width) || !ReadNumber(in, kMaxPnmSide, &img.height) ||
      (img.kind != PnmKind::Bitmap && !ReadNumber(in, 65535, &maxval))) {
    *error = "bad netpbm header (width and height up to " + std::to_string(kMaxPnmSide) + ", maxval up to 65535)";
    return PnmRead::Error;
  }
  if (img.width == 0 || img.height == 0 || maxval == 0) {
    *error = "netpbm picture with a zero width, height or maxval";
    return PnmRead::Error;
  }
  // netpbm stores samples as two bytes, high byte first, once maxval exceeds 255. A 10-pixel P6
  // row then takes 10 * 3 * 2 = 60 bytes in the file and 30 in memory.
  const size_t sample_bytes = maxval > 255 ? 2 : 1;
  const size_t file_row = img.kind == PnmKind::Bitmap ? img.RowBytes() : img.RowBytes() * sample_bytes;
  std::vector<uint8_t> row(file_row);
  img.pixels.reserve(img.RowBytes() * img.height);
  for (uint32_t y = 0; y < img.height; ++y) {
    if (std::fread(row.data(), 1, row.size(), in) != row.size()) {
      *error = "netpbm picture ends after " + std::to_string(y) + " of " + std::to_string(img.height) + " rows";
      return PnmRead::Error;
    }
    if (img.kind == PnmKind::Bitmap) {
      img.pixels.insert(img.pixels.end(), row.begin(), row.end());
      continue;
    }
    for (size_t i = 0; i < img.RowBytes(); ++i) {
      const uint32_t v = sample_bytes == 2 ? (uint32_t{row[2 * i]} << 8) | row[2 * i + 1] : row[i];
      // Samples above maxval are clamped, and adding maxval / 2 rounds to nearest: 1 of 2 gives
      // (255 + 1) / 2 = 128. The largest sum, 65535 * 255 + 32767, still fits in 32 bits. With
      // maxval 255 samples pass unchanged.
      img.pixels.push_back(static_cast<uint8_t>((std::min(v, maxval) * 255 + maxval / 2) / maxval));
    }
  }
  *image = std::move(img);
  return PnmRead::Picture;
}

bool WritePnm(FILE* out, const PnmImage& image) {
  const char* magic = image.kind == PnmKind::Bitmap ? "P4" : image.kind == PnmKind::Greymap ? "P5" : "P6";
  if (image.kind == PnmKind::Bitmap)
    std::fprintf(out, "%s\n%u %u\n", magic, image.width, image.height);
  else
    std::fprintf(out, "%s\n%u %u\n255\n", magic, image.width, image.height);
  // The count written is not looked at here; a failed write sets the stream's error flag, which
  // the return line tests after flushing.
  std::fwrite(image.pixels.data(), 1, image.pixels.size(), out);
  return std::fflush(out) == 0 && !std::ferror(out);
}

bool HavePngConverter() {
  return std::system("command -v pnmtopng >/dev/null 2>&1") == 0;
}

namespace {

bool SavePnmFile(const std::string& path, const PnmImage& image, std::string* error) {
  FileHandle out(std::fopen(path.c_str(), "wb"));
  // The explicit fclose makes a write error that shows up only on closing count as a failure;
  // release() gives up ownership first, so the file is not closed twice.
  if (!out || !WritePnm(out.get(), image) || std::fclose(out.release()) != 0) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

// Starts pnmtopng, which reads a picture on standard input and writes the PNG to `path`. Returns its process id with
// the write end of its input in *to_child, or -1 with a sentence in `error`.
pid_t StartPngConverter(const std::string& path, int* to_child, std::string* error) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    *error = "cannot start pnmtopng";
    return -1;
  }
  const int png_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (png_fd < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    *error = "cannot write " + path;
    return -1;
  }
  std::fflush(nullptr);  // the child must not write our buffered output a second time
  const pid_t pid = ::fork();
  // The child must close its copy of the pipe's write end, or pnmtopng would never see the end of
  // its input. The copy of png_fd on descriptor 1 lacks O_CLOEXEC and so survives the exec.
  if (pid == 0) {
    ::dup2(pipe_fds[0], 0);
    ::dup2(png_fd, 1);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::execlp("pnmtopng", "pnmtopng", "-quiet", static_cast<char*>(nullptr));
    // Reached only when execlp fails. FinishPngConverter takes status 127 to mean that pnmtopng
    // was not found. _Exit leaves without running the parent's exit handlers in the child.
    std::_Exit(127);
  }
  ::close(png_fd);
  ::close(pipe_fds[0]);
  if (pid < 0) {
    ::close(pipe_fds[1]);
    *error = "cannot start pnmtopng";
    return -1;
  }
  *to_child = pipe_fds[1];
  return pid;
}

// Hands the picture to the started pnmtopng (closing `to_child`) and waits for it to write `path`.
bool FinishPngConverter(pid_t pid, int to_child, const PnmImage& image, const std::string& path, std::string* error) {
  bool written = false;
  if (FILE* stream = ::fdopen(to_child, "wb")) {
    written = WritePnm(stream, image);
    // fclose stands first so that it runs even after a failed write. Closing the pipe is what ends
    // pnmtopng's input, so it has to come before waitpid.
    written = std::fclose(stream) == 0 && written;
  } else {
    ::close(to_child);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!written || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = WIFEXITED(status) && WEXITSTATUS(status) == 127
                 ? std::string("pnmtopng not found (install netpbm, or write .pgm/.pbm files)")
                 : "pnmtopng failed to write " + path;
    return false;
  }
  return true;
}

}  // namespace

bool SavePicture(const std::string& path, const PnmImage& image, std::string* error) {
  // The match is case-sensitive and needs a name before the suffix: ".png" alone, like any other
  // ending, is saved as netpbm.
  const bool png = path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0;
  if (!png) return SavePnmFile(path, image, error);
  int to_child = -1;
  const pid_t pid = StartPngConverter(path, &to_child, error);
  return pid >= 0 && FinishPngConverter(pid, to_child, image, path, error);
}
