// discovery_test.cpp - the app's printers over DNS-SD: one added while the server runs is advertised at once with
// PAPPL's TXT keys, found by avahi-browse, ippfind and CUPS (which prints to it through a temporary driverless
// queue) and withdrawn when deleted; one of the saved state is advertised at start.
//
// Everything runs in a network and mount namespace of the test program's own: loopback alone (so no packet, mDNS
// multicast included, leaves it), and tmpfs over /run, /etc/cups and /var/spool/cups, so that the test's
// dbus-daemon, avahi-daemon, the app's socket and TLS credentials and CUPS's clients never meet the host's. The
// namespaces end with the test process.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "appserver.h"
#include "conformance_samples.h"
#include "cupsd_harness.h"
#include "printed_pages.h"

namespace {

constexpr int kCompleted = 9;
constexpr char kAvahiDaemon[] = "/usr/sbin/avahi-daemon";
constexpr char kDbusDaemon[] = "/usr/bin/dbus-daemon";
constexpr char kAvahiBrowse[] = "/usr/bin/avahi-browse";
constexpr char kIppfind[] = "/usr/bin/ippfind";
constexpr char kIp[] = "/usr/sbin/ip";

// The system bus of the namespace: anyone may own and call anything (avahi-daemon owns its name; CUPS's backends
// run as lp).
constexpr char kDbusConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

// mDNS on loopback alone, publishing, never reflecting.
constexpr char kAvahiConfig[] =
    "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\nenable-dbus=yes\n"
    "[wide-area]\nenable-wide-area=no\n"
    "[publish]\ndisable-publishing=no\npublish-addresses=yes\npublish-hinfo=no\npublish-workstation=no\n"
    "[reflector]\nenable-reflector=no\n";

std::string Unavailable() {
  if (const std::string why = AppServerUnavailable(); !why.empty()) return why;
  if (const auto why = CupsdUnavailable()) return *why;
  const std::pair<const char*, const char*> tools[] = {
      {kAvahiDaemon, "avahi-daemon"}, {kDbusDaemon, "dbus-daemon"}, {kAvahiBrowse, "avahi-utils"},
      {kIppfind, "cups-ipp-utils"},   {kIp, "iproute2"},            {"/usr/bin/gs", "ghostscript"}};
  for (const auto& [path, package] : tools)
    if (::access(path, X_OK) != 0) return std::string(path) + " is missing (" + package + ")";
  return {};
}

// Moves this process into a network namespace with loopback alone (multicast on, and routed there) and a mount
// namespace whose /run, /etc/cups (with an empty ssl folder) and /var/spool/cups are fresh tmpfs; / is made
// private first, so that none of it reaches the host. The process must have one thread.
bool EnterPrivateNamespaces(std::string* error) {
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    *error = std::string("unshare: ") + std::strerror(errno);
    return false;
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    *error = std::string("making / private: ") + std::strerror(errno);
    return false;
  }
  for (const char* dir : {"/run", "/etc/cups", "/var/spool/cups"})
    if (::mount("tmpfs", dir, "tmpfs", 0, "mode=0755") != 0) {
      *error = std::string("tmpfs on ") + dir + ": " + std::strerror(errno);
      return false;
    }
  // The app makes its TLS credentials there on the first TLS connection (CUPS's queue comes over ipps).
  ::mkdir("/etc/cups/ssl", 0700);
  const std::vector<std::vector<std::string>> commands = {
      {"link", "set", "lo", "up"}, {"link", "set", "lo", "multicast", "on"},
      {"route", "add", "224.0.0.0/4", "dev", "lo"}};
  for (const auto& args : commands) {
    const FilterRun run = RunFilter(kIp, args, "");
    if (run.status != 0) {
      *error = "ip: " + run.err;
      return false;
    }
  }
  return true;
}

