// cupsraster_support.cpp - writes CUPS raster through libcups's own writer into a string.
#include "cupsraster_support.h"

#include <cmath>
#include <algorithm>
#include <cstring>

namespace {

// Write callback for cupsRasterOpenIO: `context` is the std::string being filled. It reports the
// full count back, so libcups does not see a short write.
ssize_t AppendToString(void* context, unsigned char* buffer, size_t bytes) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(buffer), bytes);
  return static_cast<ssize_t>(bytes);
}

// Every space other than the two RGB ones counts as one byte, so a header for CMYK, say, needs its
// bit and byte counts set by the caller afterwards.
uint32_t BytesPerPixel(cups_cspace_t space) {
  return space == CUPS_CSPACE_RGB || space == CUPS_CSPACE_SRGB ? 3 : 1;
}

}  // namespace

cups_page_header2_t MakeCupsHeader(uint32_t width, uint32_t height, cups_cspace_t space) {
  cups_page_header2_t h;
  // Fields not set below must be zero: a zero PageSize means no sheet, and RawCupsRasterStream
  // copies the whole struct out byte for byte.
  std::memset(&h, 0, sizeof h);
  h.HWResolution[0] = h.HWResolution[1] = 600;
  h.NumCopies = 1;
  h.cupsWidth = width;
  h.cupsHeight = height;
  h.cupsBitsPerColor = 8;
  h.cupsBitsPerPixel = 8 * BytesPerPixel(space);
  h.cupsBytesPerLine = width * BytesPerPixel(space);
  h.cupsColorOrder = CUPS_ORDER_CHUNKED;
  h.cupsColorSpace = space;
  return h;
}

cups_page_header2_t OnSheet(cups_page_header2_t h, uint32_t sheet_w, uint32_t sheet_h, const uint32_t box[4]) {
  h.PageSize[0] = sheet_w;
  h.PageSize[1] = sheet_h;
  h.cupsPageSize[0] = static_cast<float>(sheet_w);
  h.cupsPageSize[1] = static_cast<float>(sheet_h);
  for (int i = 0; i < 4; ++i) h.ImagingBoundingBox[i] = box[i];
  h.Margins[0] = box[0];
  h.Margins[1] = box[1];
  // The subtraction is unsigned, so box[2] must not be below box[0], nor box[3] below box[1]. A
  // box 80 pt wide gives 80 pixels at 72 dpi and 667 at 600 dpi (666.67 rounded).
  h.cupsWidth = static_cast<uint32_t>(std::lround((box[2] - box[0]) * h.HWResolution[0] / 72.0));
  h.cupsHeight = static_cast<uint32_t>(std::lround((box[3] - box[1]) * h.HWResolution[1] / 72.0));
  // The line length follows the new width, so pixel data has to be made after this call;
  // PagePixels takes its size from these fields.
  h.cupsBytesPerLine = h.cupsWidth * h.cupsBitsPerPixel / 8;
  return h;
}

std::string PagePixels(const cups_page_header2_t& header, uint32_t seed) {
  std::string bytes(size_t{header.cupsBytesPerLine} * header.cupsHeight, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same bytes on each run. The top
    // four bits then decide: values 0 to 3 of 16 repeat the previous byte, which byte 0 does not
    // have.
    seed = seed * 1103515245u + 12345u;
    // Runs of equal bytes now and then, so that compressed rasters use their repeat codes.
    bytes[i] = (seed >> 28) < 4 && i > 0 ? bytes[i - 1] : static_cast<char>(seed >> 16);
  }
  return bytes;
}

std::string CupsRasterStream(const std::vector<RasterPage>& pages, cups_mode_t mode) {
  std::string stream;
  cups_raster_t* raster = cupsRasterOpenIO(AppendToString, &stream, mode);
  for (const RasterPage& page : pages) {
    // The writer takes a non-const pointer, hence the copy.
    cups_page_header2_t header = page.header;
    cupsRasterWriteHeader2(raster, &header);
    if (!page.data.empty())
      cupsRasterWritePixels(raster, reinterpret_cast<unsigned char*>(const_cast<char*>(page.data.data())),
                            static_cast<unsigned>(page.data.size()));
  }
  cupsRasterClose(raster);
  return stream;
}

// Data lengths are not checked against the headers, which lets a test claim more pixels than it
// supplies. The sync word is in host byte order, like the header fields.
std::string RawCupsRasterStream(const std::vector<RasterPage>& pages) {
  const uint32_t sync = CUPS_RASTER_SYNC;
  std::string stream(reinterpret_cast<const char*>(&sync), sizeof sync);
  for (const RasterPage& page : pages) {
    stream.append(reinterpret_cast<const char*>(&page.header), sizeof page.header);
    stream += page.data;
  }
  return stream;
}

