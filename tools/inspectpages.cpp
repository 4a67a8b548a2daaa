// inspectpages - lists the pages of a page raster stream and turns them back into pictures.
#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "filehandle.h"
#include "pagestream.h"
#include "pnm.h"
#include "t82decode.h"

namespace {

// Reads a raster stream page by page, prints the header words and turns pages into pictures when a
// prefix is given. main takes pages from PageReader and hands each to InspectPage, which sends
// JBIG pages through ReadChunks and the decoder, and other pages through RawPicture when
// extracting. A faulty page is reported and the walk goes on; a read error or a picture that
// cannot be saved ends it.
const char kUsage[] =
    "Usage: inspectpages [options] STREAM\n"
    "Lists the pages of a page raster stream (STREAM may be - for standard input): the header fields, the data\n"
    "length and, for pages coded by jbigfilter, the chunk count and the coded size; JBIG pages are decoded and\n"
    "checked against their header.\n"
    "\n"
    "  -x, --extract PREFIX  write page N (from 1) as PREFIX-N.pgm (grey), .pbm (1-bit and JBIG, decoded) or .ppm\n"
    "  --png                 write PREFIX-N.png instead (needs pnmtopng from netpbm)\n"
    "  --raw-grey            write grey bytes unchanged (default: as brightness, 255 - ink)\n"
    "  -q, --quiet           print only faults\n"
    "  -h, --help            show this text\n"
    "\n"
    "Exit status 0 when every page is complete and sound, 1 otherwise.\n";

void Complain(const std::string& message) { std::fprintf(stderr, "inspectpages: %s\n", message.c_str()); }

// An empty prefix means that no pictures are written; there is no separate flag for it.
struct Settings {
  std::string prefix;
  bool png = false;
  bool raw_grey = false;
  bool quiet = false;
};

// Takes the width from BytesPerLine, so padding at the end of a line becomes part of the picture:
// 300 bytes give 2400 pixels at 1 bit, 300 grey ones or 100 in colour.
bool RawPicture(const StreamPage& page, PageKind kind, bool raw_grey, PnmImage* picture, std::string* error) {
  const auto& h = page.header;
  picture->height = h.Height;
  picture->pixels = page.data;
  // The cast loses nothing: PageReader::Next refuses a negative BytesPerLine for pages that are
  // not JBIG.
  const auto bpl = static_cast<uint32_t>(h.BytesPerLine);
  if (kind == PageKind::Bilevel) {
    picture->kind = PnmKind::Bitmap;
    picture->width = bpl * 8;
  } else if (kind == PageKind::Grey) {
    picture->kind = PnmKind::Greymap;
    picture->width = bpl;
    // The stream holds ink, where white paper is 0, and a greymap holds brightness, so 0 has to
    // become 255.
    if (!raw_grey)
      for (uint8_t& b : picture->pixels) b = static_cast<uint8_t>(255 - b);
  } else {
    picture->kind = PnmKind::Pixmap;
    picture->width = bpl / 3;
    // A line of 100 bytes would otherwise count as 33 pixels with a byte left over, and each row
    // would start further off than the last.
    if (bpl % 3 != 0) {
      *error = "colour lines of " + std::to_string(bpl) + " bytes are not whole 3-byte pixels";
      return false;
    }
    if (h.DataFormat == 5)
      for (size_t i = 0; i + 2 < picture->pixels.size(); i += 3) std::swap(picture->pixels[i], picture->pixels[i + 2]);
  }
  // A page with no lines or no bytes per line passes the reader, but has no picture; it is a fault
  // when extracting and not when only listing.
  if (picture->width == 0 || picture->height == 0 || picture->width > kMaxPnmSide * 8) {
    *error = "page of " + std::to_string(picture->width) + " x " + std::to_string(picture->height) +
             " pixels cannot be written as a picture";
    return false;
  }
  return true;
}

// Decodes a JBIG page and checks it against its header. False with `error` on any mismatch.
bool JbigPicture(const StreamPage& page, const ChunkSummary& chunks, PnmImage* picture, std::string* error) {
  const t82::DecodeResult result = t82::DecodeBie(chunks.entity);
  if (!result.ok) {
    *error = "JBIG data does not decode: " + result.error;
    return false;
  }
  const auto& image = result.image;
  // The reader does not check BytesPerLine on JBIG pages, so it can be negative here. The product
  // is taken in 64 bits: -1 becomes 8 x 4294967295 rather than wrapping to a small width that an
  // image might match.
  const uint64_t width = uint64_t{8} * static_cast<uint32_t>(page.header.BytesPerLine);
  if (image.width != width || image.height != page.header.Height || image.planes.size() != 1) {
    *error = "decoded image is " + std::to_string(image.width) + " x " + std::to_string(image.height) + " with " +
             std::to_string(image.planes.size()) + " planes; the header says " + std::to_string(width) + " x " +
             std::to_string(page.header.Height) + ", one plane";
    return false;
  }
  picture->kind = PnmKind::Bitmap;
  picture->width = image.width;
  picture->height = image.height;
  picture->pixels = image.planes[0];
  // Kind, width and height have to be set before this check, as the expected size is computed from
  // them.
  if (picture->pixels.size() != picture->RowBytes() * picture->height) {
    *error = "decoder returned a plane of unexpected size";
    return false;
  }
  return true;
}

// Walks the header by word index, so fields appear in stream order. The signed ones are cast back:
// a BytesPerLine word of 0xFFFFFFFF prints as -1, not 4294967295.
void ListPage(int number, const StreamPage& page, PageKind kind, uint64_t length) {
  std::printf("page %d at byte %llu: %s, data %llu bytes\n", number, static_cast<unsigned long long>(page.offset),
              PageKindName(kind), static_cast<unsigned long long>(length));
  std::printf(" ");
  for (int i = 0; i < kHeaderWords; ++i) {
    const uint32_t word = HeaderWord(page.header, i);
    if (HeaderFieldIsSigned(i))
      std::printf(" %s=%d", HeaderFieldName(i), static_cast<int32_t>(word));
    else
      std::printf(" %s=%u", HeaderFieldName(i), word);
  }
  std::printf("\n");
}

// Reads the command line into `settings` and `input`. Returns the exit status when the program ends here (after
// --help, or a complaint), else nothing.
std::optional<int> ParseArguments(int argc, char** argv, Settings* settings, std::string* input) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "-x" || arg == "--extract") {
      if (i + 1 >= argc) {
        Complain(arg + " needs a file name prefix (see --help)");
        return 1;
      }
      // Moving i on consumes the prefix, so the loop does not take it for the stream name.
      settings->prefix = argv[++i];
    } else if (arg == "--png") {
      settings->png = true;
    } else if (arg == "--raw-grey") {
      settings->raw_grey = true;
    } else if (arg == "-q" || arg == "--quiet") {
      settings->quiet = true;
    } else if (arg != "-" && arg.size() > 1 && arg[0] == '-') {
      // A lone - does not come here; it is the name for standard input.
      Complain("unknown option " + arg + " (see --help)");
      return 1;
    } else if (!input->empty()) {
      Complain("one stream at a time (see --help)");
      return 1;
    } else {
      *input = arg;
    }
  }
  return std::nullopt;
}

