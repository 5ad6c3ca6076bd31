#include "Platform/System/Debug.h"

#include <unistd.h>

#include <cstring>

namespace Platform {

void OutputDebugText(const char* text) {
  if (text == nullptr) return;
  // One write call, so lines from several threads do not interleave.
  size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace Platform
