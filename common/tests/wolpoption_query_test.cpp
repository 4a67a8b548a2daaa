// wolpoption_query_test.cpp - the option queries that read fixed PPD keywords and job option names, on real job
// settings. None of them uses the brand look-ups, so they run in this process; the brand-prefixed ones are tested in
// wolpoption_child_test.cpp.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "wolpoption_test_support.h"

namespace {

// Each test gets a new fixture object, so its directory and file counter start fresh. Job() ties
// the steps together: it writes a PPD, then loads it with the job's options into a JobSettings
// that the test owns.
class QueryTest : public ::testing::Test {
 protected:
  // Writes a PPD of `manufacturer` with `extra` and builds the job settings of `options` on it.
  std::unique_ptr<JobSettings> Job(const std::string& extra, const std::string& options = "",
                                   const std::string& manufacturer = "Quilm") {
    // The counter gives each job of a test its own file, so a later job does not overwrite the PPD
    // of one that is still alive.
    const std::string path = dir_.File("printer" + std::to_string(files_++) + ".ppd");
    WriteFile(path, MakePpd(manufacturer, extra));
    auto job = std::make_unique<JobSettings>(path, options);
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void. The
    // PPD text in the message shows which input failed to load.
    EXPECT_EQ(job->result, 0) << extra;
    return job;
  }
  TempDir dir_;
  int files_ = 0;
};

// For strings that a query hands over through a char** argument: they are released with free(),
// not delete. unique_ptr skips the deleter for null, so a failed query's null can be wrapped as
// well.
struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};
using OwnedString = std::unique_ptr<char, FreeDeleter>;

// The brands rotate over the rows: fixed keywords must not depend on them.
const char* BrandOfRow(size_t row) {
  static const char* const kManufacturers[] = {"Quilm", "Wobi", "JOV", "KQ", "TARKU", "Tarku", "Unknown"};
  // Wraps around after the last name: row 7 gives "Quilm" again, row 8 "Wobi".
  return kManufacturers[row % std::size(kManufacturers)];
}

// ---- Page size ----

struct PaperCodeCase {
  const char* name;
  int code;
};

// All names sit in one PPD and each row marks a different one. The code must follow from the name
// alone: A4 is row 3 and so measures 203x503 here, yet must still give 2.
TEST_F(QueryTest, PaperSizeCodeOfEveryMarkedPageSize) {
  // A rotated name shares the code of its upright form, and some different names share one too,
  // such as EnvC6 and ZTEnvYou2 with 224. The prefix matters: ZTPostcard gives 13, while plain
  // Postcard falls back to 2.
  const PaperCodeCase cases[] = {
      {"Letter", 0},          {"LetterRotated", 0},     {"Legal", 1},           {"A4", 2},
      {"A4Rotated", 2},       {"Executive", 3},         {"Tabloid", 4},         {"A3", 5},
      {"Env10", 6},           {"EnvMonarch", 7},        {"ZTEnvMonarchRotated", 7}, {"EnvC5", 8},
      {"EnvDL", 9},           {"ZTEnvDLRotated", 9},    {"B4", 10},             {"B5", 11},
      {"B5Rotated", 11},      {"ZTPostcard", 13},       {"ZTPostcardRotated", 13}, {"ZTReplyPostcard", 14},
      {"A5", 15},             {"Statement", 204},       {"FanFoldGermanLegal", 205}, {"ZT-MEX-OFFICIO", 206},
      {"ZT16-KAI-GCO", 211},  {"ZT16-KAI-GCORotated", 211}, {"ZT8-KAI-GCO", 212}, {"ZTEnvYou2", 224},
      {"ZTEnvYou2Rotated", 224}, {"EnvC6", 224},        {"ZTEnvYou3", 225},     {"ZTEnvYou3Rotated", 225},
      {"ZTEnvYou4", 226},     {"ZTEnvYouChou3", 227},   {"EnvChou3", 228},
      // Not listed: A4's code.
      {"Postcard", 2},        {"EnvYou2", 2},           {"A6", 2},              {"LetterSmall", 2},
  };
  // An extra size ahead of the rows, so that a query returning simply the first size record would
  // fail for every row.
  std::vector<PaperSize> sizes{{"Initial", 300, 400}};
  // The dimensions grow with the row number, so no two rows share a width and the width check
  // below identifies the record.
  for (size_t i = 0; i < std::size(cases); ++i) sizes.push_back({cases[i].name, 200.0 + i, 500.0 + i});
  const std::string ppd = PageSizeBlock(sizes);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto job = Job(ppd, std::string("PageSize=") + cases[i].name, BrandOfRow(i));
    // Checks that the job really marked this row's size; otherwise the query would be judged on
    // some other choice.
    ASSERT_EQ(MarkedChoice(job->ppd, "PageSize"), cases[i].name);
    ppd_size_t* size = nullptr;
    EXPECT_EQ(GetPageSizeSetting(job->ppd, &size), cases[i].code);
    // ASSERT, because the next lines dereference the pointer.
    ASSERT_NE(size, nullptr);
    EXPECT_STREQ(size->name, cases[i].name);
    // An exact comparison works here because the widths are small whole numbers, which a float
    // holds without rounding.
    EXPECT_EQ(size->width, 200.0f + i);
  }
}

