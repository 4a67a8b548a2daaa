// makepages - netpbm pictures to a page raster stream: PGM pictures become 8-bit grey pages, PBM pictures 1-bit pages.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "filehandle.h"
#include "kqraster.h"
#include "pagestream.h"
#include "pnm.h"

namespace {

// Turns netpbm pictures into raster pages, written one after another to one output. The whole
// command line is read first, so a --set also applies to pictures named before it. WritePictures
// then reads each file picture by picture, has MakePage compute the header and data, lays the
// overrides over the header and writes both. The first failure ends the run, with the pages
// written so far left in the output.
const char kUsage[] =
    "Usage: makepages [options] PICTURE...\n"
    "Makes a page raster stream from binary netpbm pictures, one page per picture (a file may hold several):\n"
    "PGM pictures become 8-bit grey pages, PBM pictures 1-bit pages.\n"
    "\n"
    "  -o FILE          write the stream to FILE (default: standard output)\n"
    "  --set FIELD=N    set a header word of every page after the computed ones (repeatable), e.g.\n"
    "                   --set ColorSpace=4 --set Copies=2; N is decimal or 0x hexadecimal, may be negative\n"
    "  --raw-grey       store PGM samples unchanged (default: as ink, 255 - brightness, so white paper is 0)\n"
    "  -h, --help       show this text\n"
    "\n"
    "Computed fields: Height, BitsPerPixel (8 or 1), BytesPerLine (width, or (width + 7) / 8), DataSize\n"
    "(BytesPerLine x Height), Copies 1; all others 0. Header fields: Opaque0 Height BitsPerPixel BytesPerLine\n"
    "DataSize Opaque20 Opaque24 Opaque28 DataCoding ColorSpace DataFormat Opaque44 Copies Opaque52 Opaque56.\n";

// Returning the exit status lets a caller complain and stop in one statement; where the result is
// an optional, the 1 means stop and an empty one means go on.
int Fail(const std::string& message) {
  std::fprintf(stderr, "makepages: %s\n", message.c_str());
  return 1;
}

// Accepts -2147483648 to 4294967295, so a word can be given as signed or unsigned: -1 and
// 0xFFFFFFFF yield the same bits. The sign comes off before the base is chosen, so -0x10 works
// too, while --5 fails because from_chars takes no sign for an unsigned value.
bool ParseWord(std::string_view text, uint32_t* value) {
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  int base = 10;
  // A bare 0x is too short for this branch; it is read as decimal, stops at the x and is refused
  // below.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  // Requiring the whole text to be used keeps 12abc from passing as 12.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return false;
  // The magnitude may reach 2^31 after a minus sign and 2^32 - 1 without one. The negation is then
  // done in 64 bits and cut to 32, so -2 is stored as 0xFFFFFFFE.
  if (negative ? v > 0x80000000u : v > 0xFFFFFFFFu) return false;
  *value = static_cast<uint32_t>(negative ? (~v + 1) : v);
  return true;
}

// The page for one picture: header and data.
bool MakePage(const PnmImage& picture, bool raw_grey, KQRasterHeader* header, std::vector<uint8_t>* data,
              std::string* error) {
  *header = KQRasterHeader{};
  header->Height = picture.height;
  header->Copies = 1;
  switch (picture.kind) {
    case PnmKind::Pixmap:
      *error = "colour (PPM) pictures are not supported; convert them with ppmtopgm";
      return false;
    case PnmKind::Greymap:
      header->BitsPerPixel = 8;
      header->BytesPerLine = static_cast<int32_t>(picture.width);
      *data = picture.pixels;
      // White is 255 in a greymap and must be 0 as ink, so each sample is mirrored unless the
      // caller wants it unchanged.
      if (!raw_grey)
        for (uint8_t& b : *data) b = static_cast<uint8_t>(255 - b);
      break;
    case PnmKind::Bitmap: {
      header->BitsPerPixel = 1;
      header->BytesPerLine = static_cast<int32_t>(picture.RowBytes());
      *data = picture.pixels;
      // Bits after the last pixel of a row are left 0, as the halftone filter writes them.
      const unsigned spare = static_cast<unsigned>(picture.RowBytes() * 8 - picture.width);
      if (spare > 0) {
        // A row of 10 pixels takes 2 bytes and leaves 6 spare bits, so the mask is 0xC0 and the
        // last byte keeps its top two bits.
        const auto mask = static_cast<uint8_t>(0xFF << spare);
        // row_end is one past a row's last byte. Spare bits exist only when a row has at least one
        // byte, so the step is never 0.
        for (size_t row_end = picture.RowBytes(); row_end <= data->size(); row_end += picture.RowBytes())
          (*data)[row_end - 1] &= mask;
      }
      break;
    }
  }
  // Counted from the data itself, after the switch has filled it.
  header->DataSize = static_cast<uint32_t>(data->size());
  return true;
}

struct Options {
  std::string output;
  bool raw_grey = false;
  // Applied in command line order, so the last one wins when a field is set twice.
  std::vector<std::pair<int, uint32_t>> overrides;  // header word index and value
  std::vector<std::string> inputs;
};

// Reads one --set FIELD=N into `options`. Returns the exit status of a complaint, else nothing.
std::optional<int> ParseOverride(const std::string& value, Options* options) {
  // Without an = sign eq is npos and substr yields the whole text, so a plain field name is found
  // here and refused by the npos test below.
  const size_t eq = value.find('=');
  const int field = HeaderFieldIndex(std::string_view(value).substr(0, eq));
  uint32_t word = 0;
  if (eq == std::string::npos || field < 0)
    return Fail("--set " + value + ": FIELD=N with one of the header field names expected (see --help)");
  if (!ParseWord(std::string_view(value).substr(eq + 1), &word))
    return Fail("--set " + value + ": N must be a 32-bit number");
  options->overrides.emplace_back(field, word);
  return std::nullopt;
}

// Reads the command line into `options`. Returns the exit status when the program ends here (after --help, or a
// complaint), else nothing.
std::optional<int> ParseArguments(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "-o" || arg == "--set") {
      if (i + 1 >= argc) return Fail(arg + " needs a value (see --help)");
      const std::string value = argv[++i];
      if (arg == "-o") {
        // A second -o replaces the first, whereas each --set is added to the list.
        options->output = value;
      } else if (const std::optional<int> status = ParseOverride(value, options)) {
        return status;
      }
    } else if (arg == "--raw-grey") {
      options->raw_grey = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Fail("unknown option " + arg + " (see --help)");
    } else {
      options->inputs.push_back(arg);
    }
  }
  if (options->inputs.empty()) return Fail("no picture given (see --help)");
  return std::nullopt;
}

