#pragma once
// The example programs report events on stdout, one line each, flushed at
// once so that a test reading the file sees every line as it happens.
#include <cstdarg>
#include <cstdio>
#include <cstring>

inline void Report(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void Report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// --help prints `usage`, --version the program's name and version; either
// answers for the whole run (true: main returns 0 before any window opens).
inline bool AnswerInfoOption(int argc, char** argv, const char* name, const char* usage) {
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(usage, stdout);
      return true;
    }
    if (!std::strcmp(argv[i], "--version")) {
      std::printf("%s %s\n", name, VANTOR_VERSION);
      return true;
    }
  }
  return false;
}