// A daemon of the test, stopped by its process id.
class Daemon {
 public:
  Daemon() = default;
  ~Daemon() { Stop(); }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  bool Start(const std::vector<std::string>& argv, const std::string& log) {
    pid_ = StartBackground(argv, {}, {}, log);
    return pid_ > 0;
  }
  bool Alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
      ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Polls `done` every 100 ms for up to `seconds`.
bool WaitFor(int seconds, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// The namespace's system bus and mDNS responder.
class PrivateMdns {
 public:
  bool Start(std::string* error) {
    WriteFile(dir_.File("dbus.conf"), kDbusConfig);
    WriteFile(dir_.File("avahi-daemon.conf"), kAvahiConfig);
    ::mkdir("/run/dbus", 0755);
    ::mkdir("/run/avahi-daemon", 0755);
    if (!dbus_.Start({kDbusDaemon, "--config-file=" + dir_.File("dbus.conf"), "--nofork", "--nopidfile"},
                     dir_.File("dbus.log")) ||
        !WaitFor(10, [] { return ::access("/run/dbus/system_bus_socket", F_OK) == 0; })) {
      *error = "dbus-daemon did not start: " + ReadFile(dir_.File("dbus.log"));
      return false;
    }
    if (!avahi_.Start({kAvahiDaemon, "-f", dir_.File("avahi-daemon.conf"), "--no-drop-root", "--no-chroot",
                       "--no-rlimits"},
                      dir_.File("avahi.log")) ||
        !WaitFor(10, [&] { return Log().find("Server startup complete") != std::string::npos; })) {
      *error = "avahi-daemon did not start: " + Log();
      return false;
    }
    return true;
  }
  std::string Log() const { return ReadFile(dir_.File("avahi.log")); }
  bool Alive() const { return dbus_.Alive() && avahi_.Alive(); }

 private:
  TempDir dir_;
  Daemon dbus_;   // stopped last
  Daemon avahi_;
};

// A resolved service of `avahi-browse -rpt`: its host, port and TXT record.
struct Service {
  std::string host, address;
  int port = 0;
  std::map<std::string, std::string> txt;
};

// The resolved services of `type` on loopback, by name ("=;lo;IPv4;NAME;TYPE;DOMAIN;HOST;ADDRESS;PORT;TXT").
std::map<std::string, Service> Browse(const std::string& type) {
  FilterRunOptions options;
  options.timeout_seconds = 20;
  const FilterRun run = RunFilter(kAvahiBrowse, {"-rpt", type}, "", options);
  std::map<std::string, Service> services;
  for (const std::string& line : SplitLines(run.out)) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; fields.size() < 9 && std::getline(in, field, ';');) fields.push_back(field);
    std::string rest;
    std::getline(in, rest);
    if (fields.size() < 9 || fields[0] != "=") continue;
    Service service{fields[6], fields[7], std::atoi(fields[8].c_str()), {}};
    static const std::regex txt_re("\"([^=\"]+)=([^\"]*)\"");
    for (auto it = std::sregex_iterator(rest.begin(), rest.end(), txt_re); it != std::sregex_iterator(); ++it)
      service.txt[(*it)[1]] = (*it)[2];
    services[fields[3]] = service;
  }
  return services;
}

// The value of an attribute in ipptool's display ("NAME (TYPE) = VALUE").
std::string AttributeValue(const std::string& display, const std::string& name) {
  std::smatch m;
  return std::regex_search(display, m, std::regex(name + " \\([a-zA-Z]+\\) = ([^\\n]*)")) ? std::string(m[1]) : "";
}

