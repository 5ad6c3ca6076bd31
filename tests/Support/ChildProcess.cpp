/*
 * Starts a program with fork and exec, feeds its input, gathers its output and collects its exit
 * status. Everything that allocates or may throw is prepared before the fork; the forked child
 * then only redirects descriptors and calls execve, and reports a failure through a close-on-exec
 * pipe. Captured streams and stdinText pass through one pump thread, which appends to out_ and
 * err_ under outputMutex_. Ending has a fixed order: Reap collects the status first, then
 * FinishOutput closes the wake pipe and joins the pump, after which the output is complete.
 */
#include "tests/Support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>

#include "tests/Support/UniqueFd.h"

extern char** environ;

namespace TestSupport {

namespace {

struct Pipe {
  UniqueFd read, write;
};

Pipe MakePipe() {
  int fds[2];
  // O_CLOEXEC is set atomically with creation, so a child forked by another thread at the same
  // moment cannot keep a write end open past its exec and hold back end of file.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// A one-way stream for a child's interactive input: `read` is the child's
// end, `write` the test's (sends fail with EPIPE once the child is gone, and
// wait at most 30 s for a child that does not read).
Pipe MakeInputSocket() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
  shutdown(fds[0], SHUT_WR);
  shutdown(fds[1], SHUT_RD);
  const timeval limit{30, 0};
  setsockopt(fds[1], SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Called before the fork, so a relative path is resolved in the test's working folder, not in
// workDir. The mode 0644 matters only with O_CREAT.
UniqueFd OpenForChild(const std::filesystem::path& path, int flags) {
  UniqueFd fd(open(path.c_str(), flags | O_CLOEXEC, 0644));
  if (!fd.Valid()) throw std::runtime_error("open " + path.string() + ": " + std::strerror(errno));
  return fd;
}

// The child's environment: the test's own, with the options applied.
std::vector<std::string> BuildEnvironment(const ChildOptions& options) {
  std::map<std::string, std::string> values;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text(*entry);
    const auto equals = text.find('=');
    if (equals != std::string::npos) values[text.substr(0, equals)] = text.substr(equals + 1);
  }
  // Removal comes before the additions, so a name in both unsetEnv and env ends up set to the
  // value from env.
  for (const auto& name : options.unsetEnv) values.erase(name);
  for (const auto& [name, value] : options.env) values[name] = value;
  std::vector<std::string> result;
  for (const auto& [name, value] : values) result.push_back(name + "=" + value);
  return result;
}

// Searches the PATH the child will get, since execve does no search itself. A name with a slash is
// returned unchecked; if it is wrong, execve reports it.
std::string FindProgram(const std::string& program, const std::vector<std::string>& environment) {
  if (program.find('/') != std::string::npos) return program;
  std::string path = "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
  for (const auto& entry : environment)
    if (entry.rfind("PATH=", 0) == 0) path = entry.substr(5);
  size_t start = 0;
  // Empty entries are skipped. For "/a::/b" the (start, end) pairs are (0, 2), (3, 3) and (4, 6),
  // so only /a and /b are tried; start then becomes 7, past the size of 6, and the loop ends.
  while (start <= path.size()) {
    const size_t end = std::min(path.find(':', start), path.size());
    const std::string candidate = path.substr(start, end - start) + "/" + program;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  throw std::runtime_error("program not found in PATH: " + program);
}

// The result points into `strings`, which must stay alive and unchanged until the exec. The
// closing null is the end marker execve requires.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& text : strings) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void ExecChild(const char* program, char** argv, char** envp, int in, int out, int err,
                            const std::vector<int>& inherit, const char* workDir, bool killWithParent,
                            pid_t parent, int errorPipe) {
  if (killWithParent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died between fork and prctl, in which case no death signal would ever
    // arrive; a changed parent pid reveals that.
    if (getppid() != parent) _exit(127);
  }
  // A blocked mask and ignored signals survive execve, so both are reset here or the program would
  // inherit the test's settings.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
  // dup2 clears close-on-exec on the copies 0, 1 and 2, while the originals still close at the
  // exec.
  if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) goto fail;
  // These keep their number, so clearing the flag is enough. It happens after the fork and leaves
  // the test's own descriptor flags untouched.
  for (int fd : inherit) {
    if (fcntl(fd, F_SETFD, 0) != 0) goto fail;
  }
  // The folder changes before execve, so a relative program path containing a slash is resolved
  // against workDir.
  if (workDir && chdir(workDir) != 0) goto fail;
  execve(program, argv, envp);
fail:
  const int error = errno;
  (void)!write(errorPipe, &error, sizeof error);
  _exit(127);
}

// Pumps the child's standard streams until they close, or until `wake` is
// readable: the child has then been reaped, everything it wrote is already in
// the pipes, and a grandchild that inherited them must not keep the test
// waiting - what is buffered is drained and the pump ends.
void PumpStreams(UniqueFd in, std::string input, UniqueFd out, UniqueFd err, UniqueFd wake, std::mutex& mutex,
                 std::string& outText, std::string& errText) {
  // A child that exits without reading its input must not kill the test
  // with SIGPIPE: the write then fails with EPIPE instead.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  // Non-blocking mode keeps a full input pipe from stalling the pump while the child itself waits
  // for its output to be read. It also lets draining stop with EAGAIN when a grandchild still
  // holds a write end.
  for (UniqueFd* fd : {&in, &out, &err})
    if (fd->Valid()) fcntl(fd->Get(), F_SETFL, O_NONBLOCK);
  size_t written = 0;
  bool draining = false;
  char buffer[65536];
  while (out.Valid() || err.Valid() || (in.Valid() && !draining)) {
    // Entries 1 and 2 line up with readers[0] and readers[1] below. poll ignores entries with a
    // negative descriptor.
    pollfd watch[4] = {{in.Get(), POLLOUT, 0}, {out.Get(), POLLIN, 0}, {err.Get(), POLLIN, 0},
                       {wake.Get(), POLLIN, 0}};
    // While draining there is nothing to wait for: reads return at once, and revents stays 0, so
    // no more input is written.
    if (!draining && poll(watch, 4, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Nothing is ever written to the wake pipe; closing its other end raises POLLHUP, which poll
    // reports even though only POLLIN was asked for.
    draining = draining || watch[3].revents != 0;
    if (watch[0].revents) {
      // A write may be partial: if 65536 of 100000 bytes are taken, the next one offers the
      // remaining 34464. Closing after the last byte gives the child its end of file.
      const ssize_t sent = write(in.Get(), input.data() + written, input.size() - written);
      if (sent > 0) written += static_cast<size_t>(sent);
      if ((sent < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in.Reset();
    }
    std::pair<UniqueFd*, std::string*> readers[] = {{&out, &outText}, {&err, &errText}};
    for (int i = 0; i < 2; ++i) {
      if (!readers[i].first->Valid() || (!draining && !watch[i + 1].revents)) continue;
      const ssize_t got = read(readers[i].first->Get(), buffer, sizeof buffer);
      if (got > 0) {
        std::lock_guard lock(mutex);
        readers[i].second->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR)
        readers[i].first->Reset();  // end of stream, or nothing left while draining
    }
  }
}

}  // namespace

ChildProcess::ChildProcess(ChildOptions options) {
  if (options.args.empty()) throw std::runtime_error("ChildProcess: no program");
  std::vector<std::string> environment = BuildEnvironment(options);
  const std::string program = FindProgram(options.args[0], environment);
  // These copies and the pointer arrays are built before the fork, because allocating in the child
  // of a multi-threaded process could deadlock.
  std::vector<std::string> args = options.args;
  std::vector<char*> argv = CStrings(args);
  std::vector<char*> envp = CStrings(environment);

  Pipe input, output, errors;
  UniqueFd childIn, childOut, childErr;
  if (options.interactiveStdin && !options.stdinText.empty())
    throw std::runtime_error("ChildProcess: stdinText and interactiveStdin exclude each other");
  if (options.interactiveStdin) {
    Pipe interactive = MakeInputSocket();
    childIn = std::move(interactive.read);
    stdinWriter_ = std::move(interactive.write);
  } else if (options.stdinText.empty()) {
    childIn = OpenForChild("/dev/null", O_RDONLY);
  } else {
    input = MakePipe(), childIn = std::move(input.read);
  }
  if (options.stdoutFile.empty())
    output = MakePipe(), childOut = std::move(output.write);
  else
    childOut = OpenForChild(options.stdoutFile, O_WRONLY | O_CREAT | O_TRUNC);
  if (options.stderrFile.empty())
    errors = MakePipe(), childErr = std::move(errors.write);
  else
    childErr = OpenForChild(options.stderrFile, O_WRONLY | O_CREAT | O_TRUNC);
  // Carries the child's errno if setup or execve fails. A successful execve closes the write end,
  // and the read below then returns 0.
  Pipe failure = MakePipe();

  const std::string workDir = options.workDir.string();
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0)
    ExecChild(program.c_str(), argv.data(), envp.data(), childIn.Get(), childOut.Get(), childErr.Get(),
              options.inheritFds, workDir.empty() ? nullptr : workDir.c_str(), options.killWithParent, parent,
              failure.write.Get());

  // The test must drop its copies of the child's ends: an open output end would keep the pump from
  // seeing end of file, and an open failure end would block the next read forever.
  childIn.Reset(), childOut.Reset(), childErr.Reset(), failure.write.Reset();
  int error = 0;
  ssize_t got;
  while ((got = read(failure.read.Get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  // The destructor does not run when a constructor throws, so the failed child is reaped here. The
  // pump has not started yet, and FinishOutput has nothing to join.
  if (got == sizeof error) {
    Reap(true);
    FinishOutput();
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
  }
  Pipe wake = MakePipe();
  wakeReader_ = std::move(wake.write);
  // Streams that go to a file, and input that is not stdinText, hand over an empty UniqueFd, which
  // the pump passes over.
  reader_ = std::thread(PumpStreams, std::move(input.write), std::move(options.stdinText), std::move(output.read),
                        std::move(errors.read), std::move(wake.read), std::ref(outputMutex_), std::ref(out_), std::ref(err_));
}

ChildProcess::~ChildProcess() {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
  // Needed even when the child was already reaped, for example by Running(): destroying a joinable
  // std::thread terminates the program.
  FinishOutput();
}

// Returns true once the child is gone, false only for a non-blocking call while it runs. A wait4
// error other than EINTR also counts as gone and leaves the exit code at -1 and the signal at 0.
bool ChildProcess::Reap(bool block) {
  if (reaped_) return true;
  int status = 0;
  pid_t done;
  struct rusage usage {};
  while ((done = wait4(pid_, &status, block ? 0 : WNOHANG, &usage)) < 0 && errno == EINTR) {
  }
  if (done == 0) return false;
  if (done == pid_) {
    peakRssKiB_ = usage.ru_maxrss;
    exited_ = WIFEXITED(status);
    exitCode_ = exited_ ? WEXITSTATUS(status) : -1;
    termSignal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  reaped_ = true;
  return true;
}

// Call only after reaping, since the pump stops reading once the buffered output is drained.
// Repeated calls do nothing.
void ChildProcess::FinishOutput() {
  wakeReader_.Reset();  // the pump sees the pipe's end as the signal to drain
  if (reader_.joinable()) reader_.join();
}

// After reaping, the kernel may give the pid to another process, hence the check of reaped_ before
// kill.
bool ChildProcess::Signal(int signal) { return !reaped_ && kill(pid_, signal) == 0; }

// send may take only part of the text, so the loop continues with the rest. When the socket's time
// limit passes with nothing sent, send fails and false is returned, though earlier parts may have
// reached the child.
bool ChildProcess::WriteStdin(std::string_view text) {
  while (!text.empty() && stdinWriter_.Valid()) {
    const ssize_t sent = send(stdinWriter_.Get(), text.data(), text.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return false;
    text.remove_prefix(static_cast<size_t>(sent));
  }
  return text.empty();
}

void ChildProcess::CloseStdin() { stdinWriter_.Reset(); }

bool ChildProcess::Running() { return !Reap(false); }

bool ChildProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::chrono::milliseconds pause{1};
  // Reaping is tried before the deadline is checked, so a zero timeout still notices a child that
  // has ended. The pauses grow 1, 2, 4, 8 and then stay at 10 ms.
  while (!Reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      timedOut_ = true;
      kill(pid_, SIGKILL);
      Reap(true);
      FinishOutput();
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds{10});
  }
  FinishOutput();
  return true;
}

// Goes through Wait, so a child that outlasts the grace period is killed and also marked as timed
// out.
void ChildProcess::Stop(std::chrono::milliseconds grace) {
  if (reaped_) return FinishOutput();
  kill(pid_, SIGTERM);
  Wait(grace);
}

std::string ChildProcess::StdoutSoFar() const {
  std::lock_guard lock(outputMutex_);
  return out_;
}

std::string ChildProcess::StderrSoFar() const {
  std::lock_guard lock(outputMutex_);
  return err_;
}

std::string ChildProcess::Describe() const {
  if (!reaped_) return "running";
  // Tested before the signal, because a time-out kill also records signal 9 and would otherwise
  // read as "signal 9".
  if (timedOut_) return "killed after time-out";
  if (termSignal_) return "signal " + std::to_string(termSignal_);
  return "exit " + std::to_string(exitCode_);
}

RunResult RunChild(ChildOptions options, std::chrono::milliseconds timeout) {
  ChildProcess child(std::move(options));
  RunResult result;
  // Wait comes first: it joins the pump on both outcomes, so the output can then be copied without
  // the lock.
  result.timedOut = !child.Wait(timeout);
  result.exitCode = child.ExitCode();
  result.termSignal = child.TermSignal();
  result.peakRssKiB = child.PeakRssKiB();
  result.out = child.Stdout();
  result.err = child.Stderr();
  return result;
}

}  // namespace TestSupport
