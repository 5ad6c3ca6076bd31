#pragma once
// A program run by a test. The ChildProcess owns the process: it is started by
// the constructor and, if still running when the object is destroyed, killed
// (SIGKILL) and reaped, so no test leaves a process behind. Captured output is
// read by one reader thread that the object owns and joins when the child has
// been waited for. Methods are called from the owning test thread only; Signal,
// Pid and the *SoFar snapshots may also be called from another thread.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/Support/UniqueFd.h"

namespace TestSupport {

struct ChildOptions {
  // args[0] is the program: a path, or a name looked up in PATH.
  std::vector<std::string> args{};
  // Added to (or replacing entries of) the test's own environment.
  std::vector<std::pair<std::string, std::string>> env{};
  std::vector<std::string> unsetEnv{};
  // Empty: the test's working folder.
  std::filesystem::path workDir{};
  // Empty: the stream is captured into Stdout()/Stderr(). Otherwise the
  // stream goes to this file (created or truncated).
  std::filesystem::path stdoutFile{};
  std::filesystem::path stderrFile{};
  // Written to the child's standard input, which is then closed. The input is
  // /dev/null when empty (and interactiveStdin is not set).
  std::string stdinText{};
  // The test writes the child's standard input while it runs (WriteStdin,
  // CloseStdin), for programs driven by line commands. stdinText must then
  // be empty. The input is a local stream socket: it reads as a pipe does,
  // and a write to a child that has gone fails instead of raising SIGPIPE.
  bool interactiveStdin = false;
  // Descriptors of the test that the child inherits under the same number
  // (for example the write end of a pipe the child reports through).
  std::vector<int> inheritFds{};
  // The child is killed when the thread that started it ends (PR_SET_PDEATHSIG),
  // so a crashed test binary leaves no server running.
  bool killWithParent = true;
};

class ChildProcess {
 public:
  // Starts the program; throws std::runtime_error when it cannot be started
  // (a missing program included).
  explicit ChildProcess(ChildOptions options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // Sends a signal while the child runs; false when it has ended already.
  bool Signal(int signal);
  // With interactiveStdin: writes `text` to the child's standard input
  // (waiting up to 30 s while the child does not read). False when the child
  // no longer reads it, when it was closed, or without interactiveStdin.
  bool WriteStdin(std::string_view text);
  // Ends the child's standard input (it reads end of file).
  void CloseStdin();
  // True while the child has not been reaped and has not exited.
  bool Running();
  // Waits for the end up to `timeout`. On time-out the child is killed with
  // SIGKILL and reaped, TimedOut() becomes true and false is returned.
  bool Wait(std::chrono::milliseconds timeout = std::chrono::milliseconds{120000});
  // SIGTERM, then SIGKILL if it has not ended within `grace`; reaps it.
  void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds{10000});

  // Valid once the child has been waited for.
  bool Exited() const { return exited_; }
  int ExitCode() const { return exitCode_; }      // -1 when ended by a signal
  int TermSignal() const { return termSignal_; }  // 0 when it exited
  bool TimedOut() const { return timedOut_; }
  // The child's peak resident set in KiB (its rusage from wait4).
  long PeakRssKiB() const { return peakRssKiB_; }
  // Captured output, complete once the child has been waited for.
  const std::string& Stdout() const { return out_; }
  const std::string& Stderr() const { return err_; }
  // What the child has written so far, while it runs (for waiting until it
  // reaches a point: WaitUntil([&] { return child.StdoutSoFar().find(...) ... })).
  std::string StdoutSoFar() const;
  std::string StderrSoFar() const;
  // "exit 3", "signal 9", for failure messages.
  std::string Describe() const;

 private:
  bool Reap(bool block);
  void FinishOutput();

  pid_t pid_ = -1;
  std::atomic<bool> reaped_{false};
  bool exited_ = false;
  bool timedOut_ = false;
  int exitCode_ = -1;
  int termSignal_ = 0;
  long peakRssKiB_ = 0;
  mutable std::mutex outputMutex_;  // guards out_/err_ while the reader runs
  std::string out_, err_;
  UniqueFd stdinWriter_;  // interactiveStdin: the test's end of the child's input
  UniqueFd wakeReader_;  // closed once the child is reaped
  std::thread reader_;   // fills out_/err_; joined by FinishOutput
};

struct RunResult {
  int exitCode = -1;
  int termSignal = 0;
  bool timedOut = false;
  long peakRssKiB = 0;
  std::string out, err;
};

// Runs a program to its end (killed after `timeout`). (Not named Run: inside
// a TEST body that name is GoogleTest's.)
RunResult RunChild(ChildOptions options, std::chrono::milliseconds timeout = std::chrono::milliseconds{120000});

}  // namespace TestSupport
