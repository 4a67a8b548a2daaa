// halftone_fixtures.h - random screens, pages and headers of the halftone tests (screen files: screen_fixture.h; the
// expected output: halftone_model.h; the halftone PPDs: ppd_fixture.h).
#pragma once
#include <cstdint>
#include <string>

#include "halftone_model.h"
#include "kqraster.h"
#include "ppd_fixture.h"
#include "screen_fixture.h"

// A screen of pseudo-random thresholds.
Screen RandomScreen(uint16_t width, uint16_t height, uint32_t seed);

// `length` pseudo-random bytes.
std::string RandomBytes(size_t length, uint32_t seed);

// A header whose seven opaque words and Copies carry distinct values, so that passing them through is checked.
KQRasterHeader GreyHeader(uint32_t height, int32_t bytes_per_line, uint32_t color_space = 0);
