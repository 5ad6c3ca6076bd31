#include "Platform/System/Diagnostics.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "Platform/System/Debug.h"

namespace Platform {
namespace {
std::atomic<DiagnosticSink> g_sink{nullptr};
}

void SetDiagnosticSink(DiagnosticSink sink) { g_sink.store(sink); }

void ReportDiagnostic(DiagnosticLevel level, const char* file, int line, const char* function,
                      const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (DiagnosticSink sink = g_sink.load()) {
    sink(level, file, line, function, text);
    return;
  }
  char out[1100];
  std::snprintf(out, sizeof out, "%s\n", text);
  OutputDebugText(out);
}

}  // namespace Platform
