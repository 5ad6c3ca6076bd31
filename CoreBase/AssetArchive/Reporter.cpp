/*
 * Formats each error text once and hands that string to the log, the host's callback or both. A
 * bad-bytes report first looks for a hold on the calling thread: with one, the text waits there
 * until Release sends it out; without one, it goes out at once. Holds form a linked list per
 * thread through outer_.
 */
#include "CoreBase/AssetArchive/Reporter.h"

#include <cstdio>

namespace AssetArchive {

namespace {

std::string FormatV(const char* format, va_list args) {
  va_list copy;
  // Measuring consumes a va_list, so it runs on a copy and leaves args for the second pass.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::string text(static_cast<size_t>(n), '\0');
  // n excludes the terminator: "%d" with 42 gives n = 2, so the size passed is 3.
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

// The calling thread's innermost hold (see CBadBytesHold).
thread_local CReporter::CBadBytesHold* tHold = nullptr;

}  // namespace

CReporter::CBadBytesHold::CBadBytesHold(const CReporter& reporter) : reporter_(reporter), outer_(tHold) {
  tHold = this;
}

// Correct only if holds end in reverse order, on the thread that made them.
CReporter::CBadBytesHold::~CBadBytesHold() { tHold = outer_; }

void CReporter::CBadBytesHold::Release() {
  for (const auto& [site, text] : held_) {
    WriteLog(site, LOG_CODE_ERROR, "%s", text.c_str());
    reporter_.ReportText(text);
  }
  held_.clear();
}

void CReporter::LogAndReportBadBytes(const SLogSite& site, const char* format, ...) const {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  // Holds of other reporters are skipped, walking outwards.
  CBadBytesHold* hold = tHold;
  while (hold != nullptr && &hold->reporter_ != this) hold = hold->outer_;
  if (hold == nullptr) {
    WriteLog(site, LOG_CODE_ERROR, "%s", text.c_str());
    ReportText(text);
    return;
  }
  LOG_WARNING("%s (held: the bytes are asked of another address)", text.c_str());
  hold->held_.emplace_back(site, std::move(text));
}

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
