/*
 * Builds report requests from the configured settings and posts them in the background. Configure
 * has to come first, since the settings it copies decide whether and where a report goes. The
 * Build functions take what they need as arguments; the CReportCenter methods pass them those
 * settings, copy the finished request into a thread and file that thread in one of two lists. The
 * list decides how a thread is treated at the end: WaitReportThreads looks at reportThreads_ only,
 * while GiveUpRunningThreads and the destructor deal with both.
 */
#include "Launcher/Core/Reports.h"

#include <json/json.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "CoreBase/Foundation/LogSystem.h"
#include "CoreBase/Foundation/MD5Checksum.h"
#include "CoreBase/Foundation/SystemInfo.h"
#include "Launcher/Core/ChannelParams.h"
#include "Launcher/Channels/ChannelDescriptor.h"
#include "Launcher/Core/HttpRequest.h"
#include "Launcher/Core/LauncherConfig.h"
#include "Launcher/Core/SecretMask.h"
#include "Platform/System/Text.h"

namespace {

constexpr float kReportTimeoutSeconds = 5.0f;

std::string Md5Text(std::string_view data) {
  char text[kMD5TextSize];
  GetMD5Text(text, data.data(), data.size());
  return std::string(text);
}

// The part of a setting before / after its first "?".
std::string_view AddressPart(std::string_view setting) {
  // The first "?" is the split, so "a?x=1?y" gives "a" and, in QueryPart, "x=1?y". A setting
  // without "?" yields an empty view from both functions, not the whole text as the address.
  size_t q = setting.find('?');
  return q == std::string_view::npos ? std::string_view() : setting.substr(0, q);
}
std::string_view QueryPart(std::string_view setting) {
  size_t q = setting.find('?');
  return q == std::string_view::npos ? std::string_view() : setting.substr(q + 1);
}

// Posts the request once; the answer (or its absence) is the caller's to log.
bool PostOnce(const std::string& headers, const std::string& url, const std::string& body,
              std::string& response) {
  int32_t status = 0;
  int32_t result = HttpRequest(false, headers, url, body, kReportTimeoutSeconds, response, status, 0, 0.0f);
  // A completed transfer is not enough: an answer with another status, even 204, counts as failed.
  return result == HTTP_REQUEST_OK && status == 200;
}

}  // namespace

// Works in unsigned arithmetic and keeps the low 16 bits: platform 2 on channel 4 gives 4 * 256 +
// 2 = 1026. The mask keeps a large or negative platform out of the channel's byte; a channel above
// 255 loses its upper bits in the cast.
uint16_t ReportPc(int32_t platform, int32_t channel) {
  return static_cast<uint16_t>(static_cast<uint32_t>(channel) * 256u + (static_cast<uint32_t>(platform) & 0xFFu));
}

SReportRequest BuildProcessReport(std::string_view reportURL, int32_t type, int32_t platform,
                                  int32_t channel, std::string& game, std::string& key) {
  if (game.empty() || key.empty()) {
    std::string_view query = QueryPart(reportURL);
    game = GetCmdParam(query, "game", "=", "&");
    key = GetCmdParam(query, "key", "=", "&");
  }
  // For game "ab", type 400 and key "k" the digest is taken over "ab400#k".
  std::string sign = Md5Text(game + std::to_string(type) + "#" + key);
  SReportRequest request;
  request.Url = std::string(AddressPart(reportURL));
  request.Body = "game=" + game + "&pc=" + std::to_string(ReportPc(platform, channel)) +
                 "&type=" + std::to_string(type) + "&sign=" + sign;
  return request;
}

std::string Build360ReportBody(std::string_view appKey, std::string_view uid, std::string_view mid,
                               std::string_view osDescription, std::string_view eventKey,
                               std::string_view timeText) {
  const std::string tabs(8, '\t');
  auto field = [&](const char* name, std::string_view value, bool last = false) {
    return "\"" + std::string(name) + "\":\"" + std::string(value) + "\"" + (last ? "" : "," + tabs);
  };
  // A field brings its own comma and tabs, and the last one leaves them out. With the tabs erased
  // the body starts data={"biz_plat":"term","log_name":"custom_event", and has no comma before the
  // closing brace.
  std::string body = "data={" + tabs + field("biz_plat", "term") + field("log_name", "custom_event") +
                     field("log_src", "client") + field("appkey", appKey) + field("uid", uid) +
                     field("mid", mid) + field("case_key", "pcgame_duan") +
                     field("os_version", osDescription) + field("event_key", eventKey) +
                     field("time_str", timeText, true) + "}";
  std::erase(body, '\t');
  return body;
}

