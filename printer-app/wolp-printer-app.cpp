// wolp-printer-app.cpp - the driver as an IPP Everywhere Printer Application: PAPPL's usual sub-commands, one driver
// per model of the brand table, pages made in process by the driver core.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "appdnssd.h"
#include "appdriver.h"
#include "appsystem.h"

#ifndef WOLP_APP_PPD_DIR
#error "WOLP_APP_PPD_DIR names the folder of the driver's PPDs"
#endif

int main(int argc, char* argv[]) {
  AppContext context;
  // The folder of the PPDs that describe the models; WOLP_PPD_DIR overrides the installed one (tests, builds).
  const char* ppd_dir = std::getenv("WOLP_PPD_DIR");
  std::string error;
  if (!context.models.Load(ppd_dir != nullptr ? ppd_dir : WOLP_APP_PPD_DIR, &error)) {
    std::fprintf(stderr, "wolp-printer-app: %s\n", error.c_str());
    return 1;
  }
  ListAppDrivers(&context);
  context.serving = AppCommandIsServer(argc, argv);
  const int status =
      papplMainloop(argc, argv, "1.0", "WOLP monochrome printer driver", static_cast<int>(context.drivers.size()),
                    context.drivers.data(), nullptr, AppDriverSetUp, nullptr, nullptr, CreateAppSystem, nullptr,
                    &context);
  AppDnssdStop();
  return status;
}