// Writes a page for every picture of the file at `path`, counting them in *pages. Returns the exit status of a
// complaint, else nothing.
std::optional<int> WritePictures(const std::string& path, const Options& options, FILE* out, int* pages) {
  FileHandle in(std::fopen(path.c_str(), "rb"));
  if (!in) return Fail("cannot open " + path + ": " + std::strerror(errno));
  // Counted apart from *pages, so that a file without pictures is a complaint even when earlier
  // files gave pages.
  int in_file = 0;
  for (;;) {
    PnmImage picture;
    std::string error;
    const PnmRead r = ReadPnm(in.get(), &picture, &error);
    if (r == PnmRead::End) break;
    if (r == PnmRead::Error) return Fail(path + ": " + error);
    KQRasterHeader header;
    std::vector<uint8_t> data;
    if (!MakePage(picture, options.raw_grey, &header, &data, &error)) return Fail(path + ": " + error);
    // Comes after MakePage so that the given words win over the computed ones. Only the header
    // changes: with --set Height=5 the data written is still that of the whole picture.
    for (const auto& [field, word] : options.overrides) SetHeaderWord(&header, field, word);
    if (WriteKQRasterHeader_FP(out, &header) != 1 || std::fwrite(data.data(), 1, data.size(), out) != data.size())
      return Fail("cannot write the stream");
    ++in_file;
    ++*pages;
  }
  if (in_file == 0) return Fail(path + ": no picture in the file");
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const std::optional<int> status = ParseArguments(argc, argv, &options)) return *status;
  FileHandle out_file;
  FILE* out = stdout;
  if (!options.output.empty()) {
    // Opening with "wb" empties an existing file, so it waits until the command line has been
    // accepted.
    out_file.reset(std::fopen(options.output.c_str(), "wb"));
    if (!out_file) return Fail("cannot create " + options.output + ": " + std::strerror(errno));
    out = out_file.get();
  }
  int pages = 0;
  for (const std::string& path : options.inputs)
    if (const std::optional<int> status = WritePictures(path, options, out, &pages)) return *status;
  // Buffered bytes may fail to be written only now, and ferror also remembers earlier failures;
  // without this a full disk could end in status 0.
  if (std::fflush(out) != 0 || std::ferror(out)) return Fail("cannot write the stream");
  // release() gives up ownership first, so the handle does not close the file again. Closing by
  // hand is what lets a late write error be reported.
  if (out_file && std::fclose(out_file.release()) != 0) return Fail("cannot write " + options.output);
  return pages > 0 ? 0 : 1;
}