namespace {

struct StringInput {
  const std::string* text;
  size_t at = 0;
};

ssize_t ReadFromString(void* context, unsigned char* buffer, size_t bytes) {
  auto* in = static_cast<StringInput*>(context);
  // `at` never passes the end, so the subtraction cannot wrap. At the end n is 0, which libcups
  // takes as end of input.
  const size_t n = std::min(bytes, in->text->size() - in->at);
  std::memcpy(buffer, in->text->data() + in->at, n);
  in->at += n;
  return static_cast<ssize_t>(n);
}

}  // namespace

bool ReadCupsRaster(const std::string& stream, std::vector<RasterPage>* pages) {
  StringInput in{&stream};
  cups_raster_t* raster = cupsRasterOpenIO(ReadFromString, &in, CUPS_RASTER_READ);
  // An empty string counts as a raster without pages; any other input that fails to open is an
  // error.
  if (raster == nullptr) return stream.empty();
  bool ok = true;
  RasterPage page;
  // A header that cannot be read ends the loop just as the end of the stream does, so a cut header
  // still returns true.
  while (ok && cupsRasterReadHeader2(raster, &page.header)) {
    // Zero filling leaves the rows after a failed read at 0; that incomplete page is still
    // appended to `pages`.
    page.data.assign(size_t{page.header.cupsBytesPerLine} * page.header.cupsHeight, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(page.data.data());
    for (uint32_t y = 0; ok && y < page.header.cupsHeight; ++y)
      ok = cupsRasterReadPixels(raster, bytes + size_t{y} * page.header.cupsBytesPerLine,
                                page.header.cupsBytesPerLine) == page.header.cupsBytesPerLine;
    pages->push_back(page);
  }
  cupsRasterClose(raster);
  return ok;
}

uint8_t ExpectedInk(cups_cspace_t space, const uint8_t* pixel) {
  switch (space) {
    case CUPS_CSPACE_K:
      return pixel[0];
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_SRGB: {
      // luma in thousandths, rounded half up
      const int luma = 299 * pixel[0] + 587 * pixel[1] + 114 * pixel[2];
      // The weights add up to 1000, so white gives exactly 0. Pixel (0, 0, 5) has luma 570: the
      // quotient is 0, the remainder rounds up, and the ink is 254.
      return static_cast<uint8_t>(255 - luma / 1000 - (luma % 1000 >= 500 ? 1 : 0));
    }
    default:
      return static_cast<uint8_t>(255 - pixel[0]);
  }
}

std::string ExpectedGreyPage(const RasterPage& page, uint32_t left, uint32_t top, uint32_t sheet_w, uint32_t sheet_h,
                             uint32_t lines) {
  const cups_page_header2_t& h = page.header;
  const uint32_t width = sheet_w ? sheet_w : h.cupsWidth, height = sheet_h ? sheet_h : h.cupsHeight;
  KQRasterHeader header{};
  header.Height = height;
  header.BitsPerPixel = 8;
  header.BytesPerLine = static_cast<int32_t>(width);
  // The header describes the whole page even when `lines` cuts the pixels: a 7 x 3 raster with
  // `lines` 1 has DataSize 21 but only 7 bytes after the header.
  header.DataSize = width * height;
  header.Copies = h.NumCopies > 0 ? static_cast<int32_t>(h.NumCopies) : 1;
  const uint32_t shown = std::min(lines, h.cupsHeight);
  // Zero is no ink, so whatever the raster does not cover stays white.
  std::string grey(size_t{width} * (lines < h.cupsHeight ? shown : height), '\0');
  const uint32_t bpp = h.cupsBitsPerPixel / 8;
  for (uint32_t y = 0; y < shown; ++y)
    for (uint32_t x = 0; x < h.cupsWidth; ++x) {
      const auto* pixel = reinterpret_cast<const uint8_t*>(&page.data[size_t{y} * h.cupsBytesPerLine + x * bpp]);
      // The raster must fit on the sheet at (left, top), as the index is not checked. On a sheet
      // 100 wide with left and top 10, the first pixel lands at 10 * 100 + 10 = 1010.
      grey[size_t{top + y} * width + left + x] = static_cast<char>(ExpectedInk(h.cupsColorSpace, pixel));
    }
  return std::string(reinterpret_cast<const char*>(&header), sizeof header) + grey;
}
