// wolpoption.cpp - job settings, brand-prefixed look-ups and the printer option queries.
#include "wolpoption.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "wolpbrands.h"

// ---- Job settings ----

int CreatePPDSetting(ppd_file_t** ppd, int* num_options, cups_option_t** options, const char* option_string) {
  // The path comes from the PPD environment variable, which CUPS sets for the filters it starts.
  // An unset variable is treated like a file that cannot be opened.
  const char* path = std::getenv("PPD");
  *ppd = path != nullptr ? ppdOpenFile(path) : nullptr;
  // Only *ppd has been written on this path. The count and the array keep the caller's values, so
  // they must be initialised before they go to ReleasePPDSetting.
  if (*ppd == nullptr) {
    std::fputs("ERROR: cannot open PPD\n", stderr);
    return 1;
  }
  // Defaults come first so that the job's options can replace them; in the other order the
  // defaults would overwrite what the job asked for.
  ppdMarkDefaults(*ppd);
  ppdConflicts(*ppd);  // sets each option's conflicted flag for the defaults
  *num_options = cupsParseOptions(option_string, 0, options);
  // The test is on the array, not the count, so the caller passes it in as null. An empty option
  // string then leaves just the defaults marked. Marking also brings the conflicted flags up to
  // date, which GetDuplexSetting and CheckIfDeviceCopies read later.
  if (*options != nullptr) cupsMarkOptions(*ppd, *num_options, *options);
  return 0;
}

void ReleasePPDSetting(ppd_file_t* ppd, int num_options, cups_option_t* options) {
  // Each pointer is tested on its own, so the call also works after a failed CreatePPDSetting. The
  // count must be the one that belongs to the array.
  if (options != nullptr) cupsFreeOptions(num_options, options);
  if (ppd != nullptr) ppdClose(ppd);
}

// ---- Brand-prefixed look-ups ----

namespace {

// The brand table's row of `manufacturer`, or null. Tried in order; the whole value must match, case included.
constexpr const WolpBrand* FindBrand(std::string_view manufacturer) {
  for (const WolpBrand& brand : kWolpBrands)
    if (manufacturer == brand.manufacturer) return &brand;
  return nullptr;
}

// Selects which of the two prefixes in Brand a look-up uses.
enum class Column { kPpd, kPde };

// The four brand look-ups: the prefix column each uses and its two messages when the PPD names no brand it knows.
enum class Lookup { kFindAttr, kFindMarkedChoice, kCopyAttribute, kFindMarkedChoicePde };
struct LookupRow {
  Column column;
  const char* no_manufacturer;
  const char* no_prefix;
};
// Indexed by the numeric value of Lookup, so the rows must stay in the order of that enum. The
// last row is the one that takes the long prefix.
constexpr LookupRow kLookups[] = {
    {Column::kPpd, "ERROR: VI_FindMarkedChoice: Manufacturer description not found in the PPD.\n",
     "ERROR: TRC: No PPD Prefix.\n"},
    {Column::kPpd, "ERROR: VI_FindMarkedChoice: Manufacturer description not found in the PPD.\n",
     "ERROR: TRC: No PPD Prefix.\n"},
    {Column::kPpd, "ERROR: VI_CopyAttribute: Manufacturer description not found in the PPD.\n",
     "ERROR: VI_CopyAttribute: No PPD Prefix.\n"},
    {Column::kPde, "DEBUG: VI_FindMarkedChoicePDE: Manufacturer description not found in the PPD.\n",
     "DEBUG:wolpoption : No PPD Prefix.\n"},
};

// The brand prefix of `lookup`: `cache` when set, else found from the PPD's Manufacturer and kept in `cache`. Null
// after the look-up's message when the PPD has no Manufacturer or names no known brand.
const char* BrandPrefix(ppd_file_t* ppd, Lookup lookup, const char*& cache) {
  if (cache != nullptr) return cache;
  const LookupRow& row = kLookups[static_cast<size_t>(lookup)];
  ppd_attr_t* manufacturer = ppdFindAttr(ppd, "Manufacturer", nullptr);
  if (manufacturer == nullptr) {
    std::fputs(row.no_manufacturer, stderr);
    return nullptr;
  }
  const std::string_view value = manufacturer->value != nullptr ? manufacturer->value : "";
  const WolpBrand* brand = FindBrand(value);
  if (brand == nullptr) {
    std::fputs(row.no_prefix, stderr);
    return nullptr;
  }
  cache = row.column == Column::kPpd ? brand->keyword_prefix : brand->pdeprefix;
  return cache;
}

// The prefixed key, cut to the buffer's capacity.
template <size_t N>
void FormatKey(char (&key)[N], const char* prefix, const char* keyword) {
  std::memset(key, 0, N);
  // snprintf always leaves room for the terminator. In a 41-byte key, a two-letter prefix leaves
  // 38 characters of the keyword; the rest is dropped without an error.
  std::snprintf(key, N, "%s%s", prefix, keyword);
}

// Room for 40 characters, the longest main keyword a PPD allows, and the terminator.
constexpr size_t kPpdKeySize = 41;
// The longest dotted prefix has 34 characters, which leaves 65 for the keyword.
constexpr size_t kPdeKeySize = 100;

}  // namespace

