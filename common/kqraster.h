// kqraster.h - the driver's page raster stream: 60-byte page headers, then each page's data.
#pragma once
#include <cstdint>
#include <cstdio>

// Fifteen native 32-bit words, read and written as one block without conversion or validation.
struct KQRasterHeader {
  uint32_t Opaque0;
  uint32_t Height;        // lines in the page
  uint32_t BitsPerPixel;
  int32_t BytesPerLine;   // bytes of one line; for 8-bit grey also the pixel count
  uint32_t DataSize;      // data bytes after the header (written, never read here)
  uint32_t Opaque20;
  uint32_t Opaque24;
  uint32_t Opaque28;
  uint32_t DataCoding;
  uint32_t ColorSpace;    // 1 and 2: 3-byte colour pixels
  uint32_t DataFormat;    // 5: 3-byte pixels in reverse order
  uint32_t Opaque44;
  int32_t Copies;
  uint32_t Opaque52;
  uint32_t Opaque56;
};
static_assert(sizeof(KQRasterHeader) == 60);

// Values of the header words that have a meaning.
inline constexpr uint32_t KQ_COLOR_SPACE_GREY = 0;       // one byte per pixel
inline constexpr uint32_t KQ_COLOR_SPACE_GREY_ALT = 4;   // one byte per pixel, passed on as is
inline constexpr uint32_t KQ_COLOR_SPACE_COLOR_1 = 1;    // 3-byte colour pixels
inline constexpr uint32_t KQ_COLOR_SPACE_COLOR_2 = 2;    // 3-byte colour pixels
inline constexpr uint32_t KQ_DATA_FORMAT_REVERSED = 5;   // 3-byte pixels, third byte first, whatever ColorSpace says
inline constexpr uint32_t KQ_DATA_FORMAT_JBIG = 8;       // the page's data is jbigfilter's chunks
inline constexpr uint32_t KQ_DATA_CODING_JBIG = 2;

// Reads one whole header as one item. Returns 1, or 0 at the end of the stream (a partial header counts as the end).
int ReadKQRasterHeader_FP(FILE* stream, KQRasterHeader* header);

// Writes the 60 bytes as one item. Returns 1, or 0 when the write fails.
int WriteKQRasterHeader_FP(FILE* stream, const KQRasterHeader* header);

// Reads 60 bytes from a descriptor, continuing after short reads. Returns 1, or 0 as soon as a read returns 0 or fails.
int ReadKQRasterHeader(int fd, KQRasterHeader* header);

// Writes 60 bytes to a descriptor, continuing after short writes. Returns 1, or 0 as soon as a write returns 0 or fails.
int WriteKQRasterHeader(int fd, const KQRasterHeader* header);

// Bytes that ReadKQRasterLine_FP stores for one line of this header: BytesPerLine rounded up to 8 for one byte or less
// per pixel, 4 bytes per pixel rounded up to 8 pixels for 3-byte pixels. 0 when BytesPerLine is not positive.
size_t KQRasterLineOutputSize(const KQRasterHeader* header);

// Reads one line of the current page. With a destination, stores KQRasterLineOutputSize bytes there: the line padded
// with 0xFF, or for 3-byte pixels each pixel as 0xFF plus its three bytes (reversed for DataFormat 5). With a null
// destination the line is skipped by a relative seek. Returns 0, or -1 (with a "DEBUG : raster:" line when the line
// cannot be read or skipped).
int ReadKQRasterLine_FP(FILE* stream, const KQRasterHeader* header, unsigned char* destination);

// The copy count for a page: the header's Copies when above 1, else the fallback when above 0, else 1.
int GetNumberOfCopies(const KQRasterHeader* header, int fallback);
