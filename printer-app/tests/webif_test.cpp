// webif_test.cpp - the Printer Application's web interface in a real browser: the printer's page, its Printing
// Defaults with the driver's options, defaults set through the form that jobs and a restarted server keep, and the
// login that a server listening beyond loopback asks for before anything changes while printing stays open.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cups/cups.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "appdocs.h"
#include "appserver.h"
#include "webdriver.h"

namespace {

constexpr int kCompleted = 9;
constexpr size_t kDispersedWithTonerSaver = 3;  // the sample screen file's entry for that choice
const char kPrinter[] = "lp2650", kDriver[] = "quilm-lp2650";

// An IPv4 address of this machine beyond loopback, or empty.
std::string MachineAddress() {
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return {};
  std::string found;
  for (const ifaddrs* a = all; a != nullptr && found.empty(); a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK) != 0 ||
        (a->ifa_flags & IFF_UP) == 0)
      continue;
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text))
      found = text;
  }
  ::freeifaddrs(all);
  return found;
}

// The value ipptool displays for `name`, or empty.
std::string Shown(const std::string& display, const std::string& name) {
  std::smatch m;
  return std::regex_search(display, m, std::regex(name + " \\([a-zA-Z]+\\) = ([^\\n]*)")) ? std::string(m[1]) : "";
}

// libcups makes the TLS credentials of a server run as root in /etc/cups/ssl on its first TLS connection; a test
// that talks TLS to the app removes what appeared there while it ran.
class NewTlsCredentialsRemoved {
 public:
  NewTlsCredentialsRemoved() : before_(Entries()) {}
  ~NewTlsCredentialsRemoved() {
    for (const std::string& name : Entries())
      if (before_.count(name) == 0) std::remove((std::string(kFolder) + "/" + name).c_str());
  }
  NewTlsCredentialsRemoved(const NewTlsCredentialsRemoved&) = delete;
  NewTlsCredentialsRemoved& operator=(const NewTlsCredentialsRemoved&) = delete;

 private:
  static constexpr char kFolder[] = "/etc/cups/ssl";
  static std::set<std::string> Entries() {
    std::set<std::string> names;
    if (DIR* dir = ::opendir(kFolder)) {
      while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') names.insert(entry->d_name);
      ::closedir(dir);
    }
    return names;
  }
  std::set<std::string> before_;
};

// A system account with a random password, for the logins a test makes; removed again on every path.
class TemporaryAccount {
 public:
  TemporaryAccount() = default;
  ~TemporaryAccount() {
    if (made_) RunFilter("userdel", {user_}, "");
  }
  TemporaryAccount(const TemporaryAccount&) = delete;
  TemporaryAccount& operator=(const TemporaryAccount&) = delete;

  // Makes the account (no home, no shell, no group of its own). False with `error`.
  bool Make(std::string* error) {
    user_ = "wolptest" + std::to_string(::getpid());
    std::random_device random;
    for (int i = 0; i < 24; ++i) password_.push_back("abcdefghijkmnpqrstuvwxyz23456789"[random() % 32]);
    const FilterRun added = RunFilter("useradd", {"-M", "-N", "-s", "/usr/sbin/nologin", user_}, "");
    if (added.status != 0) {
      *error = "useradd: " + added.err;
      return false;
    }
    made_ = true;
    const FilterRun set = RunFilter("chpasswd", {}, user_ + ":" + password_ + "\n");  // not on a command line
    if (set.status != 0) *error = "chpasswd: " + set.err;
    return set.status == 0;
  }
  // Adds the account to the group `group`. False with `error`.
  bool JoinGroup(const std::string& group, std::string* error) const {
    const FilterRun joined = RunFilter("usermod", {"-a", "-G", group, user_}, "");
    if (joined.status != 0) *error = "usermod: " + joined.err;
    return joined.status == 0;
  }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }

 private:
  std::string user_, password_;
  bool made_ = false;
};

struct TlsReply {
  int status = 0;  // 0: curl got no answer
  std::string body;
};

