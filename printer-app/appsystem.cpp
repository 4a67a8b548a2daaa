// appsystem.cpp - the Printer Application's system object.
#include "appsystem.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "appauth.h"
#include "appdnssd.h"
#include "appdriver.h"
#include "docfilter.h"
#include "imagefilter.h"

namespace {

constexpr char kAppName[] = "wolp-printer-app";

bool ParseLogLevel(const char* text, pappl_loglevel_t* level) {
  static constexpr std::pair<std::string_view, pappl_loglevel_t> kLevels[] = {
      {"debug", PAPPL_LOGLEVEL_DEBUG}, {"info", PAPPL_LOGLEVEL_INFO},   {"warn", PAPPL_LOGLEVEL_WARN},
      {"error", PAPPL_LOGLEVEL_ERROR}, {"fatal", PAPPL_LOGLEVEL_FATAL},
  };
  for (const auto& [name, value] : kLevels)
    if (name == text) {
      *level = value;
      return true;
    }
  return false;
}

bool IsLoopback(const char* host) {
  return host != nullptr && (std::strcmp(host, "localhost") == 0 || std::strncmp(host, "127.", 4) == 0 ||
                             std::strcmp(host, "::1") == 0 || std::strcmp(host, "[::1]") == 0);
}

// The state file when none is given: root's under /var/lib, a user's in the home folder.
std::string DefaultStateFile() {
  if (::getuid() == 0) return std::string("/var/lib/") + kAppName + ".state";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "/tmp") + "/." + kAppName + ".state";
}

// The server options, checked; false after a message naming the bad one.
struct ServerOptions {
  int port = 0;  // 0: PAPPL picks one
  const char* listen = nullptr;
  const char* spool = nullptr;
  const char* log_file = nullptr;
  const char* auth_service = nullptr;
  const char* name = "WOLP Printer Application";
  pappl_loglevel_t log_level = PAPPL_LOGLEVEL_WARN;
  std::string state_file;

  bool Read(int num_options, cups_option_t* options) {
    if (const char* port_text = cupsGetOption("server-port", num_options, options)) {
      char* end = nullptr;
      const long value = std::strtol(port_text, &end, 10);
      if (end == port_text || *end != '\0' || value < 1 || value > 65535) return Bad("server-port", port_text);
      port = static_cast<int>(value);
    }
    if (const char* level = cupsGetOption("log-level", num_options, options); level && !ParseLogLevel(level, &log_level))
      return Bad("log-level", level);
    listen = cupsGetOption("listen-hostname", num_options, options);
    spool = cupsGetOption("spool-directory", num_options, options);
    log_file = cupsGetOption("log-file", num_options, options);
    auth_service = cupsGetOption("auth-service", num_options, options);
    if (const char* server_name = cupsGetOption("server-name", num_options, options)) name = server_name;
    const char* state = cupsGetOption("state-file", num_options, options);
    state_file = state != nullptr ? state : DefaultStateFile();
    // Changing printers, defaults and the system needs a login whenever clients beyond this host can reach it,
    // unless "none" turns logins off.
    if (auth_service == nullptr && !IsLoopback(listen)) auth_service = "login";
    if (auth_service != nullptr && (*auth_service == '\0' || std::strcmp(auth_service, "none") == 0))
      auth_service = nullptr;
    return true;
  }
  static bool Bad(const char* option, const char* value) {
    std::fprintf(stderr, "%s: bad value \"%s\" for -o %s.\n", kAppName, value, option);
    return false;
  }
};

// PAPPL's single event callback: every event goes to each part of the app that follows them.
void OnAppEvent(pappl_system_t* system, pappl_printer_t* printer, pappl_job_t* job, pappl_event_t event, void* data) {
  static_cast<AppContext*>(data)->state->OnEvent(printer, job, event);
  AppDnssdOnEvent(system, printer, event);
}

