#pragma once
// The player's cap on the download rate, and the pause of transfers.
//
// CRateCap is a token bucket on received bytes: it fills at the cap's rate
// and holds at most a tenth of a second's worth, so that no ten-second
// window of a pass carries more than the cap plus one percent. It sits
// behind the game client's byte budget (RangeSource.h): a read takes its
// budget first and then waits here for every byte of it, so the lower of
// the two limits sets the pace and neither loses bytes it granted.
//
// CPauseGate holds transfers while the player has paused them: no range
// request starts, and a range that is open when the pause comes is kept
// only for kPauseHold, then broken off (its connection closed), so that the
// server does not keep a stalled reply or drop it under us; the rest of the
// range is asked for on resume.
//
// Threads: the download thread takes from the cap and waits at the gate;
// any thread (the host's above all) sets the rate, pauses and resumes. The
// cap's bucket is guarded by its mutex, never held while waiting; the
// gate's state is atomics and a manual-reset event.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/System/Sync.h"

namespace AssetArchive {

class CRateCap {
 public:
  using Duration = std::chrono::nanoseconds;
  // The time the bucket fills by (steady; injected by tests).
  using Clock = std::function<Duration()>;
  // Waits for the span; false when the transfer is to stop instead.
  using Waiter = std::function<bool(Duration)>;

  CRateCap();
  explicit CRateCap(Clock clock);

  // Bytes per second; 0 lifts the cap. Any thread; the next Take uses it.
  void SetRate(uint64_t bytesPerSecond);
  uint64_t Rate() const { return rate_; }

  // Up to `want` bytes granted: all at once without a cap, else what the
  // bucket holds, after waiting (through `wait`) until it holds some; 0
  // when the wait was stopped.
  size_t Take(size_t want, const Waiter& wait);
  // Every one of `want` bytes granted, waiting as needed; false when a wait
  // was stopped.
  bool TakeAll(size_t want, const Waiter& wait);

 private:
  // Adds what the time since the last refill earned (mutex held).
  void RefillLocked(Duration now);
  double CapacityLocked() const;

  const Clock clock_;
  std::atomic<uint64_t> rate_{0};
  std::mutex mutex_;
  // Guarded by mutex_: the rate the bucket was last filled at, its bytes,
  // and when it was filled.
  uint64_t bucketRate_ = 0;
  double tokens_ = 0.0;
  Duration filledAt_{0};
};

// How long an open range is held while paused before its connection is
// closed. Servers drop a reply that does not move after tens of seconds
// (nginx's send_timeout is 60 s) and keep an idle connection for about a
// minute; five seconds leaves a quick pause and resume on the same reply
// and frees the server well before either.
constexpr std::chrono::milliseconds kPauseHold{5000};

class CPauseGate {
 public:
  CPauseGate();
  CPauseGate(const CPauseGate&) = delete;
  CPauseGate& operator=(const CPauseGate&) = delete;

  // Any thread.
  void Pause();
  void Resume();
  bool IsPaused() const { return paused_; }
  // Set-up (tests shorten it): how long an open range is held.
  void SetHold(std::chrono::milliseconds hold) { hold_ = hold; }

  // Download thread. Waits while paused; false when `exit` is set.
  bool WaitWhilePaused(Platform::Event& exit);
  // Waits while paused, but only until the hold since the pause began has
  // passed; true when running again, false when still paused (or `exit`).
  bool WaitWithinHold(Platform::Event& exit);
  // Paused for longer than the hold.
  bool HeldTooLong() const;
  // Threads held at the gate now (for tests and views).
  uint32_t Waiting() const { return waiting_; }

 private:
  std::chrono::milliseconds Held() const;
  // Index of the event that ended the wait (0: exit, 1: running), -1 on
  // time-out.
  int WaitForRunning(Platform::Event& exit, uint32_t timeoutMs);

  std::atomic<bool> paused_{false};
  // steady_clock ticks of the last Pause.
  std::atomic<int64_t> pausedAt_{0};
  std::atomic<std::chrono::milliseconds> hold_{kPauseHold};
  std::atomic<uint32_t> waiting_{0};
  // Set while running (manual reset).
  Platform::Event running_;
};

// A rate as given on a command line: bytes per second, a whole number with
// an optional K (x1024) or M (x1048576) suffix (either case). Nothing, with
// the reason in `why`, for anything else or a rate over 4 GiB/s.
std::optional<uint64_t> ParseRate(std::string_view text, std::string& why);

}  // namespace AssetArchive
