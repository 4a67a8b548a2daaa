// wolpoption_child_test.cpp - the brand-prefixed look-ups, the queries that use them and the process-wide caches.
// The look-ups keep their prefixes for the rest of the process, so the cases run in forked children (a fresh one per
// case where the caches are the subject, one per brand for the mapping tables): no test here calls a look-up in the
// test process itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "wolpoption_test_support.h"

namespace {

struct Brand {
  const char* manufacturer;
  std::string ppd;  // keyword prefix
  std::string pde;  // print-settings prefix
};

const Brand kBrands[] = {
    {"Wobi", "QW", "com.wobi.print.printsettings."},   {"Quilm", "ZT", "com.quilm.cps.print.printsettings."},
    {"JOV", "JV", "com.jov.print.printsettings."},     {"KQ", "KQ", "com.brantoval.printsettings."},
    {"TARKU", "ZK", "com.tarku.print.printsettings."}, {"Tarku", "ZK", "com.tarku.print.printsettings."},
};
const Brand& kQuilm = kBrands[1];
const Brand& kWobi = kBrands[0];

// Another brand's keyword prefix than `brand`'s.
const std::string& OtherPrefix(const Brand& brand) { return brand.ppd == "KQ" ? kQuilm.ppd : kBrands[3].ppd; }

const char kFindAttrNoManufacturer[] =
    "ERROR: VI_FindMarkedChoice: Manufacturer description not found in the PPD.\n";
const char kFindNoPrefix[] = "ERROR: TRC: No PPD Prefix.\n";
const char kCopyNoManufacturer[] = "ERROR: VI_CopyAttribute: Manufacturer description not found in the PPD.\n";
const char kCopyNoPrefix[] = "ERROR: VI_CopyAttribute: No PPD Prefix.\n";
const char kPdeNoManufacturer[] = "DEBUG: VI_FindMarkedChoicePDE: Manufacturer description not found in the PPD.\n";
const char kPdeNoPrefix[] = "DEBUG:wolpoption : No PPD Prefix.\n";

class ChildTest : public ::testing::Test {
 protected:
  // Writes a PPD (no Manufacturer line when `manufacturer` is empty) and returns its path.
  std::string Ppd(const std::string& manufacturer, const std::string& extra) {
    const std::string path = dir_.File("printer" + std::to_string(files_++) + ".ppd");
    WriteFile(path, MakePpd(manufacturer, extra));
    return path;
  }
  // Runs `body` on the job settings of one PPD in a fresh child.
  ChildRun Job(const std::string& manufacturer, const std::string& extra, const std::string& options,
               const std::function<std::string(JobSettings&)>& body) {
    const std::string path = Ppd(manufacturer, extra);
    return InChild([&] {
      JobSettings job(path, options);
      return job.result == 0 ? body(job) : "no settings";
    });
  }
  // One case: a PPD, a job on it and what to ask. Rows of one group (by default, of one manufacturer) share a child:
  // they determine the same prefixes, and each row's settings are built and released in turn.
  struct Row {
    std::string manufacturer;
    std::string extra;
    std::string options;
    std::function<std::string(JobSettings&)> body;
    std::string group = "";
  };
  struct RowRun {
    std::string result;
    std::string err;  // what the row alone wrote to standard error
  };
  std::vector<RowRun> RunRows(const std::vector<Row>& rows);

