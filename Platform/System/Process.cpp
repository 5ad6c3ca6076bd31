/*
 * Reads the process's age, clock and id from the kernel and wraps the calls that end it or ask
 * about its terminal. The two time functions share ClockSeconds and give -1 on failure, but use
 * different clocks, so their values must not be mixed.
 */
#include "Platform/System/Process.h"

#include <time.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "Platform/System/File.h"

namespace Platform {

namespace {

double ClockSeconds(clockid_t clock) {
  timespec now{};
  if (::clock_gettime(clock, &now) != 0) return -1;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

double SecondsSinceProcessStart() {
  // Field 22 of /proc/self/stat, in ticks since boot; the command name
  // (field 2) may hold blanks and parentheses, so fields count from its end.
  std::string text;
  if (ReadWholeFileUpTo("/proc/self/stat", text, 4096) != ReadWholeResult::Ok) return -1;
  const size_t nameEnd = text.rfind(')');
  if (nameEnd == std::string::npos) return -1;
  std::istringstream fields(text.substr(nameEnd + 1));
  std::string field;
  // The text after the name starts at field 3, so field 22 is the 20th word read.
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i < 22) continue;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    const double started = std::stod(field) / static_cast<double>(ticks > 0 ? ticks : 100);
    // The start time counts from boot with suspended time included, as CLOCK_BOOTTIME does. At 100
    // ticks a second, 12345 means 123.45 s; at 125 s the age is 1.55 s.
    const double now = ClockSeconds(CLOCK_BOOTTIME);
    return now < 0 ? -1 : now - started;
  }
  return -1;
}

double MonotonicSeconds() { return ClockSeconds(CLOCK_MONOTONIC); }

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

void EndProcessNow(int exitCode) { ::_exit(exitCode); }

bool IsTerminalStream(int stream) {
  return (stream == 1 || stream == 2) && ::isatty(stream) == 1;
}

}  // namespace Platform
