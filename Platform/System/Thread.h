#pragma once
// A thread with one owner. The owner starts it, may wait for it with a
// time-out, and must either see it end (Join / WaitFor true) or give it up
// (Abandon) before the Thread is destroyed; the destructor joins otherwise.
// There is no safe forced end of a thread on Linux: a thread that does not end
// in time is abandoned (detached and left to the process) and the caller logs it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace Platform {

class Thread {
 public:
  Thread() = default;
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts `body`; its result is the exit code. False when a thread is
  // already running or could not be created.
  bool Start(std::function<uint32_t()> body, std::string name = {});
  bool IsStarted() const { return thread_.joinable(); }
  // True once the body has returned.
  bool HasEnded() const;
  // Waits up to `timeoutMs` (kInfinite: no limit) for the body to return and
  // joins it. False on time-out (the thread is still running).
  bool WaitFor(uint32_t timeoutMs);
  void Join() { WaitFor(0xFFFFFFFFu); }
  // Detaches a thread that did not end in time. The process keeps count:
  // once a thread is abandoned, the process must end through EndProcessNow,
  // never through library clean-up and static destructors under that thread.
  void Abandon();
  uint32_t ExitCode() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// How many threads of this process were abandoned so far.
uint32_t AbandonedThreadCount();

}  // namespace Platform