  TempDir dir_;
  int files_ = 0;
};

std::vector<ChildTest::RowRun> ChildTest::RunRows(const std::vector<Row>& rows) {
  std::vector<std::string> paths;
  std::map<std::string, std::vector<size_t>> groups;
  for (size_t i = 0; i < rows.size(); ++i) {
    paths.push_back(Ppd(rows[i].manufacturer, rows[i].extra));
    groups[rows[i].group.empty() ? rows[i].manufacturer : rows[i].group].push_back(i);
  }
  std::vector<RowRun> runs(rows.size());
  for (const auto& [group, members] : groups) {
    // Each row's result, then where its lines begin and end in the child's standard error.
    const ChildRun run = InChild([&, &members = members] {
      std::string all;
      for (size_t i : members) {
        const off_t begin = ::lseek(2, 0, SEEK_CUR);
        std::string result;
        {
          JobSettings job(paths[i], rows[i].options);
          result = job.result == 0 ? rows[i].body(job) : "no settings";
        }
        const off_t end = ::lseek(2, 0, SEEK_CUR);
        all += result + '\x1f' + std::to_string(begin) + ' ' + std::to_string(end) + '\x1e';
      }
      return all;
    });
    EXPECT_EQ(run.status, 0) << group << ": " << run.err;
    size_t start = 0;
    for (size_t i : members) {
      const size_t unit = run.result.find('\x1f', start), end = run.result.find('\x1e', start);
      if (unit == std::string::npos || end == std::string::npos) break;
      size_t err_begin = 0, err_end = 0;
      std::sscanf(run.result.substr(unit + 1, end - unit - 1).c_str(), "%zu %zu", &err_begin, &err_end);
      runs[i] = {run.result.substr(start, unit - start), run.err.substr(err_begin, err_end - err_begin)};
      start = end + 1;
    }
  }
  return runs;
}

std::string Show(const ppd_attr_t* attr) {
  return attr == nullptr ? "null" : attr->value != nullptr ? attr->value : "";
}
std::string Show(const ppd_choice_t* choice) { return choice != nullptr ? choice->choice : "null"; }
std::string Show(const char* value) { return value != nullptr ? value : "null"; }

std::string Copied(ppd_file_t* ppd, const std::string& keyword) {
  char value[41] = {};
  return VI_CopyAttribute(ppd, keyword.c_str(), value, 40) == 0 ? value : "fail";
}

// ---- Look-ups ----

// In every PPD of these tests, each brand prefix P has an attribute PProbe with the value P and an option PPick
// whose marked choice is P; the job has each print-settings prefix's option "Probe" with its brand's keyword prefix
// as value. What a look-up finds names the prefix it used.
std::string ProbePpd() {
  std::string extra;
  for (const char* prefix : {"QW", "ZT", "JV", "KQ", "ZK"}) {
    extra += std::string("*") + prefix + "Probe: \"" + prefix + "\"\n";
    extra += PickOne(std::string(prefix) + "Pick", prefix, {prefix});
  }
  return extra;
}

std::string ProbeOptions() {
  std::string options;
  for (const Brand& brand : kBrands) options += brand.pde + "Probe=" + brand.ppd + " ";
  return options;
}

enum class Lookup { kFindAttr, kCopyAttribute, kFindMarkedChoice, kPde };

std::string Call(Lookup lookup, const JobSettings& job) {
  switch (lookup) {
    case Lookup::kFindAttr:
      return Show(VI_FindAttr(job.ppd, "Probe"));
    case Lookup::kCopyAttribute:
      return Copied(job.ppd, "Probe");
    case Lookup::kFindMarkedChoice:
      return Show(VI_FindMarkedChoice(job.ppd, "Pick"));
    case Lookup::kPde:
      return Show(VI_FindMarkedChoicePDE(job.ppd, "Probe", job.num_options, job.options));
  }
  return "?";
}

constexpr Lookup kAllLookups[] = {Lookup::kFindAttr, Lookup::kCopyAttribute, Lookup::kFindMarkedChoice, Lookup::kPde};

std::string CallAll(const JobSettings& job) {
  std::string results;
  for (Lookup lookup : kAllLookups) results += Call(lookup, job) + " ";
  return results;
}

TEST_F(ChildTest, EveryBrandRowGivesItsPrefixes) {
  for (const Brand& brand : kBrands) {
    SCOPED_TRACE(brand.manufacturer);
    const ChildRun run = Job(brand.manufacturer, ProbePpd(), ProbeOptions(), CallAll);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.result, brand.ppd + " " + brand.ppd + " " + brand.ppd + " " + brand.ppd + " ");
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(ChildTest, NamesThatAreNotExactlyABrandGiveNoPrefix) {
  const char* const kNames[] = {"quilm", "Quilm ", " Quilm", "Quilm Corp", "tarku", "WOBI", "Jov", "K", ""};
  std::vector<Row> rows;
  for (const char* manufacturer : kNames) {
    // Written in the PPD directly, so that the empty value is a Manufacturer too. A failed determination leaves the
    // caches empty, so all rows share one child: each must still report its lines.
    rows.push_back({"", std::string("*Manufacturer: \"") + manufacturer + "\"\n" + ProbePpd(), ProbeOptions(), CallAll,
                    "no prefix"});
  }
  const auto runs = RunRows(rows);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(std::string("'") + kNames[i] + "'");
    EXPECT_EQ(runs[i].result, "null fail null null ");
    EXPECT_EQ(runs[i].err, std::string(kFindNoPrefix) + kCopyNoPrefix + kFindNoPrefix + kPdeNoPrefix);
  }
}

TEST_F(ChildTest, MissingManufacturerIsReportedOnEveryCall) {
  const ChildRun run = Job("", ProbePpd(), ProbeOptions(), [](JobSettings& job) {
    const std::string first = CallAll(job);
    return first + CallAll(job);
  });
  EXPECT_EQ(run.result, "null fail null null null fail null null ");
  const std::string once = std::string(kFindAttrNoManufacturer) + kCopyNoManufacturer + kFindAttrNoManufacturer +
                           kPdeNoManufacturer;
  EXPECT_EQ(run.err, once + once);
}

TEST_F(ChildTest, AFailedDeterminationLeavesTheCacheOpen) {
  const std::string unknown = Ppd("", ProbePpd());
  const std::string quilm = Ppd("Quilm", ProbePpd());
  const std::string options = ProbeOptions();
  const std::pair<Lookup, const char*> cases[] = {
      {Lookup::kFindAttr, kFindAttrNoManufacturer},
      {Lookup::kCopyAttribute, kCopyNoManufacturer},
      {Lookup::kFindMarkedChoice, kFindAttrNoManufacturer},
      {Lookup::kPde, kPdeNoManufacturer},
  };
  for (const auto& [lookup, line] : cases) {
    SCOPED_TRACE(static_cast<int>(lookup));
    const ChildRun run = InChild([&, lookup = lookup] {
      JobSettings first(unknown, options), known(quilm, options), again(unknown, options);
      // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on " " + std::string.
      std::string results = Call(lookup, first);
      results.append(1, ' ').append(Call(lookup, known));
      results.append(1, ' ').append(Call(lookup, again));
      return results;
    });
    // The third call reads the unbranded PPD with the prefix found from the second.
    EXPECT_EQ(run.result, (lookup == Lookup::kCopyAttribute ? "fail" : "null") + std::string(" ZT ZT"));
    EXPECT_EQ(run.err, line);
  }
}

TEST_F(ChildTest, EachLookupKeepsItsOwnPrefixWhateverPpdComesLater) {
  const std::string quilm = Ppd("Quilm", ProbePpd());
  const std::string wobi = Ppd("Wobi", ProbePpd());
  const std::string unknown = Ppd("", ProbePpd());
  const std::string options = ProbeOptions();
  const ChildRun run = InChild([&] {
    JobSettings q(quilm, options), w(wobi, options), n(unknown, options);
    std::string results;
    for (const auto& [lookup, job] : std::vector<std::pair<Lookup, const JobSettings*>>{
             {Lookup::kFindAttr, &q}, {Lookup::kFindAttr, &w},                  // ZT, held for Wobi's PPD
             {Lookup::kCopyAttribute, &n},                                       // still reads Manufacturer
             {Lookup::kCopyAttribute, &w}, {Lookup::kCopyAttribute, &q},         // QW, held
             {Lookup::kFindMarkedChoice, &w}, {Lookup::kFindMarkedChoice, &q},   // QW, held
             {Lookup::kPde, &q}, {Lookup::kPde, &w},                             // ZT, held
             {Lookup::kFindAttr, &n}}) {                                         // ZT, no message
      results += Call(lookup, *job) + " ";
    }
    return results;
  });
  EXPECT_EQ(run.result, "ZT ZT fail QW QW QW QW ZT ZT ZT ");
  EXPECT_EQ(run.err, kCopyNoManufacturer);
}

// The caller-held caches: one per PPD, so that PPDs of every brand, interleaved and in threads at once, each get their
// own prefixes, while the process-wide caches keep the first PPD's, as the filters need.
TEST_F(ChildTest, CallerHeldCachesFollowTheirOwnPpd) {
  std::vector<std::string> paths;
  for (const Brand& brand : kBrands) paths.push_back(Ppd(brand.manufacturer, ProbePpd() + "*" + brand.ppd +
                                                                             "IsPutMargin: \"" +
                                                                             (brand.ppd == "JV" ? "True" : "False") + "\"\n"));
  const std::string options = ProbeOptions();
  const ChildRun run = InChild([&] {
    std::vector<std::unique_ptr<JobSettings>> jobs;
    for (const std::string& path : paths) jobs.push_back(std::make_unique<JobSettings>(path, options));
    // Each job's answers with its own cache, in a thread of its own, twice over so that the second pass reads the
    // cache; the process-wide look-ups then run on the last PPD and still give the first's prefix.
    const auto answers = [&](size_t i) {
      WolpBrandCache cache;
      JobSettings& job = *jobs[i];
      std::string result;
      for (int pass = 0; pass < 2; ++pass) {
        char copied[41] = {};
        result += Show(WolpFindAttr(&cache, job.ppd, "Probe")) + " ";
        result += (WolpCopyAttribute(&cache, job.ppd, "Probe", copied, 40) == 0 ? std::string(copied) : "fail") + " ";
        result += Show(WolpFindMarkedChoice(&cache, job.ppd, "Pick")) + " ";
        result += Show(WolpFindMarkedChoicePDE(&cache, job.ppd, "Probe", job.num_options, job.options)) + " ";
        result += std::to_string(WolpIsPutMargin(&cache, job.ppd)) + " ";
      }
      return result;
    };
    std::vector<std::string> results(jobs.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < jobs.size(); ++i) threads.emplace_back([&, i] { results[i] = answers(i); });
    for (std::thread& thread : threads) thread.join();
    std::string all;
    for (const std::string& result : results) all += result + "|";
    const JobSettings& first = *jobs.front();
    const JobSettings& last = *jobs.back();
    all += CallAll(first);
    all += CallAll(last);
    all += std::to_string(IsPutMargin(first.ppd));
    all += std::to_string(IsPutMargin(last.ppd));
    return all;
  });
  std::string expected;
  for (const Brand& brand : kBrands) {
    const std::string once = brand.ppd + " " + brand.ppd + " " + brand.ppd + " " + brand.ppd + " " +
                             (brand.ppd == "JV" ? "1 " : "0 ");
    expected += once + once + "|";
  }
  expected += "QW QW QW QW QW QW QW QW 00";
  EXPECT_EQ(run.result, expected);
  EXPECT_EQ(run.err, "");
}

TEST_F(ChildTest, PpdKeysAreCutToFortyCharacters) {
  const std::string k38 = "Long" + std::string(34, 'k');  // with "ZT": 40 characters, the most a key holds
  const std::string k37 = k38.substr(0, 37);              // option keywords of a PPD hold 39 at most
  // Without a Default line, which would exceed 40 characters; the job marks the choice.
  const std::string extra = "*ZT" + k38 + ": \"cut\"\n" + PickOne("ZT" + k37, "", {"long"});
  const ChildRun run = Job("Quilm", extra, "ZT" + k37 + "=long", [&](JobSettings& job) {
    const std::string k39 = k38 + "X", other = k37 + "Q";
    std::string results;
    for (const char* keyword : {k38.c_str(), k39.c_str(), other.c_str()}) {
      results += Show(VI_FindAttr(job.ppd, keyword)) + " " + Copied(job.ppd, keyword) + " ";
    }
    return results + Show(VI_FindMarkedChoice(job.ppd, k37.c_str()));
  });
  EXPECT_EQ(run.result, "cut cut cut cut null fail long");
  EXPECT_EQ(run.err, "");
}

TEST_F(ChildTest, PrintSettingsKeysAreCutToNinetyNineCharacters) {
  ASSERT_EQ(kQuilm.pde.size(), 34u);
  const std::string k65 = "Long" + std::string(61, 'k');  // with the prefix: 99 characters
  const std::string options = kQuilm.pde + k65 + "=fits " + kQuilm.pde + k65 + "W=beyond";
  const ChildRun run = Job("Quilm", "", options, [&](JobSettings& job) {
    std::string results;
    for (const std::string& keyword : {k65, k65 + "W", k65 + "Z", k65.substr(0, 64)}) {
      results += Show(VI_FindMarkedChoicePDE(job.ppd, keyword.c_str(), job.num_options, job.options)) + " ";
    }
    return results;
  });
  // The option whose name is longer than 99 characters cannot be reached: its key is cut to the shorter name.
  EXPECT_EQ(run.result, "fits fits fits null ");
  EXPECT_EQ(run.err, "");
}

TEST_F(ChildTest, CopyAttributeFillsExactlyLengthBytes) {
  struct Case {
    const char* keyword;
    int length;
    int result;
    std::string bytes;  // the 24-byte buffer afterwards; it starts as 24 'U'
  };
  const std::string u8(8, 'U');
  const Case cases[] = {
      {"Short", 16, 0, "Black" + std::string(11, '\0') + u8},
      {"Exact", 16, 0, "0123456789ABCDEF" + u8},  // no terminator within the 16 bytes
      {"Long", 16, 0, "0123456789ABCDEF" + u8},
      {"Empty", 16, 0, std::string(16, '\0') + u8},
      {"Short", 3, 0, "Bla" + std::string(21, 'U')},
      {"Short", 0, 0, std::string(24, 'U')},
      {"Absent", 16, 1, std::string(24, 'U')},
  };
  const std::string extra = "*ZTShort: \"Black\"\n*ZTExact: \"0123456789ABCDEF\"\n"
                            "*ZTLong: \"0123456789ABCDEFGHIJ\"\n*ZTEmpty: \"\"\n";
  std::vector<Row> rows;
  for (const auto& c : cases) {
    rows.push_back({"Quilm", extra, "", [&c](JobSettings& job) {
                      std::string buffer(24, 'U');
                      const int result = VI_CopyAttribute(job.ppd, c.keyword, buffer.data(), c.length);
                      // A heap block of exactly `length` bytes: the sanitizer build catches any byte written beyond.
                      auto exact = std::make_unique<char[]>(static_cast<size_t>(c.length) + (c.length == 0 ? 1 : 0));
                      VI_CopyAttribute(job.ppd, c.keyword, exact.get(), c.length);
                      return std::to_string(result) + buffer;
                    }});
  }
  const auto runs = RunRows(rows);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << cases[i].keyword << " " << cases[i].length);
    EXPECT_EQ(runs[i].result, std::to_string(cases[i].result) + cases[i].bytes);
    EXPECT_EQ(runs[i].err, "");
  }
}

