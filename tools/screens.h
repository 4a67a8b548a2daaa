// screens.h - the built-in screens of makescreen and its text description of screens.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "screenfile.h"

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
