#pragma once
// Diagnostics of the platform layers. The layers below the log system cannot
// call it (it builds on them), so they report here; the log system installs
// itself as the sink when it starts. Without a sink a report goes to stderr.
// Thread-safe: the sink is read atomically and must itself be thread-safe.
namespace Platform {

enum class DiagnosticLevel { Info, Warning, Error };

using DiagnosticSink = void (*)(DiagnosticLevel level, const char* file, int line,
                                const char* function, const char* text);

void SetDiagnosticSink(DiagnosticSink sink);  // nullptr: stderr

void ReportDiagnostic(DiagnosticLevel level, const char* file, int line, const char* function,
                      const char* format, ...) __attribute__((format(printf, 5, 6)));

}  // namespace Platform

#define PLATFORM_DIAG(level, ...) \
  ::Platform::ReportDiagnostic((level), __FILE__, __LINE__, __func__, __VA_ARGS__)
#define PLATFORM_INFO(...) PLATFORM_DIAG(::Platform::DiagnosticLevel::Info, __VA_ARGS__)
#define PLATFORM_ERROR(...) PLATFORM_DIAG(::Platform::DiagnosticLevel::Error, __VA_ARGS__)
