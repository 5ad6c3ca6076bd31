#include "tests/Support/Wait.h"

#include <algorithm>
#include <thread>

namespace TestSupport {

bool WaitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  // Start with a short pause so quick conditions are seen quickly, then back
  // off so a long wait does not spin a core the rest of the team needs.
  std::chrono::milliseconds pause{1};
  while (Clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds{50});
  }
  return predicate();
}

}  // namespace TestSupport