std::string Format360Time(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char text[64];
  // 5 March 2024, 07:08:09 becomes "03/05/24 07:08:09".
  std::strftime(text, sizeof text, "%m/%d/%y %H:%M:%S", &local);
  return text;
}

STencentReport BuildTencentReport(std::string_view openId, int64_t t, std::string_view appId,
                                  std::string_view signKey, std::string_view url) {
  const std::string id(openId), app(appId);
  // The receiver digests the whole zero-filled 256-byte buffer, not only the text.
  char seqSource[256] = {};
  // For id "A" and t = 1700000000 the text is "A429496729521700000000". A long id is cut so that
  // the text and its terminating zero fit the 256 bytes.
  std::snprintf(seqSource, sizeof seqSource, "%s%u%d%lld", id.c_str(), 4294967295u, 2,
                static_cast<long long>(t));
  char seqId[kMD5TextSize];
  GetMD5Text(seqId, seqSource, sizeof seqSource);

  std::time_t tt = static_cast<std::time_t>(t);
  std::tm local{};
  localtime_r(&tt, &local);
  char logFields[1024];
  // %d does not pad, so a time reads like 2024-3-5 7:8:9. tm_year counts from 1900 and tm_mon from
  // 0, hence the two additions.
  std::snprintf(logFields, sizeof logFields,
                "dtEventTime=%d-%d-%d %d:%d:%d&iversion=0&appid=%s&userip=%s&svrip=null&time=%lld"
                "&domain=10&iworldid=1&optype=3&actionid=%d&opuid=-1&opopenid=%s&touid=-1"
                "&toopenid=null&level=0",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, app.c_str(), "null", static_cast<long long>(t), 2, id.c_str());

  Json::Value root(Json::objectValue);
  root["title"]["app_id"] = app;
  root["title"]["timestamp"] = std::to_string(t);
  root["title"]["seq_id"] = std::string(seqId);
  Json::Value entry(Json::objectValue);
  entry["log_name"] = "log_common";
  entry["log_fields"] = std::string(logFields);
  // append turns the still null member into an array, so "data" goes out as a list with one entry.
  root["data"].append(entry);
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";  // compact; members come out in byte order of their names
  STencentReport report;
  // The line break is part of the signed text. The body must be final here, because the signature
  // below covers exactly these bytes followed by the sign key.
  report.Body = Json::writeString(writer, root) + "\n";
  report.Headers = "Content-Type:application/json\r\nsignature:" + Md5Text(report.Body + std::string(signKey)) +
                   "\r\nversion:1.0";
  report.Url = std::string(url);
  return report;
}

void ProcessReportFun(const SReportRequest& request) {
  std::string response;
  if (PostOnce({}, request.Url, request.Body, response))
    LOG_INFO("启动进程上报成功（cy.response=%s）", MaskSecrets(response).c_str());
}

void Tencent_ReportLauncherFunc(const STencentReport& report) {
  std::string response;
  if (PostOnce(report.Headers, report.Url, report.Body, response))
    LOG_INFO("启动进程上报成功（tencent.response=%s）", MaskSecrets(response).c_str());
}

// Merges both lists first, so that the 5000 ms cover them together and not once per list. After
// GiveUpRunningThreads the lists are empty, and there is nothing to wait for unless a report was
// started since.
CReportCenter::~CReportCenter() {
  ThreadList all;
  for (ThreadList* list : {&reportThreads_, &otherThreads_})
    for (auto& t : *list) all.push_back(std::move(t));
  if (!WaitAll(all, 5000))
    for (auto& t : all)
      if (t->IsStarted()) t->Abandon();  // they hold only their own request
}