// Names are compared with case. As 2 is both A4's code and the fallback, the number alone does not
// tell the two paths apart; the record must still be the one named "a4".
TEST_F(QueryTest, LowerCaseA4IsAnUnlistedName) {
  auto job = Job(PageSizeBlock({{"Letter", 612, 792}, {"a4", 595, 842}}), "PageSize=a4");
  ASSERT_EQ(MarkedChoice(job->ppd, "PageSize"), "a4");
  ppd_size_t* size = nullptr;
  EXPECT_EQ(GetPageSizeSetting(job->ppd, &size), 2);
  ASSERT_NE(size, nullptr);
  EXPECT_STREQ(size->name, "a4");
}

// CUPS reads "Custom.200x300" as width and length in points and stores them in the record of the
// custom size. The query must return that record together with code 255, not the fallback 2 of
// unlisted names.
TEST_F(QueryTest, CustomPageSizeGivesItsCode) {
  // CUPS takes a custom size only if the PPD declares support for it. The limits of 36 to 1000
  // points leave room for the 200x300 asked for below.
  const std::string custom =
      "*VariablePaperSize: True\n*HWMargins: 0 0 0 0\n*MaxMediaWidth: \"1000\"\n*MaxMediaHeight: \"1000\"\n"
      "*CustomPageSize True: \"pop\"\n"
      "*ParamCustomPageSize Width: 1 points 36 1000\n*ParamCustomPageSize Height: 2 points 36 1000\n"
      "*ParamCustomPageSize WidthOffset: 3 points 0 0\n*ParamCustomPageSize HeightOffset: 4 points 0 0\n"
      "*ParamCustomPageSize Orientation: 5 int 0 0\n";
  auto job = Job(custom, "PageSize=Custom.200x300");
  ppd_size_t* size = nullptr;
  EXPECT_EQ(GetPageSizeSetting(job->ppd, &size), 255);
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->width, 200);
  EXPECT_EQ(size->length, 300);
}

// Adds a PageRegion option beside the PageSize block of MakePpd. Oddball is a choice that can be
// marked but has no size record.
const std::string kPageRegion =
    "*OpenUI *PageRegion: PickOne\n*OrderDependency: 10 AnySetup *PageRegion\n*DefaultPageRegion: A4\n"
    "*PageRegion Letter: \"\"\n*PageRegion A4: \"\"\n*PageRegion Legal: \"\"\n*PageRegion Oddball: \"\"\n"
    "*CloseUI: *PageRegion\n";

TEST_F(QueryTest, MarkedPageRegionStandsInForPageSize) {
  auto job = Job(kPageRegion, "PageRegion=Legal");
  // Marking a PageRegion clears the PageSize mark in CUPS. This check proves that the query has no
  // PageSize to read and must get its answer from PageRegion.
  ASSERT_EQ(MarkedChoice(job->ppd, "PageSize"), "(none)");
  ppd_size_t* size = nullptr;
  EXPECT_EQ(GetPageSizeSetting(job->ppd, &size), 1);
  ASSERT_NE(size, nullptr);
  EXPECT_STREQ(size->name, "Legal");
  // Legal is 14 inches long, and 14 x 72 points is 1008.
  EXPECT_EQ(size->length, 1008);
}

TEST_F(QueryTest, MarkedNameWithoutSizeRecordGivesMinusOneAndNull) {
  auto job = Job(kPageRegion, "PageRegion=Oddball");
  // The pointer starts out non-null, so a null afterwards proves that the query wrote it.
  ppd_size_t dummy{};
  ppd_size_t* size = &dummy;
  testing::internal::CaptureStderr();
  EXPECT_EQ(GetPageSizeSetting(job->ppd, &size), -1);
  // This failure is silent, unlike the one where neither option is marked, which prints an error
  // line.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(size, nullptr);
}

// MakePpd leaves out its own PageSize block when `extra` mentions "*OpenUI *PageSize", here in a comment.
const std::string kNoPageSize = "*% no *OpenUI *PageSize in this printer\n";

