#pragma once
// Loopback networking helpers for tests. Stateless; callable from any thread.
#include <chrono>
#include <cstdint>
#include <string>

#include "tests/Support/UniqueFd.h"

namespace TestSupport {

// A TCP port on 127.0.0.1 that was free a moment ago (the kernel picked it).
// Another process may still take it before the caller binds: servers that
// start on it retry with a fresh port when binding fails.
uint16_t FreePort();

// A loopback listening socket on a kernel-chosen port (no race at all).
UniqueFd ListenLoopback(uint16_t& port);

// Opens a TCP connection to 127.0.0.1:port; an invalid fd when refused.
UniqueFd ConnectLoopback(uint16_t port);

// True when something accepts connections on 127.0.0.1:port.
bool CanConnect(uint16_t port);

// A minimal HTTP/1.1 GET over a fresh connection ("Connection: close"):
// returns the whole raw answer (status line, headers, body), empty on error.
std::string RawHttpGet(uint16_t port, const std::string& target,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds{30000});

// Writes the whole buffer to a socket (no SIGPIPE); false on error.
bool SendAll(int fd, const char* data, size_t size);

}  // namespace TestSupport
