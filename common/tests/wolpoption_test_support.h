// wolpoption_test_support.h - job settings, PPD option blocks and forked children for the option-query tests.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "wolpoption.h"

// One set of job settings built by CreatePPDSetting from `ppd_path` and `option_string`; released on destruction.
struct JobSettings {
  JobSettings(const std::string& ppd_path, const std::string& option_string);
  ~JobSettings();
  JobSettings(const JobSettings&) = delete;
  JobSettings& operator=(const JobSettings&) = delete;

  ppd_file_t* ppd = nullptr;
  int num_options = 0;
  cups_option_t* options = nullptr;
  int result = -1;
};

// A PickOne option block for `keyword` with `choices` (each with an empty code) and `default_choice`.
std::string PickOne(const std::string& keyword, const std::string& default_choice,
                    const std::vector<std::string>& choices);

// The same with a code per choice.
std::string PickOneWithCodes(const std::string& keyword, const std::string& default_choice,
                             const std::vector<std::pair<std::string, std::string>>& choices);

struct PaperSize {
  std::string name;
  double width;  // points
  double length;
};

// A PageSize option (default: the first size) with a PaperDimension and an ImageableArea of 10-point margins for
// every size. Passing it as the `extra` of MakePpd replaces the standard PageSize block.
std::string PageSizeBlock(const std::vector<PaperSize>& sizes);

// What a forked child produced: its exit status (128 + signal when killed), the string its body returned, and what
// it wrote to standard output and standard error.
struct ChildRun {
  int status = -1;
  std::string result;
  std::string out;
  std::string err;
};

// Runs `body` in a forked child, so that process-wide state (the look-up and query caches) starts fresh and dies with
// it.
ChildRun InChild(const std::function<std::string()>& body);

// The marked choice name of `keyword`, or "(none)".
std::string MarkedChoice(ppd_file_t* ppd, const char* keyword);
