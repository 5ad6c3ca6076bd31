#pragma once
// Polling for tests. A test that waits for something another thread or process
// does polls the condition until a generous deadline instead of sleeping a
// fixed time, so that a slow or busy machine only makes the test slower, never
// wrong. Stateless; callable from any thread.
#include <chrono>
#include <functional>

namespace TestSupport {

// Deadline used when a test has no reason to pick its own: long enough for a
// loaded CI machine, short enough that a hang still ends the test.
inline constexpr std::chrono::milliseconds kGenerousTimeout{30000};

// Calls `predicate` until it returns true or `timeout` has passed; true when
// the predicate held. The predicate is always tried at least once, and once
// more after the deadline, so a condition that became true late still counts.
bool WaitUntil(const std::function<bool()>& predicate,
               std::chrono::milliseconds timeout = kGenerousTimeout);

}  // namespace TestSupport
