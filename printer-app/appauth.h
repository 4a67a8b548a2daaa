// appauth.h - who may do what on a Printer Application that clients beyond this host reach: printing is open to
// every client, as IPP Everywhere expects; changing printers, defaults and the system needs a login (HTTP Basic,
// checked by PAM).
#pragma once
#include <pappl/pappl.h>

#include <string>

// Installs the app's authorization on `system`, checking logins with the PAM service `pam_service` (which must
// outlive the system). PAPPL 1.3.1's own PAM check asks every client beyond loopback to log in, to print too; with
// this callback it asks only for what is not printing. Clients on this host are let through by PAPPL before any
// check, and PAPPL asks clients beyond it to use TLS before it asks for a login.
void AppSetUpAuthorization(pappl_system_t* system, const std::string& pam_service);

// True for the IPP operations that every client may send: those that print a job and those that read what the
// printer and its jobs are doing. Every other operation, and every web page that asks, needs a login.
bool AppOperationIsOpen(ipp_op_t operation);
