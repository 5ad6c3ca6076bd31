#pragma once
// Settings of a network socket that a library (libcurl) created and hands
// to us before it connects.
#include <cstdint>

namespace Platform {

// Sets the kernel's receive buffer of `socket` to about `bytes` (the
// kernel may round it; on Linux it keeps twice the value for its own
// bookkeeping). Set before connecting, it also bounds the window the
// connection advertises. False when the socket refuses it.
bool SetSocketReceiveBuffer(intptr_t socket, uint32_t bytes);

}  // namespace Platform
