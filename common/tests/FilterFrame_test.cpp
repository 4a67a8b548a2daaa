// FilterFrame_test.cpp - the frame's whole run, driven as the spooler drives a filter.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "filter_runner.h"
#include "fixtures.h"

namespace {

// Runs a complete filter program for each case and judges it by exit status, error lines, standard
// output and a record file. The job function inside the program writes that record, and adds the
// state of descriptors 0 and 1 when the process exits, so a test sees both what the frame handed
// over and what it closed. An empty record means that the job was not reached. The fixture gives
// each test its own directory, PPD and record path.
const std::string kFilter = FRAME_TEST_FILTER;

// Parses the job's record ("key=value" lines) into a map.
std::map<std::string, std::string> ReadRecord(const std::string& path) {
  std::map<std::string, std::string> record;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    // Splits at the first equals sign, so a value may contain more of them; lines without one are
    // ignored.
    if (eq != std::string::npos) record[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return record;
}

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ppd_ = dir_.File("printer.ppd");
    record_ = dir_.File("record");
    WriteFile(ppd_, MakePpd("KQ"));
  }
  FilterRun Run(const std::vector<std::string>& args, const std::string& input, std::optional<std::string> ppd,
                std::map<std::string, std::string> env = {}) {
    FilterRunOptions options;
    options.ppd = std::move(ppd);
    options.env = std::move(env);
    // Set after the test's own variables are moved in, so they cannot redirect the record.
    options.env["FRAME_TEST_RECORD"] = record_;
    // The last argument is the program name that the frame prints in its messages, and the
    // expected error lines depend on it.
    return RunFilter(kFilter, args, input, options, "frametestfilter");
  }
  TempDir dir_;
  std::string ppd_, record_;
};

TEST_F(FrameTest, SixArgumentsReadStandardInputAndCloseBothDescriptors) {
  const FilterRun run = Run(FilterArgs(), "page data", ppd_);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "page data");
  EXPECT_TRUE(run.stderr_lines.empty()) << run.err;
  auto record = ReadRecord(record_);
  EXPECT_EQ(record["called"], "1");
  EXPECT_EQ(record["input_is_stdin"], "1");
  EXPECT_EQ(record["output"], "1");
  EXPECT_EQ(record["ppd"], "1");
  EXPECT_EQ(record["num_options"], "0");
  EXPECT_EQ(record["sigterm_ignored"], "1");
  EXPECT_EQ(record["sigpipe_ignored"], "1");
  // Recorded by an exit handler after main has returned; during the job both descriptors are still
  // in use.
  EXPECT_EQ(record["stdin_closed"], "1");
  EXPECT_EQ(record["stdout_closed"], "1");
}

TEST_F(FrameTest, SevenArgumentsReadTheNamedFile) {
  const std::string input = dir_.File("input");
  WriteFile(input, "from the file");
  auto args = FilterArgs("PageSize=Letter");
  args.push_back(input);
  const FilterRun run = Run(args, "", ppd_);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "from the file");
  auto record = ReadRecord(record_);
  EXPECT_EQ(record["input_is_stdin"], "0");
  EXPECT_EQ(record["num_options"], "1");
  // Taken from the choice marked in the PPD, not from the option list, whose entries are recorded
  // under keys such as "option PageSize". It therefore shows that the option was applied to the
  // PPD before the job ran.
  EXPECT_EQ(record["PageSize"], "Letter");
  EXPECT_EQ(record["stdout_closed"], "1");
}

TEST_F(FrameTest, WrongArgumentCountsPrintUsageAndOpenNothing) {
  // The frame accepts an argc of 6 or 7, program name included; these lists give 5, 8 and 1.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"1", "user", "title", "1"},
        std::vector<std::string>{"1", "user", "title", "1", "", "/nonexistent/input", "extra"},
        std::vector<std::string>{}}) {
    SCOPED_TRACE(args.size());
    const FilterRun run = Run(args, "", "/nonexistent/printer.ppd");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.stderr_lines, (Lines{"ERROR: [Usage:] TOOL job-id user title copies options [InFile]"}));
    EXPECT_TRUE(ReadFile(record_).empty());
  }
}

TEST_F(FrameTest, MissingInputFileIsStatus255WithoutOpeningThePpd) {
  auto args = FilterArgs();
  args.push_back(dir_.File("missing"));
  // The PPD is unreadable: had the frame opened it, "ERROR: cannot open PPD" would follow.
  const FilterRun run = Run(args, "", "/nonexistent/printer.ppd");
  // The frame returns -1 from main, and an exit status keeps only the low eight bits, which gives
  // 255.
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.stderr_lines, (Lines{"DEBUG: frametestfilter: Unable to open input file"}));
  EXPECT_TRUE(ReadFile(record_).empty());
}

TEST_F(FrameTest, UnsetOrUnreadablePpdFailsBeforeTheJob) {
  // The last case names a directory: the path exists but holds no PPD text.
  for (const std::optional<std::string>& ppd :
       {std::optional<std::string>{}, std::optional<std::string>{"/nonexistent/printer.ppd"},
        std::optional<std::string>{dir_.path()}}) {
    SCOPED_TRACE(ppd.value_or("(unset)"));
    const FilterRun run = Run(FilterArgs(), "data", ppd);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.stderr_lines,
              (Lines{"ERROR: cannot open PPD", "ERROR: frametestfilter: CreatePPDSetting() Error."}));
    // The job copies its input to its output, so "data" would appear here if it had run.
    EXPECT_TRUE(run.out.empty());
    EXPECT_TRUE(ReadFile(record_).empty());
  }
}

TEST_F(FrameTest, FailingJobIsStatus1AfterItsOwnLinesAndStillReleases) {
  const FilterRun run = Run(FilterArgs("PageSize=Legal"), "abc", ppd_, {{"FRAME_TEST_FAIL", "1"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.stderr_lines, (Lines{"ERROR: test job failed", "ERROR: frametestfilter: ProcJobFile() Error."}));
  auto record = ReadRecord(record_);
  EXPECT_EQ(record["PageSize"], "Legal");
  // Success and failure share one release path in the frame, so a failed job must leave the
  // descriptors closed too.
  EXPECT_EQ(record["stdin_closed"], "1");
  EXPECT_EQ(record["stdout_closed"], "1");
}

}  // namespace
