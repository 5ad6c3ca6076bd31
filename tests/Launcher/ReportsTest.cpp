// Launch reports, 360 events, the QQ report and the Lenovo request: exact
// bodies and signatures, sent to a loopback receiver that records them, and
// no secret in the log file.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <mutex>

#include "CoreBase/Foundation/LogSystem.h"
#include "Launcher/Channels/ChannelFamilies.h"
#include "Launcher/Core/LauncherConfig.h"
#include "Launcher/Core/LauncherHost.h"
#include "Launcher/Core/Reports.h"
#include "Launcher/Core/UserInfoRequest.h"
#include "Platform/System/Text.h"
#include "tests/Support/Env.h"
#include "tests/Support/FaultServer.h"
#include "tests/Support/TempDir.h"
#include "tests/Support/Wait.h"

namespace {

using TestSupport::HttpResponse;

// Local time is UTC for the tests that format times.
class UtcTime {
 public:
  // env_ is built before this body runs, so tzset sees the new TZ. The call is needed because
  // localtime_r is not required to look at the variable again.
  UtcTime() : env_{{"TZ", "UTC"}} { tzset(); }
  ~UtcTime() { tzset(); }  // env_ is restored after this body: tzset again in the next test

 private:
  TestSupport::ScopedEnv env_;
};

TEST(ProcessReport, BodyAndSignature) {
  std::string game, key;
  // The address is cut at the question mark, and its query fills game and key. The key enters only
  // the digest, never the body; pc is 3 * 256 + 1 = 769.
  SReportRequest r = BuildProcessReport("http://h/r?game=g1&key=k1", 404, 1, 3, game, key);
  EXPECT_EQ(r.Url, "http://h/r");
  EXPECT_EQ(r.Body, "game=g1&pc=769&type=404&sign=65ba6b964e077b36a3cca6337635caf6");  // MD5 of "g1404#k1"
  // The values are cached while both are known.
  r = BuildProcessReport("http://other/?game=g2&key=k2", 404, 1, 3, game, key);
  EXPECT_EQ(r.Body, "game=g1&pc=769&type=404&sign=65ba6b964e077b36a3cca6337635caf6");
  EXPECT_EQ(r.Url, "http://other/");
  std::string g2, k2;
  // Without a query there is neither game nor key, and the empty Url marks that there is nothing
  // to send.
  EXPECT_EQ(BuildProcessReport("no-question-mark", 1, 0, 0, g2, k2).Url, "");
}

TEST(ProcessReport, PlatformAndChannelCode) {
  const struct {
    int32_t platform, channel;
    uint16_t pc;
  } cases[] = {{0, 0, 0}, {1, 3, 769}, {1, 6, 1537}, {2, 3, 770}, {257, 1, 257}, {0, -1, 65280}};
  // The code holds the channel in the high byte and the platform in the low one: 6 and 1 give 6 *
  // 256 + 1 = 1537. Platform 257 with channel 1 must give 257, not the plain sum 513, and channel
  // -1 becomes 255 * 256 = 65280.
  for (const auto& c : cases) EXPECT_EQ(ReportPc(c.platform, c.channel), c.pc) << c.platform << "/" << c.channel;
}

TEST(ProcessReport360, TemplateWithoutTabs) {
  // The tab inside the user id is dropped, so "u\tser" is sent as "user". The whole text is
  // compared, which also fixes the order of the members.
  EXPECT_EQ(Build360ReportBody("AK", "u\tser", "00-11-22-33-44-55", "Debian 12 CPU", "game_start", "07/14/17 02:40:00"),
            "data={\"biz_plat\":\"term\",\"log_name\":\"custom_event\",\"log_src\":\"client\",\"appkey\":\"AK\","
            "\"uid\":\"user\",\"mid\":\"00-11-22-33-44-55\",\"case_key\":\"pcgame_duan\","
            "\"os_version\":\"Debian 12 CPU\",\"event_key\":\"game_start\",\"time_str\":\"07/14/17 02:40:00\"}");
  UtcTime utc;
  // The year has two digits and each field is padded with zeros, unlike the unpadded 2017-7-14
  // 2:40:0 that the QQ report makes from the same second.
  EXPECT_EQ(Format360Time(1500000000), "07/14/17 02:40:00");
}

TEST(TencentReport, CompactSortedBodySignedWithItsLineFeed) {
  // dtEventTime is formatted in local time, so without a fixed zone the expected body would depend
  // on the machine; time and timestamp carry the raw seconds.
  UtcTime utc;
  STencentReport r = BuildTencentReport("OPENID1", 1500000000, "1000000001", "abcdefghijklmnopqrst",
                                        "https://qq.example/webgame/report/");
  EXPECT_EQ(r.Url, "https://qq.example/webgame/report/");
  EXPECT_EQ(r.Body,
            "{\"data\":[{\"log_fields\":\"dtEventTime=2017-7-14 2:40:0&iversion=0&appid=1000000001&userip=null"
            "&svrip=null&time=1500000000&domain=10&iworldid=1&optype=3&actionid=2&opuid=-1&opopenid=OPENID1"
            "&touid=-1&toopenid=null&level=0\",\"log_name\":\"log_common\"}],\"title\":{\"app_id\":\"1000000001\","
            "\"seq_id\":\"9464bbb66fe42b1cb58c3eaf2fe30b7f\",\"timestamp\":\"1500000000\"}}\n");
  // seq_id digests the zero-filled 256-byte buffer (the text alone gives f78740b2...).
  EXPECT_EQ(r.Headers,
            "Content-Type:application/json\r\nsignature:dc78f3db7d45996cfaeb72ef7e1c3ae3\r\nversion:1.0");
  // An open id with quotes is escaped inside the JSON text.
  EXPECT_NE(BuildTencentReport("a\"b", 0, "1", "k", "u").Body.find("opopenid=a\\\"b"), std::string::npos);
}

// A receiver that records every request and answers with `answer`.
class Receiver {
 public:
  explicit Receiver(std::string answer = "received") {
    // The handler holds its own copy of answer because it runs on requests that arrive after the
    // constructor's parameter is gone. It only answers; the recording is done by the server, whose
    // Requests the tests read.
    server_.SetHandler([answer](const TestSupport::HttpRequest&) {
      HttpResponse r;
      r.body = answer;
      return r;
    });
  }
  TestSupport::FaultServer& Server() { return server_; }

