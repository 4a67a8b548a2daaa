// imagefilter.cpp - PAPPL's image filters, with a job-state-message for a picture they refuse.
#include "imagefilter.h"

#include <string>

#include "appdriver.h"

// PAPPL 1.3.1's image filters (job-private.h; exported by libpappl). They log why a picture cannot be printed and
// set the job's reasons, but no job-state-message, so a client sees only "Job aborted.".
extern "C" bool _papplJobFilterJPEG(pappl_job_t* job, pappl_device_t* device, void* data);
extern "C" bool _papplJobFilterPNG(pappl_job_t* job, pappl_device_t* device, void* data);

namespace {

struct ImageFilter {
  const char* type;
  const char* kind;  // as the message names the picture
  pappl_mime_filter_cb_t print;
};
const ImageFilter kImageFilters[] = {{"image/jpeg", "JPEG", _papplJobFilterJPEG},
                                     {"image/png", "PNG", _papplJobFilterPNG}};

bool PrintImage(pappl_job_t* job, pappl_device_t* device, void* data) {
  const ImageFilter& filter = *static_cast<const ImageFilter*>(data);
  if (filter.print(job, device, nullptr)) return true;
  // A message of the driver's says more; PAPPL's reasons tell an unreadable picture from one too large.
  if (papplJobGetMessage(job) == nullptr) {
    const pappl_jreason_t reasons = papplJobGetReasons(job);
    if (reasons & PAPPL_JREASON_DOCUMENT_FORMAT_ERROR)
      AppRefuseJob(job, std::string("The ") + filter.kind + " image cannot be read; nothing is printed.");
    else if (reasons & PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR)
      AppRefuseJob(job, std::string("The ") + filter.kind + " image is too large to print.");
  }
  return false;
}

}  // namespace

void AddAppImageFilters(pappl_system_t* system, const char* driver_format) {
  for (const ImageFilter& filter : kImageFilters)
    papplSystemAddMIMEFilter(system, filter.type, driver_format, PrintImage, const_cast<ImageFilter*>(&filter));
}
