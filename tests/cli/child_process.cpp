/*
 * Starts a program with fork and exec, its input on /dev/null, and collects its exit status,
 * standard output and error. ChildProcess sends both outputs to files in the capture folder, which
 * the parent reads back by path, so no pipe can fill up and stall the child. RunCrawlOnTerminal
 * keeps its own loop, since a terminal must be read while the program runs. Children running at
 * the same time need separate capture folders, because the file names are fixed and are truncated
 * at each start.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support/test_support.h"

namespace vantrel::testing {

const char* CrawlProgramPath() { return VANTREL_CRAWL_PROGRAM; }

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& runtime_dir, const std::string& capture_dir)
    : out_path_(capture_dir + "/stdout.txt"), err_path_(capture_dir + "/stderr.txt") {
  std::vector<std::string> argv_storage{program};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  // These pointers lead into the strings of argv_storage, which must not grow or change before
  // execv. The closing null is how execv finds the end.
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // The program takes its lock only in a runtime folder that is the user's own with mode 0700;
    // otherwise every test would share the fallback lock and refuse the others running beside it.
    chmod(runtime_dir.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    // The child inherits the test runner's environment, so a proxy set there would otherwise reach
    // the program.
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    unsetenv("https_proxy");
    unsetenv("HTTPS_PROXY");
    unsetenv("all_proxy");
    unsetenv("ALL_PROXY");
    execv(program.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and buffered output copied from
    // the test process.
    _exit(127);
  }
}

ChildProcess::~ChildProcess() {
  // pid_ is positive only while a child is unreaped. The guard matters: kill with -1 would signal
  // every process the user may signal.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void ChildProcess::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

ChildResult ChildProcess::Wait(std::chrono::milliseconds limit) {
  ChildResult result;
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // A second Wait skips this loop, rereads the files and reports -1, because the status is handed
  // out once.
  while (pid_ > 0) {
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A child ended by SIGINT (2) gives 128 + 2 = 130, as a shell would report it.
      result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = -1;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      result.exit_status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  result.out = ReadFile(out_path_);
  result.err = ReadFile(err_path_);
  return result;
}

std::string ChildProcess::OutputSoFar() const { return ReadFile(out_path_); }

ChildResult RunCrawlCommand(const std::vector<std::string>& args, const std::string& runtime_dir,
                            const std::string& capture_dir) {
  ChildProcess child(VANTREL_CRAWL_PATH, args, runtime_dir, capture_dir);
  return child.Wait(std::chrono::seconds(60));
}

ChildResult RunCrawlOnTerminal(const std::vector<std::string>& args, const std::string& runtime_dir,
                               const std::string& capture_dir, int columns, const char* term, int resize_to,
                               const std::string& resize_after) {
  const std::string out_path = capture_dir + "/stdout.txt";
  std::vector<std::string> argv_storage{VANTREL_CRAWL_PATH};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  winsize size{};
  size.ws_row = 24;
  size.ws_col = static_cast<unsigned short>(columns);
  int terminal = -1;
  // The size is set before the program starts, so its first width query already sees `columns`.
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
  if (pid == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    // Standard error is left on the terminal, so only that stream arrives through `terminal`.
    dup2(out, 1);
    chmod(runtime_dir.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    if (term != nullptr) setenv("TERM", term, 1);
    else unsetenv("TERM");
    execv(argv_storage[0].c_str(), argv.data());
    _exit(127);
  }
  ChildResult result;
  if (pid < 0) return result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool resized = resize_to == 0;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{terminal, POLLIN, 0};
    // The 100 ms limit brings the loop back to its deadline check even when the program prints
    // nothing.
    if (poll(&ready, 1, 100) <= 0) continue;
    const ssize_t n = read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO: the program and its children have closed the terminal
    result.err.append(buffer, static_cast<std::size_t>(n));
    // The search covers everything received so far, so a marker split between two reads is still
    // found.
    if (!resized && result.err.find(resize_after) != std::string::npos) {
      size.ws_col = static_cast<unsigned short>(resize_to);
      ioctl(terminal, TIOCSWINSZ, &size);  // the program gets SIGWINCH
      resized = true;
    }
  }
  int status = 0;
  if (std::chrono::steady_clock::now() >= deadline) kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  close(terminal);
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadFile(out_path);
  return result;
}

}  // namespace vantrel::testing
