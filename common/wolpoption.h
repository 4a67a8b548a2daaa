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

// ---- Brand-prefixed look-ups with the caller's caches ----
// The same look-ups, messages and results, for a program that serves many PPDs in many threads (the Printer
// Application): the caches live in a WolpBrandCache that the caller keeps with one PPD handle, such as one job's, so
// that no cache is shared between PPDs or threads. The functions above keep their process-wide caches.

struct WolpBrandCache {
  const char* find_attr = nullptr;       // as VI_FindAttr's
  const char* copy_attribute = nullptr;  // as VI_CopyAttribute's
  const char* marked_choice = nullptr;   // as VI_FindMarkedChoice's
  const char* pde = nullptr;             // as VI_FindMarkedChoicePDE's
  int put_margin = -1;                   // as IsPutMargin's
};

ppd_attr_t* WolpFindAttr(WolpBrandCache* cache, ppd_file_t* ppd, const char* keyword);
ppd_choice_t* WolpFindMarkedChoice(WolpBrandCache* cache, ppd_file_t* ppd, const char* keyword);
int WolpCopyAttribute(WolpBrandCache* cache, ppd_file_t* ppd, const char* keyword, char* destination, int length);
const char* WolpFindMarkedChoicePDE(WolpBrandCache* cache, ppd_file_t* ppd, const char* keyword, int num_options,
                                    cups_option_t* options);
int WolpIsPutMargin(WolpBrandCache* cache, ppd_file_t* ppd);

// ---- Printer option queries ----
// All of them read the job settings made by CreatePPDSetting: the marked choices of the PPD and the parsed job
// options. Names and values are compared exactly, case included. -1 means the setting cannot be determined. They
// print nothing of their own (the brand-prefixed look-ups print theirs); no password, user or job name reaches a log.
// Decimal numbers are read as strtol reads them (no digits give 0) and clamped to the range of int.

// Page size

// Paper-size code of the marked PageSize (else PageRegion) choice; unlisted names give 2 (A4), "Custom" 255. Stores
// the PPD's size record of that name in *size. -1 after "ERROR: No PageSize & PageRegion specified." (*size
// untouched), or when the PPD has no record of the name (*size null).
int GetPageSizeSetting(ppd_file_t* ppd, ppd_size_t** size);

// The first PageSize choice, in PPD order, whose size lies within 2 points of width x length. Returns 0 with a copy
// of its name in *name that the caller releases with free(); -1 when nothing matches.
int GetPageSizeNameFromPageSize(ppd_file_t* ppd, int width, int length, char** name);

// 1 when the job options hold "PageSize" or "media", 0 when not, -1 without an option array.
int CheckIfPageSizeOption(int num_options, cups_option_t* options);

// 1 when the brand's IsPutMargin attribute is "True", else 0. The first answer holds for the rest of the process.
int IsPutMargin(ppd_file_t* ppd);

// Image quality (marked choices; see each for the value when the option has no marked choice)

// 600 or 300 from ZTOutputMode (unlisted choices 600); -1 without a choice.
int GetResolution(ppd_file_t* ppd);

// 22 when the brand's ColorMode is "Color", else 1 when the brand's MonochromeMode attribute is "Black", else 17.
int GetColorModeSetting(ppd_file_t* ppd);

// 0 when ZTDocumentType is "Off", 1 for any other choice, -1 without a choice.
int CheckIfDriverColorMatching(ppd_file_t* ppd);

// Brand's DigitalFilter: Off/Low/Middle/High give 0..3, other choices 0; -1 without a choice.
int GetDigitalFilterSetting(ppd_file_t* ppd);

// Brand's EdgeEnhance: 1 for "True", else 0; -1 without a choice.
int GetEdgeEnhanceSetting(ppd_file_t* ppd);

// Brand's Trapping: 1 for "True", else 0; -1 without a choice.
int GetTrappingSetting(ppd_file_t* ppd);

