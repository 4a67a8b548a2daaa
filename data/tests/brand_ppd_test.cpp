// brand_ppd_test.cpp - the PPD of every brand, as the build makes it: halftonefilter selects the screens its options
// name, and the option queries find its brand-prefixed keywords and the job options under its print-settings prefix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "filter_runner.h"
#include "fixtures.h"
#include "halftone_model.h"
#include "screens.h"
#include "wolpbrands.h"
#include "wolpoption_test_support.h"

namespace {

struct Brand {
  std::string manufacturer;
  std::string prefix;      // PPD keyword prefix
  std::string pde;         // print-settings prefix of job options
  std::string model;
  std::string ppd;         // file name in the build's data folder
  std::string pc_file_name;
  std::string other_pde;   // another brand's print-settings prefix, which must not be read
};

// The rows of the brand table the build made its PPDs from.
std::vector<Brand> BrandRows() {
  std::vector<Brand> rows;
  for (const WolpBrand& row : kWolpBrands) {
    const std::string pde = row.pdeprefix;
    const auto other = std::find_if(std::begin(kWolpBrands), std::end(kWolpBrands),
                                    [&pde](const WolpBrand& b) { return b.pdeprefix != pde; });
    rows.push_back({row.manufacturer, row.keyword_prefix, pde, row.model, std::string(row.ppd_name) + ".ppd",
                    row.pc_file_name, other != std::end(kWolpBrands) ? other->pdeprefix : ""});
  }
  return rows;
}

const std::vector<Brand> kBrands = BrandRows();

std::string PpdPath(const Brand& brand) { return std::string(BUILD_DATA_DIR) + "/" + brand.ppd; }

TEST(BrandPpds, OnePerRowOfTheBrandTableEachNamingItsBrand) {
  std::set<std::string> built;
  for (const auto& entry : std::filesystem::directory_iterator(BUILD_DATA_DIR))
    if (entry.path().extension() == ".ppd") built.insert(entry.path().filename().string());
  std::set<std::string> expected;
  for (const Brand& brand : kBrands) expected.insert(brand.ppd);
  EXPECT_EQ(built, expected);

  std::set<std::string> nicknames;
  for (const Brand& brand : kBrands) {
    SCOPED_TRACE(brand.ppd);
    const std::string text = ReadFile(PpdPath(brand));
    EXPECT_NE(text.find("\n*Manufacturer: \"" + brand.manufacturer + "\"\n"), std::string::npos);
    EXPECT_NE(text.find("\n*ModelName: \"" + brand.model + "\"\n"), std::string::npos);
    EXPECT_NE(text.find("\n*PCFileName: \"" + brand.pc_file_name + "\"\n"), std::string::npos);
    EXPECT_NE(text.find("\n*" + brand.prefix + "ScreenKeyword: \"" + brand.prefix + "Halftone," + brand.prefix +
                        "TonerSaver\"\n"),
              std::string::npos);
    EXPECT_NE(text.find("\n*" + brand.prefix + "ScreenFilePath: \"" + BUILD_DATA_DIR + "/wolp.scr\"\n"),
              std::string::npos);
    EXPECT_EQ(text.find('@'), std::string::npos) << "a placeholder is left";
    const size_t at = text.find("\n*NickName: \"");
    ASSERT_NE(at, std::string::npos);
    nicknames.insert(text.substr(at, text.find('\n', at + 1) - at));
  }
  EXPECT_EQ(nicknames.size(), kBrands.size()) << "CUPS lists models by NickName";
}

// The screens of the shared screen file, from the description the build makes it of.
std::vector<Screen> Screens() {
  std::vector<Screen> screens;
  std::string error;
  EXPECT_TRUE(ParseScreenText(ReadFile(std::string(DATA_DIR) + "/wolp-screens.txt"), &screens, &error)) << error;
  return screens;
}

// A grey page whose dithered rows differ between every pair of the screens.
std::string GreyData(uint32_t height, int32_t width) {
  // One byte per pixel, row by row without padding: a horizontal ramp plus a pattern that shifts
  // with each row. Sums above 255 wrap; at width 203, x = 202, y = 0 gives 253 + 22 = 275, stored
  // as 19.
  std::string data;
  for (uint32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) data.push_back(static_cast<char>((x * 255 / width + (x * 7 + y * 13) % 29) & 0xFF));
  return data;
}


TEST(BrandPpds, HalftonefilterDithersWithTheScreenTheBrandsOptionsSelect) {
  const std::vector<Screen> screens = Screens();
  ASSERT_EQ(screens.size(), 6u);
  const KQRasterHeader header = MakeHeader(37, 203);
  const std::string data = GreyData(37, 203);
  const std::string input = PageBytes(header, data);
  std::set<std::string> outputs;
  for (size_t i = 0; i < screens.size(); ++i) outputs.insert(DitherPage(header, data, TileOf(screens[i])));
  ASSERT_EQ(outputs.size(), screens.size()) << "the test page does not tell the screens apart";

  for (const Brand& brand : kBrands) {
    SCOPED_TRACE(brand.ppd);
    const std::string p = brand.prefix;
    const std::string other = p == "ZT" ? "QW" : "ZT";
    struct Case {
      std::string options;
      size_t entry;
    };
    const Case cases[] = {
        {"", 1},  // the PPD's defaults: clustered dots, no toner saving
        {p + "Halftone=Dispersed", 0},
        {p + "Halftone=Cluster45 " + p + "TonerSaver=True", 5},
        {p + "TonerSaver=True", 4},
        {other + "Halftone=Dispersed " + other + "TonerSaver=True", 1},  // another brand's options are not this PPD's
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.options);
      FilterRunOptions options;
      options.ppd = PpdPath(brand);
      const FilterRun run = RunFilter(HALFTONE_FILTER, FilterArgs(c.options), input, options, "halftonefilter");
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_TRUE(run.out == DitherPage(header, data, TileOf(screens[c.entry])))
          << "output differs from screen " << c.entry;
    }
  }
}