// ---- Queries on brand-prefixed options ----

struct PrefixedCase {
  const char* choice;
  int expected;
};

struct PrefixedTable {
  const char* keyword;
  int (*query)(ppd_file_t*);
  std::vector<PrefixedCase> cases;  // a marked choice each
  int no_choice;
};

// Each row: the brands in turn; a PPD whose brand-prefixed option offers "Initial" (its default) and the row's choice,
// and a job that selects the choice. Then the cases without a choice: no option, the option under another brand's
// prefix, and a brand that cannot be determined.
TEST_F(ChildTest, BrandPrefixedOptionMappings) {
  const PrefixedTable tables[] = {
      {"DigitalFilter", GetDigitalFilterSetting,
       {{"Off", 0}, {"Low", 1}, {"Middle", 2}, {"High", 3}, {"high", 0}, {"Max", 0}}, -1},
      {"EdgeEnhance", GetEdgeEnhanceSetting, {{"True", 1}, {"False", 0}, {"true", 0}}, -1},
      {"Trapping", GetTrappingSetting, {{"True", 1}, {"False", 0}, {"TRUE", 0}}, -1},
      {"Screen2", GetScreen2ModeSetting,
       {{"Fineness", 1}, {"Standard", 2}, {"Gradation", 3}, {"standard", 0}, {"Photo", 0}}, 0},
      {"ThinInkPrint", GetThinInkPrintSetting, {{"True", 1}, {"False", 0}}, -1},
      {"TonerSaver", GetTonerSaveSetting,
       {{"True", 1}, {"Mode1", 2}, {"Mode2", 3}, {"Mode3", 4}, {"False", 0}, {"mode3", 0}}, -1},
      {"ShowSizeError", GetShowSizeErrorSetting, {{"True", 1}, {"False", 0}}, -1},
      {"TurnPage", GetKQTurnPageSetting, {{"True", 1}, {"False", 0}}, 0},
      {"Skip", GetSkipBlankPagesSetting, {{"True", 1}, {"False", 0}, {"Yes", 0}}, 0},
  };
  std::vector<Row> rows;
  std::vector<std::string> traces, expected, errs;
  size_t turn = 0;
  for (const auto& table : tables) {
    const auto query = table.query;
    const auto run_query = [query](JobSettings& job) { return std::to_string(query(job.ppd)); };
    const auto add = [&](Row row, const std::string& trace, const std::string& result, const std::string& err) {
      rows.push_back(std::move(row));
      traces.push_back(rows.back().manufacturer + " " + table.keyword + " " + trace);
      expected.push_back(result);
      errs.push_back(err);
    };
    // The row's choice besides the default "Initial", selected by the job.
    for (const auto& c : table.cases) {
      const Brand& brand = kBrands[turn++ % std::size(kBrands)];
      const std::string keyword = brand.ppd + table.keyword;
      add({brand.manufacturer, PickOne(keyword, "Initial", {"Initial", c.choice}), keyword + "=" + c.choice,
           [keyword, run_query](JobSettings& job) {
             return MarkedChoice(job.ppd, keyword.c_str()) + " " + run_query(job);
           }},
          c.choice, std::string(c.choice) + " " + std::to_string(c.expected), "");
    }
    // No choice: no such option, the option under another brand's prefix, a brand that cannot be determined.
    const Brand& brand = kBrands[turn++ % std::size(kBrands)];
    const std::string no_choice = std::to_string(table.no_choice);
    add({brand.manufacturer, "", "", run_query}, "absent", no_choice, "");
    const std::string foreign = OtherPrefix(brand) + table.keyword;
    add({brand.manufacturer, PickOne(foreign, "True", {"True", table.cases[1].choice}),
         foreign + "=" + table.cases[1].choice, run_query},
        "foreign", no_choice, "");
    add({"quilm", PickOne(kQuilm.ppd + table.keyword, "True", {"True"}), "", run_query}, "unknown brand", no_choice,
        kFindNoPrefix);
  }
  const auto runs = RunRows(rows);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(traces[i]);
    EXPECT_EQ(runs[i].result, expected[i]);
    EXPECT_EQ(runs[i].err, errs[i]);
  }
}

