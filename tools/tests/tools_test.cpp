// The tools run as processes on small generated inputs: maker -> inspector round trips, screen files, bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filter_runner.h"
#include "fixtures.h"
#include "pagestream.h"
#include "screens.h"

namespace {

// The caller must pass w * h sample bytes; fewer make a cut-off picture, which the bad-input cases
// use. The result also serves as expected inspector output, so the header layout must match what
// WritePnm prints.
std::string Pgm(uint32_t w, uint32_t h, const std::string& samples) {
  return "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + samples;
}
std::string Pbm(uint32_t w, uint32_t h, const std::string& rows) {
  return "P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n" + rows;
}

// Gives the same bytes on each run, starting 11, 48, 85. Because 37 is odd, no value repeats
// within 256 bytes, so a shifted or swapped row shows up in a comparison.
std::string Ramp(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
  return s;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(MakePages, GreyAndBilevelPagesRoundTripThroughTheInspector) {
  TempDir dir;
  const std::string grey = Ramp(13 * 5);
  const std::string bits = Ramp(2 * 3);  // 16 x 3, no spare bits
  WriteFile(dir.File("a.pgm"), Pgm(13, 5, grey));
  WriteFile(dir.File("b.pbm"), Pbm(16, 3, bits));
  // The negative Copies value checks that a signed header word survives being set, stored and
  // printed again.
  FilterRun make = RunFilter(MAKEPAGES, {"-o", dir.File("s.kq"), "--set", "ColorSpace=4", "--set", "Copies=-2",
                                         dir.File("a.pgm"), dir.File("b.pbm")}, "");
  ASSERT_EQ(make.status, 0) << make.err;

  const std::string stream = ReadFile(dir.File("s.kq"));
  // Each page is a 60-byte header, fifteen 32-bit words, followed by its data: 60 + 65 + 60 + 6 =
  // 191 bytes with no padding between pages.
  ASSERT_EQ(stream.size(), 60 + 13 * 5 + 60 + 2 * 3);
  KQRasterHeader h;
  ASSERT_TRUE(HeaderAt(stream, 0, &h));
  EXPECT_EQ(h.Height, 5u);
  EXPECT_EQ(h.BitsPerPixel, 8u);
  EXPECT_EQ(h.BytesPerLine, 13);
  EXPECT_EQ(h.DataSize, 65u);
  EXPECT_EQ(h.ColorSpace, 4u);
  EXPECT_EQ(h.Copies, -2);
  // Grey samples are inverted on the way in: the first ramp value 11 is stored as 244. Bitmap rows
  // already use 1 for black, so the second page's data is compared unchanged.
  EXPECT_EQ(static_cast<uint8_t>(stream[60]), 255 - static_cast<uint8_t>(grey[0]));  // stored as ink
  ASSERT_TRUE(HeaderAt(stream, 60 + 65, &h));
  EXPECT_EQ(h.BitsPerPixel, 1u);
  EXPECT_EQ(h.BytesPerLine, 2);
  EXPECT_EQ(stream.substr(60 + 65 + 60), bits);

  FilterRun inspect = RunFilter(INSPECTPAGES, {"-x", dir.File("p"), dir.File("s.kq")}, "");
  ASSERT_EQ(inspect.status, 0) << inspect.err;
  EXPECT_TRUE(Contains(inspect.out, "page 1 at byte 0: grey, data 65 bytes")) << inspect.out;
  EXPECT_TRUE(Contains(inspect.out, "Copies=-2")) << inspect.out;
  EXPECT_TRUE(Contains(inspect.out, "page 2 at byte 125: 1-bit, data 6 bytes")) << inspect.out;
  // The inspector has to undo the inversion to give back the original samples. The page number and
  // an extension chosen by the kind of page are appended to the -x prefix.
  EXPECT_EQ(ReadFile(dir.File("p-1.pgm")), Pgm(13, 5, grey));
  EXPECT_EQ(ReadFile(dir.File("p-2.pbm")), Pbm(16, 3, bits));
}

TEST(MakePages, ClearsTheSpareBitsOfBitmapRows) {
  TempDir dir;
  // Eleven pixels take two bytes and leave five spare bits in the second. Both rows set those bits
  // to 1, so 0xFF has to come out as 0xE0, while the first byte of each row stays as it was.
  WriteFile(dir.File("b.pbm"), Pbm(11, 2, std::string("\xFF\xFF\xAA\xFF", 4)));
  FilterRun make = RunFilter(MAKEPAGES, {dir.File("b.pbm")}, "");
  ASSERT_EQ(make.status, 0) << make.err;
  EXPECT_EQ(make.out.substr(60), std::string("\xFF\xE0\xAA\xE0", 4));
}

TEST(MakePages, SeveralPicturesInOneFileMakeSeveralPages) {
  TempDir dir;
  WriteFile(dir.File("two.pgm"), Pgm(2, 1, "ab") + Pgm(3, 1, "cde"));
  // --raw-grey turns off the inversion, so the letters can be compared directly. Without -o the
  // stream goes to standard output.
  FilterRun make = RunFilter(MAKEPAGES, {"--raw-grey", dir.File("two.pgm")}, "");
  ASSERT_EQ(make.status, 0) << make.err;
  EXPECT_EQ(make.out.size(), 60u + 2 + 60 + 3);
  EXPECT_EQ(make.out.substr(62, 0), "");
  EXPECT_EQ(make.out.substr(60, 2), "ab");
  // The first page covers bytes 0 to 61 and the second header bytes 62 to 121, which puts the
  // second page's samples at 122.
  EXPECT_EQ(make.out.substr(122), "cde");
}

// A JBIG page in jbigfilter's container, coded by the peer codec: image header in chunk 0, all data in the last chunk.
TEST(InspectPages, ListsAndDecodesJbigPages) {
  if (std::system("command -v pbmtojbg >/dev/null 2>&1") != 0) GTEST_SKIP() << "pbmtojbg (jbigkit-bin) missing";
  TempDir dir;
  const std::string bits = Ramp(3 * 4);
  WriteFile(dir.File("in.pbm"), Pbm(24, 4, bits));
  // With -s 4 all four lines fall into one stripe, which is why the coded data can sit in a single
  // chunk.
  const std::string cmd = "pbmtojbg -q -s 4 -p 8 -o 0 -m 0 " + dir.File("in.pbm") + " " + dir.File("in.jbg");
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string bie = ReadFile(dir.File("in.jbg"));
  // The header of a JBIG image entity is 20 bytes long, so anything longer has coded data after
  // it. The split below relies on this.
  ASSERT_GT(bie.size(), 20u);
  // Each payload is preceded by its length as four bytes, copied in the host's byte order. An
  // empty payload still yields a four-byte chunk.
  auto chunk = [](const std::string& payload) {
    const uint32_t n = static_cast<uint32_t>(payload.size());
    return std::string(reinterpret_cast<const char*>(&n), 4) + payload;
  };
  // A page of height 4 needs Height + 1 = 5 chunks, so the three empty ones are there to make up
  // the count.
  std::string data = chunk(bie.substr(0, 20)) + chunk("") + chunk("") + chunk("") + chunk(bie.substr(20));
  // The arguments are height, bytes per line and bits per pixel; 24 pixels at one bit each make 3
  // bytes.
  KQRasterHeader h = MakeHeader(4, 3, 1);
  h.DataCoding = 2;
  h.DataFormat = 8;
  h.DataSize = static_cast<uint32_t>(data.size());
  WriteFile(dir.File("j.kq"), PageBytes(h, data));

  FilterRun inspect = RunFilter(INSPECTPAGES, {"-x", dir.File("j"), dir.File("j.kq")}, "");
  ASSERT_EQ(inspect.status, 0) << inspect.err;
  // The coded byte count covers the payloads only. The five length fields add 20 bytes to DataSize
  // but not to this figure.
  EXPECT_TRUE(Contains(inspect.out, "jbig: 5 chunks, " + std::to_string(bie.size()) + " coded bytes")) << inspect.out;
  EXPECT_EQ(ReadFile(dir.File("j-1.pbm")), Pbm(24, 4, bits));
}

TEST(InspectPages, WritesPngWherePnmtopngExists) {
  if (std::system("command -v pnmtopng >/dev/null 2>&1") != 0) GTEST_SKIP() << "pnmtopng missing";
  TempDir dir;
  WriteFile(dir.File("s.kq"), PageBytes(MakeHeader(2, 4), Ramp(8)));
  FilterRun inspect = RunFilter(INSPECTPAGES, {"--png", "-x", dir.File("p"), dir.File("s.kq")}, "");
  ASSERT_EQ(inspect.status, 0) << inspect.err;
  // A PNG file starts with the byte 0x89 followed by these three letters. Only this signature is
  // checked, not the picture itself.
  EXPECT_EQ(ReadFile(dir.File("p-1.png")).substr(1, 3), "PNG");
}

TEST(MakeSample, WritesThreeGreyPagesThatMakepagesTakes) {
  TempDir dir;
  FilterRun sample = RunFilter(MAKESAMPLE, {"--dpi", "100", "--size", "30x40", "-o", dir.File("s.pgm")}, "");
  ASSERT_EQ(sample.status, 0) << sample.err;
  FilterRun make = RunFilter(MAKEPAGES, {dir.File("s.pgm")}, "");
  ASSERT_EQ(make.status, 0) << make.err;
  // 30 / 25.4 * 100 = 118.1 and 40 / 25.4 * 100 = 157.5 (157.48), giving 118 x 157 pixels of one
  // byte each.
  const size_t page = 60 + 118 * 157;  // 30 x 40 mm at 100 dpi
  ASSERT_EQ(make.out.size(), 3 * page);
  for (size_t p = 0; p < 3; ++p) {
    KQRasterHeader h;
    ASSERT_TRUE(HeaderAt(make.out, p * page, &h));
    EXPECT_EQ(h.BytesPerLine, 118);
    EXPECT_EQ(h.Height, 157u);
    const std::string data = make.out.substr(p * page + 60, page - 60);
    // makepages stores ink, so white paper becomes 0 and a page of nothing but zero bytes would be
    // empty.
    EXPECT_NE(data.find_first_not_of('\0'), std::string::npos) << "page " << p << " is blank";
  }
}

// The input is a std::string so that it can hold zero bytes, as the binary headers do. The message
// needs to be only a part of what the program prints.
struct BadInputCase {
  const char* name;
  const char* program;
  std::vector<std::string> args;  // "@" is replaced by the input file's path
  std::string input;              // written to the input file
  const char* message;            // expected in standard error
};

TEST(Tools, RefuseBadInputWithAClearMessage) {
  // The length field claims 9 bytes but 3 follow. DataSize is set to the true 7 bytes, so the page
  // itself reads whole and the fault is found only when its chunks are split.
  std::string jbig_overrun = std::string("\x09\0\0\0", 4) + "abc";
  KQRasterHeader jbig = MakeHeader(0, 1, 1);
  jbig.DataCoding = 2;
  jbig.DataSize = static_cast<uint32_t>(jbig_overrun.size());
  // The numbers in the messages follow from the inputs. "short pgm" has 7 samples for rows of 4,
  // so one row is complete. "short data" has 8 bytes where 3 rows of 4 need 12. "short entry" has
  // 3 thresholds where 2 x 2 needs 4.
  const BadInputCase cases[] = {
      {"no picture", MAKEPAGES, {}, "", "no picture given"},
      {"not netpbm", MAKEPAGES, {"@"}, "GIF89a....", "not a binary netpbm picture"},
      {"plain netpbm", MAKEPAGES, {"@"}, "P2\n2 1\n255\n1 2\n", "not a binary netpbm picture"},
      {"short pgm", MAKEPAGES, {"@"}, Pgm(4, 3, "abcdefg"), "ends after 1 of 3 rows"},
      {"huge pgm", MAKEPAGES, {"@"}, "P5\n99999999 99999999\n255\n", "bad netpbm header"},
      {"zero width", MAKEPAGES, {"@"}, "P4\n0 5\n", "zero width"},
      {"colour", MAKEPAGES, {"@"}, "P6\n1 1\n255\nabc", "colour (PPM) pictures are not supported"},
      {"unknown field", MAKEPAGES, {"--set", "Colour=1", "@"}, Pgm(1, 1, "a"), "header field names"},
      {"bad number", MAKEPAGES, {"--set", "Copies=two", "@"}, Pgm(1, 1, "a"), "32-bit number"},
      {"missing file", MAKEPAGES, {"/nonexistent/x.pgm"}, "", "cannot open /nonexistent/x.pgm"},
      {"no stream", INSPECTPAGES, {}, "", "no stream given"},
      {"short header", INSPECTPAGES, {"@"}, std::string(30, '\0'), "ends inside a page header at byte 0"},
      {"short data", INSPECTPAGES, {"@"}, PageBytes(MakeHeader(3, 4), "abcdefgh"),
       "ends inside the data of the page at byte 0 (8 of 12 bytes)"},
      {"negative width", INSPECTPAGES, {"@"}, PageBytes(MakeHeader(3, -4), ""), "negative BytesPerLine"},
      {"chunk overrun", INSPECTPAGES, {"@"}, PageBytes(jbig, jbig_overrun), "chunk 0 claims 9 bytes, only 3 left"},
      {"unknown builtin", MAKESCREEN, {"-o", "/dev/null", "--builtin", "bayer"}, "", "no built-in screen named"},
      {"bad ink share", MAKESCREEN, {"-o", "/dev/null", "--builtin", "cluster45@5"}, "", "bad ink share"},
      {"bad threshold", MAKESCREEN, {"-o", "/dev/null", "--text", "@"}, "screen 2 1\n1 300\n",
       "line 2: threshold '300'"},
      {"short text", MAKESCREEN, {"-o", "/dev/null", "--text", "@"}, "screen 2 2\n1 2 3\n", "misses 1 thresholds"},
      {"no output", MAKESCREEN, {"--builtin", "dispersed16"}, "", "no output file"},
      {"empty screen file", MAKESCREEN, {"--list", "@"}, "", "empty"},
      {"short entry", MAKESCREEN, {"--list", "@"}, std::string("\x02\0\x02\0", 4) + std::string(8, '\0') + "abc",
       "entry 0 at byte 0: 2 x 2 thresholds cut short (3 of 4 bytes)"},
      {"bad dpi", MAKESAMPLE, {"--dpi", "20", "-o", "/dev/null"}, "", "--dpi needs a whole number"},
      {"bad size", MAKESAMPLE, {"--size", "a3", "-o", "/dev/null"}, "", "--size needs a4, letter"},
      {"zero entry", MAKESCREEN, {"--list", "@"}, std::string(12, '\0'), "width or height is 0"},
  };
  // A fresh directory for each case keeps files from leaking into the next one. The input file is
  // written even when no argument refers to it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir.File("input"), c.input);
    std::vector<std::string> args = c.args;
    for (auto& a : args)
      if (a == "@") a = dir.File("input");
    FilterRun run = RunFilter(c.program, args, "");
    // Status 1 without a signal means the program refused the input itself instead of crashing;
    // the message alone would not tell the two apart.
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(run.signaled);
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
  }
}

TEST(Tools, HelpDescribesEachTool) {
  for (const char* program : {MAKEPAGES, INSPECTPAGES, MAKESCREEN, MAKESAMPLE}) {
    FilterRun run = RunFilter(program, {"--help"}, "");
    EXPECT_EQ(run.status, 0) << program;
    EXPECT_TRUE(Contains(run.out, "Usage: ")) << program;
  }
}

TEST(MakeScreen, WritesTextScreensByteForByte) {
  TempDir dir;
  // Covers a comment on a line of its own, one after a screen's size, and thresholds both on one
  // line and spread over several.
  WriteFile(dir.File("s.txt"), "# two screens\nscreen 3 1\n1 2 3\nscreen 1 2 # a comment\n200\n0\n");
  FilterRun make = RunFilter(MAKESCREEN, {"-o", dir.File("s.scr"), "--text", dir.File("s.txt")}, "");
  ASSERT_EQ(make.status, 0) << make.err;
  // Width and height are 16-bit little-endian, followed by eight zero reserved bytes; 0xC8 is 200.
  // The explicit lengths are needed because a plain literal would stop at its first zero byte.
  const std::string expected = std::string("\x03\0\x01\0", 4) + std::string(8, '\0') + "\x01\x02\x03" +
                               std::string("\x01\0\x02\0", 4) + std::string(8, '\0') + std::string("\xC8\0", 2);
  EXPECT_EQ(ReadFile(dir.File("s.scr")), expected);

  FilterRun list = RunFilter(MAKESCREEN, {"--list", dir.File("s.scr"), "--show", "1"}, "");
  ASSERT_EQ(list.status, 0) << list.err;
  // Entries are counted from 0. The first one takes 12 + 3 = 15 bytes, so entry 1 starts at byte
  // 15. --show prints it in the same text form that --text reads.
  EXPECT_TRUE(Contains(list.out, "entry 1 at byte 15: 1 x 2, thresholds 0..200, 2 distinct")) << list.out;
  EXPECT_TRUE(Contains(list.out, "screen 1 2\n200\n0\n")) << list.out;
}

// Every built-in screen leaves white paper white, fills solid black, and inks about v/255 of its cells at level v
// (or the limited share with @P).
TEST(MakeScreen, BuiltinScreensSpreadTheGreyLevels) {
  const struct {
    const char* request;
    uint16_t side;
    double share;
  } cases[] = {{"dispersed16", 16, 1.0}, {"cluster106", 17, 1.0}, {"cluster45", 12, 1.0}, {"cluster45@60", 12, 0.6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Screen s;
    std::string error;
    ASSERT_TRUE(MakeBuiltinScreen(c.request, &s, &error)) << error;
    ASSERT_EQ(s.width, c.side);
    ASSERT_EQ(s.height, c.side);
    const double cells = s.thresholds.size();
    for (int v : {0, 1, 64, 128, 200, 254, 255}) {
      size_t inked = 0;
      // A cell is inked when the level reaches its threshold, the rule given for Screen; the
      // comparison adds 0 or 1.
      for (uint8_t t : s.thresholds) inked += v >= t;
      // The share limits every level except 255, which must fill all cells. For cluster45@60,
      // level 128 expects 128 / 255 * 0.6, about 0.30 of the cells.
      const double expected = v == 255 ? 1.0 : v / 255.0 * c.share;
      // The tolerance is one and a half grey levels plus one cell, since a small screen can only
      // change in whole cells. For 12 x 12 that is 0.0059 + 0.0069, about 0.013.
      EXPECT_NEAR(inked / cells, expected, 1.5 / 255 + 1.0 / cells) << "level " << v;
    }
  }
}

TEST(MakeScreen, BuiltinsGoIntoTheFileInTheOrderGiven) {
  TempDir dir;
  FilterRun make = RunFilter(
      MAKESCREEN, {"-o", dir.File("s.scr"), "--builtin", "dispersed16", "--builtin", "cluster106", "--builtin",
                   "cluster45"}, "");
  ASSERT_EQ(make.status, 0) << make.err;
  const std::string bytes = ReadFile(dir.File("s.scr"));
  std::vector<Screen> screens;
  std::string error;
  // The decoder gets a view of `bytes`, not a copy, so the string has to stay alive during the
  // call.
  ASSERT_TRUE(DecodeScreenFile({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, &screens, &error));
  ASSERT_EQ(screens.size(), 3u);
  // The three screens have different widths, so the width alone tells which one landed in which
  // place.
  EXPECT_EQ(screens[0].width, 16);
  EXPECT_EQ(screens[1].width, 17);
  EXPECT_EQ(screens[2].width, 12);
}

}  // namespace