// The option queries on a brand's PPD, one line of results; in a child, since the brand look-ups cache the prefix
// for the process.
std::string Queries(const std::string& ppd, const std::string& options) {
  const ChildRun run = InChild([&] {
    // Built inside the child, so the first brand look-up, which fixes the cached prefix, happens
    // there and not in the test process.
    JobSettings job(ppd, options);
    if (job.result != 0) return std::string("no job settings");
    ppd_size_t* size = nullptr;
    std::ostringstream out;
    out << "resolution=" << GetResolution(job.ppd) << " color=" << GetColorModeSetting(job.ppd)
        << " toner=" << GetTonerSaveSetting(job.ppd) << " skip=" << GetSkipBlankPagesSetting(job.ppd)
        << " fallback=" << GetFallbackThreshold(job.ppd) << " controller=" << GetControllerType(job.ppd)
        << " manualduplex=" << GetManualDuplexMode(job.ppd, job.num_options, job.options)
        << " jamprint=" << GetJamPrintMode(job.ppd, job.num_options, job.options)
        << " page=" << GetPageSizeSetting(job.ppd, &size) << " tray=" << GetInputSlotSetting(job.ppd)
        << " duplex=" << GetDuplexSetting(job.ppd, 1) << " memory=" << GetMemoryModuleSetting(job.ppd)
        << " collatememory=" << GetDeviceCollateMemoryThreshold(job.ppd);
    return out.str();
  });
  // Anything on the error stream counts as failure too, and the text returned then matches no
  // expected line, so the child's message shows up in the comparison.
  return run.status == 0 && run.err.empty() ? run.result : "child failed: " + run.err;
}

TEST(BrandPpds, OptionQueriesReadTheBrandsKeywordsAndPrintSettings) {
  for (const Brand& brand : kBrands) {
    SCOPED_TRACE(brand.ppd);
    const std::string p = brand.prefix;
    // One unrelated option, so that the job options exist: the print-settings queries give -1 without any.
    EXPECT_EQ(Queries(PpdPath(brand), "copies=1"),
              "resolution=600 color=1 toner=0 skip=0 fallback=3 controller=2 manualduplex=0 jamprint=0 page=2 tray=0 "
              "duplex=0 memory=64 collatememory=64");
    // ManualDuplex.Duplex is given twice, 3 under the brand's prefix and 4 under the other, so the
    // 3 expected below shows which one was read. ZTOutputMode, unlike TonerSaver and Skip, keeps
    // the same name for every brand.
    const std::string options = p + "TonerSaver=True " + p + "Skip=True ZTOutputMode=300x300 " + brand.pde +
                                "ManualDuplex.Duplex=3 " + brand.pde + "ManualDuplex.JamPrint=1 " + brand.other_pde +
                                "ManualDuplex.Duplex=4 PageSize=Letter InputSlot=2ndTray Duplex=DuplexTumble "
                                "InstalledMemory=128Meg";
    EXPECT_EQ(Queries(PpdPath(brand), options),
              "resolution=300 color=1 toner=1 skip=1 fallback=3 controller=2 manualduplex=3 jamprint=1 page=0 tray=3 "
              "duplex=2 memory=128 collatememory=64");
  }
}

}  // namespace
