// halftonejob_fuzzer.cpp - the halftone job on an arbitrary input stream, with a fixed PPD and screen file. The PPD
// lists two options whose marked choices select one of four screens; the last word of the first page header picks
// the choices. The output is compared byte for byte with a model of the job: every page converted, and at the first
// failure the pages before it plus, when a line fails, that page's header and its lines before the failing one.
#include <cups/ppd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FilterFrame.h"
#include "fuzz_support.h"
#include "halftone.h"
#include "halftone_model.h"
#include "input_pages.h"
#include "ppd_fixture.h"
#include "screen_fixture.h"

namespace {

// Wider lines are not run: they only make each input slower.
constexpr int32_t kMaxBytesPerLine = 1 << 16;

// Entry k of the screen file is kScreens[k]; the choices add up to the index: HTMode Fine 0, Coarse 2; Density
// Normal 0, Dark 1.
const std::vector<Screen>& Screens() {
  static const std::vector<Screen> screens = [] {
    std::vector<Screen> s;
    s.push_back(TestScreen(4, 4, {0, 128, 32, 160, 192, 64, 224, 96, 48, 176, 16, 144, 240, 112, 208, 80}));
    s.push_back(TestScreen(8, 2, {1, 255, 17, 33, 49, 65, 81, 97, 113, 129, 145, 161, 177, 193, 209, 225}));
    s.push_back(TestScreen(1, 1, {128}));
    std::vector<uint8_t> odd;
    for (int i = 0; i < 15; ++i) odd.push_back(static_cast<uint8_t>(i * 17 + 3));
    s.push_back(TestScreen(5, 3, odd));
    return s;
  }();
  return screens;
}

struct Fixture {
  std::unique_ptr<fuzz::MemFile> screen_file;
  ppd_file_t* ppd = nullptr;
};

const Fixture& GetFixture() {
  static const Fixture fixture = [] {
    Fixture f;
    f.screen_file = std::make_unique<fuzz::MemFile>(EncodeScreenFile(Screens()));
    const std::string path = f.screen_file->Path();
    const std::string ppd = HalftonePpd(
        "KQ", "KQ", "HTMode, Density", path.c_str(),
        {{"HTMode", {{"Fine", "<</SCREENPRMINDEX 0>>"}, {"Coarse", "<</Other 5 /SCREENPRMINDEX 2>>"}}},
         {"Density", {{"Normal", "<</Level 3>>"}, {"Dark", "<</SCREENPRMINDEX 1 /SCREENPRMINDEX 9>>"}}}});
    fuzz::MemFile ppd_file({reinterpret_cast<const uint8_t*>(ppd.data()), ppd.size()});
    f.ppd = ppdOpenFd(ppd_file.fd());
    FUZZ_CHECK(f.ppd != nullptr);
    ppdMarkDefaults(f.ppd);
    return f;
  }();
  return fixture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Fixture& fixture = GetFixture();
  const std::span<const uint8_t> in(data, size);
  const std::vector<InputPage> pages = WalkPages(in);
  for (const auto& page : pages)
    if (page.header.BytesPerLine > kMaxBytesPerLine) return -1;

  const uint32_t choice = pages.empty() ? 0 : pages[0].header.Opaque56;
  ppdMarkOption(fixture.ppd, "HTMode", choice & 1 ? "Coarse" : "Fine");
  ppdMarkOption(fixture.ppd, "Density", choice & 2 ? "Dark" : "Normal");
  const Screen& screen = Screens()[(choice & 1 ? 2 : 0) + (choice & 2 ? 1 : 0)];

  fuzz::MemFile input(in);
  fuzz::MemFile output;
  const int result = ProcJobFile(input.fd(), output.fd(), fixture.ppd, 0, nullptr);
  const HalftoneJobOutcome expected = ModelHalftoneJob(in, TileOf(screen));
  FUZZ_CHECK(result == (expected.failure == HalftoneFailure::kNone ? 0 : 1));
  FUZZ_CHECK(output.Contents() == expected.out);
  return 0;
}
