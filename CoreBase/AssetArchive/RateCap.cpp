#include "CoreBase/AssetArchive/RateCap.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace AssetArchive {

namespace {

CRateCap::Duration SteadyNow() { return std::chrono::steady_clock::now().time_since_epoch(); }

// The bucket holds a tenth of a second of the rate: a read after an idle
// spell may run ahead of the cap by that much, one percent of a ten-second
// window, and a wake-up a few milliseconds late costs no bytes.
constexpr double kBucketSeconds = 0.1;

double CapacityAt(uint64_t rate) { return std::max(1.0, static_cast<double>(rate) * kBucketSeconds); }

}  // namespace

CRateCap::CRateCap() : CRateCap(SteadyNow) {}

CRateCap::CRateCap(Clock clock) : clock_(std::move(clock)) {}

void CRateCap::SetRate(uint64_t bytesPerSecond) { rate_ = bytesPerSecond; }

double CRateCap::CapacityLocked() const { return CapacityAt(bucketRate_); }

void CRateCap::RefillLocked(Duration now) {
  const uint64_t rate = rate_;
  if (rate != bucketRate_) {
    // A cap that comes on starts with a full bucket; a changed one keeps
    // what it holds, up to its new size.
    tokens_ = bucketRate_ == 0 ? CapacityAt(rate) : std::min(tokens_, CapacityAt(rate));
    bucketRate_ = rate;
    filledAt_ = now;
    return;
  }
  if (now > filledAt_) {
    const double seconds = std::chrono::duration<double>(now - filledAt_).count();
    tokens_ = std::min(CapacityLocked(), tokens_ + seconds * static_cast<double>(rate));
  }
  filledAt_ = now;
}

size_t CRateCap::Take(size_t want, const Waiter& wait) {
  for (;;) {
    Duration span;
    {
      std::lock_guard lock(mutex_);
      if (rate_ == 0 || want == 0) return want;
      RefillLocked(clock_());
      if (tokens_ >= 1.0) {
        const size_t n = std::min(want, static_cast<size_t>(tokens_));
        tokens_ -= static_cast<double>(n);
        return n;
      }
      // Sleep until the read can go in one piece (or a full bucket), not
      // byte by byte.
      const double goal = std::min(static_cast<double>(want), CapacityLocked());
      span = Duration(static_cast<int64_t>(
          std::ceil((goal - tokens_) * 1e9 / static_cast<double>(bucketRate_))));
    }
    if (!wait(span)) return 0;
  }
}

bool CRateCap::TakeAll(size_t want, const Waiter& wait) {
  while (want > 0) {
    const size_t n = Take(want, wait);
    if (n == 0) return false;
    want -= n;
  }
  return true;
}

CPauseGate::CPauseGate() : running_(true, true, "TransfersRunning") {}

void CPauseGate::Pause() {
  if (paused_.exchange(true)) return;
  pausedAt_ = std::chrono::steady_clock::now().time_since_epoch().count();
  running_.Reset();
}

void CPauseGate::Resume() {
  paused_ = false;
  running_.Set();
}

std::chrono::milliseconds CPauseGate::Held() const {
  const std::chrono::steady_clock::duration since(pausedAt_.load());
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch() - since);
}

bool CPauseGate::HeldTooLong() const { return paused_ && Held() >= hold_.load(); }

int CPauseGate::WaitForRunning(Platform::Event& exit, uint32_t timeoutMs) {
  ++waiting_;
  const int which = Platform::Event::WaitAny({&exit, &running_}, timeoutMs);
  --waiting_;
  return which;
}

bool CPauseGate::WaitWhilePaused(Platform::Event& exit) {
  if (!paused_) return !exit.IsSet();
  return WaitForRunning(exit, Platform::kInfinite) == 1;
}

bool CPauseGate::WaitWithinHold(Platform::Event& exit) {
  if (!paused_) return !exit.IsSet();
  const std::chrono::milliseconds left = hold_.load() - Held();
  if (left.count() <= 0) return false;
  return WaitForRunning(exit, static_cast<uint32_t>(left.count())) == 1;
}

std::optional<uint64_t> ParseRate(std::string_view text, std::string& why) {
  constexpr uint64_t kMaxRate = uint64_t{4} << 30;
  why = "a rate is bytes per second: a whole number with an optional K or M suffix, at most 4096M";
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || stop == text.data()) return std::nullopt;
  uint64_t unit = 1;
  if (stop + 1 == end && (*stop == 'K' || *stop == 'k')) {
    unit = 1024;
  } else if (stop + 1 == end && (*stop == 'M' || *stop == 'm')) {
    unit = 1024 * 1024;
  } else if (stop != end) {
    return std::nullopt;
  }
  if (value > kMaxRate / unit) return std::nullopt;
  why.clear();
  return value * unit;
}

}  // namespace AssetArchive