TEST_F(ChildTest, ColorMode) {
  struct Case {
    const char* what;
    const char* monochrome;  // the brand's MonochromeMode value, null: none
    const char* color;       // the brand's marked ColorMode, null: no such option
    int expected;
  };
  const Case cases[] = {
      {"colour job on a black printer", "Black", "Color", 22},
      {"grey job on a black printer", "Black", "Gray", 1},
      {"black printer", "Black", nullptr, 1},
      {"colour job", nullptr, "Color", 22},
      {"neither", nullptr, nullptr, 17},
      {"lower-case colour", "Black", "color", 1},
      {"lower-case black", "black", nullptr, 17},
      {"longer word", "Blackish", nullptr, 17},
      {"15 characters", "BlackAndWhite12", nullptr, 17},
      {"16 characters, no terminator in the buffer", "BlackBlackBlackB", nullptr, 17},
      {"Black and 11 more characters", "Black___________", nullptr, 17},
      {"25 characters", "BlackBlackBlackBlackBlack", "Gray", 17},
  };
  std::vector<Row> rows;
  size_t turn = 0;
  for (const auto& c : cases) {
    const Brand& brand = kBrands[turn++ % std::size(kBrands)];
    std::string extra, options;
    if (c.monochrome != nullptr) extra += "*" + brand.ppd + "MonochromeMode: \"" + c.monochrome + "\"\n";
    if (c.color != nullptr) {
      extra += PickOne(brand.ppd + "ColorMode", "Initial", {"Initial", c.color});
      options = brand.ppd + "ColorMode=" + c.color;
    }
    rows.push_back({brand.manufacturer, extra, options,
                    [](JobSettings& job) { return std::to_string(GetColorModeSetting(job.ppd)); }});
  }
  const auto runs = RunRows(rows);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].manufacturer + " " + cases[i].what);
    EXPECT_EQ(runs[i].result, std::to_string(cases[i].expected));
    EXPECT_EQ(runs[i].err, "");
  }
}

