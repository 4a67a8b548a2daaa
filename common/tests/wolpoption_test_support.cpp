// wolpoption_test_support.cpp - fixtures for the option-query tests.
#include "wolpoption_test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "filehandle.h"

// CreatePPDSetting takes its path from the environment, so PPD is set just for that call and
// removed afterwards. A PPD that cannot be opened does not throw; it shows as result 1 with a null
// ppd.
JobSettings::JobSettings(const std::string& ppd_path, const std::string& option_string) {
  ::setenv("PPD", ppd_path.c_str(), 1);
  result = CreatePPDSetting(&ppd, &num_options, &options, option_string.c_str());
  ::unsetenv("PPD");
}

JobSettings::~JobSettings() { ReleasePPDSetting(ppd, num_options, options); }

std::string PickOneWithCodes(const std::string& keyword, const std::string& default_choice,
                             const std::vector<std::pair<std::string, std::string>>& choices) {
  std::string block = "*OpenUI *" + keyword + ": PickOne\n*OrderDependency: 30 AnySetup *" + keyword + "\n";
  // An empty default_choice leaves the default line out, which gives a block whose PPD names no
  // default for the keyword.
  if (!default_choice.empty()) block += "*Default" + keyword + ": " + default_choice + "\n";
  // The code goes between the quotes unescaped, so it must not contain a double quote itself.
  for (const auto& [choice, code] : choices) block += "*" + keyword + " " + choice + ": \"" + code + "\"\n";
  return block + "*CloseUI: *" + keyword + "\n";
}

std::string PickOne(const std::string& keyword, const std::string& default_choice,
                    const std::vector<std::string>& choices) {
  std::vector<std::pair<std::string, std::string>> with_codes;
  for (const auto& choice : choices) with_codes.emplace_back(choice, "");
  return PickOneWithCodes(keyword, default_choice, with_codes);
}

std::string PageSizeBlock(const std::vector<PaperSize>& sizes) {
  std::string block = "*OpenUI *PageSize: PickOne\n*OrderDependency: 10 AnySetup *PageSize\n";
  if (!sizes.empty()) block += "*DefaultPageSize: " + sizes.front().name + "\n";
  // Collected apart from the block because these lines must follow the CloseUI line.
  std::string dimensions;
  const auto points = [](double value) {
    char text[32];
    // %g drops trailing zeros and keeps six significant digits: 595.0 becomes "595".
    std::snprintf(text, sizeof text, "%g", value);
    return std::string(text);
  };
  for (const PaperSize& size : sizes) {
    const std::string w = points(size.width), l = points(size.length);
    block += "*PageSize " + size.name + ": \"<</PageSize[" + w + " " + l + "]>>setpagedevice\"\n";
    dimensions += "*PaperDimension " + size.name + ": \"" + w + " " + l + "\"\n";
    // The area is lower left then upper right corner: a 595 by 842 sheet gives "10 10 585 832".
    dimensions += "*ImageableArea " + size.name + ": \"10 10 " + points(size.width - 10) + " " +
                  points(size.length - 10) + "\"\n";
  }
  return block + "*CloseUI: *PageSize\n" + dimensions;
}

namespace {

FileHandle TempFile() {
  FileHandle f(std::tmpfile());
  if (!f) throw std::runtime_error("tmpfile");
  return f;
}

std::string ReadAll(FILE* f) {
  std::string text;
  // Parent and child share one file offset after the fork, so it stands at the end of what the
  // child wrote.
  std::rewind(f);
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  return text;
}

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text; the loop goes on from the bytes already done.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Runs in the child, where 121 tells a failed write from 120, a body that threw.
    if (n <= 0) std::_Exit(121);
    done += static_cast<size_t>(n);
  }
}

}  // namespace

ChildRun InChild(const std::function<std::string()>& body) {
  // Opened before the fork so that both processes hold them. Unlike a pipe, a file cannot fill up
  // and block the child while the parent waits.
  FileHandle out = TempFile(), err = TempFile(), result = TempFile();
  // Text still buffered would be copied into the child and turn up in its captured output.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::dup2(::fileno(out.get()), 1);
    ::dup2(::fileno(err.get()), 2);
    std::string text;
    try {
      text = body();
    } catch (...) {
      // The exception must not unwind into the child's copy of the test runner.
      std::_Exit(120);
    }
    WriteAll(::fileno(result.get()), text);
    // _Exit need not flush stdio buffers, so printed text could be lost without this.
    std::fflush(stdout);
    // No exit handlers: the sanitizer's leak check would cost far more than the case itself. What the children run
    // allocates nothing that outlives its job settings; leaks are checked by the in-process tests.
    std::_Exit(0);
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  ChildRun run;
  // A child killed by signal 6 gives 134.
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  // The files are read only after the child has ended, so their contents are complete.
  run.result = ReadAll(result.get());
  run.out = ReadAll(out.get());
  run.err = ReadAll(err.get());
  return run;
}

std::string MarkedChoice(ppd_file_t* ppd, const char* keyword) {
  const ppd_choice_t* choice = ppdFindMarkedChoice(ppd, keyword);
  return choice != nullptr ? choice->choice : "(none)";
}
