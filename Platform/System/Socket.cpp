/*
 * Caps the request at INT_MAX, since SO_RCVBUF takes a signed int, and returns whether setsockopt
 * accepted it.
 */
#include "Platform/System/Socket.h"

#include <sys/socket.h>

#include <algorithm>
#include <climits>

namespace Platform {

bool SetSocketReceiveBuffer(intptr_t socket, uint32_t bytes) {
  const int size = static_cast<int>(std::min<uint32_t>(bytes, INT_MAX));
  return ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_RCVBUF, &size, sizeof size) == 0;
}

}  // namespace Platform
