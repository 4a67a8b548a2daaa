// screens.h - screen files: entries of a 12-byte little-endian header (width, height, 8 reserved bytes) and
// width x height threshold bytes, one entry after another with nothing around them.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct Screen {
  uint16_t width = 0;
  uint16_t height = 0;
  std::array<uint8_t, 8> reserved{};
  std::vector<uint8_t> thresholds;  // row by row; a pixel value >= its threshold sets the output bit
};

struct BuiltinScreenInfo {
  const char* name;
  const char* description;
};
std::span<const BuiltinScreenInfo> BuiltinScreens();

// Makes a built-in screen from "NAME" or "NAME@PERCENT": with a percentage the thresholds are stretched so that grey
// levels below 255 put at most that share of the cells in ink (toner saving; 255 still fills every cell).
bool MakeBuiltinScreen(std::string_view request, Screen* screen, std::string* error);

// Parses a text description: '#' starts a comment; "screen W H" followed by W x H thresholds (0 to 255, any blanks
// between them) adds an entry; "builtin NAME[@PERCENT]" adds a built-in screen. Errors name the line.
bool ParseScreenText(std::string_view text, std::vector<Screen>* screens, std::string* error);

// The bytes of a screen file holding these entries in order.
std::vector<uint8_t> EncodeScreenFile(std::span<const Screen> screens);

// Splits a screen file into its entries. False with a sentence in `error` for an empty file, a short entry header,
// short thresholds or a zero width or height; `screens` then holds the entries before the fault.
bool DecodeScreenFile(std::span<const uint8_t> bytes, std::vector<Screen>* screens, std::string* error);
