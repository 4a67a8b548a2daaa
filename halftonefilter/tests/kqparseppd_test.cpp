// kqparseppd_test.cpp - pairs from the codes of marked choices of real PPD files, and the plain-text attribute reader.
#include "kqparseppd.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "halftone_fixtures.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// As the deleter of PpdHandle it closes the PPD on every way out of a test, including an ASSERT
// that returns early.
struct PpdCloser {
  void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};
using PpdHandle = std::unique_ptr<ppd_file_t, PpdCloser>;

// Writes a PPD holding `options`, opens it, marks its defaults and then `job_options`.
PpdHandle OpenPpd(const TempDir& dir, const std::vector<PpdOption>& options, const std::string& job_options = "") {
  const std::string path = dir.File("test.ppd");
  WriteFile(path, HalftonePpd("KQ", "KQ", nullptr, nullptr, options));
  PpdHandle ppd(ppdOpenFile(path.c_str()));
  // A failed open is handed back as an empty handle, which the tests catch with ASSERT_TRUE before
  // they use it.
  if (!ppd) return ppd;
  // Defaults come first so that the job's options replace them; in the other order the defaults
  // would override the job. Options the job does not name keep their default.
  ppdMarkDefaults(ppd.get());
  cups_option_t* parsed = nullptr;
  const int count = cupsParseOptions(job_options.c_str(), 0, &parsed);
  cupsMarkOptions(ppd.get(), count, parsed);
  // Marking records the choices in the PPD itself, so the parsed array is no longer needed.
  cupsFreeOptions(count, parsed);
  return ppd;
}

// Copying into strings lets the tests compare by content, in the order in which the pairs were
// stored.
Pairs PairsOf(const KQMarkedCode& code) {
  Pairs pairs;
  for (int32_t i = 0; i < code.numCodeInfo; ++i) pairs.emplace_back(code.codeInfo[i].key, code.codeInfo[i].value);
  return pairs;
}

// The warning is compared with everything the call writes to stderr, so an empty string demands
// silence.
struct CodeCase {
  std::string code;
  int result;
  Pairs pairs;
  std::string warning;
};

TEST(KQParseMarkedCode, ParsesThePairsOfTheCodeText) {
  // PPD lines hold at most 255 characters, so long codes span lines: the line ends belong to the code.
  std::string v508(508, 'v');
  // The two line ends cut the text into runs of 150, 199 and 157 characters, each within the PPD
  // limit. With `/K ` in front the code has 511 characters between the brackets, and the extra `w`
  // makes the 512 named in the warning.
  v508[150] = v508[350] = '\n';
  // A key runs from its slash to the first blank, so in `/A/B 1` the second slash belongs to the
  // key. Blanks before a value are dropped but one behind it is kept, hence `1 ` when another pair
  // follows. Keys and short numeric values show the cut at 63 characters.
  const CodeCase cases[] = {
      {"<</SCREENPRMINDEX 2>>setpagedevice /x 9", 0, {{"SCREENPRMINDEX", "2"}}, ""},
      {"<</A 1 /B 2>>", 0, {{"A", "1 "}, {"B", "2"}}, ""},
      {"<</Key /Name>>", 0, {{"Key", ""}, {"Name", ""}}, ""},
      {"<< /A 1 >>", 0, {{"A", "1 "}}, ""},
      {"<</A/B 1>>", 0, {{"A/B", "1"}}, ""},
      {"<</A    1>>", 0, {{"A", "1"}}, ""},
      {"<</A\t1 /B>>", 0, {{"A\t1", ""}, {"B", ""}}, ""},  // only a blank ends a key
      {"<</Last>>", 0, {{"Last", ""}}, ""},
      {"text <<<</A 1>> more", 0, {{"A", "1"}}, ""},
      {"<</A 1", 0, {{"A", "1"}}, ""},  // no '>': the code text runs to the end
      {"<<>>", 0, {}, ""},
      {"<<no slash here>>", 0, {}, ""},
      {"<<", 0, {}, ""},
      {"no bracket at all", -1, {}, ""},
      {"", -1, {}, ""},
      {"<</K " + v508 + ">>", 0, {{"K", std::string(KQ_VALUE_MAX, 'v')}}, ""},  // 511 characters
      {"<</K " + v508 + "w>>", -1, {}, "WARNING: Code Length (512) exceeds limit.\n"},
      {"<</" + std::string(63, 'k') + " 1>>", 0, {{std::string(63, 'k'), "1"}}, ""},
      {"<</" + std::string(64, 'k') + " 1>>", 0, {{std::string(63, 'k'), "1"}}, ""},
      {"<</A " + std::string(63, '7') + ">>", 0, {{"A", std::string(63, '7')}}, ""},
      {"<</A " + std::string(64, '7') + "8>>", 0, {{"A", std::string(63, '7')}}, ""},
  };
  TempDir dir;
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.code);
    const PpdHandle ppd = OpenPpd(dir, {{"KQTest", {{"One", c.code}}}});
    ASSERT_TRUE(ppd);
    // Parsing appends to the record, so each case needs a fresh, empty one.
    KQMarkedCode code{0, nullptr};
    // Capturing starts only after the PPD is open, so that messages from CUPS while opening cannot
    // mix with the expected warning.
    testing::internal::CaptureStderr();
    EXPECT_EQ(KQParseMarkedCode(ppd.get(), "KQTest", &code), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
    EXPECT_EQ(PairsOf(code), c.pairs);
    // Freeing also resets the count and the pointer, which is what makes a second free or a reuse
    // of the record possible.
    KQFreeMarkedCode(&code);
    EXPECT_EQ(code.numCodeInfo, 0);
    EXPECT_EQ(code.codeInfo, nullptr);
  }
}

