// A program that crashes on purpose with the crash-report filter installed
// as the launcher installs it.
//   crash_probe null|abort|overflow|thread-overflow|none [REPORT-FOLDER]
// Core dumps are switched off so that the tests leave none behind.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/System/CrashReport.h"
#include "Platform/System/Thread.h"

namespace {

int* volatile g_nowhere = nullptr;
volatile int g_depthLimit = -1;  // never reached: keeps the compiler from seeing an endless recursion

// Not reported by the undefined-behaviour sanitizer: the fault itself is the test.
__attribute__((noinline, no_sanitize("null"))) void WriteThroughNull() { *g_nowhere = 1; }

__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == g_depthLimit) return 0;
  return Recurse(depth + 1) + frame[0];
}

}  // namespace

int main(int argc, char** argv) {
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  if (!Platform::CrashReport::InstallFilter()) return 10;
  Platform::CrashReport::SetAppName("Crash Probe");
  Platform::CrashReport::SetReportFormat(2);
  Platform::CrashReport::SetFlags(131);
  Platform::CrashReport::SetVersion("1.2.3.4");
  if (argc > 2) Platform::CrashReport::SetReportFolder(argv[2]);
  const char* mode = argc > 1 ? argv[1] : "none";
  if (std::strcmp(mode, "null") == 0) WriteThroughNull();
  if (std::strcmp(mode, "abort") == 0) std::abort();
  if (std::strcmp(mode, "overflow") == 0) return Recurse(0);
  if (std::strcmp(mode, "thread-overflow") == 0) {
    Platform::Thread worker;
    worker.Start([] { return static_cast<uint32_t>(Recurse(0)); }, "deep worker");
    worker.Join();
  }
  return 0;
}
