// samplepages.cpp - everything is drawn from formulas and a small built-in 5 x 7 font; no picture is read.
#include "samplepages.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

namespace {

// 5 x 7 glyphs, one string of 7 rows of 5 columns each ('#' = ink).
struct Glyph {
  char c;
  // The rows follow one another without separators, so column gx of row gy is at gy * 5 + gx and
  // the third row starts at index 10.
  const char* rows;
};
// Letters are stored as capitals, with x as the one lowercase entry. A new glyph needs all 35
// characters, trailing blanks included, because Text reads every position.
constexpr Glyph kFont[] = {
    {'A', " ### #   ##   #######   ##   ##   #"}, {'B', "#### #   ##   ##### #   ##   ##### "},
    {'C', " ### #   ##    #    #    #   # ### "}, {'D', "#### #   ##   ##   ##   ##   ##### "},
    {'E', "######    #    #### #    #    #####"}, {'F', "######    #    #### #    #    #    "},
    {'G', " ### #   ##    # ####   ##   # ####"}, {'H', "#   ##   ##   #######   ##   ##   #"},
    {'I', " ###   #    #    #    #    #   ### "}, {'J', "  ###   #    #    #    ##   # ###  "},
    {'K', "#   ##  # # #  ##   # #  #  # #   #"}, {'L', "#    #    #    #    #    #    #####"},
    {'M', "#   ### ## # ##   ##   ##   ##   #"}, {'N', "#   ###  ## # ##  ###   ##   ##   #"},
    {'O', " ### #   ##   ##   ##   ##   # ### "}, {'P', "#### #   ##   ##### #    #    #    "},
    {'Q', " ### #   ##   ##   ## # ##  #  ## #"}, {'R', "#### #   ##   ##### # #  #  # #   #"},
    {'S', " ####    #     ###     #    #####  "}, {'T', "#####  #    #    #    #    #    #  "},
    {'U', "#   ##   ##   ##   ##   ##   # ### "}, {'V', "#   ##   ##   ##   ##   # # #   #  "},
    {'W', "#   ##   ##   ## # ## # ## # # # # "}, {'X', "#   ##   # # #   #   # # #   ##   #"},
    {'Y', "#   ##   # # #   #    #    #    #  "}, {'Z', "#####    #   #   #   #   #    #####"},
    {'0', " ### #   ##  ### # ###  ##   # ### "}, {'1', "  #   ##    #    #    #    #   ### "},
    {'2', " ### #   #    #   #   #   #   #####"}, {'3', "#####   #   #     #    ##   # ### "},
    {'4', "   #   ##  # # #  ######   #    #  "}, {'5', "######    ####     #    ##   # ### "},
    {'6', "  ##  #   #    #### #   ##   # ### "}, {'7', "#####    #   #   #   #    #    #   "},
    {'8', " ### #   ##   # ### #   ##   # ### "}, {'9', " ### #   ##   # ####    #   #  ##  "},
    {'.', "                          ##   ##  "}, {',', "                     ##   ##   #   "},
    {':', "      ##   ##        ##   ##       "}, {'-', "               #####               "},
    {'/', "    #    #   #   #   #   #    #    "}, {'(', "   #   #   #    #    #     #     # "},
    {')', " #     #     #    #    #   #   #   "}, {'%', "##   ##  #   #   #   #   #  ##   ##"},
    {'+', "       #    #  #####  #    #       "}, {'=', "          #####     #####          "},
    {'\'', "  #    #   #                       "}, {'!', "  #    #    #    #    #       #    "},
    {'?', " ### #   #    #   #   #        #   "}, {'x', "     #   # # #   #   # # #   #     "},
};

const char* GlyphRows(char c) {
  // Folds lowercase to capitals, except x, which has a glyph of its own.
  if (c >= 'a' && c <= 'z' && c != 'x') c = static_cast<char>(c - 'a' + 'A');
  for (const Glyph& g : kFont)
    if (g.c == c) return g.rows;
  // The space and other characters without a glyph end here; Text then draws nothing but still
  // moves on.
  return nullptr;
}

// A greymap that starts out white and is painted in place, with 0 as black. Coordinates are signed
// and may lie outside the page: Set, Fill and Paint clip to the edges, and Line, Circle and Text
// draw through Set or Fill. Image hands the finished pixels over.
class Canvas {
 public:
  Canvas(uint32_t w, uint32_t h) : w_(w), h_(h), pix_(static_cast<size_t>(w) * h, 255) {}
  uint32_t width() const { return w_; }
  uint32_t height() const { return h_; }

