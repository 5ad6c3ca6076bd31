#pragma once
// Facts about the running process.
#include <cstdint>

namespace Platform {

// The decimal id that names per-process objects (events, lock files).
uint32_t CurrentProcessId();

// Standard output (1) or standard error (2) is a terminal, so progress may
// be redrawn in place.
bool IsTerminalStream(int stream);

}  // namespace Platform
