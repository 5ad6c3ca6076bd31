#include "Platform/System/ChildWatcher.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "Platform/System/Diagnostics.h"

extern char** environ;

#if !__GLIBC_PREREQ(2, 34)
#error "posix_spawn_file_actions_addclosefrom_np (glibc 2.34) closes every descriptor of ours in the child"
#endif

namespace Platform {
namespace {

// Reaps the child if it has ended. Every waitpid for a child happens under
// its state's mutex (held by the caller), so the watcher and a CProcess never
// both reap it, and whoever comes second sees hasEnded.
void TryReapLocked(CProcess::SState& child) {
  if (child.hasEnded) return;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(child.pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return;
  // ECHILD: somebody else's waitpid(-1) took it; its status is lost (0).
  child.waitStatus = r == child.pid ? status : 0;
  child.hasEnded = true;
  child.ended.notify_all();
}

// The one watcher thread: sleeps in poll on a pidfd per child plus an eventfd
// that announces new children and the stop. Children whose pidfd could not be
// opened (a kernel before 5.3) are looked at every kFallbackPollMs instead.
class ChildWatcher {
 public:
  static ChildWatcher& Instance() {
    static ChildWatcher watcher;
    return watcher;
  }

  void Watch(std::shared_ptr<CProcess::SState> child) {
    // Close-on-exec by definition. (glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.)
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child->pid, 0));
    std::lock_guard lock(mutex_);
    watched_.push_back({std::move(child), pidfd});
    if (!thread_.joinable() && !stopping_) {
      try {
        thread_ = std::thread([this] { Run(); });
      } catch (const std::system_error& e) {
        PLATFORM_ERROR("no watcher thread for started programs (%s): they are reaped when asked about",
                       e.what());
      }
    }
    Wake();
  }

  ~ChildWatcher() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      Wake();
    }
    if (thread_.joinable()) thread_.join();
    for (const Watched& w : watched_) CloseFd(w.pidfd);
    CloseFd(wakeFd_);
  }

 private:
  struct Watched {
    std::shared_ptr<CProcess::SState> child;
    int pidfd;  // -1 when the kernel gave none
  };
  static constexpr int kFallbackPollMs = 100;

  ChildWatcher() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ChildWatcher(const ChildWatcher&) = delete;
  ChildWatcher& operator=(const ChildWatcher&) = delete;

  static void CloseFd(int fd) {
    if (fd >= 0) ::close(fd);
  }

  void Wake() {  // mutex_ held
    if (wakeFd_ < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }

  void Run() {
    std::vector<pollfd> fds;
    for (;;) {
      bool fallback = false;
      fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        for (const Watched& w : watched_) {
          if (w.pidfd >= 0) fds.push_back(pollfd{w.pidfd, POLLIN, 0});
          fallback = fallback || w.pidfd < 0;
        }
      }
      ::poll(fds.data(), fds.size(), fallback || wakeFd_ < 0 ? kFallbackPollMs : -1);
      uint64_t count;
      while (::read(wakeFd_, &count, sizeof count) > 0) {
      }
      ReapEnded();
    }
  }

  void ReapEnded() {
    std::lock_guard lock(mutex_);
    std::erase_if(watched_, [](const Watched& w) {
      std::lock_guard childLock(w.child->mutex);
      TryReapLocked(*w.child);
      if (!w.child->hasEnded) return false;
      CloseFd(w.pidfd);
      return true;
    });
  }

  std::mutex mutex_;  // guards watched_, stopping_ and the start of thread_
  std::vector<Watched> watched_;
  bool stopping_ = false;
  const int wakeFd_;
  std::thread thread_;
};

// RAII for the two spawn attribute objects.
struct SpawnSettings {
  SpawnSettings() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

}  // namespace

int SpawnWatched(const std::string& program, const std::vector<std::string>& argv,
                 const std::string& directory, std::shared_ptr<CProcess::SState>& child) {
  SpawnSettings s;
  if (!directory.empty()) {
    if (int err = posix_spawn_file_actions_addchdir_np(&s.actions, directory.c_str())) return err;
  }
  // Our descriptors are close-on-exec; this also closes what libraries we do
  // not control opened without it (close_range in the child).
  if (int err = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3)) return err;
  // Ignored signals and a blocked mask would be inherited through the exec:
  // the program starts with the defaults, in a session of its own, so it
  // outlives us and no signal meant for our terminal's group reaches it.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&s.attributes, &none);
  posix_spawnattr_setsigdefault(&s.attributes, &all);
  posix_spawnattr_setflags(&s.attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (int err = ::posix_spawn(&pid, program.c_str(), &s.actions, &s.attributes, args.data(), environ)) return err;
  child = std::make_shared<CProcess::SState>(pid);
  ChildWatcher::Instance().Watch(child);
  return 0;
}

CProcess::CProcess(std::shared_ptr<SState> state) : state_(std::move(state)) {}

CProcess::~CProcess() = default;

int CProcess::Pid() const { return state_->pid; }

bool CProcess::IsRunning() {
  std::lock_guard lock(state_->mutex);
  TryReapLocked(*state_);
  return !state_->hasEnded;
}

bool CProcess::WaitFor(uint32_t timeoutMs) {
  std::unique_lock lock(state_->mutex);
  TryReapLocked(*state_);
  auto ended = [&] { return state_->hasEnded; };
  if (timeoutMs == 0xFFFFFFFFu) {
    state_->ended.wait(lock, ended);
    return true;
  }
  return state_->ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), ended);
}

std::optional<int> CProcess::ExitCode() {
  std::lock_guard lock(state_->mutex);
  TryReapLocked(*state_);
  if (!state_->hasEnded) return std::nullopt;
  const int status = state_->waitStatus;
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

std::optional<int> CProcess::TermSignal() {
  std::lock_guard lock(state_->mutex);
  TryReapLocked(*state_);
  if (!state_->hasEnded) return std::nullopt;
  return WIFSIGNALED(state_->waitStatus) ? WTERMSIG(state_->waitStatus) : 0;
}

}  // namespace Platform