// A GET of `url` over TLS (the server's certificate is its own), or a POST of the form `form` when it is not empty,
// or of the IPP request in the file `ipp_request`; logged in with "USER:PASSWORD" (given to curl on its standard
// input) or not at all, with the cookies kept in the file `cookies` when one is named.
TlsReply TlsRequest(const std::string& url, const std::string& login, const std::string& cookies = "",
                    const std::string& form = "", const std::string& ipp_request = "") {
  const std::string config = login.empty() ? "" : "user = \"" + login + "\"\n";
  std::vector<std::string> args = {"-sk", "-K", "-", "-w", "\n%{http_code}", url};
  if (!cookies.empty()) args.insert(args.end(), {"-b", cookies, "-c", cookies});
  if (!form.empty()) args.insert(args.end(), {"--data-raw", form});
  if (!ipp_request.empty())
    args.insert(args.end(), {"--data-binary", "@" + ipp_request, "-H", "Content-Type: application/ipp"});
  FilterRunOptions options;
  options.timeout_seconds = 30;
  const FilterRun run = RunFilter("curl", args, config, options);
  TlsReply reply;
  const size_t last = run.out.rfind('\n');
  if (run.status != 0 || last == std::string::npos) return reply;
  reply.status = std::atoi(run.out.c_str() + last + 1);
  reply.body = run.out.substr(0, last);
  return reply;
}

// A Print-Job request for `printer_uri` with the PWG raster `document`, as the bytes a client posts. (ipptool sends
// a large document again and again when the server asks for a login, until its time runs out.)
std::string PrintJobRequest(const std::string& printer_uri, const std::string& document) {
  ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printer_uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "test");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "image/pwg-raster");
  std::string bytes;
  ippWriteIO(&bytes,
             [](void* out, ipp_uchar_t* buffer, size_t length) -> ssize_t {
               static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(buffer), length);
               return static_cast<ssize_t>(length);
             },
             1, nullptr, request);
  ippDelete(request);
  return bytes + document;
}

class WebInterface : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = AppServerUnavailable(); !why.empty()) GTEST_SKIP() << why;
    if (const std::string why = BrowserUnavailable(); !why.empty()) GTEST_SKIP() << why;
  }

  // Starts `server` with the test printer.
  void StartServer(AppServer* server) {
    std::string error;
    ASSERT_TRUE(server->Start(&error)) << error;
    ASSERT_TRUE(server->AddPrinter(kPrinter, kDriver, &error)) << error;
  }
  // Starts `server` with the test printer, and the browser.
  void StartAll(AppServer* server) {
    ASSERT_NO_FATAL_FAILURE(StartServer(server));
    std::string error;
    ASSERT_TRUE(browser_.Start(&error)) << error;
  }

  // Makes server_ listen on this machine's own address, beyond loopback; skips when it has none.
  void ListenBeyondLoopback() {
    address_ = MachineAddress();
    if (address_.empty()) GTEST_SKIP() << "this machine has no IPv4 address beyond loopback";
    server_.ListenOn(address_);
  }

  // Starts server_ beyond loopback with the test printer and makes account_; skips where there is no such address.
  void StartBeyondLoopbackWithAnAccount() {
    ListenBeyondLoopback();
    if (IsSkipped()) return;
    std::string error;
    ASSERT_TRUE(account_.Make(&error)) << error;
    StartServer(&server_);
  }
  // The URL of `path` on server_ over TLS, at its address beyond loopback.
  std::string TlsUrl(const std::string& path) const {
    return "https://" + address_ + ":" + std::to_string(server_.port()) + path;
  }

  std::string WebUrl(const AppServer& server, const std::string& path) const {
    return "http://" + server.host() + ":" + std::to_string(server.port()) + path;
  }

  void Open(const AppServer& server, const std::string& path) {
    std::string error;
    ASSERT_TRUE(browser_.Open(WebUrl(server, path), &error)) << path << ": " << error;
  }

  // Prints a document without options and waits for its job; the pages its output file holds.
  std::vector<DecodedPage> PrintWithoutOptions(const AppServer& server, const std::string& document) {
    const std::string path = docs_.File("doc-" + std::to_string(++documents_) + ".pwg");
    WriteFile(path, document);
    const FilterRun sent = server.PrintJob(kPrinter, path, "image/pwg-raster");
    if (JobIdOf(sent) == 0) {
      ADD_FAILURE() << "the job was refused: " << sent.out << sent.err;
      return {};
    }
    EXPECT_EQ(server.WaitForJob(kPrinter, JobIdOf(sent)), kCompleted) << server.Log();
    const std::vector<std::string> files = OutputFiles(server.OutputFolder(kPrinter));
    return files.empty() ? std::vector<DecodedPage>{} : DecodePrintedPages(ReadFile(files.back()));
  }

  const NewTlsCredentialsRemoved tls_;  // made before any server, gone after them all
  TemporaryAccount account_;  // made by the tests that log in
  AppServer server_;
  Browser browser_;
  TempDir docs_;
  int documents_ = 0;
  std::string address_;  // this machine's address the server listens on, when beyond loopback
};