namespace {

ppd_attr_t* FindAttrWith(const char*& cache, ppd_file_t* ppd, const char* keyword) {
  const char* prefix = BrandPrefix(ppd, Lookup::kFindAttr, cache);
  if (prefix == nullptr) return nullptr;
  char key[kPpdKeySize];
  FormatKey(key, prefix, keyword);
  return ppdFindAttr(ppd, key, nullptr);
}

ppd_choice_t* FindMarkedChoiceWith(const char*& cache, ppd_file_t* ppd, const char* keyword) {
  const char* prefix = BrandPrefix(ppd, Lookup::kFindMarkedChoice, cache);
  if (prefix == nullptr) return nullptr;
  char key[kPpdKeySize];
  FormatKey(key, prefix, keyword);
  return ppdFindMarkedChoice(ppd, key);
}

int CopyAttributeWith(const char*& cache, ppd_file_t* ppd, const char* keyword, char* destination, int length) {
  const char* prefix = BrandPrefix(ppd, Lookup::kCopyAttribute, cache);
  if (prefix == nullptr) return 1;
  char key[kPpdKeySize];
  FormatKey(key, prefix, keyword);
  ppd_attr_t* attr = ppdFindAttr(ppd, key, nullptr);
  if (attr == nullptr) return 1;
  if (length > 0) std::strncpy(destination, attr->value != nullptr ? attr->value : "", static_cast<size_t>(length));
  return 0;
}

const char* FindMarkedChoicePdeWith(const char*& cache, ppd_file_t* ppd, const char* keyword, int num_options,
                                    cups_option_t* options) {
  const char* prefix = BrandPrefix(ppd, Lookup::kFindMarkedChoicePde, cache);
  if (prefix == nullptr) return nullptr;
  char key[kPdeKeySize];
  FormatKey(key, prefix, keyword);
  return cupsGetOption(key, num_options, options);
}

// IsPutMargin's answer, kept in `cache` once determined; `find_attr` is the attribute look-up with its own cache.
template <typename FindAttr>
int PutMarginWith(int& cache, ppd_file_t* ppd, FindAttr find_attr) {
  if (cache != -1) return cache;
  const ppd_attr_t* attr = find_attr(ppd, "IsPutMargin");
  cache = attr != nullptr && attr->value != nullptr && std::string_view(attr->value) == "True" ? 1 : 0;
  return cache;
}

}  // namespace

ppd_attr_t* VI_FindAttr(ppd_file_t* ppd, const char* keyword) {
  static const char* VENDOR_PREFIX = nullptr;
  return FindAttrWith(VENDOR_PREFIX, ppd, keyword);
}

ppd_choice_t* VI_FindMarkedChoice(ppd_file_t* ppd, const char* keyword) {
  static const char* PPD_PREFIX = nullptr;
  return FindMarkedChoiceWith(PPD_PREFIX, ppd, keyword);
}

int VI_CopyAttribute(ppd_file_t* ppd, const char* keyword, char* destination, int length) {
  static const char* VENDOR_PREFIX = nullptr;
  return CopyAttributeWith(VENDOR_PREFIX, ppd, keyword, destination, length);
}

const char* VI_FindMarkedChoicePDE(ppd_file_t* ppd, const char* keyword, int num_options, cups_option_t* options) {
  static const char* PDE_PREFIX = nullptr;
  return FindMarkedChoicePdeWith(PDE_PREFIX, ppd, keyword, num_options, options);
}

ppd_attr_t* WolpFindAttr(WolpBrandCache* cache, ppd_file_t* ppd, const char* keyword) {
  return FindAttrWith(cache->find_attr, ppd, keyword);
}

