// The server query, its answer, the selection text and the remembered server.
#include <gtest/gtest.h>

#include <filesystem>

#include "CoreBase/Foundation/LogSystem.h"
#include "Launcher/Core/LauncherConfig.h"
#include "Launcher/Core/ServerInfo.h"
#include "Platform/System/Registry.h"
#include "Platform/System/Text.h"
#include "tests/Support/Env.h"
#include "tests/Support/FaultServer.h"
#include "tests/Support/TempDir.h"
#include "tests/Support/Wait.h"

namespace {

// Members are taken in the order id, name, ip, port, and the first that is missing or not a string
// ends the parse. LastUsedServerID moves only when the whole answer is taken and its id is not -1:
// the answer without a name leaves ServerId at 3 but LastUsedServerID at 5.
TEST(AsynParseServerInfo, AppliesTheAnswerMemberByMember) {
  // The expected 中文 depends on the percent-decoded bytes E4 B8 AD E6 96 87 being read as UTF-8.
  Platform::SetAnsiCharset("UTF-8");
  const struct {
    const char* answer;
    const wchar_t* label;
    int32_t serverId, lastUsed;
    const char* name;
    const char* ip;
    uint16_t port;
  } cases[] = {
      {R"({"id":"12","name":"%E4%B8%AD%E6%96%87","ip":"10.0.0.1","port":"40000"})", L"中文", 12, 12, "中文",
       "10.0.0.1", 40000},
      {R"({"id":12,"name":"n","ip":"i","port":"1"})", L"错误！！", -1, 5, "", "", 65535},  // a number is missing
      {R"({"id":"-1","name":"n","ip":"i","port":"1"})", L"错误！！", -1, 5, "n", "i", 1},
      {R"({"id":"3","ip":"i","port":"1"})", L"错误！！", 3, 5, "", "", 65535},  // earlier members stay taken
      {R"({"id":"4","name":"n","ip":null,"port":"1"})", L"错误！！", 4, 5, "n", "", 65535},
      {R"({"id":"7x","name":"n","ip":"i","port":"70000"})", L"n", 7, 7, "n", "i", 4464},  // port kept in 16 bits
      {"not json", L"错误！！", -1, 5, "", "", 65535},
      {"[]", L"错误！！", -1, 5, "", "", 65535},
  };
  for (const auto& c : cases) {
    SServerState state;
    // No id in the table is 5, so a 5 found afterwards shows that the answer did not touch the
    // member.
    state.LastUsedServerID = 5;
    EXPECT_EQ(AsynParseServerInfo(state, c.answer), c.label) << c.answer;
    EXPECT_EQ(state.ServerId, c.serverId) << c.answer;
    EXPECT_EQ(state.LastUsedServerID, c.lastUsed) << c.answer;
    EXPECT_EQ(state.GameServerName, c.name) << c.answer;
    EXPECT_EQ(state.ServerIp, c.ip) << c.answer;
    // 65535 is the port where none was taken. The text "70000" does not fit and wraps: 70000 -
    // 65536 = 4464.
    EXPECT_EQ(state.ServerPort, c.port) << c.answer;
  }
  // The charset outlives this test, so it is reset here. The checks above are EXPECTs, which go on
  // after a failure and so still reach this line.
  Platform::SetAnsiCharset("");
}

// The server's answer is logged as it came: a CR/LF in it must not start a
// line that reads as an entry of ours, nor an ESC reach the terminal.
TEST(AsynParseServerInfo, AHostileAnswerStaysOneLogLine) {
  TestSupport::TempDir dir;
  dir.Write("Launcher.cfg", "[ErrorLog]\nOutLogCondition=1\n");
  // The settings are read from the file written just before, so the order of these lines matters.
  InitLogSystem((dir / "VantorLauncher").string(), ReadLogSettings((dir / "VantorLauncher").string()));
  SServerState state;
  AsynParseServerInfo(state, "{\"id\":\"1\"}\r\n[2026-01-01 00:00:00] [0xE0010000] [4] [0] [Error] forged\x1b[2J");
  // The log is ended before its files are read and before the temporary folder goes away.
  ReleaseLogSystem();
  std::string log;
  // Joining whatever lies in the folder keeps the test independent of the log file's name.
  for (const auto& entry : std::filesystem::directory_iterator(dir / "Log")) log += TestSupport::ReadFile(entry.path());
  // CR, LF and ESC must appear as the visible text \x0D, \x0A and \x1B. The closing full-width
  // bracket is not part of the answer, so finding it shows that the answer was logged to its end.
  EXPECT_NE(log.find("serverInfo={\"id\":\"1\"}\\x0D\\x0A[2026-01-01 00:00:00] [0xE0010000] [4] [0] [Error] "
                     "forged\\x1B[2J）"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("\n[2026-01-01"), std::string::npos) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
}

TEST(AsynParseServerInfo, AnswerNestedPastTheJsonReadersLimitIsAnError) {
  std::string deep;
  // Each pass opens one more object as the id of the one around it, 1001 levels in all. The call
  // must come back with the error label instead of letting the reader's failure out.
  for (int i = 0; i < 1001; ++i) deep += R"({"id":)";
  SServerState state;
  EXPECT_EQ(AsynParseServerInfo(state, deep), L"错误！！");
  EXPECT_EQ(state.ServerId, -1);
}

TEST(OnServerSelected, TakesTheSelectionText) {
  SServerState state;
  auto label = OnServerSelected(state, "id=3&name=B&ip=10.1.1.1&port=80");
  ASSERT_TRUE(label);
  EXPECT_EQ(*label, L"B");
  EXPECT_EQ(state.ServerId, 3);
  EXPECT_EQ(state.LastUsedServerID, 3);
  EXPECT_EQ(state.ServerIp, "10.1.1.1");
  EXPECT_EQ(state.ServerPort, 80);

  EXPECT_FALSE(OnServerSelected(state, "id=-1&name=X&ip=x&port=1"));  // nothing taken
  // Still the name from the first selection, although the refused text carries X.
  EXPECT_EQ(state.GameServerName, "B");

  // A fresh state, so that the 0 checked below cannot be mixed up with the earlier selection.
  SServerState noId;
  EXPECT_TRUE(OnServerSelected(noId, "name=N&ip=h&port=2"));  // an empty id is not "-1": server 0
  EXPECT_EQ(noId.ServerId, 0);
  EXPECT_EQ(noId.LastUsedServerID, 0);
  EXPECT_EQ(noId.GameServerName, "N");
  // Zone and server are appended as plain decimals, and a negative zone goes through unchanged.
  EXPECT_EQ(SelectServerAddress("http://s/list", -1, 0), "http://s/list?zoneid=-1&serverid=0");
}

TEST(LastUsedServerID, ReadAndWrittenAsADword) {
  // The first read expects that nothing is stored yet, so the test needs a home of its own.
  TestSupport::IsolatedHome home;
  SServerState state;
  // A read that finds nothing must overwrite the member with -1, not leave this 9 in place.
  state.LastUsedServerID = 9;
  ReadLastUsedServerID(state);
  EXPECT_EQ(state.LastUsedServerID, -1);  // missing
  state.LastUsedServerID = 42;
  WriteLastUsedServerID(state);
  // A second state, so that the 42 can only have come from the registry.
  SServerState again;
  ReadLastUsedServerID(again);
  EXPECT_EQ(again.LastUsedServerID, 42);
  // The string replaces the number under the same name; neither 7 nor the earlier 42 may come
  // back.
  ASSERT_TRUE(Platform::RegistryWriteString(Platform::RegistryHive::CurrentUser, kUserInfoKey, "LastUsedServerID", L"7"));
  ReadLastUsedServerID(again);
  EXPECT_EQ(again.LastUsedServerID, -1);  // not a DWORD
}

TEST(ServerQuery, QueriesWithZoneAndLastServerAndHandsOverTheAnswer) {
  TestSupport::FaultServer server;
  server.Serve("/query", R"({"id":"1","name":"a","ip":"b","port":"2"})");
  CServerQuery query;
  ASSERT_TRUE(query.Start(server.Url("/query"), -1, -1));
  std::optional<std::string> answer;
  // Poll turns true when the thread has ended, with or without an answer; the optional tells
  // which.
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return query.Poll(answer); }));
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, R"({"id":"1","name":"a","ip":"b","port":"2"})");
  EXPECT_EQ(server.Requests().at(0).target, "/query?zoneid=-1&serverid=-1");

  // A failing service: the thread ends without an answer.
  server.SetDefault(TestSupport::Fault::Status(500));
  // The same object can be started again once Poll has reported the end of the earlier run.
  ASSERT_TRUE(query.Start(server.Url("/query"), 3, 4));
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return query.Poll(answer); }));
  // The variable still held the first answer before this run, so Poll must have emptied it.
  EXPECT_FALSE(answer);
  // One request for each Start: the failed one is not tried again.
  EXPECT_EQ(server.RequestCount(), 2u);
}

}  // namespace
