// appdriver.cpp - PAPPL driver data and raster callbacks of the Printer Application.
#include "appdriver.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cupspage.h"
#include "halftone.h"
#include "jbig.h"

namespace {

// A page's chunks, held until the page is complete: its header, which comes first, carries their length.
class PageChunks : public ChunkSink {
 public:
  bool Write(std::span<const uint8_t> bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return true;
  }
  std::span<const uint8_t> Bytes() const { return bytes_; }
  void Clear() { bytes_.clear(); }

 private:
  std::vector<uint8_t> bytes_;
};

struct DeviceCloser {
  void operator()(pappl_device_t* device) const { papplDeviceClose(device); }
};

// Everything one job needs, kept with the job (papplJobSetData) from its start to its end.
struct AppJob {
  pappl_printer_t* printer = nullptr;  // set while the job holds its printer (EnterPrinter)
  std::unique_ptr<pappl_device_t, DeviceCloser> own_device;
  Halftoner halftoner;
  PageCoder coder;
  PageChunks chunks;
  std::vector<uint8_t> ink, mono;
  cups_cspace_t space = CUPS_CSPACE_SW;
  uint32_t width = 0, height = 0, lines = 0;
  int copies = 1;
  // PAPPL 1.3.1 streams PWG raster itself: an 8-bit page comes with the document's own header, but a 1-bit page
  // comes with PAPPL's 8-bit header and its packed bits in the first eighth of each 8-bit line, the rest white. A
  // page whose header is PAPPL's own is suspect until a line shows pixels beyond its first eighth.
  bool maybe_packed = false;
  size_t packed_bytes = 0;  // bytes a 1-bit line of the page's width takes
};

// The job data of a job the driver is done with (printed or refused): a thread that PAPPL runs for it again must
// not print it.
char job_ended;
// Guards every job's data on its way from none to an AppJob and on to &job_ended.
std::mutex jobs_mutex;

AppJob* JobState(pappl_job_t* job) {
  void* data = papplJobGetData(job);
  return data == &job_ended ? nullptr : static_cast<AppJob*>(data);
}

bool JobEnded(pappl_job_t* job) { return papplJobGetData(job) == &job_ended; }

// PAPPL 1.3.1's _papplPrinterCheckJobs reads printer->processing_job without the printer lock and starts a thread
// for the first pending job, which turns processing only in that thread's start_job; two checks close together (a
// Release-Job and a job that ends, or a job that arrives while a raster streams) start one job in two threads. True
// when this thread came after the job had wholly ended: finish_job set its completion time, and this thread's
// start_job made it processing again. Otherwise the job's other thread has yet to end it.
bool EndedBeforeThisThread(pappl_job_t* job) {
  return papplJobGetTimeCompleted(job) != 0 && papplJobGetState(job) == IPP_JSTATE_PROCESSING;
}

// Ends a thread that PAPPL runs for a job another thread prints, before PAPPL's finish_job runs in it: a second
// finish_job would close the device under the job that prints and end the job twice.
[[noreturn]] void LeaveTheJobToItsThread(pappl_job_t* job) {
  papplLogJob(job, PAPPL_LOGLEVEL_WARN, "Started twice by PAPPL; the second thread leaves the job to the first.");
  pthread_exit(nullptr);
}

// Makes `state` the job's, when no thread had the job before. False when another did.
bool ClaimJob(pappl_job_t* job, std::unique_ptr<AppJob>& state) {
  const std::lock_guard lock(jobs_mutex);
  if (papplJobGetData(job) != nullptr) return false;
  papplJobSetData(job, state.release());
  return true;
}

// The printers whose device a job of the driver uses now; guarded by jobs_mutex.
std::set<pappl_printer_t*> printers_in_use;
std::condition_variable printer_released;

// After the same race PAPPL 1.3.1 also runs two different jobs of one printer at once: the later check finds the
// first job processing and starts the next. The driver lets one job of a printer at a time through, from here to
// AppEndJob. False when the job was canceled while it waited.
bool EnterPrinter(pappl_job_t* job, AppJob* state) {
  pappl_printer_t* printer = papplJobGetPrinter(job);
  std::unique_lock lock(jobs_mutex);
  while (printers_in_use.count(printer) != 0) {
    if (papplJobIsCanceled(job)) return false;
    printer_released.wait_for(lock, std::chrono::seconds(1));
  }
  printers_in_use.insert(printer);
  state->printer = printer;
  return true;
}

// The driver is done with the job: its state goes, its printer is free for the next, and its threads to come
// print nothing.
void EndJobState(pappl_job_t* job) {
  const std::lock_guard lock(jobs_mutex);
  if (AppJob* state = JobState(job)) {
    if (state->printer != nullptr) printers_in_use.erase(state->printer);
    delete state;
    printer_released.notify_all();
  }
  papplJobSetData(job, &job_ended);
}

void LogDeviceError(const char* message, void* job) {
  papplLogJob(static_cast<pappl_job_t*>(job), PAPPL_LOGLEVEL_ERROR, "%s", message);
}

// PAPPL's finish_job closes a file: printer's device after every job, even under a job that PAPPL runs at the same
// time, and the device that a job's filter was handed may be the one of the job before, still to be closed. So
// the jobs of a file: printer write to a device of their own (the same file name as PAPPL's: the job's).
bool OpenOwnDevice(pappl_job_t* job, AppJob* state) {
  const char* uri = papplPrinterGetDeviceURI(papplJobGetPrinter(job));
  if (uri == nullptr || std::strncmp(uri, "file:", 5) != 0) return true;
  state->own_device.reset(papplDeviceOpen(uri, papplJobGetName(job), LogDeviceError, job));
  return state->own_device != nullptr || AppRefuseJob(job, "Cannot open the printer's device.");
}

const AppModel* JobModel(pappl_job_t* job) {
  pappl_pr_driver_data_t data;
  papplPrinterGetDriverData(papplJobGetPrinter(job), &data);
  return static_cast<const AppModel*>(data.extension);
}

// True when the page header is the one PAPPL makes for the job itself, not one a document brought.
bool HasPapplsOwnHeader(pappl_job_t* job, const cups_page_header2_t& header) {
  pappl_pr_options_t* own = papplJobCreatePrintOptions(job, 0, false);
  if (own == nullptr) return false;
  const bool same = std::memcmp(&own->header, &header, sizeof header) == 0;
  papplJobDeletePrintOptions(own);
  return same;
}

// True when every pixel of `line` from byte `from` on is white.
bool WhiteBeyond(cups_cspace_t space, std::span<const uint8_t> line, size_t from) {
  const uint8_t white = space == CUPS_CSPACE_K ? 0 : 255;
  return from >= line.size() ||
         std::all_of(line.begin() + static_cast<ptrdiff_t>(from), line.end(), [white](uint8_t v) { return v == white; });
}

bool DeviceWrite(pappl_device_t* device, std::span<const uint8_t> bytes) {
  return bytes.empty() || papplDeviceWrite(device, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

void SetMedia(const AppModel& model, pappl_pr_driver_data_t* data) {
  data->num_media = 0;
  for (const std::string& name : model.media)
    if (data->num_media < PAPPL_MAX_MEDIA) data->media[data->num_media++] = name.c_str();
  data->left_right = model.left_right;
  data->bottom_top = model.bottom_top;
  data->num_source = 0;
  for (const std::string& source : model.sources)
    if (data->num_source < PAPPL_MAX_SOURCE) data->source[data->num_source++] = source.c_str();
  const pwg_media_t* pwg = pwgMediaForPWG(model.default_media.c_str());
  for (int i = 0; i < data->num_source && pwg != nullptr; ++i) {
    pappl_media_col_t& ready = data->media_ready[i];
    std::strncpy(ready.size_name, pwg->pwg, sizeof ready.size_name - 1);
    std::strncpy(ready.source, data->source[i], sizeof ready.source - 1);
    std::strncpy(ready.type, "stationery", sizeof ready.type - 1);
    ready.size_width = pwg->width;
    ready.size_length = pwg->length;
    ready.left_margin = ready.right_margin = model.left_right;
    ready.bottom_margin = ready.top_margin = model.bottom_top;
  }
  data->media_default = data->media_ready[0];
  data->num_type = 1;
  data->type[0] = "stationery";
}

void SetVendorAttributes(const AppModel& model, pappl_pr_driver_data_t* data, ipp_t** attrs) {
  data->num_vendor = 2;
  data->vendor[0] = kHalftoneAttribute;
  data->vendor[1] = kTonerSaverAttribute;
  *attrs = ippNew();
  std::vector<const char*> screens;
  for (const std::string& screen : model.screens) screens.push_back(screen.c_str());
  const std::string halftone = kHalftoneAttribute, saver = kTonerSaverAttribute;
  ippAddStrings(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, (halftone + "-supported").c_str(), int(screens.size()),
                nullptr, screens.data());
  ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, (halftone + "-default").c_str(), nullptr,
               model.default_screen.c_str());
  ippAddBoolean(*attrs, IPP_TAG_PRINTER, (saver + "-supported").c_str(), 1);
  ippAddBoolean(*attrs, IPP_TAG_PRINTER, (saver + "-default").c_str(), model.toner_saver_default ? 1 : 0);
}

// The printer's current ATTRIBUTE-default ("true"/"false" for a boolean), or empty. PAPPL 1.3.1 gives the driver a
// vendor attribute only when the job names it, so the default set on the web page or by IPP is looked up here.
std::string PrinterDefault(pappl_job_t* job, const char* attribute) {
  ipp_t* attrs = papplPrinterGetDriverAttributes(papplJobGetPrinter(job));
  char value[256] = "";
  if (ipp_attribute_t* found = ippFindAttribute(attrs, (std::string(attribute) + "-default").c_str(), IPP_TAG_ZERO))
    ippAttributeString(found, value, sizeof value);
  ippDelete(attrs);
  return value;
}

// The job's vendor option `attribute`, else the printer's default, else `fallback`.
std::string JobChoice(pappl_job_t* job, pappl_pr_options_t* options, const char* attribute,
                      const std::string& fallback) {
  if (const char* value = cupsGetOption(attribute, options->num_vendor, options->vendor)) return value;
  const std::string printer_default = PrinterDefault(job, attribute);
  return printer_default.empty() ? fallback : printer_default;
}

// The job's choice of screen, loaded as halftonefilter loads it: the model's PPD with the choices marked.
bool LoadJobScreen(pappl_job_t* job, const AppModel& model, pappl_pr_options_t* options, Halftoner* halftoner) {
  const std::string chosen = JobChoice(job, options, kHalftoneAttribute, model.default_screen);
  const bool toner_saver =
      JobChoice(job, options, kTonerSaverAttribute, model.toner_saver_default ? "true" : "false") == "true";
  const PpdHandle ppd = OpenJobPpd(model, chosen, toner_saver);
  if (!ppd) return AppRefuseJob(job, "Unknown halftone screen \"" + chosen + "\" or unreadable " + model.ppd_path + ".");
  // The job's own brand caches: the filters' process-wide ones would keep the first PPD's brand for every printer.
  WolpBrandCache brand;
  long index = 0;
  if (GetScreenIndexWith(&brand, ppd.get(), &index) != 0 || halftoner->LoadFromPpd(&brand, ppd.get(), index) != 0)
    return AppRefuseJob(job, "Cannot load the halftone screen \"" + chosen + "\" of " + model.ppd_path + ".");
  papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Screen %s, toner saver %s: entry %ld.", chosen.c_str(),
              toner_saver ? "on" : "off", index);
  return true;
}

}  // namespace

