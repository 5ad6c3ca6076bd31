#include "Platform/System/Sync.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Platform/System/Diagnostics.h"
#include "Platform/System/Path.h"

namespace Platform {

// A thread inside WaitAny registers one Waiter with every event it waits on;
// Set pokes it. Lock order: an event's mutex, then a waiter's mutex.
struct Event::Waiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool poked = false;
  void Poke() {
    std::lock_guard lock(mutex);
    poked = true;
    cv.notify_one();
  }
};

namespace {
using Clock = std::chrono::steady_clock;

// A link in place of a lock file would make us create or lock a file of
// someone else's choosing: it is refused, never followed. -1 with the reason.
// By default a lock file of its own; a link in its place would make us
// create or lock a file of someone else's choosing: it is refused, never
// followed.
int OpenLockFile(const std::string& path, std::string& error, int flags = O_RDWR | O_CREAT | O_NOFOLLOW,
                 mode_t mode = 0600) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    error = path + (err == ELOOP ? std::string(" is a symbolic link, not a lock file")
                                 : ": " + std::string(std::strerror(err)));
  }
  return fd;
}

Clock::time_point DeadlineFor(uint32_t timeoutMs) {
  return timeoutMs == kInfinite ? Clock::time_point::max()
                                : Clock::now() + std::chrono::milliseconds(timeoutMs);
}
}  // namespace

Event::Event(bool manualReset, bool initialState, std::string name)
    : manualReset_(manualReset), name_(std::move(name)), signalled_(initialState) {}

Event::~Event() = default;

void Event::Set() {
  std::lock_guard lock(mutex_);
  signalled_ = true;
  cv_.notify_all();
  for (Waiter* w : waiters_) w->Poke();
}

void Event::Reset() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

bool Event::IsSet() const {
  std::lock_guard lock(mutex_);
  return signalled_;
}

bool Event::TryConsumeLocked() {
  if (!signalled_) return false;
  if (!manualReset_) signalled_ = false;
  return true;
}

bool Event::Wait(uint32_t timeoutMs) {
  const auto deadline = DeadlineFor(timeoutMs);
  std::unique_lock lock(mutex_);
  while (!TryConsumeLocked()) {
    if (deadline == Clock::time_point::max()) {
      cv_.wait(lock);
    } else if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
      return TryConsumeLocked();
    }
  }
  return true;
}

void Event::AddWaiter(Waiter* w) {
  std::lock_guard lock(mutex_);
  waiters_.push_back(w);
}

void Event::RemoveWaiter(Waiter* w) {
  std::lock_guard lock(mutex_);
  waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), w), waiters_.end());
}

int Event::WaitAny(std::initializer_list<Event*> events, uint32_t timeoutMs) {
  const auto deadline = DeadlineFor(timeoutMs);
  auto tryAll = [&]() -> int {
    int index = 0;
    for (Event* e : events) {
      std::lock_guard lock(e->mutex_);
      if (e->TryConsumeLocked()) return index;
      ++index;
    }
    return -1;
  };
  Waiter waiter;
  for (Event* e : events) e->AddWaiter(&waiter);
  int result = -1;
  for (;;) {
    {
      std::lock_guard lock(waiter.mutex);
      waiter.poked = false;
    }
    result = tryAll();
    if (result >= 0) break;
    std::unique_lock lock(waiter.mutex);
    if (deadline == Clock::time_point::max()) {
      waiter.cv.wait(lock, [&] { return waiter.poked; });
    } else if (!waiter.cv.wait_until(lock, deadline, [&] { return waiter.poked; })) {
      lock.unlock();
      result = tryAll();
      break;
    }
  }
  for (Event* e : events) e->RemoveWaiter(&waiter);
  return result;
}

NamedMutex::~NamedMutex() { Close(); }

bool NamedMutex::Create(const std::string& name) {
  Close();
  error_.clear();
  const std::string folder = RuntimeDir(error_);
  if (folder.empty()) {
    PLATFORM_ERROR("the named mutex %s cannot be created: %s", name.c_str(), error_.c_str());
    return false;
  }
  std::string safe = name;
  for (char& c : safe) {
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  }
  return TakeLock(OpenLockFile(folder + "/" + safe + ".lock", error_));
}

bool NamedMutex::CreateForFolder(const std::string& folder) {
  Close();
  error_.clear();
  // flock needs no write access: a folder that one user (an operator
  // pre-installing as root) locked is still one the next user's process can.
  return TakeLock(OpenLockFile(ToNativePath(folder), error_, O_RDONLY | O_DIRECTORY, 0));
}

bool NamedMutex::TakeLock(int fd) {
  fd_ = fd;
  if (fd_ < 0) {
    PLATFORM_ERROR("the named mutex cannot be created: %s", error_.c_str());
    return false;
  }
  int r;
  do {
    r = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  alreadyExists_ = (r != 0);
  return true;
}

FileLock::FileLock(const std::string& path) {
  const int fd = OpenLockFile(path, error_);
  if (fd < 0) return;
  int r;
  do {
    r = ::flock(fd, LOCK_EX);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    error_ = path + ": " + std::strerror(errno);
    ::close(fd);
    return;
  }
  fd_ = fd;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // drops the lock
}

void NamedMutex::Close() {
  if (fd_ >= 0) {
    ::close(fd_);  // drops the lock
    fd_ = -1;
  }
  alreadyExists_ = false;
}

}  // namespace Platform
