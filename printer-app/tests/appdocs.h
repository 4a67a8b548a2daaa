// appdocs.h - documents the Printer Application's tests print, and what the printer must make of them.
#pragma once
#include <string>
#include <vector>

#include "cupsraster_support.h"
#include "printed_pages.h"
#include "screens.h"

// The sample screen file's screens, in the file's order (entry 1 is the default cluster screen).
std::vector<Screen> SampleScreens();

// The files a printer's device wrote into `folder`, one per job, sorted by name.
std::vector<std::string> OutputFiles(const std::string& folder);

// A PWG raster page of 8-bit grey (sgray: 0 is black) on 4 x 6 inch media at `dpi`, with ramps and lines that every
// screen cell sees.
RasterPage GreyRasterPage(unsigned dpi, unsigned seed);

// The grey page the driver dithers for a raster page: ink is 255 - the sgray value.
GreyPage InkOf(const RasterPage& raster);
