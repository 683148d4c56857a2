// Runs the built vantrel-crawl as a child process with its own environment, capturing standard
// output and error into files, with a bound on how long it may run.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vantrel::testing {

struct ChildResult {
  int exit_status = -1;  // the exit code, or 128 + signal; -1 when it had to be killed
  std::string out;
  std::string err;
};

class ChildProcess {
 public:
  // Starts `program` with `args`; `runtime_dir` becomes XDG_RUNTIME_DIR (the program's lock is
  // beside its database, so children sharing it still run side by side); output goes to files in
  // `capture_dir`.
  ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::string& runtime_dir,
               const std::string& capture_dir);
  ~ChildProcess();  // kills a child that is still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void Signal(int signal);
  // Waits up to `limit`; a child still running then is killed and reported with -1.
  ChildResult Wait(std::chrono::milliseconds limit);
  std::string OutputSoFar() const;

 private:
  pid_t pid_ = -1;
  std::string out_path_;
  std::string err_path_;
};

// The built vantrel-crawl.
const char* CrawlProgramPath();
#define VANTREL_CRAWL_PATH ::vantrel::testing::CrawlProgramPath()

// Starts, waits (60 s at most) and returns the result.
ChildResult RunCrawlCommand(const std::vector<std::string>& args, const std::string& runtime_dir,
                            const std::string& capture_dir);

// Runs the built vantrel-crawl on a pseudo-terminal `columns` wide with TERM=`term` (null:
// unset), standard output going to a file; `err` gets what the terminal received. With
// `resize_to`, the terminal is made that wide once `resize_after` has appeared on it. 60 s at most.
ChildResult RunCrawlOnTerminal(const std::vector<std::string>& args, const std::string& runtime_dir,
                               const std::string& capture_dir, int columns, const char* term, int resize_to = 0,
                               const std::string& resize_after = {});

}  // namespace vantrel::testing
