// appdnssd.cpp - registers printers created while the server runs, from a thread that holds no PAPPL lock.
//
// Why a thread: PAPPL calls the event callback holding the printer's (and the job's) read lock and the system's
// read lock, and papplPrinterSetDNSSDName takes the printer's write lock: called there it waits for itself. A
// timer callback runs holding the system's read lock, while a refused streamed raster holds its printer's write
// lock and then takes the system's for writing: registering from a timer can hang both.
//
// Why the delete callback: papplSystemFindPrinter lets go of the system's lock before it returns the printer, and
// papplPrinterDelete may free it (the printer array's free callback, _papplPrinterDelete, under the system's write
// lock) at any moment after that, from another client's thread: a look-up by id before use narrows the window but
// does not close it. So the event records the printer, the thread pins it under its mutex before using it, and
// the printer's delete callback (AppDnssdOnPrinterFreed), which _papplPrinterDelete calls before it frees
// anything, forgets the printer and waits while it is pinned. The pinned thread takes the printer's write lock,
// PAPPL's DNS-SD mutex and the system's config mutex, never the system's lock, which the deleting thread holds.
// papplSystemDelete frees its printers the same way, before the system. _papplPrinterDelete withdraws the
// printer's services before it calls the delete callback, so whatever the pinned thread registered meanwhile is
// withdrawn there once more (the printer's write lock after the system's, as _papplPrinterDelete itself takes
// them).
//
// PAPPL skips the registration while the system does not run (_papplPrinterRegisterDNSSDNoLock checks
// is_running), so a printer whose turn comes at shutdown only has its name set again.
#include "appdnssd.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class Registrar {
 public:
  ~Registrar() { Stop(); }

  void Start() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this] { Run(); });
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      if (!thread_.joinable()) return;
      stopping_ = true;
      pending_.clear();
    }
    work_.notify_all();
    thread_.join();
  }

  void Created(pappl_printer_t* printer) {
    {
      std::lock_guard lock(mutex_);
      if (!thread_.joinable() || stopping_) return;
      pending_.push_back(printer);
    }
    work_.notify_one();
  }

  void Freed(pappl_printer_t* printer) {
    std::unique_lock lock(mutex_);
    pending_.erase(std::remove(pending_.begin(), pending_.end(), printer), pending_.end());
    if (pinned_ != printer) return;
    unpinned_.wait(lock, [&] { return pinned_ != printer; });
    lock.unlock();
    // PAPPL withdrew the printer's services before calling here; the thread may have registered them again since.
    papplPrinterSetDNSSDName(printer, nullptr);
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
      if (stopping_) return;
      pappl_printer_t* printer = pending_.front();
      pending_.erase(pending_.begin());
      pinned_ = printer;
      lock.unlock();
      Register(printer);
      lock.lock();
      pinned_ = nullptr;
      unpinned_.notify_all();
    }
  }

  // Setting the printer's own DNS-SD name again registers its services (a copy: PAPPL frees the old name first).
  static void Register(pappl_printer_t* printer) {
    char name[256];
    if (papplPrinterGetDNSSDName(printer, name, sizeof(name)) != nullptr) papplPrinterSetDNSSDName(printer, name);
  }

  std::mutex mutex_;
  std::condition_variable work_;      // pending_ or stopping_ changed
  std::condition_variable unpinned_;  // pinned_ let go
  std::vector<pappl_printer_t*> pending_;  // created, not yet registered, not freed
  pappl_printer_t* pinned_ = nullptr;      // being registered by the thread
  bool stopping_ = false;
  std::thread thread_;
};

Registrar& TheRegistrar() {
  static Registrar registrar;
  return registrar;
}

}  // namespace

void AppDnssdStart(pappl_system_t* /*system*/) { TheRegistrar().Start(); }

void AppDnssdStop() { TheRegistrar().Stop(); }

void AppDnssdOnEvent(pappl_system_t* /*system*/, pappl_printer_t* printer, pappl_event_t event) {
  if (printer != nullptr && (event & PAPPL_EVENT_PRINTER_CREATED) != 0) TheRegistrar().Created(printer);
}

void AppDnssdOnPrinterFreed(pappl_printer_t* printer, pappl_pr_driver_data_t* /*data*/) {
  TheRegistrar().Freed(printer);
}