// False after a complaint when the settings do not go together or --png cannot work here.
bool SettingsUsable(const Settings& settings, const std::string& input) {
  if (input.empty()) {
    Complain("no stream given (see --help)");
    return false;
  }
  if (settings.png && settings.prefix.empty()) {
    Complain("--png needs --extract PREFIX");
    return false;
  }
  // Asked before a page is read, so that a missing converter does not show up halfway through a
  // stream.
  if (settings.png && !HavePngConverter()) {
    Complain("--png needs pnmtopng, which is not installed (netpbm package); leave out --png for PGM/PBM files");
    return false;
  }
  return true;
}

// Lists the chunks of a JBIG page and decodes it into `picture`. False with `error` when the chunks cannot be read
// or the data does not decode to the header's page.
bool InspectJbig(const StreamPage& page, const Settings& settings, PnmImage* picture, std::string* error) {
  ChunkSummary chunks;
  // A wrong chunk count also fails here, so the entity of such a page never reaches the decoder.
  if (!ReadChunks(page.header, page.data, &chunks, error)) return false;
  // The share is taken of Height x BytesPerLine: 5000 coded bytes for 1000 lines of 100 bytes
  // print as 5.00%. The lower bound of 1.0 keeps an empty page from dividing by zero.
  if (!settings.quiet)
    std::printf("  jbig: %llu chunks, %llu coded bytes (%.2f%% of the 1-bit page)\n",
                static_cast<unsigned long long>(chunks.chunks), static_cast<unsigned long long>(chunks.coded_bytes),
                100.0 * static_cast<double>(chunks.coded_bytes) /
                    std::max(1.0, static_cast<double>(page.header.Height) *
                                      static_cast<uint32_t>(page.header.BytesPerLine)));
  const bool decoded = JbigPicture(page, chunks, picture, error);
  if (decoded && !settings.quiet)
    std::printf("  decoded: %u x %u pixels, matches the header\n", picture->width, picture->height);
  return decoded;
}