TEST_F(ChildTest, ColorModeWithoutBrand) {
  const std::string zt = "*ZTMonochromeMode: \"Black\"\n" + PickOne("ZTColorMode", "Color", {"Color"});
  const auto query = [](JobSettings& job) { return std::to_string(GetColorModeSetting(job.ppd)); };
  const auto runs = RunRows({{"KQ", zt, "", query}, {"Quilm Corp", zt, "", query}, {"", zt, "", query}});
  EXPECT_EQ(runs[0].result, "17");
  EXPECT_EQ(runs[0].err, "");
  EXPECT_EQ(runs[1].result, "17");
  EXPECT_EQ(runs[1].err, std::string(kCopyNoPrefix) + kFindNoPrefix);
  EXPECT_EQ(runs[2].result, "17");
  EXPECT_EQ(runs[2].err, std::string(kCopyNoManufacturer) + kFindAttrNoManufacturer);
}

TEST_F(ChildTest, FallbackThreshold) {
  struct Case {
    const char* value;  // null: no attribute
    int expected;
  };
  const Case cases[] = {
      {"40", 40},       {"123456789", 123456789}, {" 42", 42}, {"-7", -7}, {"12abc", 12}, {"abc", 0},
      {"", 0},          {nullptr, 0},
      // Ten characters and more do not fit the buffer with a terminator: refused.
      {"1234567890", 0}, {"0000000040", 0},        {"12345678901234567890", 0},
  };
  const auto query = [](JobSettings& job) { return std::to_string(GetFallbackThreshold(job.ppd)); };
  std::vector<Row> rows;
  size_t turn = 0;
  for (const auto& c : cases) {
    const Brand& brand = kBrands[turn++ % std::size(kBrands)];
    rows.push_back({brand.manufacturer,
                    c.value != nullptr ? "*" + brand.ppd + "FallbackThreshold: \"" + c.value + "\"\n" : "", "", query});
  }
  rows.push_back({"KQ", "*ZTFallbackThreshold: \"40\"\n", "", query});
  rows.push_back({"tarku", "*ZKFallbackThreshold: \"40\"\n", "", query});
  const auto runs = RunRows(rows);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(rows[i].manufacturer + " " + (cases[i].value != nullptr ? cases[i].value : "(absent)"));
    EXPECT_EQ(runs[i].result, std::to_string(cases[i].expected));
    EXPECT_EQ(runs[i].err, "");
  }
  EXPECT_EQ(runs[std::size(cases)].result, "0");  // another brand's prefix
  EXPECT_EQ(runs[std::size(cases) + 1].result, "0");
  EXPECT_EQ(runs[std::size(cases) + 1].err, kCopyNoPrefix);
}

