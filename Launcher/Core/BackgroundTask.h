#pragma once
// One piece of blocking work (a request) on a thread of its own, whose result
// the main thread collects when it sees the thread has ended.
//
// The worker writes only its result, held in a record it shares with this
// object; the owner (the main thread) reads it after the join in Poll. When
// the owner is destroyed while the work still runs it waits `giveUpMs` and
// then gives the thread up: the thread keeps the shared record alive and
// touches nothing else of its former owner.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "Platform/System/Thread.h"

template <class T>
class CBackgroundTask {
 public:
  explicit CBackgroundTask(uint32_t giveUpMs = 1000) : giveUpMs_(giveUpMs) {}
  ~CBackgroundTask() {
    if (thread_ && thread_->IsStarted() && !thread_->WaitFor(giveUpMs_)) thread_->Abandon();
  }
  CBackgroundTask(const CBackgroundTask&) = delete;
  CBackgroundTask& operator=(const CBackgroundTask&) = delete;

  // False when work is still running or no thread could be started.
  bool Start(std::function<T()> work, std::string name) {
    if (thread_) return false;
    auto result = std::make_shared<T>();
    auto thread = std::make_unique<Platform::Thread>();
    if (!thread->Start([work = std::move(work), result]() -> uint32_t {
          *result = work();
          return 0;
        }, std::move(name)))
      return false;
    result_ = std::move(result);
    thread_ = std::move(thread);
    return true;
  }

  bool IsRunning() const { return thread_ && thread_->IsStarted() && !thread_->HasEnded(); }
  bool HasTask() const { return thread_ != nullptr; }

  // True once the work has ended, with its result moved into `out`; the task
  // is then free for the next Start.
  bool Poll(T& out) {
    if (!thread_ || IsRunning()) return false;
    if (thread_->IsStarted()) thread_->Join();  // the worker's writes are visible after the join
    out = std::move(*result_);
    thread_.reset();
    result_.reset();
    return true;
  }

  // Waits for the work to end; false on time-out.
  bool WaitFor(uint32_t timeoutMs) { return !thread_ || !thread_->IsStarted() || thread_->WaitFor(timeoutMs); }

 private:
  const uint32_t giveUpMs_;
  std::shared_ptr<T> result_;
  std::unique_ptr<Platform::Thread> thread_;
};
