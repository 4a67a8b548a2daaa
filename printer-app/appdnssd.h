// appdnssd.h - printers advertised over DNS-SD as soon as they are added. PAPPL 1.3.1 registers a printer's
// services (_ipp._tcp, _ipps._tcp, _printer._tcp, _http._tcp, with its own TXT keys) only when the system starts;
// a printer created while the server runs stays unadvertised until a restart. Renaming (papplPrinterSetDNSSDName)
// and deleting a printer register and withdraw it in PAPPL itself.
#pragma once
#include <pappl/pappl.h>

// Starts the thread that registers printers created from now on. Call once the saved state is loaded (its
// printers PAPPL registers itself when the system runs); later calls do nothing until AppDnssdStop.
void AppDnssdStart(pappl_system_t* system);

// Stops and joins the thread; work not done yet is dropped. Safe without a start, and more than once.
void AppDnssdStop();

// Part of PAPPL's event callback, called with PAPPL's locks held: for PAPPL_EVENT_PRINTER_CREATED it only records
// the printer and wakes the thread; it never waits. Other events, and events before AppDnssdStart, are ignored.
void AppDnssdOnEvent(pappl_system_t* system, pappl_printer_t* printer, pappl_event_t event);

// A printer's delete callback (pappl_pr_driver_data_t::delete_cb), called by PAPPL right before it frees the
// printer: forgets the printer and waits while the thread is registering it, so the thread never touches a freed
// printer, and then withdraws what that registration advertised. The driver callback sets it on every printer.
void AppDnssdOnPrinterFreed(pappl_printer_t* printer, pappl_pr_driver_data_t* data);
