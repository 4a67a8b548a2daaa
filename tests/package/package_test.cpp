// package_test.cpp - the Debian package end to end, as root: built with dpkg-buildpackage from a copy of this source
// tree, installed with apt-get, used by a private cupsd whose ServerBin and DataDir are the system's (lpinfo -m,
// lpadmin -m, a job), purged, installed again and purged at the end, so that the machine is left as it was found.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "cupsd_harness.h"
#include "printed_pages.h"
#include "fixtures.h"
#include "pagestream.h"
#include "screens.h"
#include "wolpbrands.h"

namespace {

namespace fs = std::filesystem;

const char kPackage[] = "printer-driver-wolp";
const char kPpdFolder[] = "/usr/share/ppd/wolp";
// lpinfo -m names PPDs under /usr/share/ppd as lsb/usr/FOLDER/FILE.
const char kModelPrefix[] = "lsb/usr/wolp/";
// One model per row of the brand table: PPD file and the make and model that lpinfo -m shows.
std::set<std::string> BrandModels() {
  std::set<std::string> models;
  for (const WolpBrand& brand : kWolpBrands) models.insert(std::string(brand.ppd_name) + ".ppd " + brand.model);
  return models;
}
const std::set<std::string> kModels = BrandModels();
const std::vector<std::string> kAptEnv = {"DEBIAN_FRONTEND=noninteractive"};

bool Executable(const char* path) { return ::access(path, X_OK) == 0; }

// True when dpkg knows the package in any state but "not installed" (config files left count).
bool PackagePresent() {
  const CommandResult r = RunCommand({"dpkg-query", "-W", "-f=${Status}", kPackage}, {}, 30);
  return r.status == 0 && !r.output.empty() && r.output.find("not-installed") == std::string::npos;
}

std::optional<std::string> Unavailable() {
#ifdef WOLP_SANITIZED
  return "runs in the release build only: the package makes its own build";
#endif
  if (::geteuid() != 0) return "installing a package needs root";
  if (!Executable("/usr/bin/dpkg-buildpackage")) return "dpkg-buildpackage is missing (dpkg-dev)";
  if (!Executable("/usr/bin/dh")) return "dh is missing (debhelper)";
  if (!Executable("/usr/bin/apt-get")) return "apt-get is missing";
  if (!Executable("/usr/lib/cups/daemon/cups-driverd") || !Executable("/usr/sbin/lpinfo"))
    return "cups-driverd or lpinfo is missing (cups, cups-client)";
  if (auto why = CupsdUnavailable()) return why;
  if (PackagePresent()) return std::string(kPackage) + " is installed already; the test would replace it";
  return std::nullopt;
}

CommandResult Shell(const std::string& script, const std::vector<std::string>& env, int seconds) {
  return RunCommand({"/bin/bash", "-c", script}, env, seconds);
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted.append("'\\''");
    else quoted.push_back(c);
  }
  quoted.push_back('\'');
  return quoted;
}

CommandResult Apt(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"apt-get", "-y", "-q", "--no-install-recommends", "-o", "DPkg::Lock::Timeout=300"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv, kAptEnv, 600);
}

// Purges the package when the test installed it, on every path.
struct PurgeGuard {
  bool installed = false;
  ~PurgeGuard() {
    if (installed) Apt({"purge", kPackage});
  }
};

// The regular files and symbolic links the package installed.
std::vector<std::string> PackageFiles() {
  const CommandResult r = RunCommand({"dpkg", "-L", kPackage}, {}, 30);
  std::vector<std::string> files;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] == '/' && (fs::is_regular_file(line) || fs::is_symlink(line))) files.push_back(line);
  return files;
}

// This driver's lines of lpinfo -m, without the folder and the version: "FILE MAKE MODEL".
std::set<std::string> ListedModels(const PrivateCupsd& cupsd, std::string* output) {
  const CommandResult r = RunCommand({"lpinfo", "-m"}, cupsd.ClientEnv(), 120);
  *output = r.output;
  std::set<std::string> models;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(kModelPrefix, 0) == 0)
      models.insert(line.substr(sizeof kModelPrefix - 1, line.rfind(", WOLP filters ") - (sizeof kModelPrefix - 1)));
  return r.status == 0 ? models : std::set<std::string>{"(lpinfo failed)"};
}

// One A4 page inside the PPDs' 12-point margins: black and grey text, grey panels. Grey levels that every renderer
// rounds alike (0.4, 0.8).
const char kDocument[] = R"(%!PS-Adobe-3.0
%%Pages: 1
%%EndComments
%%Page: 1 1
<< /PageSize [595 842] >> setpagedevice
/Times-Bold findfont 24 scalefont setfont
0 setgray 72 760 moveto (Installed driver) show
/Times-Roman findfont 12 scalefont setfont
72 730 moveto (Black body text, printed through the packaged filters.) show
0.4 setgray 72 710 moveto (Grey text, for the screen to dither.) show
0.4 setgray 72 400 450 200 rectfill
0.8 setgray 72 100 450 200 rectfill
showpage
%%EOF
)";

