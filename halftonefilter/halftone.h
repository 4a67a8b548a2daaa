// halftone.h - grey to 1-bit, for any front end: screen selection from the PPD, the screen file, and the threshold
// conversion of lines of 8-bit ink into 1-bit lines.
#pragma once
#include <cups/ppd.h>

#include <cstdint>
#include <span>
#include <vector>

#include "kqraster.h"

// One screen: a threshold matrix tiled over the page. Owned by the job and loaded anew for every page.
struct ScreenTable {
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t reserved[8] = {};            // the file's reserved bytes are not kept
  std::vector<uint8_t> thresholds;     // width * height, row by row
};

// The per-line argument of halftone_line_k.
struct HalftoneLineContext {
  KQRasterHeader header;  // the page's input header; BytesPerLine is the pixel count
  uint32_t line;          // line number within the page, from 0
  uint32_t outCount;      // output bytes stored so far; each call adds the bytes it stores
};

// Converts one grey line of header.BytesPerLine pixels into (BytesPerLine + 7) / 8 bytes at `out`: a pixel gives 1
// (most significant bit first) when it is >= the threshold at screen row (line mod height) and column (x mod width);
// the bits after the last pixel are 0. Returns 0; -1 (nothing stored) when the screen has no cells or fewer
// thresholds than width * height.
int halftone_line_k(const unsigned char* in, unsigned char* out, const ScreenTable* screen,
                    HalftoneLineContext* context);

// The screen index of the job: the sum of the first "SCREENPRMINDEX" value in the code of the marked choice of each
// option listed in the brand-prefixed attribute "ScreenKeyword". Returns 0, or 1 without a message of its own when
// the attribute is missing, an option does not parse, or the sum is negative or overflows.
int GetScreenIndex(ppd_file_t* ppd, long* index);

// Loads entry `index` of the screen file named by the brand-prefixed attribute "ScreenFilePath" into `table`.
// Returns 0, or 1 after its "ERROR: halftone:" lines (the caller adds its own last line).
int LoadScreenParameter(ppd_file_t* ppd, long index, ScreenTable* table);

// Loads entry `index` of the screen file at `path` into `table`; an entry of width or height 0 is refused. Returns 0,
// or 1 after its "ERROR: halftone:" lines ending with "ERROR: halftone: OpenScreenFile failed.", `table` empty.
int OpenScreenFile(const char* path, long index, ScreenTable* table);

// One screen entry, loaded at set-up, applied to lines of any width. Owns no descriptor and allocates only when it
// loads; each Load replaces the screen (and leaves none when it fails).
class Halftoner {
 public:
  // Loads entry `index` of the screen file at `path`. Returns 0, or 1 after OpenScreenFile's messages.
  int LoadFile(const char* path, long index);
  // Loads entry `index` (from GetScreenIndex) of the screen file the PPD names. Returns 0, or 1 after
  // LoadScreenParameter's messages.
  int LoadFromPpd(ppd_file_t* ppd, long index);

  // Converts line `y` of the page, one ink byte per pixel, into (ink.size() + 7) / 8 bytes at the start of `out`, as
  // halftone_line_k does. Stores nothing when no screen is loaded or `out` is too short.
  void ConvertLine(std::span<const uint8_t> ink, std::span<uint8_t> out, uint32_t y) const;

 private:
  ScreenTable screen_;
};