// The job asks for A4, but the PPD has no PageSize option to mark, so the request has no effect
// and the query finds neither option.
TEST_F(QueryTest, NeitherPageSizeNorPageRegionMarked) {
  auto job = Job(kNoPageSize, "PageSize=A4");
  ppd_size_t dummy{};
  ppd_size_t* size = &dummy;
  testing::internal::CaptureStderr();
  EXPECT_EQ(GetPageSizeSetting(job->ppd, &size), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: No PageSize & PageRegion specified.\n");
  // On this path the out argument is left as it was, whereas a marked name without a size record
  // sets it to null. Callers have to go by the return value, not by the pointer.
  EXPECT_EQ(size, &dummy);
}

struct SizeNameCase {
  int width;
  int length;
  const char* name;  // null: no match
};

// With A4 at 595.28x841.89, widths from 593.28 to 597.28 and lengths from 839.89 to 843.89 match:
// 594 and 597 pass, 593 and 598 do not. Letter has whole bounds, and they are inclusive: 610 and
// 614 pass, 609 does not. Both dimensions must fit.
TEST_F(QueryTest, PageSizeNameWithinTwoPointsAtBothEnds) {
  const SizeNameCase cases[] = {
      {595, 842, "A4"},      {597, 840, "A4"},      {594, 843, "A4"},      {597, 843, "A4"},
      {598, 842, nullptr},   {593, 842, nullptr},   {595, 839, nullptr},   {595, 844, nullptr},
      {612, 792, "Letter"},  {610, 794, "Letter"},  {614, 790, "Letter"},  {609, 792, nullptr},
      {612, 795, nullptr},   {0, 0, nullptr},       {-595, -842, nullptr}, {INT_MAX, INT_MAX, nullptr},
  };
  // A4 as the standard gives it, in fractions of a point: the bounds are not whole numbers.
  auto job = Job(PageSizeBlock({{"Letter", 612, 792}, {"A4", 595.28, 841.89}}));
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.length);
    char* raw = nullptr;
    const int result = GetPageSizeNameFromPageSize(job->ppd, c.width, c.length, &raw);
    // Wrapped straight after the call, so the string is freed even if an ASSERT below leaves the
    // test early.
    OwnedString name(raw);
    if (c.name == nullptr) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(name, nullptr);
    } else {
      EXPECT_EQ(result, 0);
      ASSERT_NE(name, nullptr);
      EXPECT_STREQ(name.get(), c.name);
    }
  }
}

// 596x842 is within two points of both sizes and equals A4Twin exactly. Still, the size listed
// first wins, so the search stops at the first fit and does not look for the closest.
TEST_F(QueryTest, PageSizeNameFirstMatchInPpdOrderAndOwnedByTheCaller) {
  for (const auto& [sizes, expected] : std::vector<std::pair<std::vector<PaperSize>, std::string>>{
           {{{"A4", 595, 842}, {"A4Twin", 596, 842}}, "A4"},
           {{{"A4Twin", 596, 842}, {"A4", 595, 842}}, "A4Twin"},
       }) {
    auto job = Job(PageSizeBlock(sizes));
    char* raw = nullptr;
    ASSERT_EQ(GetPageSizeNameFromPageSize(job->ppd, 596, 842, &raw), 0);
    OwnedString name(raw);
    // One side is a std::string, so this compares the text and not the addresses.
    EXPECT_EQ(name.get(), expected);
    // A copy: changing it leaves the PPD's choice alone.
    const ppd_option_t* option = ppdFindOption(job->ppd, "PageSize");
    // Here both sides are character pointers, so the addresses are compared: the result must not
    // point into any choice of the option.
    for (int i = 0; i < option->num_choices; ++i) EXPECT_NE(option->choices[i].choice, name.get());
    name.get()[0] = 'x';
    // The first listed size is also the expected match in both rows, so this is the very choice
    // whose name was copied and then changed.
    EXPECT_EQ(option->choices[0].choice, sizes[0].name);
  }
}

// Two separate failures: a PPD without a PageSize option leaves the out argument null, and a null
// out argument gives -1 instead of a write through it.
TEST_F(QueryTest, PageSizeNameWithoutPageSizeOptionOrOutArgument) {
  auto none = Job(kNoPageSize);
  char* name = nullptr;
  EXPECT_EQ(GetPageSizeNameFromPageSize(none->ppd, 595, 842, &name), -1);
  EXPECT_EQ(name, nullptr);
  auto job = Job("");
  EXPECT_EQ(GetPageSizeNameFromPageSize(job->ppd, 595, 842, nullptr), -1);
}

struct OptionCase {
  std::string options;  // "" gives no option array
  int expected;
};

using OptionQuery = int (*)(int, cups_option_t*);

// Runs one query over a table of option strings. The caller supplies the function that builds the
// job, so that it can pick the PPD and brand for each row.
void ExpectOptionCases(OptionQuery query, const std::vector<OptionCase>& cases,
                       const std::function<std::unique_ptr<JobSettings>(const std::string&)>& job) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    auto settings = job(c.options);
    // Confirms what the "" rows rely on: an empty string yields a null option array, any other
    // string a real one. Several queries answer these differently from an array that merely lacks
    // their option.
    EXPECT_EQ(c.options.empty(), settings->options == nullptr);
    EXPECT_EQ(query(settings->num_options, settings->options), c.expected);
  }
}

// The answer is about presence, not value: 1 if PageSize or media is among the options, 0 if there
// are options but neither of these, -1 without an option array. The similar "page-size" does not
// count.
TEST_F(QueryTest, PageSizeOptionInTheJob) {
  ExpectOptionCases(CheckIfPageSizeOption,
                    {{"PageSize=Letter", 1}, {"media=Letter", 1}, {"media=A4 PageSize=A4", 1},
                     {"Duplex=None", 0}, {"page-size=A4", 0}, {"", -1}},
                    [this](const std::string& o) { return Job("", o); });
}