TEST_F(WebInterface, ShowsThePrinterAndTheDriversOptionsOnItsPrintingDefaults) {
  StartAll(&server_);
  Open(server_, std::string("/") + kPrinter);
  EXPECT_NE(browser_.Source().find(kPrinter), std::string::npos) << browser_.Source();
  EXPECT_FALSE(browser_.Values(std::string("a[href$=\"/") + kPrinter + "/printing\"]").empty())
      << "the printer's page links to its Printing Defaults";

  Open(server_, std::string("/") + kPrinter + "/printing");
  struct Control {
    const char* what;
    const char* selector;
    std::vector<std::string> values;
  };
  const Control controls[] = {
      {"halftone screen, the model's screens", "select[name=\"wolp-halftone\"] option",
       {"cluster", "dispersed", "cluster45"}},
      {"toner saver", "input[type=\"checkbox\"][name=\"wolp-toner-saver\"]", {"on"}},
      {"resolution", "select[name=\"printer-resolution\"] option", {"300dpi", "600dpi"}},
      {"print quality", "input[type=\"radio\"][name=\"print-quality\"]", {"draft", "normal", "high"}},
      {"media, by the tray that holds it", "select[name=\"media-source\"] option",
       {"auto", "tray-1", "tray-2", "by-pass-tray"}},
  };
  for (const Control& c : controls) EXPECT_EQ(browser_.Values(c.selector), c.values) << c.what;
  // The defaults the form starts from are the model's.
  EXPECT_TRUE(browser_.Selected("select[name=\"wolp-halftone\"] option[value=\"cluster\"]"));
  EXPECT_FALSE(browser_.Selected("input[name=\"wolp-toner-saver\"]"));
  EXPECT_TRUE(browser_.Selected("select[name=\"printer-resolution\"] option[value=\"600dpi\"]"));
  EXPECT_NE(browser_.Source().find("A4"), std::string::npos) << "the trays' media are named";
}

