#include "Platform/System/Process.h"

#include <unistd.h>

namespace Platform {

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

void EndProcessNow(int exitCode) { ::_exit(exitCode); }

bool IsTerminalStream(int stream) {
  return (stream == 1 || stream == 2) && ::isatty(stream) == 1;
}

}  // namespace Platform