  void Set(long x, long y, uint8_t v) {
    if (x >= 0 && y >= 0 && x < static_cast<long>(w_) && y < static_cast<long>(h_)) pix_[static_cast<size_t>(y) * w_ + x] = v;
  }
  // The right and bottom edges are not included, so boxes that share a coordinate meet without
  // overlap. Fill(-3, 0, 2, 1, v) sets the pixels at x = 0 and 1, and a box with x1 <= x0 sets
  // none.
  void Fill(long x0, long y0, long x1, long y1, uint8_t v) {
    for (long y = std::max(0L, y0); y < std::min<long>(h_, y1); ++y)
      for (long x = std::max(0L, x0); x < std::min<long>(w_, x1); ++x) pix_[static_cast<size_t>(y) * w_ + x] = v;
  }
  // A line of the given thickness, drawn as a row of filled squares.
  void Line(double x0, double y0, double x1, double y1, double thick, uint8_t v) {
    const double len = std::hypot(x1 - x0, y1 - y0);
    // Two steps per pixel of length leave no gaps between the squares; a line of length 10 gets 21
    // of them. At least one step avoids a division by zero when both ends coincide.
    const int steps = std::max(1, static_cast<int>(len * 2));
    // The squares have a side of 2 * r + 1, which is odd: thickness 1 gives r = 0 and a single
    // pixel, thickness 3 gives r = 1 and three pixels.
    const long r = std::max(0L, std::lround(thick / 2 - 0.5));
    for (int i = 0; i <= steps; ++i) {
      const long cx = std::lround(x0 + (x1 - x0) * i / steps), cy = std::lround(y0 + (y1 - y0) * i / steps);
      Fill(cx - r, cy - r, cx + r + 1, cy + r + 1, v);
    }
  }
  // Tests each pixel of the surrounding box by its distance from the centre. The ring lies half
  // inside and half outside the radius: radius 10 with thickness 2 covers distances 9 to 11.
  void Circle(double cx, double cy, double radius, double thick, uint8_t v) {
    const long x0 = std::lround(cx - radius - thick), x1 = std::lround(cx + radius + thick);
    const long y0 = std::lround(cy - radius - thick), y1 = std::lround(cy + radius + thick);
    for (long y = y0; y <= y1; ++y)
      for (long x = x0; x <= x1; ++x)
        if (std::abs(std::hypot(x - cx, y - cy) - radius) <= thick / 2) Set(x, y, v);
  }
  // Text with the 5 x 7 font, each font pixel a square of `scale` pixels; returns the width drawn.
  long Text(long x, long y, const std::string& text, int scale, uint8_t v) {
    long pen = x;
    for (char c : text) {
      if (const char* rows = GlyphRows(c))
        for (int gy = 0; gy < 7; ++gy)
          for (int gx = 0; gx < 5; ++gx)
            if (rows[gy * 5 + gx] == '#') Fill(pen + gx * scale, y + gy * scale, pen + (gx + 1) * scale, y + (gy + 1) * scale, v);
      // Five columns and one blank one make a step of 6 * scale, also for characters without a
      // glyph. Three characters at scale 2 return 36, the last gap included.
      pen += 6 * scale;
    }
    return pen - x;
  }
  template <typename F>
  void Paint(long x0, long y0, long x1, long y1, F value) {  // value(u, v) over the box, u and v from 0 to 1
    // Only the loop bounds are clipped; u and v still refer to the full box, so a box that hangs
    // over the edge keeps its pattern in place. They start at 0 and stop one pixel short of 1. An
    // empty box never reaches the division.
    for (long y = std::max(0L, y0); y < std::min<long>(h_, y1); ++y)
      for (long x = std::max(0L, x0); x < std::min<long>(w_, x1); ++x)
        pix_[static_cast<size_t>(y) * w_ + x] = value(double(x - x0) / double(x1 - x0), double(y - y0) / double(y1 - y0));
  }
  // Callable on an expiring canvas, hence std::move(c).Image() at the callers. The pixels are
  // moved, not copied, so the canvas must not be drawn on afterwards.
  PnmImage Image() && {
    PnmImage img;
    img.kind = PnmKind::Greymap;
    img.width = w_;
    img.height = h_;
    img.pixels = std::move(pix_);
    return img;
  }

