// filter_runner.cpp - fork/exec with pipes, writing standard input while reading both outputs (no deadlock).
#include "filter_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

// Runs child processes for tests. RunFilter prepares arguments and environment, forks, then drives
// a single poll loop that feeds the input and drains both outputs until all three descriptors are
// closed; after that it reaps the child and splits its error text. StartBackground spawns a
// program without pipes and returns without waiting, so reaping that child is left to the caller.
extern char** environ;

namespace {

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

// "a\n\nb\n" gives "a", "", "b": empty lines in the middle are kept, while a final newline adds no
// extra empty line.
Lines SplitLines(const std::string& text) {
  Lines lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> FilterArgs(const std::string& option_string) {
  return {"1", "user", "title", "1", option_string};
}

FilterRun RunFilter(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                    const FilterRunOptions& options, const std::string& argv0) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe");

  // Build argv and envp before forking.
  std::vector<std::string> argv_s{argv0.empty() ? program : argv0};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers reach into the strings of argv_s, so argv_s must not grow or change from here
  // until the exec.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_s;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // Inherited entries that the options replace are dropped, so the child doesn't see the same
    // name twice. PPD goes in any case and comes back only through the options.
    if (name == "PPD" || options.env.count(name) != 0) continue;
    env_s.push_back(entry);
  }
  if (options.ppd) env_s.push_back("PPD=" + *options.ppd);
  for (const auto& [name, value] : options.env) env_s.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out_file = -1;
  if (options.stdout_path) {
    out_file = ::open(options.stdout_path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out_file < 0) throw std::runtime_error("open " + *options.stdout_path);
  }

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(in_pipe[0], 0);
    ::dup2(out_file >= 0 ? out_file : out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    // The child must not keep in_pipe[1]: holding a writing end of its own standard input, it
    // would never see end of file there. The test for fd > 2 spares the standard streams and skips
    // an out_file of -1.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], out_file})
      if (fd > 2) ::close(fd);
    ::execvpe(program.c_str(), argv.data(), envp.data());
    // _Exit skips the exit handlers and stdio flushing inherited from the parent, which would
    // otherwise run in the child too.
    std::_Exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (out_file >= 0) ::close(out_file);
  if (options.close_stdout_early) {
    ::close(out_pipe[0]);
    // The -1 keeps the poll loop from waiting on this pipe. A child that still writes to it gets
    // SIGPIPE, whose default action was restored before the exec.
    out_pipe[0] = -1;
  }

  // Writing to a child that already exited must not kill the test.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);

  FilterRun run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  // Milliseconds left for poll: -1 without a limit, 0 once the time is up.
  const auto time_left = [&]() -> int {
    if (options.timeout_seconds <= 0) return -1;
    // The cast truncates, so less than one millisecond left already counts as time up.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(0, left.count()));
  };
  const auto kill_child = [&] {
    ::kill(pid, SIGKILL);
    run.timed_out = true;
  };
  size_t written = 0;
  int in_fd = in_pipe[1];
  if (input.empty()) {
    ::close(in_fd);
    // Closing at once gives the child end of file, since the loop closes the input only after a
    // write.
    in_fd = -1;
  } else {
    // Poll reports room for some bytes, not for the whole remainder. A blocking write could stall
    // here while the child itself waits for its output to be read.
    SetNonBlocking(in_fd);
  }
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  char buffer[65536];
  while (in_fd >= 0 || out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    const int ready = ::poll(fds, n, time_left());
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      // Sets timed_out, which makes the wait below block until the killed child is reaped.
      kill_child();
      for (int fd : {in_fd, out_fd, err_fd})
        if (fd >= 0) ::close(fd);
      break;
    }
    for (int i = 0; i < n; ++i) {
      // Hang-ups and errors also show in revents and go through the same write or read, which then
      // reports the end or the failure.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        const ssize_t w = ::write(in_fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // When the child no longer reads its input, the rest counts as written so that the next
        // test closes the pipe. This isn't a failure of the run.
        if (w < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
        if (written == input.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
      } else {
        const ssize_t r = ::read(fds[i].fd, buffer, sizeof buffer);
        if (r > 0) {
          (fds[i].fd == out_fd ? run.out : run.err).append(buffer, static_cast<size_t>(r));
        } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
          ::close(fds[i].fd);
          (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
        }
      }
    }
  }
  ::sigaction(SIGPIPE, &old, nullptr);

  int wstatus = 0;
  for (;;) {
    // Polls without blocking only while a time limit still has to be enforced; without a limit, or
    // after the kill, a plain blocking wait is enough.
    const pid_t ended = ::waitpid(pid, &wstatus, options.timeout_seconds > 0 && !run.timed_out ? WNOHANG : 0);
    if (ended == pid || (ended < 0 && errno != EINTR)) break;
    if (ended == 0) {
      // The child closed its outputs but runs on.
      if (time_left() == 0) kill_child();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (WIFEXITED(wstatus)) {
    run.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    run.signaled = true;
    // A child ended by SIGKILL (9) gives 137.
    run.status = 128 + WTERMSIG(wstatus);
  }
  run.stderr_lines = SplitLines(run.err);
  return run;
}

int StartBackground(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::vector<std::string>& unset, const std::string& output_path) {
  std::vector<std::string> args = argv, environment = env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const bool dropped = std::any_of(unset.begin(), unset.end(), [&entry](const std::string& name) {
      // Comparing with the "=" included keeps "FOO" from also dropping "FOOBAR=1".
      return entry.compare(0, name.size() + 1, name + "=") == 0;
    });
    if (!dropped) environment.push_back(entry);
  }
  std::vector<char*> argv_ptrs, env_ptrs;
  for (std::string& arg : args) argv_ptrs.push_back(arg.data());
  argv_ptrs.push_back(nullptr);
  for (std::string& entry : environment) env_ptrs.push_back(entry.data());
  env_ptrs.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Duplicating descriptor 1 instead of opening the file again makes both streams share one open
  // file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv_ptrs[0], &actions, nullptr, argv_ptrs.data(), env_ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns an error number and not -1, hence the test against 0.
  return spawned == 0 ? pid : -1;
}
