// makesample - writes the generated sample pages (text, line art, grey ramps, a photo-like picture) as PGM pictures.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "pnm.h"
#include "samplepages.h"

namespace {

// Generates sample pages for a given resolution and paper size and saves them as pictures in one
// file. main checks all arguments first, then has MakeSamplePages build every page in memory, and
// only then creates the output file, so bad arguments or a refused size leave an existing file
// untouched.
const char kUsage[] =
    "Usage: makesample [--dpi N] [--size a4|letter|WxH] -o FILE\n"
    "Writes three generated grey sample pages (text and line art, grey ramps, a photo-like picture) into one\n"
    "PGM file, one picture per page; makepages turns them into a page raster stream.\n"
    "\n"
    "  --dpi N       resolution, 50 to 1200 (default 600)\n"
    "  --size S      a4 (default), letter, or WxH in millimetres (for example 100x80)\n"
    "  -o FILE       the PGM file to write\n"
    "  -h, --help    show this text\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "makesample: %s\n", message.c_str());
  return 1;
}

// The whole text must be a number. For "12abc", *v already holds 12 when false is returned, so the
// value counts only on success.
bool ParseDouble(const std::string& text, double* v) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *v);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
  int dpi = 600;
  double width_mm = 210, height_mm = 297;
  std::string output;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Every argument that passes this test takes a value, and the last branches below can
    // therefore only mean --size.
    if (arg != "--dpi" && arg != "--size" && arg != "-o") return Fail("unknown argument " + arg + " (see --help)");
    if (i + 1 >= argc) return Fail(arg + " needs a value (see --help)");
    const std::string value = argv[++i];
    if (arg == "-o") {
      output = value;
    } else if (arg == "--dpi") {
      double d = 0;
      // Parsed as a double, so "600.0" and "6e2" are accepted while "600.5" is refused. The range
      // tests come before the cast to int.
      if (!ParseDouble(value, &d) || d < 50 || d > 1200 || d != static_cast<int>(d))
        return Fail("--dpi needs a whole number from 50 to 1200");
      dpi = static_cast<int>(d);
    } else if (value == "a4") {
      width_mm = 210, height_mm = 297;
    } else if (value == "letter") {
      width_mm = 215.9, height_mm = 279.4;
    } else {
      const size_t x = value.find('x');
      // Splits at the first x: "100x80" gives 100 and 80, while "100x80x2" fails on "80x2".
      if (x == std::string::npos || !ParseDouble(value.substr(0, x), &width_mm) ||
          !ParseDouble(value.substr(x + 1), &height_mm) || width_mm < 25.4 || height_mm < 25.4 || width_mm > 1500 ||
          height_mm > 1500)
        return Fail("--size needs a4, letter or WxH in millimetres (25.4 to 1500)");
    }
  }
  if (output.empty()) return Fail("no output file given (-o FILE; see --help)");
  const auto pages = MakeSamplePages(dpi, width_mm, height_mm);
  if (pages.empty()) return Fail("page too large for this resolution");
  FILE* out = std::fopen(output.c_str(), "wb");
  if (out == nullptr) return Fail("cannot create " + output + ": " + std::strerror(errno));
  bool ok = true;
  // The call stands before `&& ok`, so every page is attempted even after a failure.
  for (const auto& page : pages) ok = WritePnm(out, page) && ok;
  // fclose also comes first, so the file is closed in either case and errors in its last flush
  // count.
  ok = std::fclose(out) == 0 && ok;
  if (!ok) return Fail("cannot write " + output);
  return 0;
}
