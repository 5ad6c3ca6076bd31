#pragma once
// The example programs report events on stdout, one line each, flushed at
// once so that a test reading the file sees every line as it happens.
#include <cstdarg>
#include <cstdio>

inline void Report(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void Report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}