 private:
  TestSupport::FaultServer server_;
};

TEST(ReportCenter, SendsEachReportToItsReceiver) {
  Receiver receiver;
  auto& server = receiver.Server();
  SLauncherConfig cfg;
  cfg.Platform = 1;
  cfg.Channel = 3;
  cfg.ReportURL = Platform::AnsiToWideOrEmpty(server.Url("/report?game=g1&key=k1"));
  cfg.ReportURL_360 = Platform::AnsiToWideOrEmpty(server.Url("/360?appKey=AK"));
  cfg.QQReportURL = server.Url("/webgame/report/");
  cfg.QQAppID = "1000000001";
  cfg.QQSignKey = "abcdefghijklmnopqrst";
  {
    // The receiver is declared outside this block, so it is still listening for as long as center
    // exists.
    CReportCenter center;
    center.Configure(cfg);
    center.ProcessReport(404);
    center.ProcessReport_360("game_start", "u\tid");
    center.Tencent_ReportLauncher("OPENID1");
    // The reports leave on threads of their own, so the test first waits for those threads and
    // then for the server to have seen three requests.
    EXPECT_TRUE(center.WaitReportThreads(30000));
    ASSERT_TRUE(server.WaitForRequests(3));
  }
  // The three threads may arrive in any order, so the requests are looked up by path, not by
  // position.
  std::map<std::string, TestSupport::HttpRequest> byPath;
  for (const auto& r : server.Requests()) byPath[r.path] = r;
  // The count is asserted before the lookups below, since operator[] would silently add an empty
  // request for a missing path.
  ASSERT_EQ(byPath.size(), 3u);
  EXPECT_EQ(byPath["/report"].body, "game=g1&pc=769&type=404&sign=65ba6b964e077b36a3cca6337635caf6");
  EXPECT_EQ(byPath["/report"].method, "POST");
  const std::string& body360 = byPath["/360"].body;
  // rfind with position 0 can match only at the start, so this checks that the body begins with
  // the text.
  EXPECT_EQ(body360.rfind("data={\"biz_plat\":\"term\"", 0), 0u);
  EXPECT_NE(body360.find("\"appkey\":\"AK\",\"uid\":\"uid\""), std::string::npos);
  EXPECT_EQ(body360.find('\t'), std::string::npos);
  const auto& qq = byPath["/webgame/report/"];
  EXPECT_EQ(qq.Header("Content-Type"), "application/json");
  EXPECT_EQ(qq.Header("version"), "1.0");
  // The closing line feed belongs to the body and must survive the sending.
  EXPECT_EQ(qq.body.back(), '\n');
  EXPECT_EQ(qq.body.find("abcdefghijklmnopqrst"), std::string::npos);  // the key never travels
}

TEST(ReportCenter, NothingWithoutItsSetting) {
  Receiver receiver;
  SLauncherConfig cfg;
  cfg.Platform = 1;
  cfg.Channel = 2;  // 360 reports only on channel 3
  cfg.ReportURL_360 = Platform::AnsiToWideOrEmpty(receiver.Server().Url("/360?appKey=AK"));
  CReportCenter center;
  center.Configure(cfg);
  center.ProcessReport(0);  // no ReportURL: off
  center.ProcessReport_360("game_start", "u");
  // Waiting comes before counting; otherwise a report started by mistake could still be on its way
  // while the count is 0.
  EXPECT_TRUE(center.WaitReportThreads(30000));
  EXPECT_EQ(receiver.Server().RequestCount(), 0u);
}

TEST(LenovoRequest, AcceptedAnswerFillsTheLogin) {
  Platform::SetAnsiCharset("UTF-8");
  // Only the first answer has both code 200 and an object in params. The second differs from it in
  // the code alone, so a full params object does not make up for a wrong code.
  const struct {
    const char* answer;
    int32_t ready;
  } cases[] = {
      {R"({"code":200,"params":{"username":"a%20b","fcm":1,"uid":"7","time":1.5e9,"token":"t","sign":"s"}})", 1},
      {R"({"code":0,"params":{"username":"a%20b","fcm":1,"uid":"7","time":1.5e9,"token":"t","sign":"s"}})", 0},
      {R"({"code":200,"params":"x"})", 0},
      {R"(not json)", 0},
  };
  for (const auto& c : cases) {
    Receiver receiver(c.answer);
    SChannelLogin login;
    // The old name serves as a marker: a refused answer must leave the login as it was.
    login.UserName = "before";
    // ready starts at 1 so that the check after Start proves it is reset to 0 while the request is
    // under way.
    int32_t ready = 1;
    CUserInfoRequest request;
    ASSERT_TRUE(request.Start({receiver.Server().Url("/user"), "a=1&token=st"}, ready));
    EXPECT_EQ(ready, 0);
    // Poll returns true once the request is finished, whether the answer was accepted or refused;
    // ready then tells the two apart.
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return request.Poll(login, ready); })) << c.answer;
    EXPECT_EQ(ready, c.ready) << c.answer;
    if (c.ready) {
      // The name is percent-decoded, "a%20b" to "a b", and JSON numbers are turned into text: 1
      // into "1", and 1.5e9 into "1500000000" without exponent or fraction.
      EXPECT_EQ(login.UserName, "a b");
      EXPECT_EQ(login.Fcm, "1");
      EXPECT_EQ(login.Uid, "7");
      EXPECT_EQ(login.LoginTime, "1500000000");
      EXPECT_EQ(login.Token, "t");
      EXPECT_EQ(login.Sign, "s");
    } else {
      EXPECT_EQ(login.UserName, "before");
    }
    auto requests = receiver.Server().Requests();
    // However often Poll was called, the request went out once.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "a=1&token=st");
  }
  Platform::SetAnsiCharset("");
}

