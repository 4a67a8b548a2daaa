// wolpoption_settings_test.cpp - job settings against real PPD files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fixtures.h"
#include "wolpoption.h"

namespace {

// The same forbidden pair, Legal with DuplexNoTumble, is listed from both sides. The default None
// is outside it, so a test meets the conflict only by asking for it.
const std::string kDuplexPpd =
    "*OpenUI *Duplex/Two-Sided: PickOne\n"
    "*OrderDependency: 20 AnySetup *Duplex\n"
    "*DefaultDuplex: None\n"
    "*Duplex None/Off: \"\"\n"
    "*Duplex DuplexNoTumble/Long Edge: \"\"\n"
    "*CloseUI: *Duplex\n"
    "*UIConstraints: *PageSize Legal *Duplex DuplexNoTumble\n"
    "*UIConstraints: *Duplex DuplexNoTumble *PageSize Legal\n";

// Owns one set of job settings for a test.
struct Settings {
  ppd_file_t* ppd = nullptr;
  int num_options = 0;
  cups_option_t* options = nullptr;
  // CreatePPDSetting returns 0 or 1, so -1 shows that it has not run yet.
  int result = -1;
  ~Settings() { ReleasePPDSetting(ppd, num_options, options); }
};

class JobSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ppd_path_ = dir_.File("printer.ppd");
    WriteFile(ppd_path_, MakePpd("KQ", kDuplexPpd));
    ::setenv("PPD", ppd_path_.c_str(), 1);
  }
  // The environment belongs to the whole process; a path left here would reach later tests.
  void TearDown() override { ::unsetenv("PPD"); }
  void Create(Settings& s, const char* option_string) {
    s.result = CreatePPDSetting(&s.ppd, &s.num_options, &s.options, option_string);
  }
  TempDir dir_;
  std::string ppd_path_;
};

std::string Marked(ppd_file_t* ppd, const char* option) {
  ppd_choice_t* choice = ppdFindMarkedChoice(ppd, option);
  return choice != nullptr ? choice->choice : "(none)";
}

TEST_F(JobSettingsTest, DefaultsAreMarkedAndAnEmptyStringMarksNothingMore) {
  // Both inputs hold no option at all, so the marks checked below can only come from the PPD's
  // defaults.
  for (const char* option_string : {"", "   "}) {
    Settings s;
    Create(s, option_string);
    ASSERT_EQ(s.result, 0);
    EXPECT_EQ(s.num_options, 0);
    EXPECT_EQ(s.options, nullptr);
    EXPECT_EQ(Marked(s.ppd, "PageSize"), "A4");
    EXPECT_EQ(Marked(s.ppd, "Duplex"), "None");
  }
}

TEST_F(JobSettingsTest, JobOptionsAreMarkedOnTopOfTheDefaults) {
  Settings s;
  Create(s, "PageSize=Letter com.brantoval.printsettings.Secure=On");
  ASSERT_EQ(s.result, 0);
  // The count covers both options, although only PageSize exists in the PPD.
  EXPECT_EQ(s.num_options, 2);
  EXPECT_EQ(Marked(s.ppd, "PageSize"), "Letter");
  // An option the PPD does not know stays readable from the array.
  EXPECT_STREQ(cupsGetOption("com.brantoval.printsettings.Secure", s.num_options, s.options), "On");
}

TEST_F(JobSettingsTest, ConflictingChoicesSetTheConflictedFlags) {
  {
    Settings s;
    Create(s, "PageSize=Legal Duplex=DuplexNoTumble");
    ASSERT_EQ(s.result, 0);
    // A constraint flags the options on both of its sides, so Duplex and PageSize are each
    // checked.
    EXPECT_EQ(ppdFindOption(s.ppd, "Duplex")->conflicted, 1);
    EXPECT_EQ(ppdFindOption(s.ppd, "PageSize")->conflicted, 1);
  }
  {
    Settings s;
    Create(s, "PageSize=Letter Duplex=DuplexNoTumble");
    ASSERT_EQ(s.result, 0);
    // Letter is in no constraint, which shows that DuplexNoTumble alone does not raise the flag.
    EXPECT_EQ(ppdFindOption(s.ppd, "Duplex")->conflicted, 0);
  }
}

TEST_F(JobSettingsTest, UnopenablePpdFailsAndLeavesTheOptionsAlone) {
  // The cast gives both list elements the type const char*; a bare nullptr would keep the list's
  // type from being deduced.
  for (const char* path : {static_cast<const char*>(nullptr), "/nonexistent/x.ppd"}) {
    if (path == nullptr) {
      ::unsetenv("PPD");
    } else {
      ::setenv("PPD", path, 1);
    }
    Settings s;
    s.num_options = 7;  // must stay as the caller set it
    // Capturing has to begin before Create, which writes the message during the call.
    testing::internal::CaptureStderr();
    Create(s, "PageSize=Letter");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: cannot open PPD\n");
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.ppd, nullptr);
    EXPECT_EQ(s.num_options, 7);
    EXPECT_EQ(s.options, nullptr);
    // Puts the count back in step with the null array before the destructor passes both on.
    s.num_options = 0;
  }
}

TEST(ReleasePPDSetting, AcceptsNullPointers) { ReleasePPDSetting(nullptr, 0, nullptr); }

}  // namespace