class Discovery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!Unavailable().empty()) return;
    if (!EnterPrivateNamespaces(&setup_error_)) return;
    mdns_ = std::make_unique<PrivateMdns>();
    if (!mdns_->Start(&setup_error_)) mdns_.reset();
  }
  static void TearDownTestSuite() { mdns_.reset(); }

  void SetUp() override {
    if (const std::string why = Unavailable(); !why.empty()) GTEST_SKIP() << why;
    // A machine (a container) that refuses namespaces even to root cannot run these tests without its network.
    if (setup_error_.rfind("unshare:", 0) == 0) GTEST_SKIP() << "no private network namespace here: " << setup_error_;
    ASSERT_TRUE(mdns_) << setup_error_;
  }
  void TearDown() override {
    if (mdns_) {
      EXPECT_TRUE(mdns_->Alive()) << "dbus-daemon or avahi-daemon died: " << mdns_->Log();
    }
  }

  // Waits (bounded) until the printer's _ipp._tcp service is resolved on the server's port; false when it never is.
  static bool WaitForPrinterService(const AppServer& app, const std::string& name, Service* service) {
    return WaitFor(20, [&] {
      const auto services = Browse("_ipp._tcp");
      const auto it = services.find(name);
      if (it == services.end() || it->second.port != app.port()) return false;
      *service = it->second;
      return true;
    });
  }

  // The printer's TXT record holds PAPPL's keys, with the printer's own values.
  static void ExpectPrinterTxt(const AppServer& app, const std::string& name, const Service& service) {
    const std::string attrs = app.PrinterAttributes(name, {"printer-uuid", "printer-make-and-model"});
    ASSERT_FALSE(attrs.empty());
    const std::string uuid = AttributeValue(attrs, "printer-uuid");
    ASSERT_EQ(uuid.rfind("urn:uuid:", 0), 0u) << attrs;
    const std::map<std::string, std::string>& txt = service.txt;
    const std::pair<const char*, std::string> exact[] = {
        {"rp", "ipp/print/" + name},
        {"ty", AttributeValue(attrs, "printer-make-and-model")},
        {"UUID", uuid.substr(9)},
        {"kind", "document"},
        {"Color", "F"},
        {"Duplex", "F"},
        {"TLS", "1.2"},
    };
    for (const auto& [key, value] : exact) {
      SCOPED_TRACE(key);
      ASSERT_EQ(txt.count(key), 1u);
      EXPECT_EQ(txt.at(key), value);
    }
    ASSERT_EQ(txt.count("adminurl"), 1u);
    EXPECT_TRUE(std::regex_match(txt.at("adminurl"),
                                 std::regex("https?://[^/]+:" + std::to_string(app.port()) + "/" + name + "/")))
        << txt.at("adminurl");
    ASSERT_EQ(txt.count("pdl"), 1u);
    for (const char* format : {"image/pwg-raster", "application/pdf"})
      EXPECT_NE(("," + txt.at("pdl") + ",").find(std::string(",") + format + ","), std::string::npos) << txt.at("pdl");
    ASSERT_EQ(txt.count("URF"), 1u);
    EXPECT_NE(txt.at("URF").find("W8"), std::string::npos) << txt.at("URF");
  }

  static inline std::unique_ptr<PrivateMdns> mdns_;
  static inline std::string setup_error_;
};