bool AppRefuseJob(pappl_job_t* job, const std::string& message) {
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", message.c_str());
  papplJobSetMessage(job, "%s", message.c_str());
  return false;
}

bool AppDriverSetUp(pappl_system_t* /*system*/, const char* driver_name, const char* /*device_uri*/,
                    const char* /*device_id*/, pappl_pr_driver_data_t* data, ipp_t** attrs, void* models) {
  const AppModel* model = static_cast<const AppModels*>(models)->Find(driver_name);
  if (model == nullptr) return false;
  data->extension = const_cast<AppModel*>(model);
  data->rstartjob_cb = AppStartJob;
  data->rstartpage_cb = AppStartPage;
  data->rwriteline_cb = AppWriteLine;
  data->rendpage_cb = AppEndPage;
  data->rendjob_cb = AppEndJob;
  data->format = kAppDriverFormat;
  std::strncpy(data->make_and_model, model->brand->model, sizeof data->make_and_model - 1);
  data->ppm = 26;
  data->kind = PAPPL_KIND_DOCUMENT;
  // IPP/1.1 clients know portrait to reverse-portrait only; a client that wants an image turned to fit the page
  // asks for "none".
  data->orient_default = IPP_ORIENT_PORTRAIT;
  data->color_supported = PAPPL_COLOR_MODE_MONOCHROME | PAPPL_COLOR_MODE_AUTO;
  data->color_default = PAPPL_COLOR_MODE_MONOCHROME;
  data->content_default = PAPPL_CONTENT_AUTO;
  data->quality_default = IPP_QUALITY_NORMAL;
  data->scaling_default = PAPPL_SCALING_AUTO;
  data->raster_types = PAPPL_PWG_RASTER_TYPE_BLACK_8 | PAPPL_PWG_RASTER_TYPE_SGRAY_8;
  data->force_raster_type = PAPPL_PWG_RASTER_TYPE_SGRAY_8;
  data->duplex = PAPPL_DUPLEX_NONE;
  data->sides_supported = PAPPL_SIDES_ONE_SIDED;
  data->sides_default = PAPPL_SIDES_ONE_SIDED;
  data->num_resolution = 0;
  for (const int dpi : kAppResolutions) {
    data->x_resolution[data->num_resolution] = data->y_resolution[data->num_resolution] = dpi;
    ++data->num_resolution;
  }
  data->x_default = data->y_default = kAppDefaultResolution;
  SetMedia(*model, data);
  SetVendorAttributes(*model, data, attrs);
  return true;
}

