// package_test.cpp - the Debian packages end to end, as root: built with dpkg-buildpackage from a copy of this source
// tree, installed with apt-get, the driver used by a private cupsd whose ServerBin and DataDir are the system's
// (lpinfo -m, lpadmin -m, a job), the Printer Application run from its installed program (its drivers, a server of
// its own printing a PDF), both purged, installed again and purged at the end, so that the machine is left as it was
// found. The app's systemd service is never started.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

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
#include "filter_runner.h"
#include "fixtures.h"
#include "ports.h"
#include "pagestream.h"
#include "screens.h"
#include "wolpbrands.h"


namespace {

namespace fs = std::filesystem;

const char kPackage[] = "printer-driver-wolp";
const char kAppPackage[] = "wolp-printer-app";
const std::vector<std::string> kPackages = {kPackage, kAppPackage};
const char kAppProgram[] = "/usr/bin/wolp-printer-app";
const char kAppUnit[] = "/lib/systemd/system/wolp-printer-app.service";
const char kAppUnitEnabled[] = "/etc/systemd/system/multi-user.target.wants/wolp-printer-app.service";
// The folders the service makes for its state and spool; purge takes them.
const char* const kAppStateFolders[] = {"/var/lib/wolp-printer-app", "/var/spool/wolp-printer-app"};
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
bool PackagePresent(const std::string& package) {
  const CommandResult r = RunCommand({"dpkg-query", "-W", "-f=${Status}", package}, {}, 30);
  return r.status == 0 && !r.output.empty() && r.output.find("not-installed") == std::string::npos;
}
bool AnyPackagePresent() {
  return std::any_of(kPackages.begin(), kPackages.end(), PackagePresent);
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
  for (const std::string& package : kPackages)
    if (PackagePresent(package)) return package + " is installed already; the test would replace it";
  for (const char* folder : kAppStateFolders)
    if (fs::exists(folder))
      return std::string(folder) + " exists (an earlier installation's state); the test's purge would remove it";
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

CommandResult PurgeBoth() { return Apt({"purge", kPackage, kAppPackage}); }

// Purges the packages when the test installed them, on every path.
struct PurgeGuard {
  bool installed = false;
  ~PurgeGuard() {
    if (installed) PurgeBoth();
  }
};

// Where systemd runs, the app package's scripts would start its service: while the test runs, a policy-rc.d refuses
// that unit alone (and lets every other action be), unless the machine has a policy-rc.d of its own.
class ServiceStartBlocker {
 public:
  ServiceStartBlocker() {
    if (fs::exists(fs::symlink_status(kPath))) return;
    WriteFile(kPath, "#!/bin/sh\n# Left by the wolpfilters package test while it runs; removed when it ends.\n"
                     "case \"$1\" in wolp-printer-app|wolp-printer-app.service) exit 101 ;; esac\nexit 0\n");
    ours_ = ::chmod(kPath, 0755) == 0;
  }
  ~ServiceStartBlocker() {
    if (ours_) ::unlink(kPath);
  }
  ServiceStartBlocker(const ServiceStartBlocker&) = delete;
  ServiceStartBlocker& operator=(const ServiceStartBlocker&) = delete;

 private:
  static constexpr char kPath[] = "/usr/sbin/policy-rc.d";
  bool ours_ = false;
};

// The regular files and symbolic links the packages installed.
std::vector<std::string> PackageFiles() {
  std::vector<std::string> files;
  for (const std::string& package : kPackages) {
    const CommandResult r = RunCommand({"dpkg", "-L", package}, {}, 30);
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);)
      // Folders and links to folders (a merged /usr's /lib) are not the package's own.
      if (!line.empty() && line[0] == '/' && !fs::is_directory(line) &&
          (fs::is_regular_file(line) || fs::is_symlink(line)))
        files.push_back(line);
  }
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

// Ghostscript's PDF of kDocument, made in `folder`.
std::string MakePdf(const std::string& folder) {
  const std::string source = folder + "/document.ps", pdf = folder + "/document.pdf";
  WriteFile(source, kDocument);
  const CommandResult made = RunCommand(
      {"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf, source}, {}, 120);
  EXPECT_EQ(made.status, 0) << made.output;
  return pdf;
}

// The installed program's driver list, "NAME \"MAKE AND MODEL\"" per line, read from the installed PPDs: the
// environment names no PPD folder, and the system it sets up for the listing leaves its files in `scratch`.
std::set<std::string> InstalledAppDrivers(const std::string& scratch, std::string* output) {
  const CommandResult r =
      RunCommand({"env", "-u", "WOLP_PPD_DIR", "TMPDIR=" + scratch, kAppProgram, "drivers"}, {}, 60);
  *output = r.output;
  std::set<std::string> drivers;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);)
    if (const size_t end = line.find('"', line.find('"') + 1); end != std::string::npos)
      drivers.insert(line.substr(0, end + 1));
  return r.status == 0 ? drivers : std::set<std::string>{"(drivers failed)"};
}

std::set<std::string> BrandDrivers() {
  std::set<std::string> drivers;
  for (const WolpBrand& brand : kWolpBrands) drivers.insert(std::string(brand.ppd_name) + " \"" + brand.model + "\"");
  return drivers;
}


// The installed program as a server of its own: a name of its own (a link to the program, so that its socket is
// /run/NAME.sock, never the service's), a free loopback port, state, spool and log in `folder`, no PPD folder named
// in its environment. Stopped by its process id.
class InstalledAppServer {
 public:
  explicit InstalledAppServer(const std::string& folder)
      : folder_(folder), program_(folder + "/wolppkg-app-" + std::to_string(::getpid())) {
    fs::create_symlink(kAppProgram, program_);
  }
  ~InstalledAppServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    // PAPPL 1.3.1 leaves its socket behind.
    ::unlink(("/run/" + fs::path(program_).filename().string() + ".sock").c_str());
  }
  InstalledAppServer(const InstalledAppServer&) = delete;
  InstalledAppServer& operator=(const InstalledAppServer&) = delete;