ppd_choice_t* WolpFindMarkedChoice(WolpBrandCache* cache, ppd_file_t* ppd, const char* keyword) {
  return FindMarkedChoiceWith(cache->marked_choice, ppd, keyword);
}

int WolpCopyAttribute(WolpBrandCache* cache, ppd_file_t* ppd, const char* keyword, char* destination, int length) {
  return CopyAttributeWith(cache->copy_attribute, ppd, keyword, destination, length);
}

const char* WolpFindMarkedChoicePDE(WolpBrandCache* cache, ppd_file_t* ppd, const char* keyword, int num_options,
                                    cups_option_t* options) {
  return FindMarkedChoicePdeWith(cache->pde, ppd, keyword, num_options, options);
}

int WolpIsPutMargin(WolpBrandCache* cache, ppd_file_t* ppd) {
  return PutMarginWith(cache->put_margin, ppd,
                       [cache](ppd_file_t* p, const char* keyword) { return WolpFindAttr(cache, p, keyword); });
}

// ---- Printer option queries ----

namespace {

struct NameToValue {
  std::string_view name;
  int value;
};

// The value of the first entry named `name`, else `other`.
int MapName(std::string_view name, std::span<const NameToValue> table, int other) {
  for (const NameToValue& entry : table) {
    if (entry.name == name) return entry.value;
  }
  return other;
}

// Keeps two cases apart: `other` for a marked choice the table does not list, `no_choice` when
// nothing is marked. In GetResolution a marked "1200x1200" gives 600, while a missing option gives
// -1.
int MapChoice(const ppd_choice_t* choice, std::span<const NameToValue> table, int other, int no_choice) {
  return choice != nullptr ? MapName(choice->choice, table, other) : no_choice;
}

// Decimal conversion as strtol does it (no digits give 0), clamped to the range of int.
int Decimal(const char* text) {
  // Conversion stops at the first character that is no digit, so "2up" gives 2. A number too large
  // for int becomes INT_MAX.
  const long value = std::strtol(text, nullptr, 10);
  return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

// Whole-text megabyte value such as "512Meg".
std::optional<int> Megabytes(const char* text) {
  // Lets callers pass an attribute's value without testing it first.
  if (text == nullptr) return std::nullopt;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // Text with no digits, such as "Meg", and any other ending, such as "512MB", are refused.
  if (end == text || std::string_view(end) != "Meg") return std::nullopt;
  // With negative sizes refused, a caller can use -1 for "no size" without ambiguity.
  if (value < 0 || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

// Shared by the on/off options: exactly "True" gives 1, any other name the caller's `other`.
constexpr NameToValue kTrue[] = {{"True", 1}};

// Both caches use -1 for "not determined yet" and serve the whole process, not one PPD.
int g_put_margin = -1;       // IsPutMargin, once determined
int g_controller_type = -1;  // GetControllerType, once determined

}  // namespace

// Page size

int GetPageSizeSetting(ppd_file_t* ppd, ppd_size_t** size) {
  // Names not listed take A4's code 2.
  static constexpr NameToValue kPaperCodes[] = {
      {"Letter", 0},           {"LetterRotated", 0},
      {"Legal", 1},
      {"A4", 2},               {"A4Rotated", 2},
      {"Executive", 3},
      {"Tabloid", 4},
      {"A3", 5},
      {"Env10", 6},
      {"EnvMonarch", 7},       {"ZTEnvMonarchRotated", 7},
      {"EnvC5", 8},
      {"EnvDL", 9},            {"ZTEnvDLRotated", 9},
      {"B4", 10},
      {"B5", 11},              {"B5Rotated", 11},
      {"ZTPostcard", 13},      {"ZTPostcardRotated", 13},
      {"ZTReplyPostcard", 14},
      {"A5", 15},
      {"Statement", 204},
      {"FanFoldGermanLegal", 205},
      {"ZT-MEX-OFFICIO", 206},
      {"ZT16-KAI-GCO", 211},   {"ZT16-KAI-GCORotated", 211},
      {"ZT8-KAI-GCO", 212},
      {"ZTEnvYou2", 224},      {"ZTEnvYou2Rotated", 224},   {"EnvC6", 224},
      {"ZTEnvYou3", 225},      {"ZTEnvYou3Rotated", 225},
      {"ZTEnvYou4", 226},
      {"ZTEnvYouChou3", 227},
      {"EnvChou3", 228},
      {"Custom", 255},
  };
  // PageRegion is only asked when PageSize has no marked choice.
  ppd_choice_t* choice = ppdFindMarkedChoice(ppd, "PageSize");
  if (choice == nullptr) choice = ppdFindMarkedChoice(ppd, "PageRegion");
  if (choice == nullptr) {
    std::fputs("ERROR: No PageSize & PageRegion specified.\n", stderr);
    return -1;
  }
  const int code = MapName(choice->choice, kPaperCodes, 2);
  ppd_size_t* record = ppdPageSize(ppd, choice->choice);
  // The record is handed out even when it is null. Without a marked choice the function has
  // returned earlier and *size is left as it was.
  if (size != nullptr) *size = record;
  // A known name without dimensions in the PPD also fails. Code 0 is a valid result, so callers
  // must compare with -1.
  return record != nullptr ? code : -1;
}

// Walks the PageSize choices in PPD order and takes the first whose width and length both fit. The
// sides are not swapped, so a rotated sheet needs a choice of its own.
int GetPageSizeNameFromPageSize(ppd_file_t* ppd, int width, int length, char** name) {
  if (name == nullptr) return -1;
  ppd_option_t* option = ppdFindOption(ppd, "PageSize");
  if (option == nullptr || option->choices == nullptr || option->num_choices <= 0) return -1;
  constexpr double kTolerance = 2.0;
  const auto within = [](double wanted, float actual) {
    // Both ends are included: a size of 595 points accepts 593 to 597.
    return actual - kTolerance <= wanted && wanted <= actual + kTolerance;
  };
  for (const ppd_choice_t& choice : std::span(option->choices, static_cast<size_t>(option->num_choices))) {
    const ppd_size_t* size = ppdPageSize(ppd, choice.choice);
    if (size == nullptr || !within(length, size->length) || !within(width, size->width)) continue;
    // The caller owns the copy and frees it. *name is written only on success.
    char* copy = ::strdup(choice.choice);
    if (copy == nullptr) return -1;
    *name = copy;
    return 0;
  }
  return -1;
}

int CheckIfPageSizeOption(int num_options, cups_option_t* options) {
  // CreatePPDSetting leaves the array null for an empty option string, so such a job gives -1,
  // whereas a job with other options but no size gives 0.
  if (options == nullptr) return -1;
  if (cupsGetOption("PageSize", num_options, options) != nullptr) return 1;
  return cupsGetOption("media", num_options, options) != nullptr ? 1 : 0;
}

int IsPutMargin(ppd_file_t* ppd) { return PutMarginWith(g_put_margin, ppd, VI_FindAttr); }

// Image quality

int GetResolution(ppd_file_t* ppd) {
  static constexpr NameToValue kTable[] = {{"600x600", 600}, {"300x300", 300}};
  // The keyword is written out with its prefix, so this look-up is the same for every brand and
  // does not go through BrandPrefix.
  return MapChoice(ppdFindMarkedChoice(ppd, "ZTOutputMode"), kTable, 600, -1);
}

int GetColorModeSetting(ppd_file_t* ppd) {
  // The copy may fill all 16 bytes without a terminator, so the comparison is bounded by the buffer.
  char mode[16] = {};
  // The buffer is compared only after a successful copy.
  const bool black = VI_CopyAttribute(ppd, "MonochromeMode", mode, sizeof mode) == 0 &&
                     std::string_view(mode, ::strnlen(mode, sizeof mode)) == "Black";
  const ppd_choice_t* color = VI_FindMarkedChoice(ppd, "ColorMode");
  // A marked "Color" wins over the MonochromeMode attribute. Any other choice, or none, leaves the
  // decision to that attribute: 1 for "Black", else 17.
  if (color != nullptr && std::string_view(color->choice) == "Color") return 22;
  return black ? 1 : 17;
}

int CheckIfDriverColorMatching(ppd_file_t* ppd) {
  static constexpr NameToValue kTable[] = {{"Off", 0}};
  // Every marked choice except "Off" gives 1; -1 means that nothing is marked.
  return MapChoice(ppdFindMarkedChoice(ppd, "ZTDocumentType"), kTable, 1, -1);
}

int GetDigitalFilterSetting(ppd_file_t* ppd) {
  static constexpr NameToValue kTable[] = {{"Off", 0}, {"Low", 1}, {"Middle", 2}, {"High", 3}};
  // An unlisted name counts like "Off", but a missing option gives -1.
  return MapChoice(VI_FindMarkedChoice(ppd, "DigitalFilter"), kTable, 0, -1);
}

int GetEdgeEnhanceSetting(ppd_file_t* ppd) { return MapChoice(VI_FindMarkedChoice(ppd, "EdgeEnhance"), kTrue, 0, -1); }

int GetTrappingSetting(ppd_file_t* ppd) { return MapChoice(VI_FindMarkedChoice(ppd, "Trapping"), kTrue, 0, -1); }

int GetScreen2ModeSetting(ppd_file_t* ppd) {
  static constexpr NameToValue kTable[] = {{"Fineness", 1}, {"Standard", 2}, {"Gradation", 3}};
  // A missing option and an unlisted choice both give 0, so the caller cannot tell them apart.
  return MapChoice(VI_FindMarkedChoice(ppd, "Screen2"), kTable, 0, 0);
}

int GetThinInkPrintSetting(ppd_file_t* ppd) {
  return MapChoice(VI_FindMarkedChoice(ppd, "ThinInkPrint"), kTrue, 0, -1);
}

int GetTonerSaveSetting(ppd_file_t* ppd) {
  // "True" takes 1, which puts each numbered mode one above its own number: Mode3 gives 4.
  static constexpr NameToValue kTable[] = {{"True", 1}, {"Mode1", 2}, {"Mode2", 3}, {"Mode3", 4}};
  return MapChoice(VI_FindMarkedChoice(ppd, "TonerSaver"), kTable, 0, -1);
}

int GetShowSizeErrorSetting(ppd_file_t* ppd) {
  return MapChoice(VI_FindMarkedChoice(ppd, "ShowSizeError"), kTrue, 0, -1);
}

// Unlike ShowSizeError above, a missing option here reads as 0, not -1.
int GetKQTurnPageSetting(ppd_file_t* ppd) { return MapChoice(VI_FindMarkedChoice(ppd, "TurnPage"), kTrue, 0, 0); }

int GetSkipBlankPagesSetting(ppd_file_t* ppd) { return MapChoice(VI_FindMarkedChoice(ppd, "Skip"), kTrue, 0, 0); }

// Paper handling and layout

int GetInputSlotSetting(ppd_file_t* ppd) {
  static constexpr NameToValue kTable[] = {
      {"AutoSelect", 0}, {"1stTray-S", 2}, {"1stTray-H", 2}, {"1stTray", 2}, {"2ndTray-H", 3},
      {"2ndTray", 3},    {"3rdTray", 4},   {"4thTray", 5},   {"BypassTray", 1}, {"PSI", 1},
  };
  // An unlisted tray name gives 0, the code of AutoSelect; a PPD with no marked InputSlot gives 1,
  // the code of BypassTray.
  return MapChoice(ppdFindMarkedChoice(ppd, "InputSlot"), kTable, 0, 1);
}

int GetDuplexSetting(ppd_file_t* ppd, int check_conflict) {
  static constexpr NameToValue kTable[] = {{"DuplexNoTumble", 1}, {"DuplexTumble", 2}};
  const ppd_choice_t* choice = ppdFindMarkedChoice(ppd, "Duplex");
  // A PPD without a marked Duplex choice counts as one-sided, whatever check_conflict says.
  if (choice == nullptr) return 0;
  const int value = MapName(choice->choice, kTable, 0);
  if (check_conflict == 0) return value;
  const ppd_option_t* option = ppdFindOption(ppd, "Duplex");
  if (option == nullptr) return -1;
  // Relies on the flags CreatePPDSetting had computed. If the PPD forbids Legal with
  // DuplexNoTumble and the job asks for both, the result is 0 here but 1 with check_conflict 0.
  return option->conflicted ? 0 : value;
}

int GetDuplexUnitSetting(ppd_file_t* ppd) { return MapChoice(ppdFindMarkedChoice(ppd, "Option2"), kTrue, 0, -1); }

int GetLetterheadDuplexModeSetting(ppd_file_t* ppd) {
  static constexpr NameToValue kTable[] = {{"DupAuto", 0}, {"DupOff", 1}, {"DupOn", 2}};
  return MapChoice(ppdFindMarkedChoice(ppd, "ZTLetterHeadDuplexMode"), kTable, 0, -1);
}

// Without a marked Collate choice, collation is taken as on; a marked choice other than "True"
// turns it off.
int GetCollateSetting(ppd_file_t* ppd) { return MapChoice(ppdFindMarkedChoice(ppd, "Collate"), kTrue, 0, 1); }

int GetManualDuplexMode(ppd_file_t* ppd, int num_options, cups_option_t* options) {
  static constexpr NameToValue kTable[] = {{"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}};
  // -1 stands for no option array, 0 for an array in which the option is absent or has another
  // value.
  if (options == nullptr) return -1;
  const char* value = VI_FindMarkedChoicePDE(ppd, "ManualDuplex.Duplex", num_options, options);
  // The text is compared, not converted, so "2" gives 2 but "02" gives 0.
  return value != nullptr ? MapName(value, kTable, 0) : 0;
}

int GetJamPrintMode(ppd_file_t* ppd, int num_options, cups_option_t* options) {
  static constexpr NameToValue kTable[] = {{"1", 1}};
  if (options == nullptr) return -1;
  const char* value = VI_FindMarkedChoicePDE(ppd, "ManualDuplex.JamPrint", num_options, options);
  return value != nullptr ? MapName(value, kTable, 0) : 0;
}

int GetOutputOrder(int num_options, cups_option_t* options) {
  // A null array is treated as a missing option and gives 0, where GetPageSet returns -1.
  const char* value = options != nullptr ? cupsGetOption("OutputOrder", num_options, options) : nullptr;
  return value != nullptr && std::string_view(value) == "Reverse" ? 1 : 0;
}

int GetPageSet(int num_options, cups_option_t* options) {
  static constexpr NameToValue kTable[] = {{"odd", 1}, {"even", 2}};
  if (options == nullptr) return -1;
  const char* value = cupsGetOption("page-set", num_options, options);
  return value != nullptr ? MapName(value, kTable, 0) : 0;
}

int GetNupNumber(int num_options, cups_option_t* options) {
  if (options == nullptr) return -1;
  const char* value = cupsGetOption("number-up", num_options, options);
  // A missing option means one page per sheet, but a value without digits converts to 0, so a
  // caller that divides by the result must check it.
  return value != nullptr ? Decimal(value) : 1;
}

int GetTotalPhysicalPageNumber(int num_options, cups_option_t* options) {
  const char* value = options != nullptr
                          ? cupsGetOption("com.apple.print.PrintSettings.PMTotalSidesImaged..n.", num_options, options)
                          : nullptr;
  // -1 means the total is unknown; a value without digits gives 0 instead.
  return value != nullptr ? Decimal(value) : -1;
}

int GetTotalLogicalPageNumber(int num_options, cups_option_t* options) {
  const char* value = options != nullptr
                          ? cupsGetOption("com.apple.print.PrintSettings.PMTotalBeginPages..n.", num_options, options)
                          : nullptr;
  return value != nullptr ? Decimal(value) : -1;
}

// Collects the separate queries into one record. Fields are written as they are found, so after -1
// the record may be partly filled and should not be used.
int GetPrintSetting(ppd_file_t* ppd, PrintSetting* setting) {
  if (setting == nullptr) return -1;
  ppd_size_t* size = nullptr;
  setting->pageSize = GetPageSizeSetting(ppd, &size);
  // This check also protects the reads through size below: GetPageSizeSetting returns a code other
  // than -1 only together with a record.
  if (setting->pageSize == -1) return -1;
  setting->inputSlot = GetInputSlotSetting(ppd);
  if (setting->inputSlot == -1) return -1;
  setting->collate = GetCollateSetting(ppd);
  // Passing 1 makes a duplex choice that conflicts with the rest of the job count as off.
  setting->duplex = GetDuplexSetting(ppd, 1);
  if (setting->duplex == -1) return -1;
  setting->colorMode = GetColorModeSetting(ppd);
  if (setting->colorMode == -1) return -1;
  // These are the PPD's own figures, in points.
  setting->width = size->width;
  setting->length = size->length;
  setting->left = size->left;
  setting->bottom = size->bottom;
  setting->right = size->right;
  setting->top = size->top;
  return 0;
}

// Secure print and job owner

namespace {

// The print dialog's settings carry the Quilm print-settings prefix, whatever the brand (a brand table without
// Quilm does not compile).
constexpr std::string_view kDialogPrefix = FindBrand("Quilm")->pdeprefix;

const char* DialogOption(std::string_view suffix, int num_options, cups_option_t* options) {
  // A string is built because cupsGetOption needs terminated text, which a string_view does not
  // promise.
  std::string name(kDialogPrefix);
  name += suffix;
  return cupsGetOption(name.c_str(), num_options, options);
}

// On success *value points into the option array. It must not be freed and ends with
// ReleasePPDSetting. When the option is absent *value becomes null; with a null array it is not
// touched.
int DialogString(std::string_view suffix, int num_options, cups_option_t* options, const char** value) {
  if (options == nullptr || value == nullptr) return -1;
  *value = DialogOption(suffix, num_options, options);
  return *value != nullptr ? 0 : -1;
}

// -1 covers a null array and an absent option, but also an option whose text is "-1".
int DialogNumber(std::string_view suffix, int num_options, cups_option_t* options) {
  if (options == nullptr) return -1;
  const char* value = DialogOption(suffix, num_options, options);
  return value != nullptr ? Decimal(value) : -1;
}

// A copy of the code of the marked choice, owned by the caller.
int CopyMarkedCode(ppd_file_t* ppd, const char* keyword, char** value) {
  if (ppd == nullptr || value == nullptr) return -1;
  const ppd_choice_t* choice = ppdFindMarkedChoice(ppd, keyword);
  // A choice may carry no code at all, which is reported like a missing choice. An empty code is
  // still copied.
  if (choice == nullptr || choice->code == nullptr) return -1;
  *value = ::strdup(choice->code);
  return *value != nullptr ? 0 : -1;
}

}  // namespace

int GetSecurityPrint(ppd_file_t* ppd) {
  static constexpr NameToValue kTable[] = {{"Off", 1}, {"Public", 2}, {"Private", 3}, {"Security", 4}, {"Proof", 5}};
  if (ppd == nullptr) return -1;
  // Unlisted and missing choices both give -1. The listed codes start at 1, so 0 never occurs.
  return MapChoice(ppdFindMarkedChoice(ppd, "ZTSecurityPrint"), kTable, -1, -1);
}

// The text is taken from the choice's code, not its name. The caller frees the copy, unlike the
// strings of the dialog queries below.
int GetSecurityJobName(ppd_file_t* ppd, char** value) { return CopyMarkedCode(ppd, "ZTSecurityJobName", value); }
int GetSecurityPasswd(ppd_file_t* ppd, char** value) { return CopyMarkedCode(ppd, "ZTSecurityPasswd", value); }
int GetSecurityUserID(ppd_file_t* ppd, char** value) { return CopyMarkedCode(ppd, "ZTSecurityUserID", value); }

// Reads the option "com.quilm.cps.print.printsettings.DocumentName"; the queries that follow
// differ only in the last part of the name.
int GetKQPrintTypeDocName(int num_options, cups_option_t* options, const char** value) {
  return DialogString("DocumentName", num_options, options, value);
}
int GetKQPrintTypePassword(int num_options, cups_option_t* options, const char** value) {
  return DialogString("PrintTypePassword", num_options, options, value);
}
int GetKQPrintTypeUserName(int num_options, cups_option_t* options, const char** value) {
  return DialogString("PrintTypeUserName", num_options, options, value);
}
int GetKQJobUserAuthPasswd(int num_options, cups_option_t* options, const char** value) {
  return DialogString("JBAUserPasswordTextEditTicket", num_options, options, value);
}
int GetKQJobAdminAuthPasswd(int num_options, cups_option_t* options, const char** value) {
  return DialogString("JBAAdminUserPasswordTextEditTicket", num_options, options, value);
}
int GetKQJobOwnerNameUserInputName(int num_options, cups_option_t* options, const char** value) {
  return DialogString("JBAUserIDTextEditTicket", num_options, options, value);
}
int GetKQJobOwnerNameUserLoginName(int num_options, cups_option_t* options, const char** value) {
  return DialogString("JBALoginTextEditTicket", num_options, options, value);
}
int GetKQJobOwnerNameAdminInputName(int num_options, cups_option_t* options, const char** value) {
  return DialogString("JBAAdminUserIDTextEditTicket", num_options, options, value);
}
int GetKQJobOwnerNameAdminLoginName(int num_options, cups_option_t* options, const char** value) {
  return DialogString("JBAAdminLoginTextEditTicket", num_options, options, value);
}

// The dialog stores these selections as decimal text, which DialogNumber converts; the result is
// not checked against a range.
int GetKQPrintTypeSelection(int num_options, cups_option_t* options) {
  return DialogNumber("PrintType", num_options, options);
}
int GetKQPrintTypeDocNameType(int num_options, cups_option_t* options) {
  return DialogNumber("DocumentNameType", num_options, options);
}
int GetKQJobOwnerNameSetMode(int num_options, cups_option_t* options) {
  return DialogNumber("JBAManageTypeListTicketKey", num_options, options);
}
int GetKQJobOwnerNameUserMode(int num_options, cups_option_t* options) {
  return DialogNumber("JBAUserIDListCtrlTicket", num_options, options);
}
int GetKQJobOwnerNameAdminMode(int num_options, cups_option_t* options) {
  return DialogNumber("JBAAdminUserIDListCtrlTicket", num_options, options);
}

// Device memory, copies and controller

int GetMemoryModuleValueFromName(const char* name) { return Megabytes(name).value_or(-1); }

int GetMemoryModuleSetting(ppd_file_t* ppd) {
  const char* text = nullptr;
  // The built-in memory attribute takes precedence: when it exists, InstalledMemory is not looked
  // at, even if the attribute has no value.
  if (const ppd_attr_t* built_in = ppdFindAttr(ppd, "ZTBuiltInMemory", nullptr); built_in != nullptr) {
    if (built_in->value == nullptr) return 0;
    text = built_in->value;
  } else {
    const ppd_choice_t* installed = ppdFindMarkedChoice(ppd, "InstalledMemory");
    // The one case that gives -1: neither source exists.
    if (installed == nullptr) return -1;
    text = installed->choice;
  }
  if (std::string_view(text) == "False") return 0;
  if (std::string_view(text) == "True") return 1;
  // "512Meg" gives 512. Text that is no size gives 0, the same as "False".
  return Megabytes(text).value_or(0);
}

int GetDeviceCollateMemoryThreshold(ppd_file_t* ppd) {
  const ppd_attr_t* attr = ppdFindAttr(ppd, "ZTDeviceCollateMemoryThreshold", nullptr);
  // A missing attribute, one without a value and one that is no size all give -1; "0Meg" is a
  // valid threshold of 0.
  return attr != nullptr ? Megabytes(attr->value).value_or(-1) : -1;
}

// The checks run in a fixed order and the first that decides wins: uncollated output, then the
// secure print modes, then device collation, which needs support, no conflict and enough memory.
int CheckIfDeviceCopies(ppd_file_t* ppd) {
  const ppd_choice_t* collate = ppdFindMarkedChoice(ppd, "Collate");
  if (collate != nullptr && std::string_view(collate->choice) != "True") return 1;  // uncollated copies
  const int secure = GetSecurityPrint(ppd);
  // The range covers Public to Proof. Off (1) and no setting (-1) go on to the collation checks.
  if (secure >= 2 && secure <= 5) return 1;
  const ppd_attr_t* support = ppdFindAttr(ppd, "ZTSupportDeviceCollate", nullptr);
  // Only the first four characters are compared, so a longer value beginning with "True" also
  // counts as support.
  if (support == nullptr || support->value == nullptr || std::strncmp(support->value, "True", 4) != 0) return 0;
  // Without a Collate option nothing can conflict with collation; memory decides.
  const ppd_option_t* collate_option = ppdFindOption(ppd, "Collate");
  if (collate_option != nullptr && collate_option->conflicted) return 0;
  const int memory = GetMemoryModuleSetting(ppd);
  const int threshold = GetDeviceCollateMemoryThreshold(ppd);
  // Without a threshold there is nothing to measure the memory against, so the answer is 0.
  if (threshold == -1) return 0;
  // These three results of GetMemoryModuleSetting stand for unknown, False and True, not for a
  // size that can be compared.
  if (memory == -1 || memory == 0 || memory == 1) return 0;
  // Equality is enough: 512 against a threshold of 512 gives 1.
  return memory >= threshold ? 1 : 0;
}

int GetFallbackThreshold(ppd_file_t* ppd) {
  // Holds nine characters and a terminator: "123456789" is read, while a ten-digit value is
  // refused below and gives 0.
  char threshold[10] = {};
  if (VI_CopyAttribute(ppd, "FallbackThreshold", threshold, sizeof threshold) != 0) return 0;
  // A value that fills the buffer has no terminator; it is refused rather than read as a cut number.
  if (std::memchr(threshold, '\0', sizeof threshold) == nullptr) return 0;
  return Decimal(threshold);
}

int GetControllerType(ppd_file_t* ppd) {
  // As in IsPutMargin, the first answer serves every later call, whichever PPD is passed. A
  // missing attribute or unknown brand is kept as 0.
  if (g_controller_type != -1) return g_controller_type;
  const ppd_attr_t* attr = VI_FindAttr(ppd, "ControllerType");
  // A value converting to -1 leaves the cache undetermined: the next call looks again.
  g_controller_type = attr != nullptr && attr->value != nullptr ? Decimal(attr->value) : 0;
  return g_controller_type;
}
