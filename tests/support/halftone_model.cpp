// halftone_model.cpp - the halftone job, page by page.
#include "halftone_model.h"

#include "input_pages.h"

namespace {

// Predicts the halftone job's output for a raster stream. ModelHalftoneJob walks the pages in
// order, lets RefusedPage check each header, then appends the rewritten header and the dithered
// rows. It stops at the first page that is refused or short of data and keeps the output gathered
// so far: a refused page adds nothing, a short one still adds its header and whole lines.
void AppendHeader(std::vector<uint8_t>& out, const KQRasterHeader& header) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&header);
  out.insert(out.end(), bytes, bytes + sizeof header);
}

// The failure of a page the job refuses before it writes anything of it.
HalftoneFailure RefusedPage(const KQRasterHeader& h) {
  const uint64_t out_bytes = DitheredLineBytes(static_cast<uint32_t>(h.BytesPerLine)) * uint64_t{h.Height};
  // Tested before the colour, so a page with both faults reports kInvalidHeader.
  if (h.BytesPerLine < 0 || out_bytes > UINT32_MAX) return HalftoneFailure::kInvalidHeader;
  if (h.ColorSpace != 0 && h.ColorSpace != 4) return HalftoneFailure::kColour;
  return HalftoneFailure::kNone;
}

}  // namespace

KQRasterHeader DitheredHeader(const KQRasterHeader& header) {
  const size_t out_width = DitheredLineBytes(static_cast<size_t>(header.BytesPerLine));
  KQRasterHeader out = header;
  out.BitsPerPixel = 1;
  out.BytesPerLine = static_cast<int32_t>(out_width);
  // For pages RefusedPage accepts, the product fits 32 bits. 20 pixels by 3 lines give 3 * 3 = 9.
  out.DataSize = static_cast<uint32_t>(out_width * header.Height);
  return out;
}

std::string DitherPage(const KQRasterHeader& header, std::string_view data, const DitherTile& tile) {
  const KQRasterHeader out = DitheredHeader(header);
  return std::string(reinterpret_cast<const char*>(&out), sizeof out) +
         DitherRows(data, static_cast<size_t>(header.BytesPerLine), tile);
}

HalftoneJobOutcome ModelHalftoneJob(std::span<const uint8_t> stream, const DitherTile& tile) {
  HalftoneJobOutcome o;
  for (const InputPage& page : WalkPages(stream)) {
    const KQRasterHeader& h = page.header;
    o.failure = RefusedPage(h);
    if (o.failure != HalftoneFailure::kNone) {
      o.failed_header = h;
      return o;
    }
    AppendHeader(o.out, DitheredHeader(h));
    // A zero width would divide by zero below.
    if (h.BytesPerLine == 0) continue;
    const size_t width = static_cast<size_t>(h.BytesPerLine);
    const std::vector<uint8_t> rows = DitherRows(PresentData(stream, page), width, tile);
    o.out.insert(o.out.end(), rows.begin(), rows.end());
    if (page.data_present < page.data_length) {
      o.failure = HalftoneFailure::kShortData;
      o.failed_header = h;
      // With width 100 and 250 bytes present, 2 complete lines and 50 partial bytes.
      o.complete_lines = page.data_present / width;
      o.partial_bytes = page.data_present % width;
      return o;
    }
  }
  return o;
}