// The file name extension of a written picture.
const char* PictureExtension(const Settings& settings, const PnmImage& picture) {
  // With --png the kind of the picture no longer matters to the name, so this test comes first.
  if (settings.png) return ".png";
  if (picture.kind == PnmKind::Bitmap) return ".pbm";
  return picture.kind == PnmKind::Greymap ? ".pgm" : ".ppm";
}

// After Faulty, main goes on with the next page and exits with 1 at the end; after Fatal it exits
// at once, without printing the page count.
enum class PageVerdict { Sound, Faulty, Fatal };

// Lists page `number`, checks it and writes its picture when asked to.
PageVerdict InspectPage(int number, const StreamPage& page, const Settings& settings) {
  const PageKind kind = KindOfPage(page.header);
  if (!settings.quiet) ListPage(number, page, kind, page.data.size());
  PnmImage picture;
  bool have_picture = false;
  std::string error;
  // JBIG pages are decoded even without a prefix, because decoding is their check. For the other
  // kinds the picture is needed only for writing.
  if (kind == PageKind::Jbig) {
    have_picture = InspectJbig(page, settings, &picture, &error);
  } else if (!settings.prefix.empty()) {
    have_picture = RawPicture(page, kind, settings.raw_grey, &picture, &error);
  }
  // The error text decides, not have_picture, which is also false for a sound page that is merely
  // listed.
  if (!error.empty()) {
    Complain("page " + std::to_string(number) + ": " + error);
    return PageVerdict::Faulty;
  }
  if (have_picture && !settings.prefix.empty()) {
    // With the prefix "out", the third page as a greymap becomes out-3.pgm.
    const std::string path = settings.prefix + "-" + std::to_string(number) + PictureExtension(settings, picture);
    if (!SavePicture(path, picture, &error)) {
      Complain(error);
      return PageVerdict::Fatal;
    }
    if (!settings.quiet) std::printf("  written: %s\n", path.c_str());
  }
  return PageVerdict::Sound;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a failing pnmtopng must not end us silently
  Settings settings;
  std::string input;
  if (const std::optional<int> status = ParseArguments(argc, argv, &settings, &input)) return *status;
  if (!SettingsUsable(settings, input)) return 1;
  // in_file owns only a file opened here; standard input goes through the plain pointer and stays
  // open.
  FileHandle in_file;
  FILE* in = stdin;
  if (input != "-") {
    in_file.reset(std::fopen(input.c_str(), "rb"));
    if (!in_file) {
      Complain("cannot open " + input + ": " + std::strerror(errno));
      return 1;
    }
    in = in_file.get();
  }

  PageReader reader(in);
  bool sound = true;
  int number = 0;
  for (;;) {
    StreamPage page;
    std::string error;
    // The data is kept even for a plain listing, since InspectPage takes the length it prints from
    // page.data.
    const PageRead r = reader.Next(&page, true, &error);
    if (r == PageRead::End) break;
    // After a failed read the place of the next header is not known, so the walk stops; the pages
    // before it still count in the total below.
    if (r == PageRead::Error) {
      Complain(error);
      sound = false;
      break;
    }
    const PageVerdict verdict = InspectPage(++number, page, settings);
    if (verdict == PageVerdict::Fatal) return 1;
    if (verdict == PageVerdict::Faulty) sound = false;
  }
  if (!settings.quiet) std::printf("%d page%s\n", number, number == 1 ? "" : "s");
  return sound ? 0 : 1;
}