  // Starts the server and waits (bounded) until it answers; false with `error`. (127.0.0.1 alone: the ::1 of
  // "localhost" may be another test's server on the same port.)
  bool Start(std::string* error) {
    const int port = FreeTcpPort();
    std::vector<std::string> args = {program_, "server", "-o", "server-port=" + std::to_string(port),
                                     "-o", "listen-hostname=127.0.0.1", "-o", "state-file=" + folder_ + "/state",
                                     "-o", "spool-directory=" + folder_ + "/spool", "-o", "log-file=" + Log()};
    ::unlink(("/run/" + fs::path(program_).filename().string() + ".sock").c_str());  // one left by a killed run
    pid_ = StartBackground(args, {}, {"WOLP_PPD_DIR"}, Log());  // the installed PPDs
    if (pid_ < 0) {
      *error = "cannot start " + program_;
      return false;
    }
    // Its socket as well as its port: a sub-command that finds no socket starts a private server of PAPPL's.
    const fs::path socket = "/run/" + fs::path(program_).filename().string() + ".sock";
    for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
      std::error_code ignored;
      if (TcpPortAnswers("127.0.0.1", port) && fs::is_socket(socket, ignored)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    *error = "the installed app's server did not answer: " + ReadFile(Log());
    return false;
  }
  // A client sub-command against this server, through its socket.
  CommandResult Command(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"env", "-u", "WOLP_PPD_DIR", program_};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv, {}, 60);
  }
  std::string Log() const { return folder_ + "/log"; }

 private:
  std::string folder_, program_;
  pid_t pid_ = -1;
};

