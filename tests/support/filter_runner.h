// filter_runner.h - runs a program as a child process the way the spooler runs a filter, and any other program a
// test starts.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

using Lines = std::vector<std::string>;

struct FilterRun {
  int status = -1;       // exit status, or 128 + signal number when a signal ended the child
  bool signaled = false;
  bool timed_out = false;  // killed when the options' time ran out
  std::string out;       // everything written to standard output
  std::string err;       // everything written to standard error
  Lines stderr_lines;    // err split at newlines (without them)
};

struct FilterRunOptions {
  std::optional<std::string> ppd;                 // value of PPD; unset when empty optional
  std::map<std::string, std::string> env;         // further environment variables
  std::optional<std::string> stdout_path;         // connect standard output to this file instead of a pipe
  bool close_stdout_early = false;                // close the reading end of the output pipe at once
  int timeout_seconds = 0;                        // kill the child after this long; 0: no limit
};

// Starts `program` (a path, or a name looked up in PATH) with argv[0] = `argv0` (the program when empty) and `args`,
// feeds `input` on standard input and collects both output streams; status 127 when it cannot be started. The
// environment is the parent's minus PPD, plus the options' variables.
FilterRun RunFilter(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                    const FilterRunOptions& options = {}, const std::string& argv0 = "");

// The usual five filter arguments with an option string: job-id 1, user, title, copies 1.
std::vector<std::string> FilterArgs(const std::string& option_string = "");

Lines SplitLines(const std::string& text);

// Starts `argv` (argv[0] the program's path) in the background with standard input from /dev/null and standard
// output and error appended to `output_path`; the environment is the parent's without the variables `unset` names,
// with `env` ("NAME=value") first. Returns the child's process id, or -1 when it cannot be started.
int StartBackground(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::vector<std::string>& unset, const std::string& output_path);