// Brand's Screen2: Fineness/Standard/Gradation give 1..3, anything else and no choice 0.
int GetScreen2ModeSetting(ppd_file_t* ppd);

// Brand's ThinInkPrint: 1 for "True", else 0; -1 without a choice.
int GetThinInkPrintSetting(ppd_file_t* ppd);

// Brand's TonerSaver: True/Mode1/Mode2/Mode3 give 1..4, other choices 0; -1 without a choice.
int GetTonerSaveSetting(ppd_file_t* ppd);

// Brand's ShowSizeError: 1 for "True", else 0; -1 without a choice.
int GetShowSizeErrorSetting(ppd_file_t* ppd);

// Brand's TurnPage: 1 for "True", else (no choice too) 0.
int GetKQTurnPageSetting(ppd_file_t* ppd);

// Brand's Skip (blank pages): 1 for "True", else (no choice too) 0.
int GetSkipBlankPagesSetting(ppd_file_t* ppd);

// Paper handling and layout

struct PrintSetting {
  int pageSize;   // paper-size code
  int inputSlot;  // tray code
  int collate;    // 1 unless Collate is marked with a choice other than "True"
  int duplex;     // GetDuplexSetting with the conflict check
  int colorMode;  // GetColorModeSetting
  float width;    // of the marked page size, in points
  float length;
  float left;     // imageable area, in points
  float bottom;
  float right;
  float top;
};

// Tray code of InputSlot: AutoSelect 0, bypass 1, first to fourth tray 2..5, unlisted 0, no choice 1.
int GetInputSlotSetting(ppd_file_t* ppd);

// 1 for DuplexNoTumble, 2 for DuplexTumble, else 0 (also without a choice). With `check_conflict` non-zero, 0 when
// the Duplex option is marked as conflicting.
int GetDuplexSetting(ppd_file_t* ppd, int check_conflict);

// 1 when Option2 (duplex unit) is "True", else 0; -1 without a choice.
int GetDuplexUnitSetting(ppd_file_t* ppd);

// ZTLetterHeadDuplexMode: DupAuto 0, DupOff 1, DupOn 2, unlisted 0; -1 without a choice.
int GetLetterheadDuplexModeSetting(ppd_file_t* ppd);

// 0 when Collate is marked with a choice other than "True", else 1.
int GetCollateSetting(ppd_file_t* ppd);

// The brand's ManualDuplex.Duplex job option: "1".."4" give 1..4, anything else or absent 0; -1 without options.
int GetManualDuplexMode(ppd_file_t* ppd, int num_options, cups_option_t* options);

// The brand's ManualDuplex.JamPrint job option: 1 for "1", else or absent 0; -1 without options.
int GetJamPrintMode(ppd_file_t* ppd, int num_options, cups_option_t* options);

// 1 when the job option OutputOrder is "Reverse", else 0.
int GetOutputOrder(int num_options, cups_option_t* options);

// page-set: 1 for "odd", 2 for "even", else or absent 0; -1 without options.
int GetPageSet(int num_options, cups_option_t* options);

// number-up as a decimal number (1 when absent); -1 without options.
int GetNupNumber(int num_options, cups_option_t* options);

// The print dialog's count of imaged sides; -1 when absent.
int GetTotalPhysicalPageNumber(int num_options, cups_option_t* options);

// The print dialog's count of begun pages; -1 when absent.
int GetTotalLogicalPageNumber(int num_options, cups_option_t* options);

// Fills *setting field by field; returns -1 at the first field that cannot be determined (later fields untouched),
// else 0.
int GetPrintSetting(ppd_file_t* ppd, PrintSetting* setting);

// Secure print and job owner. Names and passwords are handed back, never printed.

// ZTSecurityPrint: Off 1, Public 2, Private 3, Security 4, Proof 5; -1 otherwise.
int GetSecurityPrint(ppd_file_t* ppd);