// ---- Job options under the brand's print-settings prefix ----

TEST_F(ChildTest, ManualDuplexAndJamPrint) {
  struct Case {
    const char* key;    // after the print-settings prefix
    const char* value;  // null: the job has only an unrelated option
    int manual;
    int jam;
  };
  const Case cases[] = {
      {"ManualDuplex.Duplex", "1", 1, 0}, {"ManualDuplex.Duplex", "2", 2, 0}, {"ManualDuplex.Duplex", "3", 3, 0},
      {"ManualDuplex.Duplex", "4", 4, 0}, {"ManualDuplex.Duplex", "5", 0, 0}, {"ManualDuplex.Duplex", "01", 0, 0},
      {"ManualDuplex.Duplex", "", 0, 0},  {"ManualDuplex.JamPrint", "1", 0, 1}, {"ManualDuplex.JamPrint", "0", 0, 0},
      {"ManualDuplex.JamPrint", "2", 0, 0}, {"ManualDuplex.JamPrint", "01", 0, 0}, {nullptr, nullptr, 0, 0},
  };
  const auto both = [](JobSettings& job) {
    const int manual = GetManualDuplexMode(job.ppd, job.num_options, job.options);
    return std::to_string(manual) + " " + std::to_string(GetJamPrintMode(job.ppd, job.num_options, job.options));
  };
  std::vector<Row> rows;
  size_t turn = 0;
  for (const auto& c : cases) {
    const Brand& brand = kBrands[turn++ % std::size(kBrands)];
    rows.push_back({brand.manufacturer, "", c.key != nullptr ? brand.pde + c.key + "=" + c.value : "copies=2", both});
  }
  const std::string quilm_options = kQuilm.pde + "ManualDuplex.Duplex=3 " + kQuilm.pde + "ManualDuplex.JamPrint=1";
  const std::pair<Row, std::pair<std::string, std::string>> more[] = {
      {{"Wobi", "", quilm_options, both}, {"0 0", ""}},  // another brand's prefix is not read
      {{"Quilm", "", "", both}, {"-1 -1", ""}},           // without an option array nothing is looked up
      {{"Quilm ", "", quilm_options, both}, {"0 0", std::string(kPdeNoPrefix) + kPdeNoPrefix}},
      {{"", "", quilm_options, both}, {"0 0", std::string(kPdeNoManufacturer) + kPdeNoManufacturer}},
  };
  for (const auto& [row, expected] : more) rows.push_back(row);
  const auto runs = RunRows(rows);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].manufacturer + " " + rows[i].options);
    if (i < std::size(cases)) {
      EXPECT_EQ(runs[i].result, std::to_string(cases[i].manual) + " " + std::to_string(cases[i].jam));
      EXPECT_EQ(runs[i].err, "");
    } else {
      EXPECT_EQ(runs[i].result, more[i - std::size(cases)].second.first);
      EXPECT_EQ(runs[i].err, more[i - std::size(cases)].second.second);
    }
  }
}

