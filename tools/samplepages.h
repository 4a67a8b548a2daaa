// samplepages.h - a generated set of grey test pages: text, line art, grey ramps and a photo-like picture.
#pragma once
#include <cstdint>
#include <vector>

#include "pnm.h"

// The sample pages at `dpi` dots per inch on a page of width_mm x height_mm (greymaps, 255 = white paper).
// Returns an empty set when the page would be smaller than 1 x 1 inch or larger than kMaxPnmSide.
std::vector<PnmImage> MakeSamplePages(int dpi, double width_mm, double height_mm);