TEST(KQParseMarkedCode, AppendsAcrossCallsAndFollowsTheJobsChoice) {
  TempDir dir;
  const PpdHandle ppd = OpenPpd(dir,
                                {{"KQHalftone", {{"Normal", "<</SCREENPRMINDEX 0>>"}, {"Fine", "<</SCREENPRMINDEX 1>>"}}},
                                 {"KQResolution", {{"Low", "<</HWResolution[300 300]>>"}, {"High", "<</Q 2 /R 3>>"}}}},
                                "KQHalftone=Fine KQResolution=High");
  ASSERT_TRUE(ppd);
  KQMarkedCode code{0, nullptr};
  ASSERT_EQ(KQParseMarkedCode(ppd.get(), "KQHalftone", &code), 0);
  ASSERT_EQ(KQParseMarkedCode(ppd.get(), "KQResolution", &code), 0);
  // The value 1 comes from Fine, the job's choice; Normal would give 0. The pairs of the second
  // call follow those of the first.
  EXPECT_EQ(PairsOf(code), (Pairs{{"SCREENPRMINDEX", "1"}, {"Q", "2 "}, {"R", "3"}}));

  // Failures leave what was gathered untouched.
  testing::internal::CaptureStderr();
  // An unknown option, a null record and a null PPD all fail silently, unlike a code that is too
  // long, which fails with a warning.
  EXPECT_EQ(KQParseMarkedCode(ppd.get(), "KQNoSuchOption", &code), -1);
  EXPECT_EQ(KQParseMarkedCode(ppd.get(), "KQHalftone", nullptr), -1);
  EXPECT_EQ(KQParseMarkedCode(nullptr, "KQHalftone", &code), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(code.numCodeInfo, 3);
  KQFreeMarkedCode(&code);
  KQFreeMarkedCode(&code);  // an empty record is accepted
  EXPECT_EQ(code.numCodeInfo, 0);
}

TEST(KQGetPPDAttribute, ReadsTheFirstMatchingLine) {
  TempDir dir;
  const std::string path = dir.File("plain.ppd");
  // The asterisk and the letters fill one read exactly, so `*Split` opens the next piece and
  // matches as if it began a line.
  const std::string long_line = "*" + std::string(KQ_PPD_LINE_MAX - 1, 'A') + "*Split: \"second piece\"\n";
  WriteFile(path,
            "*PPD-Adobe: \"4.3\"\n"
            "*ZTScreenKeyword: \"ZTHalftone,ZTResolution\"\n"
            "*ZTScreenFilePath: \"/usr/share/screens.bin\"\n"
            "XQuirk: \"first character ignored\"\n"
            "*NoQuote: value\n"
            "*NoQuote: \"after the unquoted line\"\n"
            "*Open: \"runs to the end\n"
            "of the value\"\n" +
                long_line);
  struct Case {
    const char* name;
    int result;
    std::string value;
  };
  // A name is compared as a prefix from the second character of a line, and the first matching
  // line with a quoted value wins. `ZTScreen` thus finds the keyword line because it stands before
  // the file path line. A value without a closing quote ends with its line and keeps the line end.
  const Case cases[] = {
      {"ZTScreenFilePath", 0, "/usr/share/screens.bin"},
      {"ZTScreen", 0, "ZTHalftone,ZTResolution"},  // a longer keyword matches too
      {"Quirk", 0, "first character ignored"},
      {"NoQuote", 0, "after the unquoted line"},
      {"Open", 0, "runs to the end\n"},
      {"Split", 0, "second piece"},  // a line longer than the buffer is read as several
      {"Missing", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The filler holds no zero byte, so the terminator has to come from the call.
    std::vector<char> destination(KQ_PPD_LINE_MAX, '#');
    EXPECT_EQ(KQGetPPDAttribute(path.c_str(), c.name, destination.data()), c.result);
    if (c.result == 0) {
      EXPECT_EQ(std::string(destination.data()), c.value);
    }
  }
  std::vector<char> destination(KQ_PPD_LINE_MAX);
  // A file that cannot be opened and a null path give -1, which keeps them apart from the 1 for a
  // keyword that is not in the file.
  EXPECT_EQ(KQGetPPDAttribute(dir.File("absent.ppd").c_str(), "ZTScreenFilePath", destination.data()), -1);
  EXPECT_EQ(KQGetPPDAttribute(nullptr, "ZTScreenFilePath", destination.data()), -1);
}

TEST(KQGetPPDAttribute, LongestValueFillsTheDestinationExactly) {
  TempDir dir;
  const std::string path = dir.File("long.ppd");
  // The piece is the quote and 2046 characters; the first character is not examined, so the empty name matches.
  WriteFile(path, "\"" + std::string(KQ_PPD_LINE_MAX - 1, 'x') + "yyyy\n");
  // The value of KQ_PPD_LINE_MAX - 1 characters and its terminator use up the whole block, so on
  // the heap a memory checker can notice a single byte too many.
  auto destination = std::make_unique<char[]>(KQ_PPD_LINE_MAX);  // exactly the contract's size
  ASSERT_EQ(KQGetPPDAttribute(path.c_str(), "", destination.get()), 0);
  // The `yyyy` falls into the next piece and is not part of the value, which ends with its piece
  // for want of a closing quote.
  EXPECT_EQ(std::string(destination.get()), std::string(KQ_PPD_LINE_MAX - 1, 'x'));
}

}  // namespace