// ---- Mappings of fixed PPD options ----

struct ChoiceCase {
  const char* choice;  // null: the PPD has no such option
  int expected;
};

// One PPD option, the query that reads it and the result for each choice. The keyword serves both
// to declare the option in the PPD and to mark it in the job.
struct FixedTable {
  const char* keyword;
  int (*query)(ppd_file_t*);
  std::vector<ChoiceCase> cases;
};

// These two fix the second argument of GetDuplexSetting so that it fits the table's signature. The
// table's PPDs contain no Duplex constraint, so both must give the same results there;
// DuplexConflictCheck covers where they differ.
int DuplexUnchecked(ppd_file_t* ppd) { return GetDuplexSetting(ppd, 0); }
int DuplexChecked(ppd_file_t* ppd) { return GetDuplexSetting(ppd, 1); }

// Each row: a PPD whose option offers "Initial" (its default) and the row's choice, and a job that selects the
// choice as a print dialog does.
TEST_F(QueryTest, FixedOptionMappings) {
  // Choices are matched with case: "Off" turns driver colour matching off, "off" does not. A
  // missing option does not mean the same everywhere: InputSlot and Collate give 1, Duplex 0, the
  // others -1. Unlisted input slots give 0, the same as AutoSelect.
  const FixedTable tables[] = {
      {"ZTOutputMode", GetResolution, {{"600x600", 600}, {"300x300", 300}, {"1200x1200", 600}, {nullptr, -1}}},
      {"ZTDocumentType", CheckIfDriverColorMatching, {{"Off", 0}, {"off", 1}, {"Photo", 1}, {nullptr, -1}}},
      {"InputSlot",
       GetInputSlotSetting,
       {{"AutoSelect", 0}, {"1stTray-S", 2}, {"1stTray-H", 2}, {"1stTray", 2}, {"2ndTray-H", 3}, {"2ndTray", 3},
        {"3rdTray", 4}, {"4thTray", 5}, {"BypassTray", 1}, {"PSI", 1}, {"5thTray", 0}, {"bypasstray", 0},
        {nullptr, 1}}},
      {"Duplex", DuplexUnchecked, {{"DuplexNoTumble", 1}, {"DuplexTumble", 2}, {"None", 0}, {nullptr, 0}}},
      {"Duplex", DuplexChecked, {{"DuplexNoTumble", 1}, {"DuplexTumble", 2}, {"None", 0}, {nullptr, 0}}},
      {"Option2", GetDuplexUnitSetting, {{"True", 1}, {"False", 0}, {"true", 0}, {nullptr, -1}}},
      {"ZTLetterHeadDuplexMode",
       GetLetterheadDuplexModeSetting,
       {{"DupAuto", 0}, {"DupOff", 1}, {"DupOn", 2}, {"Dupon", 0}, {nullptr, -1}}},
      {"Collate", GetCollateSetting, {{"True", 1}, {"False", 0}, {"true", 0}, {nullptr, 1}}},
      {"ZTSecurityPrint",
       GetSecurityPrint,
       {{"Off", 1}, {"Public", 2}, {"Private", 3}, {"Security", 4}, {"Proof", 5}, {"off", -1}, {"Other", -1},
        {nullptr, -1}}},
  };
  // Counts on across the tables instead of restarting, so tables begin with different brands: the
  // InputSlot rows start at row 8, which is "Wobi".
  size_t row = 0;
  for (const auto& table : tables) {
    for (const auto& c : table.cases) {
      SCOPED_TRACE(testing::Message() << table.keyword << " " << (c.choice != nullptr ? c.choice : "(absent)"));
      // "Initial" is the default, so a job option that failed to mark its choice would show up as
      // "Initial" in the check below. For a null choice the PPD lacks the option altogether.
      const std::string extra = c.choice != nullptr ? PickOne(table.keyword, "Initial", {"Initial", c.choice}) : "";
      const std::string options = c.choice != nullptr ? std::string(table.keyword) + "=" + c.choice : "";
      auto job = Job(extra, options, BrandOfRow(row++));
      if (c.choice != nullptr) {
        ASSERT_EQ(MarkedChoice(job->ppd, table.keyword), c.choice);
      }
      // Capturing starts after the job is built, so just the query's own output counts. It must
      // print nothing, even when the option is absent.
      testing::internal::CaptureStderr();
      EXPECT_EQ(table.query(job->ppd), c.expected);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
  }
}

TEST_F(QueryTest, SecurityPrintWithoutPpd) { EXPECT_EQ(GetSecurityPrint(nullptr), -1); }

// The conflict between Legal and DuplexTumble is declared from both sides, as is usual in PPDs.
const std::string kDuplexWithConstraint =
    PickOne("Duplex", "None", {"None", "DuplexNoTumble", "DuplexTumble"}) +
    "*UIConstraints: *PageSize Legal *Duplex DuplexTumble\n*UIConstraints: *Duplex DuplexTumble *PageSize Legal\n";

// With the flag at 0 the marked choice is reported as it is; with 1 a conflicting choice counts as
// no duplex. Legal with DuplexTumble therefore gives 2 and then 0, while the two rows that break
// no constraint give the same value both times.
TEST_F(QueryTest, DuplexConflictCheck) {
  struct Case {
    const char* options;
    int unchecked;
    int checked;
  };
  const Case cases[] = {
      {"PageSize=Legal Duplex=DuplexTumble", 2, 0},
      {"PageSize=Letter Duplex=DuplexTumble", 2, 2},
      {"PageSize=Legal Duplex=DuplexNoTumble", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    auto job = Job(kDuplexWithConstraint, c.options);
    EXPECT_EQ(GetDuplexSetting(job->ppd, 0), c.unchecked);
    EXPECT_EQ(GetDuplexSetting(job->ppd, 1), c.checked);
  }
}

// ---- Job options by fixed name ----

struct OptionTable {
  // Used just to label failures; the option strings in the cases spell out the name themselves.
  const char* name;
  OptionQuery query;
  std::vector<OptionCase> cases;
};

// Numbers are read from the start of the value: "16up" gives 16, "x" gives 0, and totals too large
// for an int are clamped to INT_MAX or INT_MIN. With options but no number-up the answer is 1, a
// single page per sheet. Without an option array GetOutputOrder gives 0, the others -1.
TEST_F(QueryTest, JobOptionMappings) {
  const char* const kSides = "com.apple.print.PrintSettings.PMTotalSidesImaged..n.";
  const char* const kBegun = "com.apple.print.PrintSettings.PMTotalBeginPages..n.";
  const OptionTable tables[] = {
      {"OutputOrder",
       GetOutputOrder,
       {{"OutputOrder=Reverse", 1}, {"OutputOrder=reverse", 0}, {"OutputOrder=Normal", 0}, {"copies=2", 0},
        {"", 0}}},
      {"page-set",
       GetPageSet,
       {{"page-set=odd", 1}, {"page-set=even", 2}, {"page-set=all", 0}, {"page-set=Odd", 0}, {"copies=2", 0},
        {"", -1}}},
      {"number-up",
       GetNupNumber,
       {{"number-up=4", 4}, {"number-up=x", 0}, {"number-up=' 2'", 2}, {"number-up=16up", 16},
        {"number-up=+6", 6}, {"copies=2", 1}, {"", -1}}},
      {kSides,
       GetTotalPhysicalPageNumber,
       {{"com.apple.print.PrintSettings.PMTotalSidesImaged..n.=12", 12},
        {"com.apple.print.PrintSettings.PMTotalSidesImaged..n.=abc", 0},
        {"com.apple.print.PrintSettings.PMTotalSidesImaged..n.=99999999999", INT_MAX},
        {"com.apple.print.PrintSettings.PMTotalSidesImaged..n.=-99999999999", INT_MIN},
        {"com.apple.print.PrintSettings.PMTotalBeginPages..n.=7", -1},
        {"", -1}}},
      {kBegun,
       GetTotalLogicalPageNumber,
       {{"com.apple.print.PrintSettings.PMTotalBeginPages..n.=7", 7},
        {"com.apple.print.PrintSettings.PMTotalBeginPages..n.=", 0},
        {"com.apple.print.PrintSettings.PMTotalSidesImaged..n.=12", -1},
        {"", -1}}},
  };
  // Captured by reference, so the count carries on from one table to the next and the brands keep
  // rotating.
  size_t row = 0;
  for (const auto& table : tables) {
    SCOPED_TRACE(table.name);
    ExpectOptionCases(table.query, table.cases,
                      [this, &row](const std::string& o) { return Job("", o, BrandOfRow(row++)); });
  }
}

// ---- Secure print and job owner ----

struct NumberQuery {
  // Appended to the kDialog prefix to form the full option name.
  const char* suffix;
  OptionQuery query;
};

const NumberQuery kNumberQueries[] = {
    {"PrintType", GetKQPrintTypeSelection},
    {"DocumentNameType", GetKQPrintTypeDocNameType},
    {"JBAManageTypeListTicketKey", GetKQJobOwnerNameSetMode},
    {"JBAUserIDListCtrlTicket", GetKQJobOwnerNameUserMode},
    {"JBAAdminUserIDListCtrlTicket", GetKQJobOwnerNameAdminMode},
};

const std::string kDialog = "com.quilm.cps.print.printsettings.";

// An empty value counts as 0 and "3x" as 3. A value of -1 cannot be told from a missing option, as
// both give -1. The seven cases per query match the seven brands, so each query meets every brand
// once.
TEST_F(QueryTest, JobOwnerNumbers) {
  size_t row = 0;
  for (const auto& q : kNumberQueries) {
    SCOPED_TRACE(q.suffix);
    const std::string name = kDialog + q.suffix;
    // Whatever the brand, the names are those of the fixed print-settings prefix.
    ExpectOptionCases(q.query,
                      {{name + "=2", 2},
                       {name + "=", 0},
                       {name + "=' 3x'", 3},
                       {name + "=-1", -1},
                       {std::string("com.wobi.print.printsettings.") + q.suffix + "=2", -1},
                       {"copies=1", -1},
                       {"", -1}},
                      [this, &row](const std::string& o) { return Job("", o, BrandOfRow(row++)); });
  }
}

using StringQuery = int (*)(int, cups_option_t*, const char**);

// A query that returns 0 and a string on success, or -1. The string is const because it still
// belongs to the option array.
struct StringQueryCase {
  const char* suffix;
  StringQuery query;
};

const StringQueryCase kStringQueries[] = {
    {"DocumentName", GetKQPrintTypeDocName},
    {"PrintTypePassword", GetKQPrintTypePassword},
    {"PrintTypeUserName", GetKQPrintTypeUserName},
    {"JBAUserPasswordTextEditTicket", GetKQJobUserAuthPasswd},
    {"JBAAdminUserPasswordTextEditTicket", GetKQJobAdminAuthPasswd},
    {"JBAUserIDTextEditTicket", GetKQJobOwnerNameUserInputName},
    {"JBALoginTextEditTicket", GetKQJobOwnerNameUserLoginName},
    {"JBAAdminUserIDTextEditTicket", GetKQJobOwnerNameAdminInputName},
    {"JBAAdminLoginTextEditTicket", GetKQJobOwnerNameAdminLoginName},
};

// The three blocks are an option that is present, an array without the option, and no array at
// all. The last two both return -1 but treat the out argument differently.
TEST_F(QueryTest, JobOwnerStringsPointIntoTheOptionsAndAreNeverPrinted) {
  // The address serves as a marker: a pointer still equal to it was not written by the query.
  const char kUntouched[] = "untouched";
  size_t row = 0;
  for (const auto& q : kStringQueries) {
    SCOPED_TRACE(q.suffix);
    const std::string name = kDialog + q.suffix;
    // The capture spans all three blocks, so neither the success path nor the failures may write
    // to stderr, where a password could end up in a log.
    testing::internal::CaptureStderr();
    {
      // The quotes keep the blank inside the value, and the option behind it shows that the value
      // ends at the closing quote.
      auto job = Job("", name + "='s3cret value' copies=1", BrandOfRow(row++));
      const char* value = kUntouched;
      EXPECT_EQ(q.query(job->num_options, job->options, &value), 0);
      // Compares addresses: the result is the very string held in the option array. It is valid
      // only while the job lives, and the caller must not free it.
      EXPECT_EQ(value, cupsGetOption(name.c_str(), job->num_options, job->options));
      EXPECT_STREQ(value, "s3cret value");
    }
    {
      auto job = Job("", std::string("com.wobi.print.printsettings.") + q.suffix + "=x", BrandOfRow(row++));
      const char* value = kUntouched;
      EXPECT_EQ(q.query(job->num_options, job->options, &value), -1);
      // With an array that lacks the name, the out argument is set to null.
      EXPECT_EQ(value, nullptr);
    }
    {
      auto job = Job("", "");
      const char* value = kUntouched;
      EXPECT_EQ(q.query(job->num_options, job->options, &value), -1);
      // Without an array the query returns before it touches the out argument, so the pointer
      // alone does not show failure.
      EXPECT_EQ(value, kUntouched);
      // A count of 1 with a null array, and a null out argument as well: the query must not rely
      // on the count.
      EXPECT_EQ(q.query(1, job->options, nullptr), -1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

using PpdStringQuery = int (*)(ppd_file_t*, char**);

struct PpdStringCase {
  const char* keyword;
  PpdStringQuery query;
};

const PpdStringCase kPpdStringQueries[] = {
    {"ZTSecurityJobName", GetSecurityJobName},
    {"ZTSecurityPasswd", GetSecurityPasswd},
    {"ZTSecurityUserID", GetSecurityUserID},
};

// Unlike the job owner strings, these come from the PPD and are allocated for the caller, who has
// to free them. On failure the out argument keeps its old value.
TEST_F(QueryTest, SecurityStringsAreCopiesOfTheMarkedCode) {
  size_t row = 0;
  for (const auto& q : kPpdStringQueries) {
    SCOPED_TRACE(q.keyword);
    // The code differs from the choice name, so returning "Given" instead of "s3cret 42" would be
    // noticed.
    const std::string extra = PickOneWithCodes(q.keyword, "None", {{"None", ""}, {"Given", "s3cret 42"}});
    testing::internal::CaptureStderr();
    {
      auto job = Job(extra, std::string(q.keyword) + "=Given", BrandOfRow(row++));
      char* raw = nullptr;
      ASSERT_EQ(q.query(job->ppd, &raw), 0);
      OwnedString value(raw);
      EXPECT_STREQ(value.get(), "s3cret 42");
      // A different address from the PPD's own code string, which is why OwnedString may free it.
      EXPECT_NE(value.get(), ppdFindMarkedChoice(job->ppd, q.keyword)->code);
    }
    {
      auto job = Job(extra, "", BrandOfRow(row++));  // the default choice's empty code is still a code
      char* raw = nullptr;
      ASSERT_EQ(q.query(job->ppd, &raw), 0);
      OwnedString value(raw);
      EXPECT_STREQ(value.get(), "");
    }
    {
      auto job = Job(extra, std::string(q.keyword) + "=Given");
      // A choice record without a code string (the PPD parser always gives one, so it is taken away here).
      ppd_choice_t* choice = ppdFindMarkedChoice(job->ppd, q.keyword);
      // Kept so that it can be put back below, before the job is destroyed: the string belongs to
      // the PPD. The checks in between are EXPECTs, which do not leave the block early.
      char* code = choice->code;
      choice->code = nullptr;
      char untouched[] = "untouched";
      char* raw = untouched;
      EXPECT_EQ(q.query(job->ppd, &raw), -1);
      EXPECT_EQ(raw, untouched);
      choice->code = code;
    }
    {
      // A PPD without the option, a null PPD and a null out argument all end in -1.
      auto job = Job("");
      char untouched[] = "untouched";
      char* raw = untouched;
      EXPECT_EQ(q.query(job->ppd, &raw), -1);
      EXPECT_EQ(raw, untouched);
      EXPECT_EQ(q.query(nullptr, &raw), -1);
      EXPECT_EQ(q.query(job->ppd, nullptr), -1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

// ---- Device memory and copies ----

TEST(MemoryModuleValue, WholeTextMegabytes) {
  // The text must be a number followed by exactly "Meg". A leading blank or plus sign is accepted;
  // a trailing blank, a blank before the unit, another case or a minus sign is not. 2147483647 is
  // the largest amount: one more gives -1 and is not clamped.
  const std::pair<const char*, int> cases[] = {
      {"256Meg", 256},  {" 256Meg", 256}, {"+64Meg", 64},        {"0Meg", 0},     {"2147483647Meg", INT_MAX},
      {"256Meg ", -1},  {"256", -1},      {"512 Meg", -1},       {"512MB", -1},   {"Meg", -1},
      {"-1Meg", -1},    {"256meg", -1},   {"2147483648Meg", -1}, {"99999999999999999999Meg", -1},
      {"", -1},         {"256MegMeg", -1},
  };
  for (const auto& [text, megabytes] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(GetMemoryModuleValueFromName(text), megabytes);
  }
  EXPECT_EQ(GetMemoryModuleValueFromName(nullptr), -1);
}

// Besides amounts the list has True, False and None, which MemoryModuleSetting expects to give 1,
// 0 and 0.
const std::string kInstalledMemory =
    PickOne("InstalledMemory", "64Meg", {"64Meg", "128Meg", "256Meg", "True", "False", "None"});

// ZTBuiltInMemory wins whenever it is present, even if it is empty or unreadable: "lots" with
// 128Meg installed gives 0, not 128. InstalledMemory counts only without it, and with neither the
// result is -1. The 1 for "True" is a flag, not one megabyte.
TEST_F(QueryTest, MemoryModuleSetting) {
  struct Case {
    const char* built_in;   // ZTBuiltInMemory value, null: none
    const char* installed;  // marked InstalledMemory choice, null: no such option
    int expected;
  };
  const Case cases[] = {
      {"256Meg", "128Meg", 256}, {"True", "128Meg", 1}, {"False", "128Meg", 0}, {"lots", "128Meg", 0},
      {"", "128Meg", 0},         {"512Meg", nullptr, 512}, {nullptr, "128Meg", 128}, {nullptr, "None", 0},
      {nullptr, "True", 1},      {nullptr, "False", 0},  {nullptr, nullptr, -1},
  };
  size_t row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.built_in ? c.built_in : "-") << " " << (c.installed ? c.installed : "-"));
    std::string extra = c.installed != nullptr ? kInstalledMemory : "";
    // An empty string still writes the attribute, with an empty value; null leaves it out. The two
    // give different results, 0 against 128.
    if (c.built_in != nullptr) extra += std::string("*ZTBuiltInMemory: \"") + c.built_in + "\"\n";
    auto job = Job(extra, c.installed != nullptr ? std::string("InstalledMemory=") + c.installed : "",
                   BrandOfRow(row++));
    EXPECT_EQ(GetMemoryModuleSetting(job->ppd), c.expected);
  }
}

// Follows the same text rule as the memory names, so "128" without its unit gives -1, just like a
// missing attribute.
TEST_F(QueryTest, DeviceCollateMemoryThreshold) {
  const std::pair<const char*, int> cases[] = {
      {"128Meg", 128}, {"128", -1}, {"-5Meg", -1}, {"128Meg ", -1}, {"", -1}, {nullptr, -1},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value != nullptr ? value : "(absent)");
    auto job = Job(value != nullptr ? std::string("*ZTDeviceCollateMemoryThreshold: \"") + value + "\"\n" : "");
    EXPECT_EQ(GetDeviceCollateMemoryThreshold(job->ppd), expected);
  }
}

// A printer that collates copies itself when it has the memory: Collate (True by default) conflicts with
// transparencies; 256 MB installed by default.
struct CollatingPrinter {
  const char* support = "True";      // ZTSupportDeviceCollate, null: none
  const char* threshold = "128Meg";  // ZTDeviceCollateMemoryThreshold, null: none
  // False leaves out the Collate option together with the constraints that name it.
  bool collate_option = true;
  // Builds the PPD text. With all defaults and no job options the device makes the copies, since
  // 256 is at least 128; each case changes just what it is about.
  std::string Ppd() const {
    std::string ppd = PickOne("InstalledMemory", "256Meg", {"64Meg", "128Meg", "256Meg", "True", "False", "None"}) +
                      PickOne("MediaType", "Plain", {"Plain", "Transparency"}) +
                      PickOne("ZTSecurityPrint", "Off", {"Off", "Public", "Private", "Security", "Proof"});
    if (collate_option) {
      ppd += PickOne("Collate", "True", {"True", "False"}) +
             "*UIConstraints: *Collate True *MediaType Transparency\n"
             "*UIConstraints: *MediaType Transparency *Collate True\n";
    }
    // Null omits the line, while "" writes it with an empty value.
    if (support != nullptr) ppd += std::string("*ZTSupportDeviceCollate: \"") + support + "\"\n";
    if (threshold != nullptr) ppd += std::string("*ZTDeviceCollateMemoryThreshold: \"") + threshold + "\"\n";
    return ppd;
  }
};

// The steps are decided in order, and an earlier one settles the answer. The uncollated and secure
// print rows use a printer without support or threshold, so their 1 cannot come from the memory
// comparison; the same printer with secure print off gives 0.
TEST_F(QueryTest, DeviceCopiesStepByStep) {
  struct Case {
    const char* what;
    CollatingPrinter printer;
    const char* options;
    int expected;
  };
  // Support needs a value that begins with "True": "Trueish" passes, "Tru" and "true" do not.
  // Memory "True" reads as 1, which would reach a threshold of 0Meg, so the 0 expected there shows
  // that it is not taken as an amount. Memory equal to the threshold is enough.
  const Case cases[] = {
      // 1: uncollated copies, whatever the rest says
      {"uncollated", {nullptr, nullptr}, "Collate=False InstalledMemory=64Meg", 1},
      // 2: secure print
      {"public", {nullptr, nullptr}, "ZTSecurityPrint=Public", 1},
      {"private", {nullptr, nullptr}, "ZTSecurityPrint=Private", 1},
      {"security", {nullptr, nullptr}, "ZTSecurityPrint=Security", 1},
      {"proof", {nullptr, nullptr}, "ZTSecurityPrint=Proof", 1},
      {"secure print off", {nullptr, nullptr}, "ZTSecurityPrint=Off", 0},
      // 3: device collation supported
      {"no support attribute", {nullptr}, "", 0},
      {"support False", {"False"}, "", 0},
      {"support true", {"true"}, "", 0},
      {"support empty", {""}, "", 0},
      {"support Tru", {"Tru"}, "", 0},
      {"support True", {"True"}, "", 1},
      {"support Trueish", {"Trueish"}, "", 1},
      // 4: Collate conflicts with another marked choice
      {"collate conflicting", {}, "MediaType=Transparency", 0},
      {"collate not conflicting", {}, "MediaType=Plain", 1},
      {"no Collate option", {"True", "128Meg", false}, "", 1},
      {"no Collate option, little memory", {"True", "128Meg", false}, "InstalledMemory=64Meg", 0},
      // 5: threshold
      {"no threshold", {"True", nullptr}, "", 0},
      {"threshold without Meg", {"True", "128"}, "", 0},
      // 6: memory that is no amount
      {"memory True", {}, "InstalledMemory=True", 0},
      {"memory False", {}, "InstalledMemory=False", 0},
      {"memory None", {}, "InstalledMemory=None", 0},
      {"threshold 0Meg, memory True", {"True", "0Meg"}, "InstalledMemory=True", 0},
      // 7: memory against threshold
      {"256 of 128", {}, "InstalledMemory=256Meg", 1},
      {"128 of 128", {}, "InstalledMemory=128Meg", 1},
      {"64 of 128", {}, "InstalledMemory=64Meg", 0},
      {"256 of 512", {"True", "512Meg"}, "InstalledMemory=256Meg", 0},
  };
  size_t row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto job = Job(c.printer.Ppd(), c.options, BrandOfRow(row++));
    testing::internal::CaptureStderr();
    EXPECT_EQ(CheckIfDeviceCopies(job->ppd), c.expected);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

// Support and threshold are in order, but with neither ZTBuiltInMemory nor InstalledMemory the
// memory setting is -1, which must lead to 0 and not to device copies.
TEST_F(QueryTest, DeviceCopiesWithoutAnyMemoryEntry) {
  auto job = Job(PickOne("Collate", "True", {"True", "False"}) + "*ZTSupportDeviceCollate: \"True\"\n"
                 "*ZTDeviceCollateMemoryThreshold: \"128Meg\"\n");
  EXPECT_EQ(CheckIfDeviceCopies(job->ppd), 0);
}

}  // namespace
