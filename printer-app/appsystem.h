// appsystem.h - the Printer Application's system: its server options, listeners, drivers, document filters and
// saved state.
#pragma once
#include <pappl/pappl.h>

#include <memory>
#include <string>
#include <vector>

#include "appmodel.h"
#include "appstate.h"

// What papplMainloop's callbacks share: the models and PAPPL's driver list made from them.
struct AppContext {
  AppModels models;
  std::vector<pappl_pr_driver_t> drivers;
  bool serving = false;             // the sub-command runs a server (PAPPL also makes a system to list drivers)
  std::unique_ptr<AppState> state;  // made by the system callback of a server
  std::string auth_service;  // the PAM service that checks logins, when clients beyond this host may connect
};

// True when the command line's sub-command is "server", found as papplMainloop finds it: the first word that is
// neither an option nor an option's value.
bool AppCommandIsServer(int argc, char* argv[]);

// Fills the context's driver list from its models.
void ListAppDrivers(AppContext* context);

// papplMainloop's system callback for "server": reads the "-o" server options (server-port, listen-hostname,
// state-file, spool-directory, log-file, log-level, auth-service, server-name), creates the system with its
// listeners, drivers and document filters, and loads the saved state. Null, after a message, on a bad option.
pappl_system_t* CreateAppSystem(int num_options, cups_option_t* options, void* context);