 private:
  uint32_t w_, h_;
  std::vector<uint8_t> pix_;
};

// Rounds first, then limits, so 127.5 becomes 128 and -3 becomes 0 instead of wrapping in the
// cast.
uint8_t Clamp(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Smooth value noise: bilinear between pseudo-random lattice values.
double Noise(double x, double y) {
  auto lattice = [](long i, long j) {
    // The value depends on the lattice point alone, so the same page comes out on each run.
    // Unsigned arithmetic wraps by definition, which the mixing relies on.
    uint32_t h = static_cast<uint32_t>(i) * 374761393u + static_cast<uint32_t>(j) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    // Divides by the largest 32-bit value, giving a result from 0 to 1.
    return static_cast<double>(h ^ (h >> 16)) / 4294967295.0;
  };
  // floor, unlike a plain cast, also rounds down for negative coordinates, so fx and fy stay
  // between 0 and 1.
  const long i = static_cast<long>(std::floor(x)), j = static_cast<long>(std::floor(y));
  double fx = x - i, fy = y - j;
  // Bends the fraction so that its slope is zero at both ends of a cell, which hides the lattice
  // lines: 0.25 becomes 0.15625, while 0, 0.5 and 1 stay as they are.
  fx = fx * fx * (3 - 2 * fx);
  fy = fy * fy * (3 - 2 * fy);
  // Blends along x on the two neighbouring lattice rows; the return line then blends those results
  // along y.
  const double a = lattice(i, j) + (lattice(i + 1, j) - lattice(i, j)) * fx;
  const double b = lattice(i, j + 1) + (lattice(i + 1, j + 1) - lattice(i, j + 1)) * fx;
  return a + (b - a) * fy;
}

// Adds five layers of noise, each twice as fine and half as strong as the one before. The weights
// sum to 0.96875, so subtracting 0.5 at the callers roughly centres the result on zero.
double Fractal(double x, double y) {
  double sum = 0, amp = 0.5;
  for (int o = 0; o < 5; ++o, x *= 2, y *= 2, amp /= 2) sum += amp * Noise(x, y);
  return sum;
}

// A landscape: sky, a soft sun, three ranges of hills with textured shading, a lake with a reflection.
uint8_t Landscape(double u, double v) {
  const double horizon = 0.62;
  // Vertical distances count for three quarters because Photo normally paints a box of 4:3, which
  // keeps the sun round.
  const double sun = std::hypot(u - 0.72, (v - 0.25) * 0.75);
  // Brightens from about 120 at the top to 230 at the horizon, with noise of up to about 20 either
  // way.
  double sky = 120 + 110 * v / horizon + 40 * (Fractal(u * 6, v * 3) - 0.5);
  // The glow adds 140 at the centre of the sun and falls evenly to nothing at a distance of 0.2.
  sky = std::min(255.0, sky + 140 * std::max(0.0, 1 - sun / 0.2));
  if (sun < 0.07) sky = 252;
  double value = sky;
  const double ridges[3][3] = {{0.38, 0.06, 120}, {0.47, 0.05, 85}, {0.55, 0.04, 50}};
  // Runs from the farthest range to the nearest, so nearer and darker hills overwrite those behind
  // them; reversing the order would hide the near ranges.
  for (int k = 0; k < 3; ++k) {
    // v grows downwards, so a larger top means a lower ridge. The sine gives the broad shape and
    // the noise roughens it.
    const double top = ridges[k][0] + ridges[k][1] * std::sin(u * (7 + 3 * k) + k) +
                       0.02 * (Fractal(u * 10 + k, k) - 0.5);
    if (v > top && v < horizon) value = ridges[k][2] + 60 * (v - top) + 40 * (Fractal(u * 40, v * 40) - 0.5);
  }
  if (v >= horizon) {
    const double mirror = 2 * horizon - v;
    value = 0.75 * Landscape(u + 0.004 * std::sin(v * 300), std::max(0.0, mirror)) + 20;
  }
  return Clamp(value);
}

// Draws the title at a margin of half an inch and a rule a sixth of an inch below its top. At 600
// dpi the scale is 10, so the letters are 70 pixels high and the rule, 100 pixels down, clears
// them.
void Heading(Canvas& c, int dpi, const std::string& title) {
  const long m = dpi / 2;
  c.Text(m, m, "WOLP FILTERS SAMPLE PAGE - " + title, std::max(1, dpi / 60), 0);
  c.Fill(m, m + dpi / 6, static_cast<long>(c.width()) - m, m + dpi / 6 + std::max(1, dpi / 150), 0);
}

PnmImage TextAndLineArt(uint32_t w, uint32_t h, int dpi) {
  Canvas c(w, h);
  Heading(c, dpi, "TEXT AND LINE ART");
  const long m = dpi / 2;
  long y = m + dpi / 3;
  const std::string pangram = "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG. 0123456789";
  for (int size : {1, 2, 3, 4, 6}) {
    // Sizes are in font pixels at 300 dpi: size 3 gives scale 6 at 600 dpi. At low resolutions the
    // division can give 0, which would draw nothing, so 1 is the least.
    const int scale = std::max(1, size * dpi / 300);
    // The label is worked out from the scale really used, in whole points: scale 12 at 600 dpi is
    // 7 * 12 * 72 / 600 = 10.
    c.Text(m, y, std::to_string(7 * scale * 72 / dpi) + " PT: " + pangram, scale, 0);
    // Ten font pixels per line leave three blank below the seven of a glyph.
    y += scale * 10;
  }
  for (uint8_t grey : {64, 128, 192}) {
    const int scale = std::max(1, 3 * dpi / 300);
    // The loop's values print as 25, 50 and 75 percent, since 64 * 100 / 255 is cut to 25. Higher
    // values are lighter.
    c.Text(m, y, "GREY TEXT AT " + std::to_string(grey * 100 / 255) + "% BRIGHTNESS: " + pangram, scale, grey);
    y += scale * 10;
  }
  // Line art below: a star of thin lines, rings, and line-width bars.
  const double top = y + dpi * 0.3, size = std::min((w - 2.0 * m) * 0.33, (h - top - m) / 2.2);
  const double cx = m + size, cy = top + size * 0.9;
  // 72 spokes at steps of pi / 36, or 5 degrees, go once round the circle without drawing the
  // first one twice.
  for (int k = 0; k < 72; ++k) {
    const double a = k * std::numbers::pi / 36;
    c.Line(cx, cy, cx + std::cos(a) * size * 0.85, cy + std::sin(a) * size * 0.85, 1, 0);
  }
  // The fifth ring has a radius of 0.17 * 5 = 0.85 of size, the length of the spokes, so it passes
  // through their tips.
  for (int r = 1; r <= 5; ++r) c.Circle(cx, cy, size * 0.17 * r, r, 0);
  const double bx = cx + size * 1.1;
  for (int k = 0; k < 10; ++k) {
    // Thickness grows in steps of 1/600 inch: 1 to 10 pixels at 600 dpi, 0.5 to 5 at 300 dpi,
    // where the call below raises the first to 1. The slight slope of the bars makes stair-steps
    // visible.
    const double thick = (k + 1) * dpi / 600.0;
    const double yy = top + k * size * 0.18;
    c.Line(bx, yy, w - m, yy + size * 0.05, std::max(1.0, thick), 0);
  }
  // The radii repeat in threes, 0.05, 0.10 and 0.15 of size, while the thickness rises from 1 to 8
  // pixels.
  for (int k = 0; k < 8; ++k)
    c.Circle(m + size * 0.2 + k * size * 0.25, top + size * 2.05, size * 0.05 * (1 + k % 3), 1 + k, 0);
  return std::move(c).Image();
}

PnmImage Ramps(uint32_t w, uint32_t h, int dpi) {
  Canvas c(w, h);
  Heading(c, dpi, "GREY RAMPS");
  const long m = dpi / 2, right = static_cast<long>(w) - m;
  long y = m + dpi / 2;
  // A band is one inch high at any resolution.
  const long band = dpi;
  c.Paint(m, y, right, y + band, [](double u, double) { return Clamp(255 * (1 - u)); });
  c.Text(m, y + band + dpi / 20, "SMOOTH RAMP, WHITE TO BLACK", std::max(1, dpi / 100), 0);
  y += band + dpi / 3;
  for (int k = 0; k <= 10; ++k) {
    // The right edge uses the same formula as the next patch's left edge, so rounding leaves
    // neither a gap nor an overlap between the eleven patches.
    const long x0 = m + (right - m) * k / 11, x1 = m + (right - m) * (k + 1) / 11;
    // Steps of 25.5 run from 255 at k = 0 to 0 at k = 10; k = 5 gives 127.5, rounded to 128.
    c.Fill(x0, y, x1, y + band, Clamp(255 - k * 25.5));
    c.Text(x0 + dpi / 20, y + band + dpi / 20, std::to_string(k * 10) + "%", std::max(1, dpi / 100), 0);
  }
  y += band + dpi / 3;
  // The factor 1 - v takes the swing from full range at the top down to almost nothing at the
  // bottom, where 0.5 * 255 remains.
  c.Paint(m, y, right, y + 2 * band, [](double u, double v) { return Clamp(255 * (0.5 + 0.5 * std::cos(u * 12) * (1 - v))); });
  c.Text(m, y + 2 * band + dpi / 20, "WAVES FADING TO MID GREY", std::max(1, dpi / 100), 0);
  y += 2 * band + dpi / 3;
  const long bottom = static_cast<long>(h) - m;
  // Fills what is left above the bottom margin, dark in the middle and lighter outwards; at the
  // corners the formula slightly exceeds 255 and Clamp limits it. If no height is left, nothing is
  // painted.
  c.Paint(m, y, right, bottom, [](double u, double v) {
    return Clamp(255 * std::hypot(u - 0.5, (v - 0.5) * 0.8) * 1.6);
  });
  return std::move(c).Image();
}

PnmImage Photo(uint32_t w, uint32_t h, int dpi) {
  Canvas c(w, h);
  Heading(c, dpi, "PHOTO-LIKE PICTURE");
  const long m = dpi / 2, right = static_cast<long>(w) - m;
  const long top = m + dpi / 2, bottom = top + (right - m) * 3 / 4;
  // On a short page the box ends at the bottom margin, and since v spans the box as passed, the
  // landscape is squeezed rather than cut off.
  c.Paint(m, top, right, std::min<long>(bottom, h - m), Landscape);
  c.Text(m, std::min<long>(bottom, h - m) + dpi / 20, "A LANDSCAPE DRAWN FROM FORMULAS AND NOISE", std::max(1, dpi / 100), 0);
  return std::move(c).Image();
}

}  // namespace

std::vector<PnmImage> MakeSamplePages(int dpi, double width_mm, double height_mm) {
  // Kept as doubles so that the limits are tested before the conversion to integers, which could
  // not hold a huge size.
  const double w = width_mm / 25.4 * dpi, h = height_mm / 25.4 * dpi;
  // Unusable sizes give an empty list instead of an error text, so callers have to check for it.
  // The least page is one inch each way, which the half-inch margins use up.
  if (dpi < 50 || width_mm < 25.4 || height_mm < 25.4 || w > kMaxPnmSide || h > kMaxPnmSide) return {};
  // Fractions of a pixel are dropped: 210 mm at 600 dpi is 4960.6 and becomes 4960.
  const auto pw = static_cast<uint32_t>(w), ph = static_cast<uint32_t>(h);
  std::vector<PnmImage> pages;
  pages.push_back(TextAndLineArt(pw, ph, dpi));
  pages.push_back(Ramps(pw, ph, dpi));
  pages.push_back(Photo(pw, ph, dpi));
  return pages;
}
