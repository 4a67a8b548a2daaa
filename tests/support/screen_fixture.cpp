// screen_fixture.cpp - screen files of the tests, written by the tools' encoder.
#include "screen_fixture.h"

#include <utility>

// Builds screens that carry kTestReserved and encodes them; a single entry is a ScreenFile of one
// screen, so both take the same path.
Screen TestScreen(uint16_t width, uint16_t height, std::vector<uint8_t> thresholds) {
  return Screen{width, height, kTestReserved, std::move(thresholds)};
}

std::string ScreenEntry(uint16_t width, uint16_t height, const std::vector<uint8_t>& thresholds) {
  return ScreenFile({TestScreen(width, height, thresholds)});
}

std::string ScreenFile(const std::vector<Screen>& screens) {
  std::vector<Screen> marked;
  // Rebuilding each screen replaces the reserved bytes it came with, while its size and thresholds
  // pass unchanged.
  for (const Screen& s : screens) marked.push_back(TestScreen(s.width, s.height, s.thresholds));
  const std::vector<uint8_t> bytes = EncodeScreenFile(marked);
  return std::string(bytes.begin(), bytes.end());
}