// ---- Gathered print setting ----

std::string ShowSetting(int result, const PrintSetting& s) {
  char text[200];
  std::snprintf(text, sizeof text, "%d: %d %d %d %d %d %g %g %g %g %g %g", result, s.pageSize, s.inputSlot, s.collate,
                s.duplex, s.colorMode, s.width, s.length, s.left, s.bottom, s.right, s.top);
  return text;
}

TEST_F(ChildTest, PrintSetting) {
  const std::string conflict =
      "*UIConstraints: *PageSize Legal *Duplex DuplexTumble\n*UIConstraints: *Duplex DuplexTumble *PageSize Legal\n";
  const std::string printer =
      PickOne("InputSlot", "AutoSelect", {"AutoSelect", "1stTray", "2ndTray"}) +
      PickOne("Collate", "True", {"True", "False"}) +
      PickOne("Duplex", "None", {"None", "DuplexNoTumble", "DuplexTumble"}) + conflict +
      "*OpenUI *PageRegion: PickOne\n*DefaultPageRegion: A4\n*PageRegion A4: \"\"\n*PageRegion Oddball: \"\"\n"
      "*CloseUI: *PageRegion\n";
  struct Case {
    const char* what;
    const Brand& brand;
    std::string extra;
    std::string options;
    std::string expected;
    std::string err;
  };
  const std::string untouched = " -7 -7 -7 -7 -7 -7 -7 -7 -7 -7";
  const Case cases[] = {
      {"Letter, second tray, uncollated, short edge, colour", kQuilm,
       printer + PickOne("ZTColorMode", "Gray", {"Gray", "Color"}),
       "PageSize=Letter InputSlot=2ndTray Collate=False Duplex=DuplexTumble ZTColorMode=Color",
       "0: 0 3 0 2 22 612 792 12 12 600 780", ""},
      {"defaults of a black printer", kWobi, printer + "*QWMonochromeMode: \"Black\"\n", "",
       "0: 2 0 1 0 1 595 842 12 12 583 830", ""},
      {"no tray option, duplex in conflict", kBrands[3], PickOne("Duplex", "None", {"None", "DuplexTumble"}) + conflict,
       "PageSize=Legal Duplex=DuplexTumble", "0: 1 1 1 0 17 612 1008 12 12 600 996", ""},
      {"no page size record", kBrands[2], printer, "PageRegion=Oddball", "-1: -1" + untouched, ""},
      {"no page size at all", kBrands[4], "*% no *OpenUI *PageSize\n", "", "-1: -1" + untouched,
       "ERROR: No PageSize & PageRegion specified.\n"},
  };
  std::vector<Row> rows;
  for (const auto& c : cases) {
    rows.push_back({c.brand.manufacturer, c.extra, c.options, [](JobSettings& job) {
                      PrintSetting setting{-7, -7, -7, -7, -7, -7, -7, -7, -7, -7, -7};
                      return ShowSetting(GetPrintSetting(job.ppd, &setting), setting);
                    }});
  }
  rows.push_back({"KQ", "", "", [](JobSettings& job) { return std::to_string(GetPrintSetting(job.ppd, nullptr)); }});
  const auto runs = RunRows(rows);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(runs[i].result, cases[i].expected);
    EXPECT_EQ(runs[i].err, cases[i].err);
  }
  EXPECT_EQ(runs.back().result, "-1");
}

