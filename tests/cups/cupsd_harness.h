// cupsd_harness.h - a private CUPS scheduler for tests: its own configuration, spool, logs, programs and socket.
#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// Why a private cupsd cannot run here (not root, scheduler or client programs missing), or nothing.
std::optional<std::string> CupsdUnavailable();

struct CommandResult {
  int status = -1;     // exit status; -1 when it did not end in time or could not start
  std::string output;  // standard output and standard error together
};

// Runs a program with extra environment variables, killing it after `seconds`.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env, int seconds);

// IPP job states that end a job's processing: stopped (6), canceled (7), aborted (8), completed (9).
inline constexpr int kJobStopped = 6, kJobCompleted = 9;

class PrivateCupsd {
 public:
  PrivateCupsd();
  ~PrivateCupsd();  // stops the scheduler by its process id and removes the folder
  PrivateCupsd(const PrivateCupsd&) = delete;
  PrivateCupsd& operator=(const PrivateCupsd&) = delete;

  // Lays out the folders (ServerRoot, RequestRoot, TempDir, logs, ServerBin with the system's backends and
  // filters linked and root-owned copies of `filters`) and writes the configuration. False with `error` on failure.
  bool Prepare(const std::vector<std::string>& filters, const std::string& mime_types, const std::string& mime_convs,
               std::string* error);
  // Lays out the private folders for a scheduler that uses the system's ServerBin and DataDir, so that it finds what
  // installed packages put there (filters, MIME files, cups-driverd and its PPDs). Jobs go to file: devices, here
  // OutputFolder()/NAME.
  bool PrepareWithSystemPrograms(std::string* error);
  // Starts cupsd and waits (bounded) until it accepts connections.
  bool Start(std::string* error);
  void Stop();

  const std::string& root() const { return root_; }
  const std::string& socket() const { return socket_; }
  std::string OutputFolder() const { return root_ + "/out"; }
  std::string ErrorLog() const;
  // The scheduler's page log: a line per PAGE: message of a job's last filter, and a "total" line per ended job.
  std::string PageLog() const;

  // Environment for CUPS client programs talking to this scheduler.
  std::vector<std::string> ClientEnv() const { return {"CUPS_SERVER=" + socket_}; }
  // The job's state through IPP (Get-Job-Attributes), or -1 when it cannot be asked.
  int JobState(const std::string& printer, int job_id) const;
  // An integer or enum attribute of the job through IPP, or -1 when it cannot be had.
  int JobInteger(const std::string& printer, int job_id, const std::string& attribute) const;
  // Polls until the job reaches a final state or `seconds` pass; returns the last state seen.
  int WaitForJob(const std::string& printer, int job_id, int seconds) const;

 private:
  bool MakeFolders(std::string* error);
  bool WriteConfiguration(const std::string& server_bin, const std::string& extra_files_conf, std::string* error);

  std::string root_;
  std::string socket_;
  pid_t pid_ = -1;
};