// A copy of the code of the marked choice of the option named with each, in *value; the caller releases it with
// free(). Returns 0; -1 with *value untouched when there is no choice or code, or null when the copy cannot be made.
int GetSecurityJobName(ppd_file_t* ppd, char** value);  // ZTSecurityJobName
int GetSecurityPasswd(ppd_file_t* ppd, char** value);   // ZTSecurityPasswd
int GetSecurityUserID(ppd_file_t* ppd, char** value);   // ZTSecurityUserID

// Print-dialog strings under "com.quilm.cps.print.printsettings." and the suffix given with each: *value points into
// the option array (not to be freed) or is null when the option is absent. Returns 0 when present, -1 when absent;
// without an option array -1 and *value untouched.
// "DocumentName"
int GetKQPrintTypeDocName(int num_options, cups_option_t* options, const char** value);
// "PrintTypePassword"
int GetKQPrintTypePassword(int num_options, cups_option_t* options, const char** value);
// "PrintTypeUserName"
int GetKQPrintTypeUserName(int num_options, cups_option_t* options, const char** value);
// "JBAUserPasswordTextEditTicket"
int GetKQJobUserAuthPasswd(int num_options, cups_option_t* options, const char** value);
// "JBAAdminUserPasswordTextEditTicket"
int GetKQJobAdminAuthPasswd(int num_options, cups_option_t* options, const char** value);
// "JBAUserIDTextEditTicket"
int GetKQJobOwnerNameUserInputName(int num_options, cups_option_t* options, const char** value);
// "JBALoginTextEditTicket"
int GetKQJobOwnerNameUserLoginName(int num_options, cups_option_t* options, const char** value);
// "JBAAdminUserIDTextEditTicket"
int GetKQJobOwnerNameAdminInputName(int num_options, cups_option_t* options, const char** value);
// "JBAAdminLoginTextEditTicket"
int GetKQJobOwnerNameAdminLoginName(int num_options, cups_option_t* options, const char** value);

// Print-dialog numbers under "com.quilm.cps.print.printsettings.", read as decimal; -1 when absent or without an
// option array (so a stored -1 looks absent).
int GetKQPrintTypeSelection(int num_options, cups_option_t* options);     // "PrintType"
int GetKQPrintTypeDocNameType(int num_options, cups_option_t* options);   // "DocumentNameType"
int GetKQJobOwnerNameSetMode(int num_options, cups_option_t* options);    // "JBAManageTypeListTicketKey"
int GetKQJobOwnerNameUserMode(int num_options, cups_option_t* options);   // "JBAUserIDListCtrlTicket"
int GetKQJobOwnerNameAdminMode(int num_options, cups_option_t* options);  // "JBAAdminUserIDListCtrlTicket"

// Device memory, copies and controller

// The megabytes of a text like "512Meg" (decimal, optional leading blanks and sign, then exactly "Meg", not
// negative, within int); -1 for any other text or null.
int GetMemoryModuleValueFromName(const char* name);

// Megabytes of ZTBuiltInMemory, else of the marked InstalledMemory choice: "True" 1, "False" and unreadable texts 0;
// -1 when the PPD has neither.
int GetMemoryModuleSetting(ppd_file_t* ppd);

// Megabytes of ZTDeviceCollateMemoryThreshold; -1 when absent or not a megabyte value.
int GetDeviceCollateMemoryThreshold(ppd_file_t* ppd);

// 1 when the printer makes the job's copies itself (uncollated copies, secure print, or device collation with
// enough memory), else 0. A PPD without a Collate option counts as free of a collate conflict.
int CheckIfDeviceCopies(ppd_file_t* ppd);

// The brand's FallbackThreshold as a decimal number; 0 when absent, or when its value has 10 characters or more.
int GetFallbackThreshold(ppd_file_t* ppd);

// The brand's ControllerType as a decimal number, 0 when absent. The first answer other than -1 holds for the rest of
// the process.
int GetControllerType(ppd_file_t* ppd);
