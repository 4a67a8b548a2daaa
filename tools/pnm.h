// pnm.h - netpbm binary pictures (PBM P4, PGM P5, PPM P6) read from and written to streams.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum class PnmKind { Bitmap, Greymap, Pixmap };

// One picture. Bitmap rows are (width + 7) / 8 bytes, 1 = black, leftmost pixel in the top bit; greymap rows are
// width bytes and pixmap rows 3 * width bytes, both scaled to a maximum of 255 (0 = black).
struct PnmImage {
  PnmKind kind = PnmKind::Greymap;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // height rows, no padding between them
  size_t RowBytes() const;
};

// Largest width or height accepted from a file: a 1200 dpi page of 60 inches.
inline constexpr uint32_t kMaxPnmSide = 72000;

enum class PnmRead { Picture, End, Error };

// Reads the next picture of a netpbm stream (several may follow one another). End means nothing but blanks was
// left; Error fills `error` with a sentence that names what is wrong.
PnmRead ReadPnm(FILE* in, PnmImage* image, std::string* error);

// Writes the picture in its binary format. Returns false when the stream reports a write error.
bool WritePnm(FILE* out, const PnmImage& image);

// Writes the picture to `path`; a path ending in ".png" is written as PNG through netpbm's pnmtopng. Returns false with
// a sentence in `error` on failure.
bool SavePicture(const std::string& path, const PnmImage& image, std::string* error);

// True when netpbm's pnmtopng can be started from PATH.
bool HavePngConverter();
