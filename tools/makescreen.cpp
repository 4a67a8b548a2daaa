// makescreen - writes screen files from built-in screens and text descriptions, and lists existing ones.
#include <cerrno>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "screens.h"

namespace {

// Builds a screen file from the command line, or prints what an existing one holds. main walks the
// arguments once and gathers the requested screens into one vector, whose order becomes the order
// of the entries. The mode is settled after that walk, so -o, --list and --show may come in any
// order. Writing encodes the vector and stores it in one go; listing reads the whole file, decodes
// it and prints its entries. Failures are reported through Fail, whose result becomes the exit
// status.
const char kUsage[] =
    "Usage: makescreen -o FILE (--builtin NAME[@PERCENT] | --text FILE)...\n"
    "       makescreen --list FILE [--show N]\n"
    "       makescreen --list-builtins\n"
    "Writes a screen file whose entries are the given screens, in the order given (the entry index is what the\n"
    "PPD's SCREENPRMINDEX codes add up to), or lists the entries of an existing screen file.\n"
    "\n"
    "  -o FILE               the screen file to write\n"
    "  --builtin NAME[@P]    add a built-in screen; @P (10 to 100) limits grey levels below 255 to P% ink\n"
    "  --text FILE           add the screens of a text description:\n"
    "                          screen W H      followed by W x H thresholds 0..255, row by row\n"
    "                          builtin NAME[@P]\n"
    "                          # comment\n"
    "  --list FILE           list the entries: offset, size, threshold range, grey levels, reserved bytes\n"
    "  --show N              with --list: print entry N as a text description\n"
    "  --list-builtins       list the built-in screens\n"
    "  -h, --help            show this text\n";

// Returns 1 so that callers can print the message and leave with a failing status in a single
// return statement.
int Fail(const std::string& message) {
  std::fprintf(stderr, "makescreen: %s\n", message.c_str());
  return 1;
}

// Binary mode keeps the bytes as stored. An empty file succeeds with empty contents; false means
// the file could not be opened or the stream went bad.
bool ReadWholeFile(const std::string& path, std::string* contents) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  contents->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int List(const std::string& path, long show) {
  std::string contents;
  if (!ReadWholeFile(path, &contents)) return Fail("cannot read " + path + ": " + std::strerror(errno));
  // The span only views the string's storage, so contents must stay alive and unchanged while it
  // is in use.
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(contents.data()), contents.size());
  std::vector<Screen> screens;
  std::string error;
  // The result is kept rather than acted on at once, so entries that did decode are still listed
  // before the error is reported at the end.
  const bool sound = DecodeScreenFile(bytes, &screens, &error);
  size_t offset = 0;
  for (size_t i = 0; i < screens.size(); ++i) {
    const Screen& s = screens[i];
    const auto [lo, hi] = std::minmax_element(s.thresholds.begin(), s.thresholds.end());
    const std::set<uint8_t> levels(s.thresholds.begin(), s.thresholds.end());
    std::printf("entry %zu at byte %zu: %u x %u, thresholds %u..%u, %zu distinct, reserved", i, offset, s.width,
                s.height, *lo, *hi, levels.size());
    for (uint8_t b : s.reserved) std::printf(" %02x", b);
    std::printf("\n");
    // An entry takes 12 bytes plus one byte per threshold: after a first entry with 256 thresholds
    // the second starts at byte 268.
    offset += 12 + s.thresholds.size();
  }
  std::printf("%zu entr%s, %zu bytes\n", screens.size(), screens.size() == 1 ? "y" : "ies", contents.size());
  if (show >= 0) {
    if (static_cast<size_t>(show) >= screens.size()) return Fail("no entry " + std::to_string(show) + " to show");
    const Screen& s = screens[static_cast<size_t>(show)];
    std::printf("screen %u %u\n", s.width, s.height);
    for (size_t y = 0; y < s.height; ++y) {
      for (size_t x = 0; x < s.width; ++x) std::printf(x == 0 ? "%u" : " %u", s.thresholds[y * s.width + x]);
      std::printf("\n");
    }
  }
  // Comes last so that a damaged file still gets its listing, yet ends with a failing status.
  if (!sound) return Fail(path + ": " + error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string output, list;
  // -1 stands for "no --show given", which is why negative numbers are refused below.
  long show = -1;
  std::vector<Screen> screens;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--list-builtins") {
      for (const auto& b : BuiltinScreens()) std::printf("%-12s %s\n", b.name, b.description);
      return 0;
    }
    if (arg != "-o" && arg != "--builtin" && arg != "--text" && arg != "--list" && arg != "--show")
      return Fail("unknown argument " + arg + " (see --help)");
    // The options left at this point all take a value, and the next argument is used as it stands,
    // even if it starts with a dash.
    if (i + 1 >= argc) return Fail(arg + " needs a value (see --help)");
    const std::string value = argv[++i];
    std::string error;
    if (arg == "-o") {
      output = value;
    } else if (arg == "--list") {
      list = value;
    } else if (arg == "--show") {
      // The whole value has to be a number: "3x" stops at the x and is refused, as is a value too
      // large for a long.
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), show);
      if (ec != std::errc() || end != value.data() + value.size() || show < 0)
        return Fail("--show needs an entry number");
    } else if (arg == "--builtin") {
      Screen s;
      if (!MakeBuiltinScreen(value, &s, &error)) return Fail(error);
      screens.push_back(std::move(s));
    } else {
      std::string text;
      if (!ReadWholeFile(value, &text)) return Fail("cannot read " + value + ": " + std::strerror(errno));
      if (!ParseScreenText(text, &screens, &error)) return Fail(value + ": " + error);
    }
  }
  if (!list.empty()) {
    if (!output.empty() || !screens.empty()) return Fail("--list does not combine with -o, --builtin or --text");
    return List(list, show);
  }
  if (show >= 0) return Fail("--show needs --list");
  if (output.empty()) return Fail("no output file given (-o FILE; see --help)");
  if (screens.empty()) return Fail("no screen given (--builtin or --text; see --help)");
  const std::vector<uint8_t> bytes = EncodeScreenFile(screens);
  // The output is opened after all arguments and screens have been accepted, so a mistake in them
  // leaves an existing file untouched.
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the remaining bytes, so the test below also catches late write errors, along
  // with a failed open.
  out.close();
  if (!out) return Fail("cannot write " + output);
  return 0;
}