// ---- Process-wide answers ----

using PpdQuery = int (*)(ppd_file_t*);

// Calls `query` on each PPD in turn, all in one child; "" as a manufacturer leaves it out.
struct SequenceCase {
  std::vector<std::pair<std::string, std::string>> ppds;  // manufacturer, extra
  std::string expected;
  std::string err;
};

void ExpectSequences(PpdQuery query, const std::vector<SequenceCase>& cases,
                     const std::function<std::string(const std::string&, const std::string&)>& write_ppd) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    std::vector<std::string> paths;
    for (const auto& [manufacturer, extra] : c.ppds) paths.push_back(write_ppd(manufacturer, extra));
    const ChildRun run = InChild([&] {
      std::string results;
      for (const auto& path : paths) {
        JobSettings job(path, "");
        results += std::to_string(query(job.ppd)) + " ";
      }
      return results;
    });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.result, c.expected);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(ChildTest, IsPutMarginAnswersOncePerProcess) {
  ExpectSequences(IsPutMargin,
                  {
                      {{{"Quilm", "*ZTIsPutMargin: \"True\"\n"}}, "1 ", ""},
                      {{{"Tarku", "*ZKIsPutMargin: \"True\"\n"}}, "1 ", ""},
                      {{{"Wobi", "*QWIsPutMargin: \"true\"\n"}}, "0 ", ""},
                      {{{"JOV", "*JVIsPutMargin: \"False\"\n"}}, "0 ", ""},
                      {{{"KQ", "*KQIsPutMargin: \"\"\n"}}, "0 ", ""},
                      {{{"KQ", "*ZTIsPutMargin: \"True\"\n"}}, "0 ", ""},
                      {{{"KQ", ""}}, "0 ", ""},
                      {{{"Quilm", "*ZTIsPutMargin: \"True\"\n"}, {"Quilm", "*ZTIsPutMargin: \"False\"\n"}}, "1 1 ", ""},
                      {{{"Quilm", ""}, {"Quilm", "*ZTIsPutMargin: \"True\"\n"}}, "0 0 ", ""},
                      // An undeterminable brand answers 0 for good, and is reported once only.
                      {{{"", "*ZTIsPutMargin: \"True\"\n"}, {"Quilm", "*ZTIsPutMargin: \"True\"\n"}}, "0 0 ",
                       kFindAttrNoManufacturer},
                  },
                  [this](const std::string& m, const std::string& e) { return Ppd(m, e); });
}

TEST_F(ChildTest, ControllerTypeAnswersOncePerProcessUnlessMinusOne) {
  const auto zt = [](const char* value) { return std::string("*ZTControllerType: \"") + value + "\"\n"; };
  ExpectSequences(GetControllerType,
                  {
                      {{{"Quilm", zt("3")}}, "3 ", ""},
                      {{{"JOV", "*JVControllerType: \"12x\"\n"}}, "12 ", ""},
                      {{{"KQ", "*KQControllerType: \"abc\"\n"}}, "0 ", ""},
                      {{{"Wobi", zt("3")}}, "0 ", ""},
                      {{{"Wobi", ""}}, "0 ", ""},
                      {{{"Quilm", zt("7")}, {"Quilm", zt("9")}}, "7 7 ", ""},
                      {{{"Quilm", ""}, {"Quilm", zt("9")}}, "0 0 ", ""},
                      {{{"Quilm", zt("0")}, {"Quilm", zt("9")}}, "0 0 ", ""},
                      // -1 is no answer: the next call looks again.
                      {{{"Quilm", zt("-1")}, {"Quilm", zt("5")}}, "-1 5 ", ""},
                      {{{"TARKU", "*ZKControllerType: \"-1\"\n"},
                        {"TARKU", "*ZKControllerType: \"-1\"\n"},
                        {"TARKU", "*ZKControllerType: \"4\"\n"},
                        {"TARKU", "*ZKControllerType: \"6\"\n"}},
                       "-1 -1 4 4 ", ""},
                      {{{"quilm", zt("3")}, {"Quilm", zt("3")}}, "0 0 ", kFindNoPrefix},
                  },
                  [this](const std::string& m, const std::string& e) { return Ppd(m, e); });
}

}  // namespace