bool AppJobStartedAgain(pappl_job_t* job) {
  if (!EndedBeforeThisThread(job)) LeaveTheJobToItsThread(job);
  return true;
}

bool AppStartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* /*device*/) {
  auto claim = std::make_unique<AppJob>();
  if (!ClaimJob(job, claim)) return AppJobStartedAgain(job);
  AppJob* state = JobState(job);
  const AppModel* model = JobModel(job);
  const bool ready = (model != nullptr ? LoadJobScreen(job, *model, options, &state->halftoner)
                                       : AppRefuseJob(job, "The printer has no driver model.")) &&
                     EnterPrinter(job, state) && OpenOwnDevice(job, state);
  if (!ready) {
    EndJobState(job);
    return false;
  }
  // PAPPL prints a JPEG or PNG image once per copy by itself; every other document reaches the driver once, and
  // the printer makes the copies that the page header asks for.
  const std::string_view format = papplJobGetFormat(job) != nullptr ? papplJobGetFormat(job) : "";
  const bool repeated_by_pappl = format == "image/jpeg" || format == "image/png";
  state->copies = options->copies > 1 && !repeated_by_pappl ? options->copies : 1;
  return true;
}

bool AppStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* /*device*/, unsigned page) {
  if (JobEnded(job)) return true;
  AppJob* state = JobState(job);
  if (state == nullptr) return AppRefuseJob(job, "The job was not started.");
  const cups_page_header2_t& h = options->header;
  if (h.cupsBitsPerPixel != 8 || h.cupsBitsPerColor != 8 ||
      (h.cupsColorSpace != CUPS_CSPACE_SW && h.cupsColorSpace != CUPS_CSPACE_W && h.cupsColorSpace != CUPS_CSPACE_K))
    return AppRefuseJob(job, "Page " + std::to_string(page) + ": only 8-bit grey raster is printed.");
  if (h.cupsWidth == 0 || h.cupsHeight == 0 || h.cupsBytesPerLine < h.cupsWidth || h.cupsWidth > INT32_MAX - 7)
    return AppRefuseJob(job, "Page " + std::to_string(page) + ": empty or oversized page.");
  state->space = h.cupsColorSpace;
  state->width = h.cupsWidth;
  state->height = h.cupsHeight;
  state->lines = 0;
  state->ink.resize(h.cupsWidth);
  state->mono.resize((h.cupsWidth + 7) / 8);
  state->chunks.Clear();
  state->maybe_packed = HasPapplsOwnHeader(job, h);
  state->packed_bytes = (h.cupsWidth + 7) / 8;

  KQRasterHeader header{};
  header.Height = h.cupsHeight;
  header.BitsPerPixel = 1;
  header.BytesPerLine = static_cast<int32_t>(state->mono.size());
  header.Copies = state->copies;
  if (state->coder.Begin(header, &state->chunks) != PageCoderStatus::kOk)
    return AppRefuseJob(job, "Page " + std::to_string(page) + ": the coder refused the page.");
  return true;
}

