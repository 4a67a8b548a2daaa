// screens.cpp - built-in screens and the text description.
#include "screens.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <sstream>

namespace {

// Builds halftone screens from a name or from a text description. Each built-in generator ranks
// the cells of its tile by when they take ink, directly from the Bayer order or by sorting on
// distance from a dot centre, and one shared step turns the ranks into thresholds. The text parser
// reads word by word and calls the built-in maker for its builtin entries. This table only
// describes the names; the maker compares them in its own chain, so a new screen has to be added
// in both places.
constexpr BuiltinScreenInfo kBuiltins[] = {
    {"dispersed16", "dispersed-dot (Bayer) 16 x 16 screen, 256 cells"},
    {"cluster106", "clustered-dot 0-degree screen, 17 x 17 cell of 3 x 3 dots: 105.9 lines per inch at 600 dpi"},
    {"cluster45", "clustered-dot 45-degree screen, 12 x 12 cell of two dots: 70.7 lines per inch at 600 dpi"},
};

// Turns a ranking of the cells (0 = first to take ink) into thresholds 1..255, so that value 0 never inks a cell and
// value v inks about v/255 of them. `ink_percent` below 100 stretches the scale for toner saving.
Screen FromRanks(uint16_t width, uint16_t height, const std::vector<uint32_t>& ranks, int ink_percent) {
  Screen s;
  s.width = width;
  s.height = height;
  const double cells = static_cast<double>(ranks.size()) * ink_percent / 100.0;
  // With 256 cells at 100 percent, rank 0 gets 1 and rank 255 gets 1 + floor(254.004) = 255. With
  // 144 cells at 60 percent the divisor is 86.4: rank 86 gets 254, and from rank 87 on the minimum
  // holds the value at 255, so those cells ink only at full black.
  for (uint32_t r : ranks) s.thresholds.push_back(static_cast<uint8_t>(std::min(255.0, 1 + std::floor(r * 255.0 / cells))));
  return s;
}

// Orders the cells by a spot value (distance from the dot centre), dots taking turns through `dot_order`.
struct Cell {
  // Squared distance in units of the dot spacing; only its order counts, so no root is taken.
  double spot;
  uint32_t dot_order;
  uint32_t index;
};
std::vector<uint32_t> RanksOf(std::vector<Cell> cells) {
  // The index as last key leaves no two cells equal, so the unstable std::sort still gives one
  // fixed result.
  std::sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) {
    if (a.spot != b.spot) return a.spot < b.spot;
    if (a.dot_order != b.dot_order) return a.dot_order < b.dot_order;
    return a.index < b.index;
  });
  std::vector<uint32_t> ranks(cells.size());
  // Inverts the sorted order, from position to cell. The indices must be 0 to n - 1 with each used
  // once, or ranks would be lost or written out of bounds.
  for (uint32_t r = 0; r < cells.size(); ++r) ranks[cells[r].index] = r;
  return ranks;
}

Screen Dispersed16(int ink) {
  // Four bits per coordinate give each of the 256 cells its own rank, so no sorting is needed.
  std::vector<uint32_t> ranks;
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) ranks.push_back(BayerRank(x, y, 4));
  return FromRanks(16, 16, ranks, ink);
}

// A square tile of `size` pixels holding dots x dots round dots on a 0-degree grid.
Screen ClusteredSquare(uint16_t size, int dots, int ink) {
  std::vector<Cell> cells;
  for (uint32_t y = 0; y < size; ++y)
    for (uint32_t x = 0; x < size; ++x) {
      // Pixel centres in dot units, where dot centres lie at .5. With 17 pixels and 3 dots, x = 8
      // gives 8.5 * 3 / 17 = 1.5, the centre of the middle dot.
      const double u = (x + 0.5) * dots / size, v = (y + 0.5) * dots / size;
      const double du = u - std::floor(u) - 0.5, dv = v - std::floor(v) - 0.5;
      const auto dot_x = static_cast<uint32_t>(u), dot_y = static_cast<uint32_t>(v);
      cells.push_back({du * du + dv * dv, BayerRank(dot_x & 3, dot_y & 3, 2), y * size + x});
    }
  return FromRanks(size, size, RanksOf(cells), ink);
}

