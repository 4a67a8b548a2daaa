// imagefilter.cpp - PAPPL's image filters, with a job-state-message for a picture they refuse and a PNG checked
// before PAPPL reads it.
#include "imagefilter.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "appdriver.h"
#include "appmodel.h"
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

// The size of a picture as PAPPL's image code scales it: pixels, and its pixels per inch (0 when unknown).
struct PictureSize {
  uint32_t width = 0, height = 0;
  uint32_t ppi = 0;
};

bool ReadPngRows(png_structp png, png_bytep row, png_uint_32 height, int passes) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row, nullptr);
  png_read_end(png, nullptr);
  return true;
}

// True when the whole PNG decodes, with its size. PAPPL 1.3.1's PNG filter reads the end of the picture again after
// any error of libpng, which fails again and jumps back there: a PNG cut short would keep its job, and its printer,
// for ever.
bool PngDecodes(const char* path, PictureSize* size) {
  FileHandle file(std::fopen(path, "rb"));
  if (!file) return false;
  PngReader reader;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, LeavePngRead, IgnorePngMessage);
  if (reader.png == nullptr || (reader.info = png_create_info_struct(reader.png)) == nullptr) return false;
  size_t row_bytes = 0;
  png_uint_32 height = 0;
  int passes = 0;
  if (!ReadPngLayout(reader.png, reader.info, file.get(), &row_bytes, &height, &passes)) return false;
  size->width = png_get_image_width(reader.png, reader.info);
  size->height = height;
  size->ppi = png_get_x_pixels_per_inch(reader.png, reader.info);  // as PAPPL reads it
  std::vector<png_byte> row(row_bytes);
  return ReadPngRows(reader.png, row.data(), height, passes);
}

// The frame size and density of a JPEG, read from its markers as libjpeg reads them (the first frame header; the
// JFIF header's density, in dots per inch or per centimetre). False when there is no frame header.
bool JpegSize(const char* path, PictureSize* size) {
  FileHandle file(std::fopen(path, "rb"));
  if (!file) return false;
  const auto byte = [&file]() { return std::fgetc(file.get()); };
  if (byte() != 0xFF || byte() != 0xD8) return false;
  for (;;) {
    int marker = byte();
    if (marker != 0xFF) return false;
    while ((marker = byte()) == 0xFF) {
    }
    if (marker == EOF || marker == 0xD9 || marker == 0xDA) return false;  // no frame before the image data
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;   // markers without a length
    const int high = byte(), low = byte();
    if (high == EOF || low == EOF) return false;
    const int length = (high << 8 | low) - 2;
    if (length < 0) return false;
    std::vector<unsigned char> segment(static_cast<size_t>(length));
    if (std::fread(segment.data(), 1, segment.size(), file.get()) != segment.size()) return false;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (marker == 0xE0 && length >= 12 && std::equal(segment.begin(), segment.begin() + 5, "JFIF")) {
      const uint32_t density = uint32_t(segment[8]) << 8 | segment[9];
      size->ppi = segment[7] == 1 ? density : segment[7] == 2 ? density * 254 / 100 : 0;
    } else if (frame && length >= 5) {
      size->height = uint32_t(segment[1]) << 8 | segment[2];
      size->width = uint32_t(segment[3]) << 8 | segment[4];
      return true;
    }
  }
}

// Why PAPPL 1.3.1's image code cannot print a picture of `size`, or empty. It scales the picture to the page, or
// to its own size at its density, and divides by the scaled width and height: a side that comes to no dot at all
// (a picture of 8000 x 1 pixels across the page, or one of a few pixels at 65000 pixels per inch) stops the whole
// server with a division by zero.
std::string UnprintableSize(const PictureSize& size) {
  const uint32_t shorter = std::min(size.width, size.height), longer = std::max(size.width, size.height);
  const std::string pixels = std::to_string(size.width) + " x " + std::to_string(size.height) + " pixels";
  if (shorter == 0) return pixels + ": empty";
  // Far inside every page's width in dots at the lowest resolution.
  constexpr uint32_t kLongestAspect = 100;
  if (longer / shorter > kLongestAspect)
    return pixels + ": more than " + std::to_string(kLongestAspect) + " times as long as it is wide";
  if (size.ppi != 0 && uint64_t{shorter} * kAppResolutions[0] < size.ppi)
    return pixels + " at " + std::to_string(size.ppi) + " pixels per inch: smaller than a printer dot";
  return {};
}

struct ImageFilter {
  const char* type;
  const char* kind;  // as the message names the picture
  pappl_mime_filter_cb_t print;
  bool (*reads)(const char* path, PictureSize* size);  // checked before PAPPL's filter reads the file
  bool must_read;  // a file `reads` refuses is refused (else PAPPL's filter says what is wrong with it)
};
const ImageFilter kImageFilters[] = {{"image/jpeg", "JPEG", _papplJobFilterJPEG, JpegSize, false},
                                     {"image/png", "PNG", _papplJobFilterPNG, PngDecodes, true}};

bool PrintImage(pappl_job_t* job, pappl_device_t* device, void* data) {
  const ImageFilter& filter = *static_cast<const ImageFilter*>(data);
  const char* path = papplJobGetFilename(job);
  PictureSize size;
  if (path != nullptr && filter.reads(path, &size)) {
    if (const std::string why = UnprintableSize(size); !why.empty()) {
      papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, PAPPL_JREASON_NONE);
      return AppRefuseJob(job, std::string("The ") + filter.kind + " image cannot be printed: " + why + ".");
    }
  } else if (filter.must_read) {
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