bool AppWriteLine(pappl_job_t* job, pappl_pr_options_t* /*options*/, pappl_device_t* /*device*/, unsigned y,
                  const unsigned char* line) {
  if (JobEnded(job)) return true;
  AppJob* state = JobState(job);
  if (state == nullptr || y != state->lines || y >= state->height) return false;
  if (state->maybe_packed && !WhiteBeyond(state->space, std::span(line, state->width), state->packed_bytes))
    state->maybe_packed = false;
  ConvertCupsPixels(state->space, std::span(line, state->width), state->ink);
  state->halftoner.ConvertLine(state->ink, state->mono, y);
  if (state->coder.AddLine(state->mono.data()) != PageCoderStatus::kOk)
    return AppRefuseJob(job, "Line " + std::to_string(y) + ": the coder failed.");
  ++state->lines;
  return true;
}

bool AppEndPage(pappl_job_t* job, pappl_pr_options_t* /*options*/, pappl_device_t* device, unsigned page) {
  if (JobEnded(job)) return true;
  AppJob* state = JobState(job);
  if (state == nullptr) return false;
  if (state->lines != state->height)
    return AppRefuseJob(job, "Page " + std::to_string(page) + " ends after " + std::to_string(state->lines) + " of " +
                           std::to_string(state->height) + " lines; it is not printed.");
  if (state->maybe_packed)
    return AppRefuseJob(job, "Page " + std::to_string(page) + " looks like 1-bit raster, which PAPPL 1.3.1 does not pass "
                                                             "on intact; it is not printed. Send 8-bit grey raster.");
  if (state->coder.End() != PageCoderStatus::kOk)
    return AppRefuseJob(job, "Page " + std::to_string(page) + ": the coder failed.");
  const KQRasterHeader& header = state->coder.Header();
  pappl_device_t* out = state->own_device ? state->own_device.get() : device;
  if (!DeviceWrite(out, std::span(reinterpret_cast<const uint8_t*>(&header), sizeof header)) ||
      !DeviceWrite(out, state->chunks.Bytes()))
    return AppRefuseJob(job, "Cannot write to the printer.");
  papplDeviceFlush(out);
  state->chunks.Clear();
  return true;
}

bool AppEndJob(pappl_job_t* job, pappl_pr_options_t* /*options*/, pappl_device_t* /*device*/) {
  EndJobState(job);
  return true;
}
