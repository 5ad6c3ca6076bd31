#include "CoreBase/AssetArchive/Reporter.h"

#include <cstdio>

namespace AssetArchive {

namespace {

std::string FormatV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::string text(static_cast<size_t>(n), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

}  // namespace

void CReporter::ReportText(const std::string& text) const {
  if (callback_) callback_(text);
}

void CReporter::ReportErrorV(const char* format, va_list args) const { ReportText(FormatV(format, args)); }

void CReporter::LogAndReportV(const SLogSite& site, const char* format, va_list args) const {
  const std::string text = FormatV(format, args);
  WriteLog(site, LOG_CODE_ERROR, "%s", text.c_str());
  ReportText(text);
}

void CReporter::ReportError(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  ReportErrorV(format, args);
  va_end(args);
}

void CReporter::LogAndReport(const SLogSite& site, const char* format, ...) const {
  va_list args;
  va_start(args, format);
  LogAndReportV(site, format, args);
  va_end(args);
}

}  // namespace AssetArchive