// Until this has run, ProcessReport and ProcessReport_360 return at once, because their addresses
// are empty. Tencent_ReportLauncher has no such check, so its caller decides whether the report
// applies.
void CReportCenter::Configure(const SLauncherConfig& cfg) {
  reportURL_ = Platform::WideToAnsiOrEmpty(cfg.ReportURL);
  reportURL360_ = Platform::WideToAnsiOrEmpty(cfg.ReportURL_360);
  platform_ = cfg.Platform;
  channel_ = cfg.Channel;
  eventReports360_ = FindChannel(cfg.Platform, cfg.Channel).eventReports360;
  qqReportURL_ = cfg.QQReportURL;
  qqAppId_ = cfg.QQAppID;
  qqSignKey_ = cfg.QQSignKey;
}

// A thread enters the list only if it started; otherwise it is dropped and the report is not sent.
// The body is moved into the thread's own function, so nothing here has to outlive the call.
void CReportCenter::StartThread(ThreadList& list, std::function<void()> body) {
  auto thread = std::make_unique<Platform::Thread>();
  if (thread->Start([body = std::move(body)]() -> uint32_t {
        body();
        return 0;
      }, "report"))
    list.push_back(std::move(thread));
}

// One deadline serves the whole list: with 5000 ms, if the first thread takes 3000, the next gets
// at most 2000. An empty list counts as ended.
bool CReportCenter::WaitAll(ThreadList& list, uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool allEnded = true;
  for (auto& t : list) {
    if (!t->IsStarted()) continue;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The clamp matters once the deadline has passed: -1 cast to uint32_t would be a wait of
    // 4294967295 ms. WaitFor stands left of && so that it still runs for the remaining threads
    // after one has timed out.
    allEnded = t->WaitFor(static_cast<uint32_t>(std::max<int64_t>(0, left.count()))) && allEnded;
  }
  return allEnded;
}

void CReportCenter::ProcessReport(int32_t type) {
  if (reportURL_.empty()) return;
  // game_ and key_ go in by reference and are filled on the first call, so later reports skip the
  // parsing.
  SReportRequest request = BuildProcessReport(reportURL_, type, platform_, channel_, game_, key_);
  LOG_INFO("启动进程上报开始（url = %s, parm=%s）", request.Url.c_str(), MaskSecrets(request.Body).c_str());
  // The lambda holds a copy of the request, so the thread does not depend on this call or this
  // object.
  StartThread(reportThreads_, [request] { ProcessReportFun(request); });
}

void CReportCenter::ProcessReport_360(const std::string& eventKey, const std::string& userName) {
  if (!eventReports360_ || reportURL360_.empty()) return;
  SReportRequest request;
  request.Url = std::string(AddressPart(reportURL360_));
  std::string appKey = GetCmdParam(QueryPart(reportURL360_), "appKey", "=", "&");
  // Only the first report asks the system for these texts; later ones reuse the stored
  // description.
  if (systemDescription_.empty()) systemDescription_ = GetOSName() + " " + GetCPUBrand();
  request.Body = Build360ReportBody(appKey, userName, GetMacAddressText(), systemDescription_, eventKey,
                                    Format360Time(std::time(nullptr)));
  LOG_INFO("启动360进程上报开始（url = %s, parm=%s）", request.Url.c_str(), MaskSecrets(request.Body).c_str());
  // Shares the list and the thread routine with ProcessReport, so WaitReportThreads covers these
  // events too.
  StartThread(reportThreads_, [request] { ProcessReportFun(request); });
}

void CReportCenter::Tencent_ReportLauncher(const std::string& openId) {
  // The clock is read once, so the sequence id, the log fields and the timestamp all carry the
  // same second.
  STencentReport report = BuildTencentReport(openId, static_cast<int64_t>(std::time(nullptr)), qqAppId_,
                                             qqSignKey_, qqReportURL_);
  StartThread(otherThreads_, [report] { Tencent_ReportLauncherFunc(report); });
}

bool CReportCenter::WaitReportThreads(uint32_t timeoutMs) { return WaitAll(reportThreads_, timeoutMs); }

bool CReportCenter::GiveUpRunningThreads() {
  bool gaveUp = false;
  for (ThreadList* list : {&reportThreads_, &otherThreads_}) {
    for (auto& t : *list) {
      if (!t->IsStarted()) continue;
      if (t->HasEnded()) {
        t->Join();
      } else {
        t->Abandon();  // it holds only its own request
        gaveUp = true;
      }
    }
    // Clearing the lists keeps the destructor from waiting again for threads already joined or
    // given up.
    list->clear();
  }
  return gaveUp;
}