// PAPPL reads PWG and Apple raster itself, as the client streams it, in the client's thread; its job queue may
// start the same job once more meanwhile (see AppJobStartedAgain), and then looks for a filter of the raster.
bool FilterStreamedRaster(pappl_job_t* job, pappl_device_t* /*device*/, void* /*data*/) {
  if (papplJobGetFilename(job) == nullptr) return AppJobStartedAgain(job);
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to process job with format '%s'.", papplJobGetFormat(job));
  return false;
}

// The model's driver data, with the delete callback that keeps DNS-SD registration off a printer being freed.
bool SetUpDriver(pappl_system_t* system, const char* driver_name, const char* device_uri, const char* device_id,
                 pappl_pr_driver_data_t* driver_data, ipp_t** driver_attrs, void* models) {
  if (!AppDriverSetUp(system, driver_name, device_uri, device_id, driver_data, driver_attrs, models)) return false;
  driver_data->delete_cb = AppDnssdOnPrinterFreed;
  return true;
}

}  // namespace

bool AppCommandIsServer(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.size() > 1 && arg[0] == '-') {
      // The options that take a value take the next word when it is not joined to them.
      if (arg.size() == 2 && std::string_view("odjmnuv").find(arg[1]) != std::string_view::npos) ++i;
      continue;
    }
    return arg == "server";
  }
  return false;
}

void ListAppDrivers(AppContext* context) {
  context->drivers.clear();
  for (const AppModel& model : context->models.All())
    context->drivers.push_back({model.driver_name.c_str(), model.brand->model, nullptr, nullptr});
}

pappl_system_t* CreateAppSystem(int num_options, cups_option_t* options, void* data) {
  auto* context = static_cast<AppContext*>(data);
  ServerOptions server;
  if (!server.Read(num_options, options)) return nullptr;
  // The state file, the spool and the documents in it are the service's alone.
  ::umask(077);
  const auto soptions = static_cast<pappl_soptions_t>(PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE |
                                                      PAPPL_SOPTIONS_WEB_LOG | PAPPL_SOPTIONS_WEB_SECURITY);
  pappl_system_t* system = papplSystemCreate(soptions, server.name, server.port, "_print,_universal", server.spool,
                                             server.log_file, server.log_level, server.auth_service, false);
  if (system == nullptr) return nullptr;
  papplSystemSetPrinterDrivers(system, static_cast<int>(context->drivers.size()), context->drivers.data(), nullptr,
                               nullptr, SetUpDriver, &context->models);
  papplSystemAddMIMEFilter(system, "application/pdf", "image/pwg-raster", PrintDocumentWithGhostscript, nullptr);
  papplSystemAddMIMEFilter(system, "application/postscript", "image/pwg-raster", PrintDocumentWithGhostscript,
                           nullptr);
  for (const char* raster : {"image/pwg-raster", "image/urf"})
    papplSystemAddMIMEFilter(system, raster, "image/pwg-raster", FilterStreamedRaster, nullptr);
  AddAppImageFilters(system, kAppDriverFormat);
  if (server.auth_service != nullptr) {
    context->auth_service = server.auth_service;
    AppSetUpAuthorization(system, context->auth_service);
  }
  papplSystemSetFooterHTML(system, "WOLP monochrome printer driver");
  // A system made only to list the drivers leaves the state and the spool alone.
  if (!context->serving) return system;
  context->state = std::make_unique<AppState>(server.state_file, server.spool != nullptr ? server.spool : "");
  if (!context->state->Start(system)) {
    papplSystemDelete(system);
    return nullptr;
  }
  // The port last: PAPPL adds its domain socket right after this returns, and a sub-command that finds the port
  // but not yet the socket starts a private server of its own.
  if (!papplSystemAddListeners(system, server.listen)) {
    std::fprintf(stderr, "%s: cannot listen on %s.\n", kAppName, server.listen ? server.listen : "all addresses");
    papplSystemDelete(system);
    return nullptr;
  }
  papplSystemSetEventCallback(system, OnAppEvent, context);
  AppDnssdStart(system);
  return system;
}
