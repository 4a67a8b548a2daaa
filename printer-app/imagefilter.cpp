// imagefilter.cpp - PAPPL's image filters, with a job-state-message for a picture they refuse and a PNG checked
// before PAPPL reads it.
#include "imagefilter.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include "appdriver.h"
#include "filehandle.h"

// PAPPL 1.3.1's image filters (job-private.h; exported by libpappl). They log why a picture cannot be printed and
// set the job's reasons, but no job-state-message, so a client sees only "Job aborted.".
extern "C" bool _papplJobFilterJPEG(pappl_job_t* job, pappl_device_t* device, void* data);
extern "C" bool _papplJobFilterPNG(pappl_job_t* job, pappl_device_t* device, void* data);

namespace {

void IgnorePngMessage(png_structp /*png*/, png_const_charp /*message*/) {}
[[noreturn]] void LeavePngRead(png_structp png, png_const_charp /*message*/) { png_longjmp(png, 1); }

struct PngReader {  // destroys libpng's state on every path
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReader() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

// The picture's layout, from its header. False when libpng refuses it. (Each function that sets libpng's jump
// holds nothing that the jump would need to destroy.)
bool ReadPngLayout(png_structp png, png_infop info, FILE* file, size_t* row_bytes, png_uint_32* height, int* passes) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_read_info(png, info);
  *passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  *row_bytes = png_get_rowbytes(png, info);
  *height = png_get_image_height(png, info);
  return true;
}

bool ReadPngRows(png_structp png, png_bytep row, png_uint_32 height, int passes) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row, nullptr);
  png_read_end(png, nullptr);
  return true;
}

// True when the whole PNG decodes. PAPPL 1.3.1's PNG filter reads the end of the picture again after any error
// of libpng, which fails again and jumps back there: a PNG cut short would keep its job, and its printer, for ever.
bool PngDecodes(const char* path) {
  FileHandle file(std::fopen(path, "rb"));
  if (!file) return false;
  PngReader reader;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, LeavePngRead, IgnorePngMessage);
  if (reader.png == nullptr || (reader.info = png_create_info_struct(reader.png)) == nullptr) return false;
  size_t row_bytes = 0;
  png_uint_32 height = 0;
  int passes = 0;
  if (!ReadPngLayout(reader.png, reader.info, file.get(), &row_bytes, &height, &passes)) return false;
  std::vector<png_byte> row(row_bytes);
  return ReadPngRows(reader.png, row.data(), height, passes);
}

struct ImageFilter {
  const char* type;
  const char* kind;  // as the message names the picture
  pappl_mime_filter_cb_t print;
  bool (*decodes)(const char* path);  // checked before PAPPL's filter reads the file, or null
};
const ImageFilter kImageFilters[] = {{"image/jpeg", "JPEG", _papplJobFilterJPEG, nullptr},
                                     {"image/png", "PNG", _papplJobFilterPNG, PngDecodes}};

bool PrintImage(pappl_job_t* job, pappl_device_t* device, void* data) {
  const ImageFilter& filter = *static_cast<const ImageFilter*>(data);
  const char* path = papplJobGetFilename(job);
  if (filter.decodes != nullptr && path != nullptr && !filter.decodes(path)) {
    papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
    return AppRefuseJob(job, std::string("The ") + filter.kind + " image cannot be read; nothing is printed.");
  }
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
