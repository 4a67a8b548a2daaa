// appmodel.cpp - the Printer Application's models read from the driver's PPDs.
#include "appmodel.h"

#include <cups/cups.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace {

// PPD tray names to IPP media-source keywords.
const char* SourceKeyword(const char* choice) {
  static constexpr std::pair<const char*, const char*> kSources[] = {
      {"AutoSelect", "auto"}, {"1stTray", "tray-1"}, {"2ndTray", "tray-2"}, {"BypassTray", "by-pass-tray"},
      {"Manual", "manual"}};
  for (const auto& [ppd, ipp] : kSources)
    if (std::strcmp(ppd, choice) == 0) return ipp;
  // A tray without an entry in the table gives null, and ReadChoices then leaves it out of the
  // model's sources.
  return nullptr;
}

// Screen keywords are lowered here both when the model is read and when OpenJobPpd looks one up,
// so the two must keep using the same conversion. The unsigned char parameter matters because
// std::tolower is undefined for negative char values.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// A point is 1/72 inch and an inch is 2540 hundredths of a millimetre, so 18 points become 635.
int PointsToHundredthsMm(double points) { return int(std::lround(points * 2540.0 / 72.0)); }

void ReadMedia(ppd_file_t* ppd, AppModel* model) {
  for (int i = 0; i < ppd->num_sizes; ++i) {
    const ppd_size_t& size = ppd->sizes[i];
    // A size with no PWG equivalent is skipped, since the model lists sizes by PWG name only.
    const pwg_media_t* pwg = pwgMediaForPPD(size.name);
    if (pwg == nullptr) continue;
    model->media.emplace_back(pwg->pwg);
    if (size.marked) {
      model->default_media = pwg->pwg;
      // One margin for every size: the default size's imageable area.
      model->left_right = PointsToHundredthsMm(std::max(size.left, size.width - size.right));
      // PPD edges are measured from the sheet's lower left corner, so length minus top is the
      // upper margin. The larger of the two margins serves both ends: with length 842, bottom 12
      // and top 824, 18 points win over 12.
      model->bottom_top = PointsToHundredthsMm(std::max(size.bottom, size.length - size.top));
    }
  }
  if (model->default_media.empty() && !model->media.empty()) model->default_media = model->media.front();
}

void ReadChoices(ppd_file_t* ppd, AppModel* model) {
  if (const ppd_option_t* slot = ppdFindOption(ppd, "InputSlot")) {
    for (int i = 0; i < slot->num_choices; ++i)
      if (const char* keyword = SourceKeyword(slot->choices[i].choice)) model->sources.emplace_back(keyword);
  }
  const std::string prefix = model->brand->keyword_prefix;
  if (const ppd_option_t* halftone = ppdFindOption(ppd, (prefix + "Halftone").c_str())) {
    for (int i = 0; i < halftone->num_choices; ++i) model->screens.push_back(Lower(halftone->choices[i].choice));
    model->default_screen = Lower(halftone->defchoice);
  }
  if (const ppd_option_t* saver = ppdFindOption(ppd, (prefix + "TonerSaver").c_str()))
    model->toner_saver_default = std::strcmp(saver->defchoice, "True") == 0;
}

}  // namespace

// The model is reset first because the readers append to its lists. It keeps a pointer to `brand`,
// which must therefore outlive it.
bool LoadAppModel(const WolpBrand& brand, const std::string& ppd_dir, AppModel* model, std::string* error) {
  *model = AppModel{};
  model->brand = &brand;
  model->driver_name = brand.ppd_name;
  model->ppd_path = ppd_dir + "/" + brand.ppd_name + ".ppd";
  const PpdHandle ppd(ppdOpenFile(model->ppd_path.c_str()));
  if (!ppd) {
    *error = "cannot read " + model->ppd_path;
    return false;
  }
  // Must come before ReadMedia, which recognises the default size by its mark.
  ppdMarkDefaults(ppd.get());
  ReadMedia(ppd.get(), model);
  ReadChoices(ppd.get(), model);
  if (model->media.empty() || model->screens.empty()) {
    *error = model->ppd_path + " offers no page size or no halftone screen";
    return false;
  }
  return true;
}

PpdHandle OpenJobPpd(const AppModel& model, const std::string& screen, bool toner_saver) {
  PpdHandle ppd(ppdOpenFile(model.ppd_path.c_str()));
  if (!ppd) return ppd;
  ppdMarkDefaults(ppd.get());
  const std::string prefix = model.brand->keyword_prefix;
  const ppd_option_t* halftone = ppdFindOption(ppd.get(), (prefix + "Halftone").c_str());
  const ppd_choice_t* choice = nullptr;
  // The keyword is compared in lower case, but the choice is marked below in the PPD's own
  // spelling.
  for (int i = 0; halftone != nullptr && i < halftone->num_choices; ++i)
    if (Lower(halftone->choices[i].choice) == screen) choice = &halftone->choices[i];
  if (choice == nullptr) return nullptr;
  ppdMarkOption(ppd.get(), (prefix + "Halftone").c_str(), choice->choice);
  ppdMarkOption(ppd.get(), (prefix + "TonerSaver").c_str(), toner_saver ? "True" : "False");
  return ppd;
}

// Clearing the list invalidates pointers that Find returned earlier. On failure, the models loaded
// before the failing one stay in the list.
bool AppModels::Load(const std::string& ppd_dir, std::string* error) {
  models_.clear();
  for (const WolpBrand& brand : kWolpBrands) {
    AppModel model;
    if (!LoadAppModel(brand, ppd_dir, &model, error)) return false;
    models_.push_back(std::move(model));
  }
  return true;
}

const AppModel* AppModels::Find(const char* driver_name) const {
  for (const AppModel& model : models_)
    if (driver_name != nullptr && model.driver_name == driver_name) return &model;
  return nullptr;
}
