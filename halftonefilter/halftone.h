// halftone.h - the halftone job: screen selection from the PPD, the screen file, and the threshold conversion of
// 8-bit grey lines into 1-bit lines. The job function ProcJobFile is declared in FilterFrame.h.
#pragma once
#include <cups/ppd.h>

#include <cstdint>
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