// Prints `pdf` on a printer of the wobi-wl2300 driver that the installed app's own server runs, and returns the
// pages its file: device received.
std::vector<DecodedPage> PrintWithInstalledApp(const std::string& folder, const std::string& pdf) {
  InstalledAppServer server(folder);
  std::string error;
  EXPECT_TRUE(server.Start(&error)) << error;
  if (!error.empty()) return {};
  const std::string out = folder + "/out";
  fs::create_directory(out);
  const CommandResult added = server.Command({"add", "-d", "pkgapp", "-m", "wobi-wl2300", "-v", "file://" + out});
  EXPECT_EQ(added.status, 0) << added.output << ReadFile(server.Log());
  const CommandResult submitted = server.Command({"submit", "-d", "pkgapp", "-o", "media=iso_a4_210x297mm", pdf});
  EXPECT_EQ(submitted.status, 0) << submitted.output << ReadFile(server.Log());
  // "JOB-ID STATE USER NAME" per job.
  std::string jobs;
  for (int i = 0; i < 600 && added.status == 0 && submitted.status == 0; ++i) {
    jobs = server.Command({"jobs", "-d", "pkgapp"}).output;
    if (std::regex_search(jobs, std::regex("(completed|aborted|canceled)"))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(jobs.find("completed"), std::string::npos) << jobs << ReadFile(server.Log());
  std::vector<DecodedPage> pages;
  for (const auto& entry : fs::directory_iterator(out)) pages = DecodePrintedPages(ReadFile(entry.path()));
  return pages;
}

// What the app package put where systemd and the shell look for it, and that the installed program works from the
// installed PPDs and screen file: its drivers, and a PDF printed by a server of its own.
void CheckInstalledApp(const TempDir& work) {
  struct stat st {};
  ASSERT_EQ(::stat(kAppProgram, &st), 0) << kAppProgram;
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_uid, 0u);
  ASSERT_EQ(::stat(kAppUnit, &st), 0) << kAppUnit;
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_TRUE(fs::exists("/usr/share/man/man1/wolp-printer-app.1.gz"));
  // Enabled at installation (multi-user.target wants it), though not started here.
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink(kAppUnitEnabled, ec), fs::path(kAppUnit)) << kAppUnitEnabled << ": " << ec.message();
  if (Executable("/usr/bin/systemd-analyze")) {
    const CommandResult verified = RunCommand({"systemd-analyze", "verify", "--man=no", kAppUnit}, {}, 60);
    EXPECT_EQ(verified.status, 0) << verified.output;
  }

  const std::string scratch = work.File("app-drivers");
  fs::create_directory(scratch);
  std::string output;
  EXPECT_EQ(InstalledAppDrivers(scratch, &output), BrandDrivers()) << output;

  const std::string folder = work.File("app");
  fs::create_directory(folder);
  const std::vector<DecodedPage> pages = PrintWithInstalledApp(folder, MakePdf(folder));
  ASSERT_EQ(pages.size(), 1u);
  // A4 at the app's 600 dpi, with ink on it.
  EXPECT_NEAR(pages[0].first.Height, 7016u, 2u);
  EXPECT_TRUE(std::any_of(pages[0].second.begin(), pages[0].second.end(), [](uint8_t b) { return b != 0; }));
}

