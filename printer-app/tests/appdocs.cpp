// appdocs.cpp - documents for the Printer Application's tests.
#include "appdocs.h"

#include <dirent.h>

#include <algorithm>

#include "fixtures.h"

// Reads the sample file afresh on every call. A parse error yields an empty list and its text is
// dropped, so a caller has to check for entries before indexing.
std::vector<Screen> SampleScreens() {
  std::vector<Screen> screens;
  std::string error;
  if (!ParseScreenText(ReadFile(std::string(DATA_DIR) + "/wolp-screens.txt"), &screens, &error)) screens.clear();
  return screens;
}

std::vector<std::string> OutputFiles(const std::string& folder) {
  std::vector<std::string> files;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') files.push_back(folder + "/" + entry->d_name);
    ::closedir(dir);
  }
  // readdir gives names in no fixed order. The sort compares text, so "10" comes before "9".
  std::sort(files.begin(), files.end());
  return files;
}

RasterPage GreyRasterPage(unsigned dpi, unsigned seed) {
  RasterPage page;
  cupsRasterInitPWGHeader(&page.header, pwgMediaForPWG("na_index-4x6_4x6in"), "sgray_8", int(dpi), int(dpi),
                          "one-sided", "normal");
  const unsigned w = page.header.cupsWidth, h = page.header.cupsHeight;
  page.data.resize(size_t{w} * h);
  // A left-to-right ramp plus an x^y pattern scaled by the seed, kept to 8 bits: with w 1200, x
  // 600, y 0 and seed 7 it is 127 + 600 = 727, stored as 215.
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) page.data[size_t{y} * w + x] = char((x * 255 / w + (x ^ y) * seed / 7) & 0xFF);
  return page;
}

GreyPage InkOf(const RasterPage& raster) {
  GreyPage page;
  page.header = MakeHeader(raster.header.cupsHeight, int32_t(raster.header.cupsWidth));
  page.data.resize(raster.data.size());
  for (size_t i = 0; i < raster.data.size(); ++i) page.data[i] = char(255 - uint8_t(raster.data[i]));
  return page;
}