TEST(DebianPackage, BuildsInstallsPrintsUnderCupsAndPurgesCleanly) {
  if (auto why = Unavailable()) GTEST_SKIP() << *why;
  TempDir work;
  ::chmod(work.path().c_str(), 0755);  // apt reads the .deb as its own user

  // A copy of the source tree without build folders, as a clean checkout has it.
  const std::string source = work.File("src");
  const CommandResult copied = Shell(
      "mkdir " + Quoted(source) + " && tar -C " + Quoted(PROJECT_SOURCE_DIR) +
          " --exclude=./.git --exclude='./build*' --exclude=./out --exclude='./obj-*' --exclude=./debian/.debhelper"
          " --exclude=./debian/tmp --exclude='./debian/" + kPackage + "*' --exclude=./debian/files"
          " --exclude='./debian/*.substvars' --exclude=./debian/debhelper-build-stamp -cf - . | tar -C " +
          Quoted(source) + " -xf -",
      {}, 120);
  ASSERT_EQ(copied.status, 0) << copied.output;

  const std::string jobs = std::to_string(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
  const CommandResult built = Shell("cd " + Quoted(source) + " && dpkg-buildpackage -b -us -uc",
                                    {"DEB_BUILD_OPTIONS=parallel=" + jobs + " nocheck"}, 1200);
  ASSERT_EQ(built.status, 0) << built.output;
  std::string deb, debs;
  for (const auto& entry : fs::directory_iterator(work.path())) {
    const std::string name = entry.path().filename().string();
    debs += name + " ";
    if (name.rfind(std::string(kPackage) + "_" + WOLP_VERSION + "_", 0) == 0 && entry.path().extension() == ".deb")
      deb = entry.path().string();
  }
  ASSERT_FALSE(deb.empty()) << "no " << kPackage << " package built; found: " << debs;

  if (Executable("/usr/bin/lintian")) {
    const CommandResult lint = RunCommand({"lintian", "--fail-on", "error,warning", deb}, {}, 300);
    EXPECT_EQ(lint.status, 0) << lint.output;
  } else {
    std::printf("lintian is not installed: the package is not checked with it\n");
  }

  PurgeGuard guard;
  const auto install = [&] {
    guard.installed = true;
    const CommandResult r = Apt({"install", deb});
    return r.status == 0 ? std::string() : r.output;
  };
  ASSERT_EQ(install(), "");
  const std::vector<std::string> files = PackageFiles();
  for (const char* filter : {"/usr/lib/cups/filter/rastertokq", "/usr/lib/cups/filter/halftonefilter",
                             "/usr/lib/cups/filter/jbigfilter"}) {
    struct stat st {};
    ASSERT_EQ(::stat(filter, &st), 0) << filter;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << filter;
    EXPECT_EQ(st.st_uid, 0u) << filter;
  }
  for (const std::string& model : kModels) {
    const std::string file = std::string(kPpdFolder) + "/" + model.substr(0, model.find(' '));
    EXPECT_TRUE(fs::exists(file)) << file;
  }

  // cupsd reads the MIME files only when it starts: after the installation.
  PrivateCupsd cupsd;
  std::string error;
  ASSERT_TRUE(cupsd.PrepareWithSystemPrograms(&error)) << error;
  ASSERT_TRUE(cupsd.Start(&error)) << error;
  std::string listing;
  EXPECT_EQ(ListedModels(cupsd, &listing), kModels) << listing;

  // A queue from the model list, for the brand whose keywords start with QW, and a grey job with its options.
  const std::string printer = "wolppkg", capture = cupsd.OutputFolder() + "/" + printer + ".out";
  const CommandResult added = RunCommand({"lpadmin", "-p", printer, "-E", "-v", "file://" + capture, "-m",
                                          std::string(kModelPrefix) + "wobi-wl2300.ppd"},
                                         cupsd.ClientEnv(), 60);
  ASSERT_EQ(added.status, 0) << added.output << cupsd.ErrorLog();
  std::vector<Screen> screens;
  ASSERT_TRUE(ParseScreenText(ReadFile(std::string(PROJECT_SOURCE_DIR) + "/data/wolp-screens.txt"), &screens, &error))
      << error;
  ASSERT_EQ(screens.size(), 6u);
  // Prints a file with the brand's options for entry 3 (Dispersed, SCREENPRMINDEX 0, with toner saving, 3) and
  // returns the captured pages.
  int jobs_printed = 0;
  const auto print = [&](const std::string& file, const std::vector<std::string>& lp_options) {
    std::vector<std::string> argv = {"lp", "-d", printer, "-o", "QWHalftone=Dispersed", "-o", "QWTonerSaver=True"};
    for (const std::string& o : lp_options) argv.insert(argv.end(), {"-o", o});
    argv.push_back(file);
    const CommandResult submitted = RunCommand(argv, cupsd.ClientEnv(), 60);
    std::smatch m;
    EXPECT_TRUE(submitted.status == 0 && std::regex_search(submitted.output, m, std::regex(printer + "-([0-9]+)")))
        << submitted.output;
    if (m.empty()) return std::vector<DecodedPage>{};
    EXPECT_EQ(cupsd.WaitForJob(printer, std::stoi(m[1]), 180), kJobCompleted) << cupsd.ErrorLog();
    ++jobs_printed;
    return DecodePrintedPages(ReadFile(capture));
  };

  // A grey page stream.
  const GreyPage grey[] = {MakeGreyPage(45, 157, 1), MakeGreyPage(20, 64, 2)};
  std::string stream;
  for (const GreyPage& page : grey) stream += PageBytes(page.header, page.data);
  const std::string job_file = cupsd.root() + "/share/job.kq";
  WriteFile(job_file, stream);
  const auto pages = print(job_file, {"document-format=application/vnd.wolp-grey"});
  ASSERT_EQ(pages.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("grey page " + std::to_string(i + 1));
    EXPECT_TRUE(pages[i].second == DitherGreyPage(grey[i], screens[3])) << "page differs from its dithering";
    EXPECT_FALSE(pages[i].second == DitherGreyPage(grey[i], screens[1]));
  }

  // A PDF through cups-filters and the front stage, where they are installed: the dithering of Ghostscript's
  // rendering of the same PDF.
  if (Executable("/usr/bin/gs") && Executable("/usr/lib/cups/filter/pdftopdf") &&
      Executable("/usr/lib/cups/filter/gstoraster")) {
    const std::string source = cupsd.root() + "/share/document.ps", pdf = cupsd.root() + "/share/document.pdf";
    WriteFile(source, kDocument);
    const CommandResult made =
        RunCommand({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf, source},
                   {}, 120);
    ASSERT_EQ(made.status, 0) << made.output;
    const auto rendered = RenderInkPages(pdf, 300);
    ASSERT_EQ(rendered.size(), 1u);
    const auto printed = print(pdf, {"media=A4", "ZTOutputMode=300x300"});
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].first.Height, rendered[0].header.Height);
    EXPECT_EQ(printed[0].first.BytesPerLine, (rendered[0].header.BytesPerLine + 7) / 8);
    EXPECT_TRUE(printed[0].second == DitherGreyPage(rendered[0], screens[3]))
        << "printed PDF differs from the dithering of its rendering";
    EXPECT_FALSE(printed[0].second == DitherGreyPage(rendered[0], screens[1]));
  } else {
    std::printf("Ghostscript or cups-filters missing: no PDF printed\n");
  }

  // Every installed file is still as the package has it (other tests copy their own filters into a private ServerBin
  // beside links to the system's: none may write through such a link).
  const CommandResult verified = RunCommand({"dpkg", "--verify", kPackage}, {}, 60);
  EXPECT_TRUE(verified.status == 0 && verified.output.empty()) << verified.output;

  // Purge: every file is gone, and so are the driver's folders and models.
  const CommandResult purged = Apt({"purge", kPackage});
  ASSERT_EQ(purged.status, 0) << purged.output;
  guard.installed = false;
  EXPECT_FALSE(PackagePresent());
  EXPECT_GE(files.size(), 12u);
  for (const std::string& file : files) EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << file << " left";
  for (const char* folder : {kPpdFolder, "/usr/share/wolp", "/usr/share/doc/printer-driver-wolp"})
    EXPECT_FALSE(fs::exists(folder)) << folder << " left";
  EXPECT_EQ(ListedModels(cupsd, &listing), std::set<std::string>{}) << listing;

  // Installing again works, and the models come back.
  ASSERT_EQ(install(), "");
  EXPECT_EQ(PackageFiles(), files);
  EXPECT_EQ(ListedModels(cupsd, &listing), kModels) << listing;
  const CommandResult purged_again = Apt({"purge", kPackage});
  EXPECT_EQ(purged_again.status, 0) << purged_again.output;
  guard.installed = purged_again.status != 0;
  EXPECT_FALSE(PackagePresent());
}

}  // namespace