TEST(LenovoRequest, MissingMembersGiveEmptyAndZero) {
  SLenovoUserInfo info;
  // fcm is not a number and time is absent, so both become "0"; the numeric uid is taken over as
  // the text "12", and the absent token stays empty.
  ASSERT_TRUE(ParseLenovoAnswer(R"({"code":200,"params":{"fcm":"x","uid":12}})", info));
  EXPECT_EQ(info.Fcm, "0");
  EXPECT_EQ(info.LoginTime, "0");
  EXPECT_EQ(info.Uid, "12");
  EXPECT_EQ(info.Token, "");
  // The code has to be a JSON integer: 200.0 equals 200 in value but is refused.
  EXPECT_FALSE(ParseLenovoAnswer(R"({"code":200.0,"params":{}})", info));
}

// Answers the JSON reader or its accessors would throw on: codes beyond the
// signed 64-bit range, nesting past the reader's limit.
TEST(LenovoRequest, HostileAnswersAreRefusedNotThrown) {
  std::string deep = R"({"code":200,"params":)";
  // The loop opens 1001 arrays inside the outer object and closes none of them.
  for (int i = 0; i < 1001; ++i) deep += "[";
  // The first code is 2^64 - 1, the largest unsigned 64-bit number; the second is 2^63, one more
  // than a signed 64-bit integer can hold.
  for (const std::string& answer : {std::string(R"({"code":18446744073709551615,"params":{}})"),
                                    std::string(R"({"code":9223372036854775808,"params":{}})"), deep}) {
    SLenovoUserInfo info;
    info.Token = "before";
    EXPECT_FALSE(ParseLenovoAnswer(answer, info)) << answer;
    EXPECT_EQ(info.Token, "before");
  }
}

