#pragma once
// Facts about the running process.
#include <cstdint>

namespace Platform {

// The decimal id that names per-process objects (events, lock files).
uint32_t CurrentProcessId();

// The process's age: seconds since the kernel started it (exec and the
// loading of its libraries included), to the kernel's 10 ms tick; -1 when
// it cannot be told. For log lines that time the start-up.
double SecondsSinceProcessStart();
// The monotonic clock (the one std::chrono::steady_clock reads) in seconds:
// the moment a log line gives for tools outside to compare.
double MonotonicSeconds();

// Standard output (1) or standard error (2) is a terminal, so progress may
// be redrawn in place.
bool IsTerminalStream(int stream);

// Ends the process at once with `exitCode` (TerminateProcess on the own
// process): no atexit handlers, no static destructors, no library clean-up,
// no flush of stdio buffers; other threads stop where they are.
//
// The one way to end the process when its threads cannot be trusted to stop:
//  - a worker thread was given up (Thread::Abandon) because it did not end
//    within its shutdown budget. It may still be inside libcurl, TBB, iconv
//    or the log system; the normal end would run their clean-up and our
//    static destructors under it (crash, hang, or a half-written file);
//  - a quit command that must end the process whatever still runs.
// What must reach the disk is released first (ReleaseLogSystem flushes and
// closes the log). The kernel closes every descriptor, which also releases
// named mutexes and lock files, and started programs keep running.
// Everywhere else the process ends normally (return from main).
[[noreturn]] void EndProcessNow(int exitCode);

}  // namespace Platform
