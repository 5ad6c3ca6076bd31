/*
 * Runs a body on a std::thread and publishes its end and exit code through a shared State under
 * that state's mutex. Each successful start gets a fresh State, and the waiting side sleeps on its
 * condition variable because std::thread::join has no time-out.
 */
#include "Platform/System/Thread.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "Platform/System/CrashReport.h"

namespace Platform {

// Shared between the owner and the running thread, so an abandoned thread
// can still record its end after the owner is gone.
struct Thread::State {
  std::mutex mutex;
  std::condition_variable cv;
  bool ended = false;
  uint32_t exitCode = 0;
};

Thread::~Thread() {
  if (thread_.joinable()) thread_.join();
}

bool Thread::Start(std::function<uint32_t()> body, std::string name) {
  // A body that has returned still blocks a restart until WaitFor joins it or Abandon detaches it.
  if (thread_.joinable()) return false;
  auto state = std::make_shared<State>();
  try {
    thread_ = std::thread([state, body = std::move(body), name = std::move(name)]() {
      CrashReport::CAltSignalStack crashStack;  // a stack overflow here is reported too
      // Linux allows 15 characters plus the terminator; a longer name would be rejected, not
      // shortened.
      if (!name.empty()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      uint32_t code = body();
      std::lock_guard lock(state->mutex);
      state->exitCode = code;
      state->ended = true;
      state->cv.notify_all();
    });
  } catch (const std::system_error&) {
    return false;
  }
  // Replaced only after the thread exists, so a failed start leaves the previous run's result
  // readable.
  state_ = std::move(state);
  return true;
}

bool Thread::HasEnded() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->ended;
}

bool Thread::WaitFor(uint32_t timeoutMs) {
  if (!thread_.joinable()) return true;
  {
    std::unique_lock lock(state_->mutex);
    if (timeoutMs == 0xFFFFFFFFu) {
      state_->cv.wait(lock, [&] { return state_->ended; });
    } else if (!state_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return state_->ended; })) {
      return false;
    }
  }
  // The body has returned by now, so this only waits for the thread's last steps.
  thread_.join();
  return true;
}

namespace {
std::atomic<uint32_t> abandonedThreads{0};
}

void Thread::Abandon() {
  if (!thread_.joinable()) return;
  // state_ is kept, so HasEnded and ExitCode still follow the detached body.
  thread_.detach();
  abandonedThreads.fetch_add(1);
}

uint32_t AbandonedThreadCount() { return abandonedThreads.load(); }

uint32_t Thread::ExitCode() const {
  // 0 also stands for a thread not started or still running.
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  return state_->exitCode;
}

}  // namespace Platform