// A printer added while the server runs is advertised within seconds (the system's _ipps-system._tcp from the
// start), ippfind finds it, CUPS lists it and prints a PDF to it through a temporary queue of its own, and once
// deleted it is withdrawn.
TEST_F(Discovery, PrinterAddedAtRunTimeIsAdvertisedFoundPrintedAndWithdrawn) {
  const std::string name = "lp2650";
  TempDir docs;
  std::string error;
  ASSERT_TRUE(MakeSamples(docs.path(), &error)) << error;
  AppServer app;
  ASSERT_TRUE(app.Start(&error)) << error;
  ASSERT_TRUE(WaitFor(20, [&] {
    for (const auto& [system_name, service] : Browse("_ipps-system._tcp"))
      if (service.port == app.port()) return true;
    return false;
  })) << "no _ipps-system._tcp on the server's port\n"
      << app.Log();
  EXPECT_EQ(Browse("_ipp._tcp").count(name), 0u);

  ASSERT_TRUE(app.AddPrinter(name, "quilm-lp2650", &error)) << error;
  Service service;
  ASSERT_TRUE(WaitForPrinterService(app, name, &service)) << app.Log();
  EXPECT_EQ(service.address, "127.0.0.1");
  ExpectPrinterTxt(app, name, service);

  FilterRunOptions options;
  options.timeout_seconds = 30;
  const FilterRun found = RunFilter(kIppfind, {"-T", "5", "_ipp._tcp"}, "", options);
  EXPECT_NE(found.out.find(":" + std::to_string(app.port()) + "/ipp/print/" + name + "\n"), std::string::npos)
      << found.out << found.err;

  PrivateCupsd cupsd;
  ASSERT_TRUE(cupsd.PrepareWithSystemPrograms(&error)) << error;
  ASSERT_TRUE(cupsd.Start(&error)) << error;
  const CommandResult listed = RunCommand({"lpstat", "-e"}, cupsd.ClientEnv(), 60);
  EXPECT_NE(("\n" + listed.output).find("\n" + name + "\n"), std::string::npos) << listed.output;
  const std::string title = "through-cups";
  const CommandResult sent = RunCommand({"lp", "-d", name, "-t", title, docs.File("document-a4.pdf")},
                                        cupsd.ClientEnv(), 120);
  ASSERT_EQ(sent.status, 0) << sent.output << cupsd.ErrorLog();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(sent.output, m, std::regex(name + "-([0-9]+)"))) << sent.output;
  EXPECT_EQ(cupsd.WaitForJob(name, std::stoi(m[1]), 180), kCompleted) << cupsd.ErrorLog();
  EXPECT_EQ(app.WaitForJob(name, app.LatestJobId(name)), kCompleted) << app.Log();
  EXPECT_EQ(DecodePrintedPages(ReadFile(app.OutputFolder(name) + "/" + title + ".prn")).size(), 2u)
      << cupsd.ErrorLog();
  cupsd.Stop();

  ASSERT_TRUE(app.DeletePrinter(name, &error)) << error;
  EXPECT_TRUE(WaitFor(20, [&] { return Browse("_ipp._tcp").count(name) == 0; })) << "still advertised";
  EXPECT_TRUE(app.Alive()) << app.Log();
}

// A printer of the saved state is advertised when the server starts again (PAPPL's own registration at start).
TEST_F(Discovery, PrinterOfTheSavedStateIsAdvertisedAtStart) {
  const std::string name = "saved2650";
  TempDir state;
  std::string error;
  {
    AppServer first(state.File("app"));
    ASSERT_TRUE(first.Start(&error)) << error;
    ASSERT_TRUE(first.AddPrinter(name, "quilm-lp2650", &error)) << error;
  }
  EXPECT_TRUE(WaitFor(20, [&] { return Browse("_ipp._tcp").count(name) == 0; })) << "advertised after the stop";
  AppServer again(state.File("app"));
  ASSERT_TRUE(again.Start(&error)) << error;
  Service service;
  ASSERT_TRUE(WaitForPrinterService(again, name, &service)) << again.Log();
  ExpectPrinterTxt(again, name, service);
  EXPECT_TRUE(again.Alive()) << again.Log();
}

// Printers deleted as soon as they are added, while the app may still be registering them, leave the server alive
// and nothing advertised; a printer added after them is advertised.
TEST_F(Discovery, PrintersDeletedAsSoonAsAddedLeaveNothingAdvertised) {
  AppServer app;
  std::string error;
  ASSERT_TRUE(app.Start(&error)) << error;
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) {
    names.push_back("brief" + std::to_string(i));
    ASSERT_TRUE(app.AddPrinter(names.back(), "quilm-lp2650", &error)) << error;
    ASSERT_TRUE(app.DeletePrinter(names.back(), &error)) << error;
  }
  ASSERT_TRUE(app.AddPrinter("kept2650", "quilm-lp2650", &error)) << error;
  Service service;
  ASSERT_TRUE(WaitForPrinterService(app, "kept2650", &service)) << app.Log();
  EXPECT_TRUE(WaitFor(20, [&] {
    const auto services = Browse("_ipp._tcp");
    return std::none_of(names.begin(), names.end(), [&](const std::string& n) { return services.count(n) != 0; });
  })) << "a deleted printer is still advertised";
  EXPECT_TRUE(app.Alive()) << app.Log();
}

}  // namespace
