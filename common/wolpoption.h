// wolpoption.h - job settings (the PPD opened with the job's options), brand-prefixed PPD look-ups and the printer
// option queries.
#pragma once
#include <cups/cups.h>
#include <cups/ppd.h>

// ---- Job settings ----

// Opens the PPD named by the environment variable PPD, marks its defaults and then the job's options from
// `option_string`. The caller passes *options as null. Returns 0; or 1 after "ERROR: cannot open PPD" with *ppd null
// and the count and array untouched. Release with ReleasePPDSetting.
int CreatePPDSetting(ppd_file_t** ppd, int* num_options, cups_option_t** options, const char* option_string);

// Frees the options, then closes the PPD. Either pointer may be null.
void ReleasePPDSetting(ppd_file_t* ppd, int num_options, cups_option_t* options);

// ---- Brand-prefixed look-ups ----
// The PPD's Manufacturer selects a two-letter keyword prefix and a print-settings option prefix; each function caches
// its prefix for the rest of the process once determined. Results point into the PPD or the option array and live as
// long as the job settings.

// The attribute named by the brand's prefix and `keyword` (any specifier), or null.
ppd_attr_t* VI_FindAttr(ppd_file_t* ppd, const char* keyword);

// The marked choice of the option named by the brand's prefix and `keyword`, or null.
ppd_choice_t* VI_FindMarkedChoice(ppd_file_t* ppd, const char* keyword);

// Copies the prefixed attribute's value into `destination`, at most `length` bytes, zero-filling the rest. A value of
// `length` characters or more leaves no terminator. Returns 0, or 1 when the attribute or the brand is missing.
int VI_CopyAttribute(ppd_file_t* ppd, const char* keyword, char* destination, int length);

// The value of the job option named by the brand's print-settings prefix and `keyword`, or null.
const char* VI_FindMarkedChoicePDE(ppd_file_t* ppd, const char* keyword, int num_options, cups_option_t* options);
