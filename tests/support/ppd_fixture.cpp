// ppd_fixture.cpp - PPD texts of fictional printers.
#include "ppd_fixture.h"

// Assembles PPD texts by plain string joining, from fixed opening lines to complete option blocks.
// HalftonePpd collects its attributes and the OptionText of each option into one string, which
// MakePpd appends after its own lines. Values go between double quotes without escaping, so a
// quote inside a value would end it early.
std::string MakePpd(const std::string& manufacturer, const std::string& extra) {
  std::string ppd =
      "*PPD-Adobe: \"4.3\"\n"
      "*FormatVersion: \"4.3\"\n"
      "*FileVersion: \"1.0\"\n"
      "*LanguageVersion: English\n"
      "*LanguageEncoding: ISOLatin1\n"
      "*PCFileName: \"TEST.PPD\"\n"
      "*Product: \"(Test Printer)\"\n"
      "*ModelName: \"Test Printer\"\n"
      "*ShortNickName: \"Test Printer\"\n"
      "*NickName: \"Test Printer\"\n"
      "*PSVersion: \"(3010.000) 0\"\n"
      "*LanguageLevel: \"3\"\n"
      "*ColorDevice: False\n"
      "*DefaultColorSpace: Gray\n"
      "*FileSystem: False\n"
      "*Throughput: \"20\"\n"
      "*TTRasterizer: Type42\n";
  if (!manufacturer.empty()) ppd += "*Manufacturer: \"" + manufacturer + "\"\n";
  // A second PageSize block would define the same keywords twice. The search is for this exact
  // text, so `extra` must write it with a single space.
  if (extra.find("*OpenUI *PageSize") == std::string::npos) {
    ppd +=
        "*OpenUI *PageSize/Media Size: PickOne\n"
        "*OrderDependency: 10 AnySetup *PageSize\n"
        "*DefaultPageSize: A4\n"
        "*PageSize Letter/US Letter: \"<</PageSize[612 792]>>setpagedevice\"\n"
        "*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
        "*PageSize Legal/US Legal: \"<</PageSize[612 1008]>>setpagedevice\"\n"
        "*CloseUI: *PageSize\n"
        "*DefaultImageableArea: A4\n"
        "*ImageableArea Letter: \"12 12 600 780\"\n"
        "*ImageableArea A4: \"12 12 583 830\"\n"
        "*ImageableArea Legal: \"12 12 600 996\"\n"
        "*DefaultPaperDimension: A4\n"
        "*PaperDimension Letter: \"612 792\"\n"
        "*PaperDimension A4: \"595 842\"\n"
        "*PaperDimension Legal: \"612 1008\"\n";
  }
  ppd += extra;
  return ppd;
}

// Needs at least one choice, because front() supplies the default. An option Mode with the choices
// (Fast, a) and (Slow, b) gives "*DefaultMode: Fast", then one line per choice in the given order;
// the choice name also serves as its readable label.
std::string OptionText(const PpdOption& option) {
  std::string text = "*OpenUI *" + option.name + "/" + option.name + ": PickOne\n" + "*OrderDependency: 20 AnySetup *" +
                     option.name + "\n" + "*Default" + option.name + ": " + option.choices.front().first + "\n";
  for (const auto& [choice, code] : option.choices) {
    text += "*" + option.name + " " + choice + "/" + choice + ": \"" + code + "\"\n";
  }
  text += "*CloseUI: *" + option.name + "\n";
  return text;
}

// An empty string for a keyword or path still writes the attribute, with an empty value; only null
// leaves it out. An option named PageSize replaces the built-in one, since its block contains the
// text MakePpd searches for.
std::string HalftonePpd(const std::string& manufacturer, const std::string& prefix, const char* screen_keyword,
                        const char* screen_file_path, const std::vector<PpdOption>& options) {
  std::string extra;
  if (screen_keyword != nullptr) extra += "*" + prefix + "ScreenKeyword: \"" + screen_keyword + "\"\n";
  if (screen_file_path != nullptr) extra += "*" + prefix + "ScreenFilePath: \"" + screen_file_path + "\"\n";
  for (const PpdOption& option : options) extra += OptionText(option);
  return MakePpd(manufacturer, extra);
}