// A host without a window: it keeps the last status text and whether closing was requested, and
// drops message boxes so that no test waits for a click.
class NullHost : public ILauncherHost {
 public:
  void SetStatusText(const std::wstring& text) override { status = text; }
  void ShowMessageBox(const std::wstring&) override {}
  void CloseLauncher() override { closed = true; }
  bool SetBackground(const std::wstring&) override { return true; }
  std::wstring status;
  bool closed = false;
};

std::string ReadLogFolder(const std::filesystem::path& folder) {
  std::string all;
  // This iterator throws when the folder is missing, so a run without a log fails instead of
  // passing for one without secrets.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) all += TestSupport::ReadFile(entry.path());
  return all;
}

TEST(SecretsInTheLog, OnlyMaskedFormsAreWritten) {
  Platform::SetAnsiCharset("UTF-8");
  TestSupport::TempDir dir;
  dir.Write("Launcher.cfg", "[ErrorLog]\nOutLogCondition=1\n");
  // The configuration has to be written before this line reads it. The path names an executable
  // that is never created; only its folder matters, where Launcher.cfg lies and Log appears.
  InitLogSystem((dir / "VantorLauncher").string(), ReadLogSettings((dir / "VantorLauncher").string()));
  // The answer carries secrets too, so the receiving side of the Lenovo request is covered as well
  // as the sending side.
  Receiver receiver(R"({"code":200,"params":{"username":"u","token":"SECRET-ANSWER-TOKEN","sign":"SECRET-ANSWER-SIGN"}})");
  NullHost host;
  {
    SChannelLogin login;
    // The parse fails here, which puts the command line into the status text as well as the log;
    // both must show it masked.
    EXPECT_FALSE(Tencent_GetCmdParmFromString("ID=1,Key=SECRET-QQ-KEY,PROCPARA=3,pfkey=SECRET-PF,PID=9", 0, login, host));
    EXPECT_TRUE(host.closed);
    EXPECT_EQ(host.status, L"无效的启动参数（cmdline=ID=1,Key=***,PROCPARA=3,pfkey=***,PID=9）");
    ParseUserInfo_CLM360("uid:u1 auth_key:SECRET-360-AUTH extraInfo:e", login);
    EXPECT_EQ(login.AuthKey, "SECRET-360-AUTH");  // the value itself stays whole
    EXPECT_TRUE(OnLoginSuccessFromWeb("username=u&token=SECRET-WEB-TOKEN&sign=SECRET-WEB-SIGN", 1, 2, login));
    EXPECT_EQ(login.Token, "SECRET-WEB-TOKEN");

    SLauncherConfig cfg;
    cfg.FetchUserInfoURL = Platform::AnsiToWideOrEmpty(receiver.Server().Url("/user?app=1"));
    CUserInfoRequest request;
    int32_t ready = 1;
    // The argument is JSON inside quotes with its inner quotes escaped, as it stands on a command
    // line. Its st value becomes the token of the request.
    ASSERT_TRUE(GetUserInfo_Lenovo_GameBox(R"("{\"code\":0,\"st\":\"SECRET-ST\"}")", cfg, request, ready, host));
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return request.Poll(login, ready); }));
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(login.Token, "SECRET-ANSWER-TOKEN");
    // The query of the configured address moves into the POST body, followed by the token: the
    // real secret is sent, and only the log hides it.
    EXPECT_EQ(receiver.Server().Requests().at(0).body, "app=1&token=SECRET-ST");
    // With code 1 the argument is refused, which leads to the log line with the masked st that is
    // looked for at the end.
    EXPECT_FALSE(GetUserInfo_Lenovo_GameBox(R"("{\"code\":1,\"st\":\"SECRET-ST\"}")", cfg, request, ready, host));
    EXPECT_EQ(host.status, L"获取用户信息失败");

    CReportCenter center;
    cfg.ReportURL = Platform::AnsiToWideOrEmpty(receiver.Server().Url("/r?game=g&key=SECRET-REPORT-KEY"));
    cfg.Platform = 1;
    cfg.Channel = 3;
    cfg.ReportURL_360 = Platform::AnsiToWideOrEmpty(receiver.Server().Url("/360?appKey=SECRET-360-APPKEY"));
    center.Configure(cfg);
    center.ProcessReport(1);
    center.ProcessReport_360("game_start", "u1");
    // The report threads write to the log too, so they have to finish before it is released below.
    EXPECT_TRUE(center.WaitReportThreads(30000));
  }
  // The log is released before its files are read, and after the block above has destroyed the
  // request and the report center.
  ReleaseLogSystem();
  const std::string log = ReadLogFolder(dir / "Log");
  for (const char* secret : {"SECRET-QQ-KEY", "SECRET-PF", "SECRET-360-AUTH", "SECRET-WEB-TOKEN", "SECRET-WEB-SIGN",
                             "SECRET-ST", "SECRET-ANSWER-TOKEN", "SECRET-ANSWER-SIGN", "SECRET-REPORT-KEY",
                             "SECRET-360-APPKEY", "65ba6b9"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  // An empty log would pass the search for secrets as well, so these checks prove that each text
  // was logged, masked, with its harmless parts such as ID and uid intact.
  EXPECT_NE(log.find("获取到命令行参数为：ID=1,Key=***,PROCPARA=3,pfkey=***,PID=9"), std::string::npos) << log;
  EXPECT_NE(log.find("360启动参数（uid:u1 auth_key:*** extraInfo:e）"), std::string::npos);
  EXPECT_NE(log.find("web回传登陆参数（loginInfo=username=u&token=***&sign=***）"), std::string::npos);
  EXPECT_NE(log.find("命令行code参数无效（CmdLine = {\"code\":1,\"st\":\"***\"}）"), std::string::npos);
  EXPECT_NE(log.find("启动进程上报开始"), std::string::npos);
  EXPECT_NE(log.find("\"appkey\":\"***\",\"uid\":\"u1\""), std::string::npos) << log;
  Platform::SetAnsiCharset("");
}

}  // namespace
