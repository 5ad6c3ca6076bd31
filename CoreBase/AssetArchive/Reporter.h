#pragma once
// How the downloader's parts tell the host what went wrong. Every part that
// can fail holds a reference to the manager's one reporter and reports
// through it; the host sees the texts in its error callback.
//
// Threads: the callback is set by the host's thread while no worker runs
// (before Init); the reports come from any thread - the download thread,
// the store workers, the journal's thread, the repair thread and the host's
// own - and the callback runs on the reporting thread, so it must be safe to
// call from several threads at once and return quickly.
#include <cstdarg>
#include <functional>
#include <string>
#include <vector>

#include "CoreBase/Foundation/LogSystem.h"

namespace AssetArchive {

class CReporter {
 public:
  using CallbackType = std::function<void(const std::string& text)>;

  void SetCallback(CallbackType callback) { callback_ = std::move(callback); }

  // Hands the text to the callback (if set). An empty text is a notice that
  // a transfer is being retried.
  void ReportText(const std::string& text) const;
  // Formats the text and reports it.
  void ReportError(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  // Logs the text at level Error with the caller's site and reports it.
  void LogAndReport(const SLogSite& site, const char* format, ...) const
      __attribute__((format(printf, 3, 4)));
  // The same with the arguments taken (for callers that report on behalf of
  // a part, with a format of their own).
  void ReportErrorV(const char* format, va_list args) const;
  void LogAndReportV(const SLogSite& site, const char* format, va_list args) const;
  // LogAndReport for fetched bytes that are not what the list announces (a
  // digest that differs, data that does not decode): held instead while a
  // CBadBytesHold of this reporter lives on the calling thread.
  void LogAndReportBadBytes(const SLogSite& site, const char* format, ...) const
      __attribute__((format(printf, 3, 4)));

  // Held on one thread around storing bytes that another address could
  // serve again: their bad-bytes reports are logged as warnings and kept
  // (Any), and the holder tells the host of them (Release) only when no
  // address is left to ask; otherwise they go with the hold. Other reports
  // pass as usual. Holds nest: the innermost one of the reporter holds.
  class CBadBytesHold {
   public:
    explicit CBadBytesHold(const CReporter& reporter);
    ~CBadBytesHold();
    CBadBytesHold(const CBadBytesHold&) = delete;
    CBadBytesHold& operator=(const CBadBytesHold&) = delete;
    bool Any() const { return !held_.empty(); }
    // Logs and reports the held texts as they would have been, and forgets them.
    void Release();

   private:
    friend class CReporter;
    const CReporter& reporter_;
    CBadBytesHold* const outer_;
    std::vector<std::pair<SLogSite, std::string>> held_;
  };

 private:
  CallbackType callback_;
};

}  // namespace AssetArchive

// Logs at level Error with the calling site and reports the same text
// through a reporter (or anything with its LogAndReport, as the manager).
#define ASSET_REPORT_ERROR(reporter, ...) \
  (reporter).LogAndReport(VANTOR_LOG_SITE(ELogType::Error), __VA_ARGS__)
// The same for fetched bytes that are not what the list announces.
#define ASSET_REPORT_BAD_BYTES(reporter, ...) \
  (reporter).LogAndReportBadBytes(VANTOR_LOG_SITE(ELogType::Error), __VA_ARGS__)
