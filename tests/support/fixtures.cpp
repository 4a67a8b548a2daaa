// fixtures.cpp - test fixtures on real files.
#include "fixtures.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Gives tests real files to work on: a temporary folder tied to an object's lifetime, whole-file
// reads and writes, and page streams. Headers enter and leave a stream as their bytes lie in
// memory, so PageBytes and HeaderAt are exact opposites for the header part.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/wolptest.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

KQRasterHeader MakeHeader(uint32_t height, int32_t bytes_per_line, uint32_t bits_per_pixel, uint32_t color_space) {
  KQRasterHeader h{};
  h.Height = height;
  h.BytesPerLine = bytes_per_line;
  h.BitsPerPixel = bits_per_pixel;
  h.ColorSpace = color_space;
  return h;
}

std::string PageBytes(const KQRasterHeader& header, const std::string& data) {
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  return bytes + data;
}

bool HeaderAt(const std::string& stream, size_t offset, KQRasterHeader* header) {
  // The first test must come first: with offset beyond the end, the subtraction would wrap to a
  // huge size.
  if (offset > stream.size() || stream.size() - offset < sizeof *header) return false;
  std::memcpy(header, stream.data() + offset, sizeof *header);
  return true;
}
