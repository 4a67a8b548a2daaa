// fixtures.h - temporary folders, files and page raster streams written by tests (PPD texts: ppd_fixture.h).
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kqraster.h"
#include "ppd_fixture.h"

// A fresh folder under TMPDIR (or /tmp), removed with its contents when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& contents);
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// The bytes of a string, for interfaces that take bytes.
inline std::span<const uint8_t> ByteSpan(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A page header with the given fields; all other words 0.
KQRasterHeader MakeHeader(uint32_t height, int32_t bytes_per_line, uint32_t bits_per_pixel = 8,
                          uint32_t color_space = 0);

// The 60 header bytes followed by the page data.
std::string PageBytes(const KQRasterHeader& header, const std::string& data);

// Reads the header at `offset` of `stream`; false when fewer than 60 bytes remain.
bool HeaderAt(const std::string& stream, size_t offset, KQRasterHeader* header);
