// screen_fixture.h - screen files written by the tests and the fuzz targets. Their entries carry reserved bytes that
// are not 0, to show that the job ignores them.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "screenfile.h"

inline constexpr std::array<uint8_t, 8> kTestReserved = {0xA5, 0x5A, 0xFF, 0x01, 0x02, 0x03, 0x04, 0x05};

// A screen with the test's reserved bytes.
Screen TestScreen(uint16_t width, uint16_t height, std::vector<uint8_t> thresholds);

// One entry with the test's reserved bytes. `thresholds` are written as they are, so a count other than
// width x height builds a broken entry.
std::string ScreenEntry(uint16_t width, uint16_t height, const std::vector<uint8_t>& thresholds);

// A screen file of these entries, in order, each written with the test's reserved bytes.
std::string ScreenFile(const std::vector<Screen>& screens);
