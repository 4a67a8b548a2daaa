// ppd_fixture.h - PPD texts of fictional printers, written by the tests, the benchmarks and the fuzz targets.
#pragma once
#include <string>
#include <utility>
#include <vector>

// A PPD of a fictional printer: the standard opening lines, *Manufacturer (omitted when empty), a PageSize option
// with Letter/A4/Legal (default A4) unless `extra` defines *OpenUI *PageSize itself, and then `extra` verbatim.
std::string MakePpd(const std::string& manufacturer, const std::string& extra = "");

// One PPD option with its choices (name, code); the first choice is the default.
struct PpdOption {
  std::string name;
  std::vector<std::pair<std::string, std::string>> choices;
};
std::string OptionText(const PpdOption& option);

// A PPD of `manufacturer` with `options` and, under `prefix`, the attributes ScreenKeyword and ScreenFilePath (each
// omitted when null).
std::string HalftonePpd(const std::string& manufacturer, const std::string& prefix, const char* screen_keyword,
                        const char* screen_file_path, const std::vector<PpdOption>& options);
