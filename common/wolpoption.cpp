// wolpoption.cpp - job settings, brand-prefixed look-ups and the printer option queries.
#include "wolpoption.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

// ---- Job settings ----

int CreatePPDSetting(ppd_file_t** ppd, int* num_options, cups_option_t** options, const char* option_string) {
  const char* path = std::getenv("PPD");
  *ppd = path != nullptr ? ppdOpenFile(path) : nullptr;
  if (*ppd == nullptr) {
    std::fputs("ERROR: cannot open PPD\n", stderr);
    return 1;
  }
  ppdMarkDefaults(*ppd);
  ppdConflicts(*ppd);  // sets each option's conflicted flag for the defaults
  *num_options = cupsParseOptions(option_string, 0, options);
  if (*options != nullptr) cupsMarkOptions(*ppd, *num_options, *options);
  return 0;
}

void ReleasePPDSetting(ppd_file_t* ppd, int num_options, cups_option_t* options) {
  if (options != nullptr) cupsFreeOptions(num_options, options);
  if (ppd != nullptr) ppdClose(ppd);
}

// ---- Brand-prefixed look-ups ----

namespace {

constexpr const char WOBI_PREFIX[] = "QW";
constexpr const char WOBI_PREFIXPDE[] = "com.wobi.print.printsettings.";
constexpr const char ZUM_PREFIX[] = "ZT";
constexpr const char ZUM_PREFIXPDE[] = "com.quilm.cps.print.printsettings.";
constexpr const char JOV_PREFIX[] = "JV";
constexpr const char JOV_PREFIXPDE[] = "com.jov.print.printsettings.";
constexpr const char KQ_PREFIX[] = "KQ";
constexpr const char KQ_PREFIXPDE[] = "com.brantoval.printsettings.";
constexpr const char TARKU_PREFIX[] = "ZK";
constexpr const char TARKU_PREFIXPDE[] = "com.tarku.print.printsettings.";

struct Brand {
  std::string_view manufacturer;
  const char* ppd_prefix;
  const char* pde_prefix;
};

// Tried in order; the whole value must match, case included.
constexpr Brand kBrands[] = {
    {"Wobi", WOBI_PREFIX, WOBI_PREFIXPDE},   {"Quilm", ZUM_PREFIX, ZUM_PREFIXPDE},
    {"JOV", JOV_PREFIX, JOV_PREFIXPDE},      {"KQ", KQ_PREFIX, KQ_PREFIXPDE},
    {"TARKU", TARKU_PREFIX, TARKU_PREFIXPDE}, {"Tarku", TARKU_PREFIX, TARKU_PREFIXPDE},
};

enum class Column { kPpd, kPde };
enum class Lookup { kNoManufacturer, kNoPrefix, kFound };

// Determines the prefix of `column` from the PPD's Manufacturer; fills `cache` when a row matches.
Lookup DeterminePrefix(ppd_file_t* ppd, Column column, const char*& cache) {
  if (cache != nullptr) return Lookup::kFound;
  ppd_attr_t* manufacturer = ppdFindAttr(ppd, "Manufacturer", nullptr);
  if (manufacturer == nullptr) return Lookup::kNoManufacturer;
  const std::string_view value = manufacturer->value != nullptr ? manufacturer->value : "";
  for (const Brand& brand : kBrands) {
    if (brand.manufacturer == value) {
      cache = column == Column::kPpd ? brand.ppd_prefix : brand.pde_prefix;
      return Lookup::kFound;
    }
  }
  return Lookup::kNoPrefix;
}

// The prefixed key, cut to the buffer's capacity.
template <size_t N>
void FormatKey(char (&key)[N], const char* prefix, const char* keyword) {
  std::memset(key, 0, N);
  std::snprintf(key, N, "%s%s", prefix, keyword);
}

constexpr size_t kPpdKeySize = 41;
constexpr size_t kPdeKeySize = 100;

}  // namespace

ppd_attr_t* VI_FindAttr(ppd_file_t* ppd, const char* keyword) {
  static const char* VENDOR_PREFIX = nullptr;
  switch (DeterminePrefix(ppd, Column::kPpd, VENDOR_PREFIX)) {
    case Lookup::kNoManufacturer:
      std::fputs("ERROR: VI_FindMarkedChoice: Manufacturer description not found in the PPD.\n", stderr);
      return nullptr;
    case Lookup::kNoPrefix:
      std::fputs("ERROR: TRC: No PPD Prefix.\n", stderr);
      return nullptr;
    case Lookup::kFound:
      break;
  }
  char key[kPpdKeySize];
  FormatKey(key, VENDOR_PREFIX, keyword);
  return ppdFindAttr(ppd, key, nullptr);
}

ppd_choice_t* VI_FindMarkedChoice(ppd_file_t* ppd, const char* keyword) {
  static const char* PPD_PREFIX = nullptr;
  switch (DeterminePrefix(ppd, Column::kPpd, PPD_PREFIX)) {
    case Lookup::kNoManufacturer:
      std::fputs("ERROR: VI_FindMarkedChoice: Manufacturer description not found in the PPD.\n", stderr);
      return nullptr;
    case Lookup::kNoPrefix:
      std::fputs("ERROR: TRC: No PPD Prefix.\n", stderr);
      return nullptr;
    case Lookup::kFound:
      break;
  }
  char key[kPpdKeySize];
  FormatKey(key, PPD_PREFIX, keyword);
  return ppdFindMarkedChoice(ppd, key);
}

int VI_CopyAttribute(ppd_file_t* ppd, const char* keyword, char* destination, int length) {
  static const char* VENDOR_PREFIX = nullptr;
  switch (DeterminePrefix(ppd, Column::kPpd, VENDOR_PREFIX)) {
    case Lookup::kNoManufacturer:
      std::fputs("ERROR: VI_CopyAttribute: Manufacturer description not found in the PPD.\n", stderr);
      return 1;
    case Lookup::kNoPrefix:
      std::fputs("ERROR: VI_CopyAttribute: No PPD Prefix.\n", stderr);
      return 1;
    case Lookup::kFound:
      break;
  }
  char key[kPpdKeySize];
  FormatKey(key, VENDOR_PREFIX, keyword);
  ppd_attr_t* attr = ppdFindAttr(ppd, key, nullptr);
  if (attr == nullptr) return 1;
  if (length > 0) std::strncpy(destination, attr->value != nullptr ? attr->value : "", static_cast<size_t>(length));
  return 0;
}

const char* VI_FindMarkedChoicePDE(ppd_file_t* ppd, const char* keyword, int num_options, cups_option_t* options) {
  static const char* PDE_PREFIX = nullptr;
  switch (DeterminePrefix(ppd, Column::kPde, PDE_PREFIX)) {
    case Lookup::kNoManufacturer:
      std::fputs("DEBUG: VI_FindMarkedChoicePDE: Manufacturer description not found in the PPD.\n", stderr);
      return nullptr;
    case Lookup::kNoPrefix:
      std::fputs("DEBUG:wolpoption : No PPD Prefix.\n", stderr);
      return nullptr;
    case Lookup::kFound:
      break;
  }
  char key[kPdeKeySize];
  FormatKey(key, PDE_PREFIX, keyword);
  return cupsGetOption(key, num_options, options);
}
