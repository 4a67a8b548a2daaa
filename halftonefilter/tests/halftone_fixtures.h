// halftone_fixtures.h - screen files and the expected output of a page, computed the plain way (the halftone PPDs are
// in ppd_fixture.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kqraster.h"
#include "ppd_fixture.h"
#include "screenfile.h"

// A screen of pseudo-random thresholds.
Screen RandomScreen(uint16_t width, uint16_t height, uint32_t seed);

// One screen-file entry: little-endian width and height, eight reserved bytes (non-zero, to show they are ignored),
// then the thresholds. `thresholds` may differ from width * height to build broken entries.
std::string ScreenEntry(uint16_t width, uint16_t height, const std::vector<uint8_t>& thresholds);
std::string ScreenFile(const std::vector<Screen>& screens);

// `length` pseudo-random bytes.
std::string RandomBytes(size_t length, uint32_t seed);

// The output header of a grey page: BitsPerPixel 1, BytesPerLine (input + 7) / 8, DataSize BytesPerLine * Height.
KQRasterHeader DitheredHeader(const KQRasterHeader& header);

// The expected output page: the header with BitsPerPixel, BytesPerLine and DataSize rewritten, then every pixel
// compared with its threshold, one pixel after the other.
std::string DitherPage(const KQRasterHeader& header, const std::string& data, const Screen& screen);

// A header whose seven opaque words and Copies carry distinct values, so that passing them through is checked.
KQRasterHeader GreyHeader(uint32_t height, int32_t bytes_per_line, uint32_t color_space = 0);
