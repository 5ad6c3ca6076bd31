#pragma once
// Synchronisation objects in place of the Windows kernel objects.
//
// Event: an auto- or manual-reset event with Windows semantics. Set wakes one
// waiter (auto reset: the signal is consumed by exactly one successful wait)
// or all (manual reset: it stays set until Reset). The name is kept only for
// diagnostics: events are process-local. Thread-safe.
//
// NamedMutex: the "already exists" test of a named mutex across processes: a
// lock file under RuntimeDir() held with flock(LOCK_EX|LOCK_NB) while the
// object lives. The kernel drops the lock when the process ends, however it ends.
// The lock file is opened close-on-exec and never through a symbolic link; a
// runtime folder that is not ours alone (RuntimeDir) gives no lock file at all.
// One NamedMutex is used by one thread at a time.
//
// FileLock: an exclusive lock between processes on a lock file of the
// caller's choosing, waited for (flock(LOCK_EX)) and held while the object
// lives; for state files that several runs of a tool read and rewrite. Opened
// close-on-exec and never through a symbolic link. One thread owns it.
#include <chrono>
#include <initializer_list>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Platform {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

class Event {
 public:
  explicit Event(bool manualReset = false, bool initialState = false, std::string name = {});
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // True when signalled within the time-out (kInfinite waits forever).
  bool Wait(uint32_t timeoutMs = kInfinite);
  // Non-consuming look at the state (for manual-reset stop flags).
  bool IsSet() const;
  const std::string& Name() const { return name_; }

  // Waits for any of the events; returns the index of the one that was
  // signalled (the lowest index when several are), or -1 on time-out.
  static int WaitAny(std::initializer_list<Event*> events, uint32_t timeoutMs = kInfinite);

 private:
  struct Waiter;
  bool TryConsumeLocked();
  void AddWaiter(Waiter* w);
  void RemoveWaiter(Waiter* w);

  const bool manualReset_;
  const std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_;
  std::vector<Waiter*> waiters_;  // threads in WaitAny that include this event
};

class NamedMutex {
 public:
  NamedMutex() = default;
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Creates (or opens) the mutex `name`. Returns false when the lock file
  // cannot be created at all (no private runtime folder, a symbolic link in
  // its place); Error() then says why. AlreadyExists() tells whether another
  // process holds it (CreateMutex + ERROR_ALREADY_EXISTS).
  bool Create(const std::string& name);
  // The same for a folder: every process that works on it meets the same
  // mutex, whatever user or runtime folder it has. The folder itself is
  // locked, so nothing is left in it, not even after a kill. False (with the
  // system's reason in Error()) when the folder cannot be opened.
  bool CreateForFolder(const std::string& folder);
  bool AlreadyExists() const { return alreadyExists_; }
  const std::string& Error() const { return error_; }
  void Close();

 private:
  // Holds `fd` (a lock file or folder just opened, -1: not opened) and tries its lock.
  bool TakeLock(int fd);

  int fd_ = -1;
  bool alreadyExists_ = false;
  std::string error_;  // why the last Create failed (English)
};

class FileLock {
 public:
  // Creates `path` when missing and waits until no other holder is left.
  // Held() is false (and Error() says why) when the file cannot be opened or
  // locked.
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool Held() const { return fd_ >= 0; }
  const std::string& Error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

}  // namespace Platform
