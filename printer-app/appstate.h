// appstate.h - the Printer Application's saved state: printers, their defaults and the job history written to the
// state file within a second of a change, so that a crash loses nothing a client was told; what a crash left behind
// put right at the next start.
#pragma once
#include <pappl/pappl.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// PAPPL 1.3.1 saves the state holding the system's lock and then each printer's, while a job whose document upload
// fails or is refused (a streamed raster refused as busy, a cut upload) holds its printer's lock and then waits for
// the system's: a save that overlaps such a refusal hangs both for good. Every such refusal happens while a job's
// document arrives, between the job's creation and its first state after HELD, so a save waits until no document
// is arriving, and jobs created meanwhile wait for the save (a few milliseconds). Whether a document still arrives is
// asked of the server itself, over a socket of its own: no PAPPL object is touched from a thread that might then wait
// for the refusal.
class AppState {
 public:
  // `state_file` is written as STATE_FILE.new, synced and renamed over it; the job ids given out since the last
  // save are noted in STATE_FILE.ids, and the socket is STATE_FILE.d/state.sock. `spool` is the server's spool
  // folder, or empty when PAPPL made one of its own.
  AppState(std::string state_file, std::string spool);
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Loads the state into `system` (not yet running): a job that was printing when the server stopped ends aborted
  // with a message, job ids go on after every id given out before, and documents and files of jobs that will not
  // print leave the spool. Then saves from now on: PAPPL's save callback, a one-second timer that wakes PAPPL's loop,
  // the job hook and the socket the saves ask through. False, after a log line, when the socket cannot be made.
  bool Start(pappl_system_t* system);

  // The app's event callback passes every event on here (any thread, PAPPL's locks held). A job's creation waits
  // here for a save in progress: PAPPL holds only read locks of the system, the printer and the job then, which the
  // save's read locks pass (PAPPL's locks let readers by a waiting writer).
  void OnEvent(pappl_printer_t* printer, pappl_job_t* job, pappl_event_t event);

 private:
  struct CutJob {
    int printer_id;
    int job_id;
    const char* message;
  };
  struct Arrival {
    std::string resource;  // the printer's IPP path
    int job_id;
    time_t created;
  };

  static bool SaveCallback(pappl_system_t* system, void* state);
  static bool TimerCallback(pappl_system_t* system, void* state);
  void RepairStateFile();
  void ApplyIdJournal();
  void CleanSpool();
  void StartPendingJobs();
  bool TrySave();
  bool WriteStateFile();
  void WatchArrivals();
  bool StillArriving(const Arrival& arrival);

  const std::string state_file_;
  const std::string spool_;
  std::string socket_path_;
  pappl_system_t* system_ = nullptr;

  // Held while a save runs; a job's creation takes it too, so that its document starts to arrive only after the save.
  std::mutex gate_;
  std::mutex mutex_;  // guards what follows
  std::condition_variable changed_;
  std::vector<Arrival> arrivals_;
  bool dirty_ = false;
  bool stopping_ = false;
  bool running_ = false;                         // the timer ran: PAPPL's loop is up
  bool started_pending_ = false;
  std::vector<int> printers_with_pending_jobs_;  // printer ids, started once the server runs
  std::vector<CutJob> cut_jobs_;                 // made aborted before the state was read
  int ids_fd_ = -1;
  std::thread watcher_;
};