TEST_F(WebInterface, DefaultsSetThroughTheFormTakeForJobsAndOutliveARestart) {
  StartAll(&server_);
  Open(server_, std::string("/") + kPrinter + "/printing");
  std::string error;
  for (const char* choice : {"select[name=\"wolp-halftone\"] option[value=\"dispersed\"]",
                             "input[name=\"wolp-toner-saver\"]",
                             "select[name=\"printer-resolution\"] option[value=\"300dpi\"]",
                             "input[name=\"print-quality\"][value=\"draft\"]", "input[type=\"submit\"]"})
    ASSERT_TRUE(browser_.Click(choice, &error)) << error;
  EXPECT_TRUE(browser_.WaitForText("Changes saved.")) << browser_.Source();

  const std::vector<std::string> names = {"wolp-halftone-default", "wolp-toner-saver-default",
                                          "printer-resolution-default", "print-quality-default"};
  const auto expect_defaults = [&](const AppServer& server) {
    const std::string shown = server.PrinterAttributes(kPrinter, names);
    EXPECT_EQ(Shown(shown, "wolp-halftone-default"), "dispersed") << shown;
    EXPECT_EQ(Shown(shown, "wolp-toner-saver-default"), "true") << shown;
    EXPECT_EQ(Shown(shown, "printer-resolution-default"), "300dpi") << shown;
    EXPECT_EQ(Shown(shown, "print-quality-default"), "draft") << shown;
  };
  expect_defaults(server_);

  // A job that names no option prints with the printer's new defaults.
  const RasterPage page = GreyRasterPage(300, 3);
  const std::vector<DecodedPage> printed = PrintWithoutOptions(server_, CupsRasterStream({page}, CUPS_RASTER_WRITE_PWG));
  ASSERT_EQ(printed.size(), 1u);
  const std::vector<Screen> screens = SampleScreens();
  ASSERT_GT(screens.size(), kDispersedWithTonerSaver);
  EXPECT_TRUE(printed[0].second == DitherGreyPage(InkOf(page), screens[kDispersedWithTonerSaver]))
      << "the page is not dithered with the dispersed screen and the toner saver";

  // A second server over the same state finds the printer and its defaults, on IPP and on the page.
  server_.Stop();
  AppServer restarted(server_.StateDir());
  ASSERT_TRUE(restarted.Start(&error)) << error;
  expect_defaults(restarted);
  Open(restarted, std::string("/") + kPrinter + "/printing");
  EXPECT_TRUE(browser_.Selected("select[name=\"wolp-halftone\"] option[value=\"dispersed\"]"));
  EXPECT_TRUE(browser_.Selected("input[name=\"wolp-toner-saver\"]"));
  EXPECT_TRUE(browser_.Selected("select[name=\"printer-resolution\"] option[value=\"300dpi\"]"));
  EXPECT_TRUE(restarted.Alive()) << restarted.Log();
}

TEST_F(WebInterface, BeyondLoopbackChangingTheDefaultsNeedsALogin) {
  ListenBeyondLoopback();
  if (IsSkipped()) return;
  StartServer(&server_);
  const std::string printing = std::string("/") + kPrinter + "/printing";
  // The page is not served over plain HTTP: the client is sent to https, where the login is asked for. (Not
  // followed here: the server's first TLS connection makes a certificate under /etc/cups/ssl.)
  const HttpReply page = HttpRequest(address_, server_.port(), "GET", printing);
  EXPECT_EQ(page.status, 301) << page.headers;
  EXPECT_NE(page.headers.find("Location: https://"), std::string::npos) << page.headers;
  EXPECT_EQ(page.body.find("wolp-halftone"), std::string::npos) << page.body;
  // A form posted without a login changes nothing.
  const HttpReply posted = HttpRequest(address_, server_.port(), "POST", printing,
                                       "wolp-halftone=dispersed&wolp-toner-saver=on",
                                       "application/x-www-form-urlencoded");
  EXPECT_NE(posted.status, 0) << "no answer";
  EXPECT_NE(posted.status, 200) << posted.headers;
  EXPECT_EQ(Shown(server_.PrinterAttributes(kPrinter, {"wolp-halftone-default"}), "wolp-halftone-default"), "cluster");
  EXPECT_TRUE(server_.Alive()) << server_.Log();
}

// Clients beyond this host print without a login (over TLS, which PAPPL 1.3.1 asks of them first).
TEST_F(WebInterface, BeyondLoopbackPrintingStaysOpen) {
  ListenBeyondLoopback();
  if (IsSkipped()) return;
  StartServer(&server_);
  const RasterPage page = GreyRasterPage(300, 5);
  EXPECT_EQ(PrintWithoutOptions(server_, CupsRasterStream({page}, CUPS_RASTER_WRITE_PWG)).size(), 1u);
  EXPECT_TRUE(server_.Alive()) << server_.Log();
}

