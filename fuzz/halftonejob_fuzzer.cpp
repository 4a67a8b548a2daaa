// halftonejob_fuzzer.cpp - the halftone job on an arbitrary input stream, with a fixed PPD and screen file. The PPD
// lists two options whose marked choices select one of four screens; the last word of the first page header picks
// the choices. The output is compared byte for byte with a model of the job: every page converted, and at the first
// failure the pages before it plus, when a line fails, that page's header and its lines before the failing one.
#include <cups/ppd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FilterFrame.h"
#include "fuzz_pages.h"
#include "fuzz_support.h"
#include "halftone.h"
#include "ppd_fixture.h"
#include "screenfile.h"

namespace {

// Wider lines are not run: they only make each input slower.
constexpr int32_t kMaxBytesPerLine = 1 << 16;

// Entry k of the screen file is kScreens[k]; the choices add up to the index: HTMode Fine 0, Coarse 2; Density
// Normal 0, Dark 1.
const std::vector<Screen>& Screens() {
  static const std::vector<Screen> screens = [] {
    std::vector<Screen> s;
    // Reserved bytes that the job ignores.
    const std::array<uint8_t, 8> reserved = {0xDE, 0xAD, 0xBE, 0xEF};
    s.push_back({4, 4, reserved, {0, 128, 32, 160, 192, 64, 224, 96, 48, 176, 16, 144, 240, 112, 208, 80}});
    s.push_back({8, 2, reserved, {1, 255, 17, 33, 49, 65, 81, 97, 113, 129, 145, 161, 177, 193, 209, 225}});
    s.push_back({1, 1, reserved, {128}});
    Screen odd{5, 3, reserved, {}};
    for (int i = 0; i < 15; ++i) odd.thresholds.push_back(static_cast<uint8_t>(i * 17 + 3));
    s.push_back(odd);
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

void Append(std::vector<uint8_t>& out, const void* bytes, size_t n) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  out.insert(out.end(), b, b + n);
}

// The job's output for `in` and whether it succeeds.
bool ModelJob(std::span<const uint8_t> in, const std::vector<fuzz::InputPage>& pages, const Screen& screen,
              std::vector<uint8_t>& out) {
  for (const auto& page : pages) {
    const KQRasterHeader& h = page.header;
    const uint64_t out_bpl = (uint64_t{static_cast<uint32_t>(h.BytesPerLine)} + 7) / 8;
    if (h.BytesPerLine < 0 || out_bpl * h.Height > UINT32_MAX) return false;
    if (h.ColorSpace != 0 && h.ColorSpace != 4) return false;
    KQRasterHeader o = h;
    o.BitsPerPixel = 1;
    o.BytesPerLine = static_cast<int32_t>(out_bpl);
    o.DataSize = static_cast<uint32_t>(out_bpl * h.Height);
    Append(out, &o, sizeof o);
    if (h.BytesPerLine == 0) continue;
    const size_t width = static_cast<size_t>(h.BytesPerLine);
    const uint64_t complete_lines = page.data_present / width;
    for (uint64_t y = 0; y < complete_lines; ++y) {
      const uint8_t* line = in.data() + page.offset + sizeof(KQRasterHeader) + y * width;
      const size_t row = static_cast<size_t>(y % screen.height) * screen.width;
      std::vector<uint8_t> bits(out_bpl, 0);
      for (size_t x = 0; x < width; ++x)
        if (line[x] >= screen.thresholds[row + x % screen.width]) bits[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      Append(out, bits.data(), bits.size());
    }
    if (complete_lines < h.Height) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Fixture& fixture = GetFixture();
  const std::span<const uint8_t> in(data, size);
  const std::vector<fuzz::InputPage> pages = fuzz::WalkPages(in);
  for (const auto& page : pages)
    if (page.header.BytesPerLine > kMaxBytesPerLine) return -1;

  const uint32_t choice = pages.empty() ? 0 : pages[0].header.Opaque56;
  ppdMarkOption(fixture.ppd, "HTMode", choice & 1 ? "Coarse" : "Fine");
  ppdMarkOption(fixture.ppd, "Density", choice & 2 ? "Dark" : "Normal");
  const Screen& screen = Screens()[(choice & 1 ? 2 : 0) + (choice & 2 ? 1 : 0)];

  fuzz::MemFile input(in);
  fuzz::MemFile output;
  const int result = ProcJobFile(input.fd(), output.fd(), fixture.ppd, 0, nullptr);
  std::vector<uint8_t> expected;
  const bool succeeds = ModelJob(in, pages, screen, expected);
  FUZZ_CHECK(result == (succeeds ? 0 : 1));
  FUZZ_CHECK(output.Contents() == expected);
  return 0;
}
