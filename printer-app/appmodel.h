// appmodel.h - the printers of the Printer Application: one model per row of the brand table, described by that
// model's PPD (the same file the CUPS filters use): sizes, margins, trays and the halftone screens it offers.
#pragma once
#include <cups/ppd.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "wolpbrands.h"

struct AppModel {
  const WolpBrand* brand = nullptr;
  std::string driver_name;                // the PPD's name, e.g. "quilm-lp2650"
  std::string ppd_path;
  std::vector<std::string> media;         // PWG size names, in the PPD's order
  std::string default_media;
  int left_right = 0, bottom_top = 0;     // margins in hundredths of millimetres
  std::vector<std::string> sources;       // PWG media-source keywords, in the PPD's order
  std::vector<std::string> screens;       // halftone keywords: the PPD's Halftone choices in lower case
  std::string default_screen;
  bool toner_saver_default = false;
};

// The resolutions every model prints at, in dots per inch.
inline constexpr int kAppResolutions[] = {300, 600};
inline constexpr int kAppDefaultResolution = 600;

// Reads the model of `brand` from `ppd_dir`/NAME.ppd. Returns false with `error` when the PPD cannot be read or
// offers no size.
bool LoadAppModel(const WolpBrand& brand, const std::string& ppd_dir, AppModel* model, std::string* error);

// Opens the model's PPD with its defaults and the job's choices marked: the halftone keyword (one of model.screens)
// and the toner saver. Null when the PPD cannot be opened or the keyword is not the model's.
struct PpdCloser {
  void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};
using PpdHandle = std::unique_ptr<ppd_file_t, PpdCloser>;
PpdHandle OpenJobPpd(const AppModel& model, const std::string& screen, bool toner_saver);

// The models of every brand, loaded once; the Printer Application's driver list points into it, so it lives as long
// as the program.
class AppModels {
 public:
  // Loads every brand's model from `ppd_dir`; false with `error` at the first that fails.
  bool Load(const std::string& ppd_dir, std::string* error);
  const AppModel* Find(const char* driver_name) const;
  const std::deque<AppModel>& All() const { return models_; }

 private:
  std::deque<AppModel> models_;  // stable addresses
};
