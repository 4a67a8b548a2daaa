// appauth.h - who may do what on a Printer Application that clients beyond this host reach: printing is open to
// every client, as IPP Everywhere expects; changing printers, defaults and the system needs a login (HTTP Basic,
// checked by PAM).
#pragma once
#include <pappl/pappl.h>

#include <string>

// Installs the app's authorization on `system`, checking logins with the PAM service `pam_service` (which must
// outlive the system). PAPPL 1.3.1's own PAM check asks every client beyond loopback to log in, to print too. With
// this callback, printing a job and reading what the printer and its jobs are doing stay open (unless an
// administrator set a print group), and the rest asks for a login. PAPPL lets clients on this host through before
// any check, and asks clients beyond it to use TLS before it asks for a login.
void AppSetUpAuthorization(pappl_system_t* system, const std::string& pam_service);