// What changes anything takes the login of an account of this host (PAM), on the web pages and over IPP alike.
TEST_F(WebInterface, BeyondLoopbackALoginOfAnAccountChangesTheDefaults) {
  StartBeyondLoopbackWithAnAccount();
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string page = TlsUrl(std::string("/") + kPrinter + "/printing");
  EXPECT_EQ(TlsRequest(page, "").status, 401);
  EXPECT_EQ(TlsRequest(page, account_.user() + ":wrong-" + account_.password()).status, 401);
  EXPECT_EQ(TlsRequest(page, account_.user() + ":" + account_.password()).status, 200);

  EXPECT_NE(server_.SetPrinterDefault(kPrinter, "wolp-halftone", "dispersed").status, 0) << "changed without a login";
  EXPECT_EQ(Shown(server_.PrinterAttributes(kPrinter, {"wolp-halftone-default"}), "wolp-halftone-default"), "cluster");
  server_.LogInAs(account_.user() + ":" + account_.password());
  const FilterRun set = server_.SetPrinterDefault(kPrinter, "wolp-halftone", "dispersed");
  EXPECT_EQ(set.status, 0) << set.out << set.err;
  EXPECT_EQ(Shown(server_.PrinterAttributes(kPrinter, {"wolp-halftone-default"}), "wolp-halftone-default"),
            "dispersed");
  const std::string log = server_.Log();
  EXPECT_EQ(log.find(account_.password()), std::string::npos) << "a password reached the log";
  EXPECT_TRUE(server_.Alive()) << log;
}

// A print group that an administrator sets on the Security page limits printing to the group's members, who log
// in: the app's open printing yields to it.
TEST_F(WebInterface, BeyondLoopbackAPrintGroupLimitsPrintingToItsMembers) {
  StartBeyondLoopbackWithAnAccount();
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string login = account_.user() + ":" + account_.password();
  const std::string security = TlsUrl("/security");
  const std::string cookies = docs_.File("cookies");
  const TlsReply page = TlsRequest(security, login, cookies);
  std::smatch session;
  ASSERT_TRUE(std::regex_search(page.body, session, std::regex("name=\"session\" value=\"([0-9a-f]+)\"")))
      << page.status << page.body;
  // PAPPL 1.3.1's page misspells its fields' names (name"print_group"), so a browser cannot set them: posted here
  // under the names the page means.
  const TlsReply posted = TlsRequest(security, login, cookies,
                                     "session=" + std::string(session[1]) + "&admin_group=lp&print_group=lp");
  EXPECT_EQ(posted.status, 200);

  const std::string request = docs_.File("grouped.ipp");
  WriteFile(request, PrintJobRequest(server_.PrinterUri(kPrinter),
                                     CupsRasterStream({GreyRasterPage(300, 2)}, CUPS_RASTER_WRITE_PWG)));
  const std::string https = TlsUrl(std::string("/ipp/print/") + kPrinter);
  EXPECT_EQ(TlsRequest(https, "", "", "", request).status, 401) << "printed without a login";
  EXPECT_EQ(TlsRequest(https, login, "", "", request).status, 403) << "printed by a non-member";
  std::string error;
  ASSERT_TRUE(account_.JoinGroup("lp", &error)) << error;
  const TlsReply member = TlsRequest(https, login, "", "", request);
  ASSERT_EQ(member.status, 200);
  ASSERT_GE(member.body.size(), 4u);
  EXPECT_EQ(member.body.substr(2, 2), std::string(2, '\0')) << "the member's job was refused";  // successful-ok
  server_.LogInAs(login);  // the printer's jobs, too, are the group's to see
  const int job = server_.LatestJobId(kPrinter);
  ASSERT_EQ(job, 1) << "a refused request made a job, or the member's job is not listed";
  EXPECT_EQ(server_.WaitForJob(kPrinter, job), kCompleted) << server_.Log();
  EXPECT_TRUE(server_.Alive()) << server_.Log();
}

}  // namespace