TEST(DebianPackage, BuildsInstallsPrintsUnderCupsAndPurgesCleanly) {
  if (auto why = Unavailable()) GTEST_SKIP() << *why;
  TempDir work;
  ::chmod(work.path().c_str(), 0755);  // apt reads the .deb as its own user

  // A copy of the source tree without build folders, as a clean checkout has it.
  const std::string source = work.File("src");
  const CommandResult copied = Shell(
      "mkdir " + Quoted(source) + " && tar -C " + Quoted(PROJECT_SOURCE_DIR) +
          " --exclude=./.git --exclude='./build*' --exclude=./out --exclude='./obj-*' --exclude=./debian/.debhelper"
          " --exclude=./debian/tmp --exclude=./debian/" + kPackage + " --exclude=./debian/" + kAppPackage +
          " --exclude=./debian/files --exclude='./debian/*.debhelper' --exclude='./debian/*.debhelper.log'"
          " --exclude='./debian/*.substvars' --exclude=./debian/debhelper-build-stamp -cf - . | tar -C " +
          Quoted(source) + " -xf -",
      {}, 120);
  ASSERT_EQ(copied.status, 0) << copied.output;

  const std::string jobs = std::to_string(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
  const CommandResult built = Shell("cd " + Quoted(source) + " && dpkg-buildpackage -b -us -uc",
                                    {"DEB_BUILD_OPTIONS=parallel=" + jobs + " nocheck"}, 1200);
  ASSERT_EQ(built.status, 0) << built.output;
  // Both binary packages, by name and version.
  std::vector<std::string> debs;
  std::string found;
  for (const auto& entry : fs::directory_iterator(work.path())) {
    const std::string name = entry.path().filename().string();
    found += name + " ";
    for (const std::string& package : kPackages)
      if (name.rfind(package + "_" + WOLP_VERSION + "_", 0) == 0 && entry.path().extension() == ".deb")
        debs.push_back(entry.path().string());
  }
  ASSERT_EQ(debs.size(), kPackages.size()) << "not one package each of " << kPackage << " and " << kAppPackage
                                           << " built; found: " << found;

  if (Executable("/usr/bin/lintian")) {
    for (const std::string& deb : debs) {
      const CommandResult lint = RunCommand({"lintian", "--fail-on", "error,warning", deb}, {}, 300);
      EXPECT_EQ(lint.status, 0) << deb << ":\n" << lint.output;
    }
  } else {
    std::printf("lintian is not installed: the packages are not checked with it\n");
  }

  ServiceStartBlocker no_service;
  PurgeGuard guard;
  const auto install = [&] {
    guard.installed = true;
    std::vector<std::string> args = {"install"};
    args.insert(args.end(), debs.begin(), debs.end());
    const CommandResult r = Apt(args);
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
  {
    SCOPED_TRACE("installed Printer Application");
    CheckInstalledApp(work);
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
    const std::string pdf = MakePdf(cupsd.root() + "/share");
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

  // Every installed file is still as the packages have it (other tests copy their own filters into a private
  // ServerBin beside links to the system's: none may write through such a link).
  for (const std::string& package : kPackages) {
    const CommandResult verified = RunCommand({"dpkg", "--verify", package}, {}, 60);
    EXPECT_TRUE(verified.status == 0 && verified.output.empty()) << package << ": " << verified.output;
  }
  // The service's state folders, as the service would have made them: purge takes them with their contents.
  for (const char* folder : kAppStateFolders) {
    fs::create_directories(folder);
    WriteFile(std::string(folder) + "/left-by-the-service", "state");
  }

  // Purge: every file is gone, and so are the driver's folders and models, the service's enabling link and state.
  const CommandResult purged = PurgeBoth();
  ASSERT_EQ(purged.status, 0) << purged.output;
  guard.installed = false;
  EXPECT_FALSE(AnyPackagePresent());
  EXPECT_GE(files.size(), 16u);
  for (const std::string& file : files) EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << file << " left";
  for (const char* folder : {kPpdFolder, "/usr/share/wolp", "/usr/share/doc/printer-driver-wolp",
                             "/usr/share/doc/wolp-printer-app", kAppStateFolders[0], kAppStateFolders[1]})
    EXPECT_FALSE(fs::exists(folder)) << folder << " left";
  EXPECT_FALSE(fs::exists(fs::symlink_status(kAppUnitEnabled))) << kAppUnitEnabled << " left";
  EXPECT_EQ(ListedModels(cupsd, &listing), std::set<std::string>{}) << listing;

  // Installing again works, and the models come back.
  ASSERT_EQ(install(), "");
  EXPECT_EQ(PackageFiles(), files);
  EXPECT_EQ(ListedModels(cupsd, &listing), kModels) << listing;
  const CommandResult purged_again = PurgeBoth();
  EXPECT_EQ(purged_again.status, 0) << purged_again.output;
  guard.installed = purged_again.status != 0;
  EXPECT_FALSE(AnyPackagePresent());
}

}  // namespace
