#pragma once
// Launch-progress reports, 360 event reports and the QQ launch report. Each
// report is built on the main thread and posted by a short-lived thread of
// its own; answers are only logged.
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/System/Thread.h"

struct SLauncherConfig;

// One request for a report or request thread.
struct SReportRequest {
  std::string Url;
  std::string Body;
};

// The QQ launch report.
struct STencentReport {
  std::string Headers;
  std::string Url;
  std::string Body;
};

// Channel in the high byte, platform in the low byte.
uint16_t ReportPc(int32_t platform, int32_t channel);

// The launch-progress report of `type` for the setting ReportURL
// ("address?...game=..&key=.."). `game`/`key` are the cached values, re-read
// from the setting while either is empty. The key only enters the signature.
SReportRequest BuildProcessReport(std::string_view reportURL, int32_t type, int32_t platform,
                                  int32_t channel, std::string& game, std::string& key);

// The 360 event body: the fixed template with every tab removed (values too).
std::string Build360ReportBody(std::string_view appKey, std::string_view uid, std::string_view mid,
                               std::string_view osDescription, std::string_view eventKey,
                               std::string_view timeText);
// "mm/dd/yy hh:mm:ss" of the local time, the form the 360 service is sent.
std::string Format360Time(std::time_t t);

// The QQ launch report at time `t` (seconds since 1970, UTC).
STencentReport BuildTencentReport(std::string_view openId, int64_t t, std::string_view appId,
                                  std::string_view signKey, std::string_view url);

// Thread routines (each posts once; 5 s, no retry; success only is logged).
void ProcessReportFun(const SReportRequest& request);
void Tencent_ReportLauncherFunc(const STencentReport& report);

// The main dialog's report state: the settings, the cached values and the
// threads it started. All methods run on the main thread; the threads touch
// only their own request and the log. The destructor waits up to 5000 ms for
// threads still running and then gives them up (they hold no reference to
// this object).
class CReportCenter {
 public:
  CReportCenter() = default;
  ~CReportCenter();
  CReportCenter(const CReportCenter&) = delete;
  CReportCenter& operator=(const CReportCenter&) = delete;

  void Configure(const SLauncherConfig& cfg);

  void ProcessReport(int32_t type);
  // `userName`: the login record's UserName (the 360 uid).
  void ProcessReport_360(const std::string& eventKey, const std::string& userName);
  void Tencent_ReportLauncher(const std::string& openId);

  // Waits for every thread of ReportThreads, at most `timeoutMs` together.
  // True when all have ended.
  bool WaitReportThreads(uint32_t timeoutMs = 5000);
  // Gives up every thread still running now, without waiting (the QQ report
  // thread included): the closing launcher has waited as long as it may.
  // Ended threads are joined. True when a thread had to be given up.
  bool GiveUpRunningThreads();

 private:
  using ThreadList = std::vector<std::unique_ptr<Platform::Thread>>;
  static void StartThread(ThreadList& list, std::function<void()> body);
  static bool WaitAll(ThreadList& list, uint32_t timeoutMs);

  std::string reportURL_, reportURL360_;
  int32_t platform_ = 0, channel_ = 0;
  bool eventReports360_ = false;  // the channel sends the 360 platform's events
  std::string qqReportURL_, qqAppId_, qqSignKey_;
  std::string game_, key_;          // cached from ReportURL
  std::string systemDescription_;   // cached on first 360 report
  ThreadList reportThreads_;        // ProcessReport, ProcessReport_360
  ThreadList otherThreads_;         // the QQ report: not waited for by the close
};
