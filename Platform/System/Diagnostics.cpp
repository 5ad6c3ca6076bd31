#include "Platform/System/Diagnostics.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "Platform/System/Debug.h"
#include "Platform/System/OutsideText.h"

namespace Platform {
namespace {
std::atomic<DiagnosticSink> g_sink{nullptr};
// What a report keeps (a log entry holds about half of it).
constexpr size_t kMaxDiagnosticText = 1023;
}

void SetDiagnosticSink(DiagnosticSink sink) { g_sink.store(sink); }

void ReportDiagnostic(DiagnosticLevel level, const char* file, int line, const char* function,
                      const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Arguments may come from outside (a page, a server): they stay on one line.
  std::string text = FormatEscapingArguments(format, args);
  va_end(args);
  if (text.size() > kMaxDiagnosticText) text.resize(kMaxDiagnosticText);
  if (DiagnosticSink sink = g_sink.load()) {
    sink(level, file, line, function, text.c_str());
    return;
  }
  text += '\n';
  OutputDebugText(text.c_str());
}

}  // namespace Platform