// Dots on a 45-degree lattice spanned by (a, a) and (-a, a); the tile is 2a x 2a and holds two dots.
Screen Clustered45(uint16_t a, int ink) {
  const uint16_t size = static_cast<uint16_t>(2 * a);
  std::vector<Cell> cells;
  for (uint32_t y = 0; y < size; ++y)
    for (uint32_t x = 0; x < size; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      // Coordinates along the two lattice vectors: the point (a, a) gives alpha 1, beta 0. Dot
      // centres are the whole-number pairs, so rounding finds the nearest one.
      const double alpha = (px + py) / (2.0 * a), beta = (py - px) / (2.0 * a);
      const double du = alpha - std::round(alpha), dv = beta - std::round(beta);
      // Tells the two dots of the tile apart. A step of one tile across changes alpha by 1 and
      // beta by -1, a step down adds 1 to both, so the parity stays the same in every repeat.
      const auto parity = static_cast<uint32_t>(std::lround(alpha) + std::lround(beta)) & 1;
      cells.push_back({du * du + dv * dv, parity, y * size + x});
    }
  return FromRanks(size, size, RanksOf(cells), ink);
}

bool ParseInt(std::string_view text, long min, long max, long* value) {
  long v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end check refuses trailing characters, as in "5x"; empty text already fails in from_chars.
  // The output is written only on success.
  if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) return false;
  *value = v;
  return true;
}

}  // namespace

std::span<const BuiltinScreenInfo> BuiltinScreens() { return kBuiltins; }

bool MakeBuiltinScreen(std::string_view request, Screen* screen, std::string* error) {
  std::string_view name = request;
  long ink = 100;
  if (const size_t at = request.find('@'); at != std::string_view::npos) {
    name = request.substr(0, at);
    // A bare "NAME@" is refused too, because the empty text after the sign is no number.
    if (!ParseInt(request.substr(at + 1), 10, 100, &ink)) {
      *error = "bad ink share in '" + std::string(request) + "' (a percentage from 10 to 100 expected)";
      return false;
    }
  }
  const int percent = static_cast<int>(ink);
  if (name == "dispersed16") {
    *screen = Dispersed16(percent);
  } else if (name == "cluster106") {
    *screen = ClusteredSquare(17, 3, percent);
  } else if (name == "cluster45") {
    *screen = Clustered45(6, percent);
  } else {
    *error = "no built-in screen named '" + std::string(name) + "' (try --list-builtins)";
    return false;
  }
  return true;
}

bool ParseScreenText(std::string_view text, std::vector<Screen>* screens, std::string* error) {
  std::istringstream in{std::string(text)};
  std::string line;
  int line_no = 0;
  Screen pending;
  size_t wanted = 0;  // thresholds still expected for `pending`
  auto fail = [&](const std::string& what) {
    *error = "line " + std::to_string(line_no) + ": " + what;
    return false;
  };
  while (std::getline(in, line)) {
    ++line_no;
    // Comments are cut before the line is split, so a '#' also ends a word it touches.
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      // The count outlives the line, so thresholds may spread over many lines; until it reaches 0,
      // even "screen" is read as a threshold and refused.
      if (wanted > 0) {
        long v = 0;
        if (!ParseInt(word, 0, 255, &v)) return fail("threshold '" + word + "' is not a number from 0 to 255");
        pending.thresholds.push_back(static_cast<uint8_t>(v));
        if (--wanted == 0) screens->push_back(std::move(pending));
        continue;
      }
      if (word == "screen") {
        std::string w, h;
        long width = 0, height = 0;
        // Both sizes must stand on the same line as "screen", since this stream holds one line
        // only. Thresholds may follow them directly.
        if (!(words >> w >> h) || !ParseInt(w, 1, 65535, &width) || !ParseInt(h, 1, 65535, &height))
          return fail("'screen' needs a width and a height from 1 to 65535");
        pending = Screen{};
        pending.width = static_cast<uint16_t>(width);
        pending.height = static_cast<uint16_t>(height);
        wanted = static_cast<size_t>(width) * static_cast<size_t>(height);
        // The cap keeps a line such as "screen 65535 65535" from reserving about 4 GB before any
        // threshold has been read.
        pending.thresholds.reserve(std::min<size_t>(wanted, 1 << 20));
      } else if (word == "builtin") {
        std::string request;
        if (!(words >> request)) return fail("'builtin' needs a screen name");
        Screen s;
        std::string why;
        if (!MakeBuiltinScreen(request, &s, &why)) return fail(why);
        screens->push_back(std::move(s));
      } else {
        return fail("unexpected '" + word + "' ('screen W H' or 'builtin NAME' expected)");
      }
    }
  }
  // Text ending inside a screen shows only here: "screen 2 2" with three numbers leaves 1 wanted.
  // Entries completed earlier stay in the caller's vector.
  if (wanted > 0) {
    *error = "the last screen misses " + std::to_string(wanted) + " thresholds";
    return false;
  }
  if (screens->empty()) {
    *error = "the description holds no screen";
    return false;
  }
  return true;
}
