// The hall's message library of this build (QQGameProcMsgHelper.so), loaded
// as the launcher loads it, against the hall simulator (vantor-hall) running
// as a child process: the connection, the messages both ways, the faults of
// the hall, the refusals, and releasing the object while messages flow.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Modules/Hall/HallWire.h"
#include "tests/Hall/HallTestSupport.h"
#include "tests/Support/Env.h"
#include "tests/Support/TempDir.h"
#include "tests/Support/UniqueFd.h"
#include "tests/Support/Wait.h"

namespace fs = std::filesystem;
using namespace HallTest;
using namespace Hall;
using TestSupport::WaitUntil;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The hall's arguments when it accepts any process parameter.
const std::vector<std::string> kAnyName;

// The sockets and other kernel objects (signal descriptors) a process has
// open beside its standard streams, with their close-on-exec flag, from
// /proc. Files and pipes are left out: they may come from whoever started
// the test.
std::vector<std::pair<std::string, bool>> KernelObjectDescriptors(const std::string& pid) {
  std::vector<std::pair<std::string, bool>> result;
  for (const auto& entry : fs::directory_iterator("/proc/" + pid + "/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (std::stoi(entry.path().filename().string()) <= 2) continue;
    if (!target.starts_with("socket:") && !target.starts_with("anon_inode:")) continue;
    std::ifstream info("/proc/" + pid + "/fdinfo/" + entry.path().filename().string());
    std::string key, value;
    while (info >> key >> value) {
      if (key != "flags:") continue;
      result.emplace_back(target, (std::stoul(value, nullptr, 8) & 02000000) != 0);
      break;
    }
  }
  return result;
}

size_t OpenSocketCount() {
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    count += fs::read_symlink(entry.path(), error).string().starts_with("socket:") ? 1 : 0;
  }
  return count;
}

// A handler that only counts messages: floods run to millions.
class CCountingHandler : public IClientProcMsgEventHandler {
 public:
  void OnConnectSucc(int32_t) override {}
  void OnConnectFailed(int32_t, int32_t) override {}
  void OnConnectionDestroyed(int32_t) override {}
  void OnReceiveMsg(int32_t, int32_t, const void*) override { ++messages; }
  std::atomic<size_t> messages{0};
};

class HallConnection : public ::testing::Test {
 protected:
  fs::path SocketPath() const { return home_.RuntimeDir() / "vantor-hall/hall.sock"; }

  void StartHall(std::vector<std::string> args = {"--accept", "room_0"}) {
    hall_ = std::make_unique<CHallProcess>(std::move(args));
    ASSERT_TRUE(hall_->WaitFor("listening " + SocketPath().string())) << hall_->Output() << hall_->Child().StderrSoFar();
  }

  // A new object, initialised, with `handler` registered, connected as `name`.
  ObjectPtr Connected(IClientProcMsgEventHandler& handler, const char* name = "room_0") {
    ObjectPtr object = CreateObject();
    EXPECT_TRUE(object);
    if (!object) return object;
    EXPECT_NE(object->Initialize(), 0);
    object->AddEventHandler(&handler);
    EXPECT_EQ(object->Connect(name), 1);
    return object;
  }

  TestSupport::IsolatedHome home_;
  CRecordingHandler handler_;
  std::unique_ptr<CHallProcess> hall_;
};

TEST_F(HallConnection, ConnectsAndDeliversTheHallsMessagesIntactOnTheReaderThread) {
  StartHall();
  ObjectPtr object = Connected(handler_);
  ASSERT_TRUE(object);
  EXPECT_EQ(LoadedLibraryPath(), VANTOR_BIN_DIR "/QQGameProcMsgHelper.so");
  EXPECT_TRUE(hall_->WaitFor("connected room_0"));
  EXPECT_EQ(object->IsConnected(), 1);

  const struct {
    std::string command;
    int32_t id;
    std::string payload;
  } cases[] = {
      {"show 1", HALL_MSG_SHOW_WINDOW, std::string("\x01\0\0\0", 4)},
      {"show 0", HALL_MSG_SHOW_WINDOW, std::string(4, '\0')},
      {"send 3", HALL_MSG_SHOW_WINDOW, ""},
      {"topmost", HALL_MSG_TOPMOST, ""},
      {"send 7 00ff10", 7, std::string("\x00\xff\x10", 3)},
      {"fill 9 65536 a5", 9, std::string(65536, '\xa5')},  // the largest payload there is
      {"send -2 80", -2, "\x80"},
  };
  for (const auto& c : cases) hall_->Command(c.command);
  ASSERT_TRUE(handler_.WaitForCount(SEvent::Message, std::size(cases))) << hall_->Output();

  const std::vector<SEvent> events = handler_.Events();
  ASSERT_EQ(events.size(), 1 + std::size(cases));
  EXPECT_EQ(events[0].kind, SEvent::Succ);
  EXPECT_EQ(events[0].a, 1) << "the hall's protocol version";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const SEvent& message = events[i + 1];
    SCOPED_TRACE(cases[i].command);
    EXPECT_EQ(message.kind, SEvent::Message);
    EXPECT_EQ(message.id, cases[i].id);
    EXPECT_EQ(message.b, cases[i].id);
    EXPECT_EQ(message.a, HALL_MSG_HEADER_SIZE + static_cast<int32_t>(cases[i].payload.size()));
    EXPECT_EQ(message.payload, cases[i].payload);
  }
  // One thread, the library's, delivers everything of the connection.
  for (const SEvent& event : events) {
    EXPECT_EQ(event.thread, events[0].thread);
    EXPECT_NE(event.thread, std::this_thread::get_id());
  }

  // The socket is the user's alone, and neither side lets a child inherit a descriptor.
  struct stat folder{}, socket{};
  ASSERT_EQ(::stat(SocketPath().parent_path().c_str(), &folder), 0);
  ASSERT_EQ(::stat(SocketPath().c_str(), &socket), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(socket.st_mode & 0777, 0600u);
  for (const std::string& pid : {std::string("self"), std::to_string(hall_->Child().Pid())}) {
    const auto descriptors = KernelObjectDescriptors(pid);
    EXPECT_FALSE(descriptors.empty());
    for (const auto& [target, closeOnExec] : descriptors) EXPECT_TRUE(closeOnExec) << target << " of " << pid;
  }
}

TEST_F(HallConnection, RequestsANewConnectionAndGetsTheGrantedNameOrTheRefusal) {
  StartHall();
  ObjectPtr object = Connected(handler_);
  ASSERT_TRUE(object);

  EXPECT_EQ(SendRecord(*object, HALL_MSG_NEW_CONNECTION, ""), HALL_SEND_OK);
  EXPECT_TRUE(hall_->WaitFor("received 11 0"));
  hall_->Command("grant room_1");
  ASSERT_TRUE(handler_.WaitForCount(SEvent::Message, 1));

  hall_->Command("refuse");  // kept for the next request
  ASSERT_TRUE(hall_->WaitFor("armed refuse"));
  EXPECT_EQ(SendRecord(*object, HALL_MSG_NEW_CONNECTION, ""), HALL_SEND_OK);
  ASSERT_TRUE(handler_.WaitForCount(SEvent::Message, 2));

  // The library hands over a long name whole; cutting it is the launcher's part.
  const std::string longName(300, 'n');
  hall_->Command("auto-grant " + longName);
  EXPECT_EQ(SendRecord(*object, HALL_MSG_NEW_CONNECTION, ""), HALL_SEND_OK);
  ASSERT_TRUE(handler_.WaitForCount(SEvent::Message, 3));

  const std::vector<SEvent> answers = handler_.Messages();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].id, HALL_MSG_NEW_CONNECTION);
  EXPECT_EQ(answers[0].payload, std::string("room_1\0", 7));
  EXPECT_EQ(answers[1].id, HALL_MSG_CONNECTION_REFUSED);
  EXPECT_EQ(answers[1].payload, "");
  EXPECT_EQ(answers[2].id, HALL_MSG_NEW_CONNECTION);
  EXPECT_EQ(answers[2].payload, longName + '\0');

  // Records whose size and length disagree, or that no record can hold, are
  // refused before anything is written.
  std::vector<uint8_t> big(HALL_MSG_HEADER_SIZE + HALL_MSG_MAX_PAYLOAD + 1, 0);
  const auto record = [&](int32_t id, int32_t length) {
    Wire::PutU32(big.data(), static_cast<uint32_t>(id));
    Wire::PutU32(big.data() + 4, static_cast<uint32_t>(length));
    return big.data();
  };
  EXPECT_EQ(object->SendMsg(8 + 3, record(20, 2)), HALL_SEND_INVALID);
  EXPECT_EQ(object->SendMsg(7, record(21, 0)), HALL_SEND_INVALID);
  EXPECT_EQ(object->SendMsg(8 + 65537, record(22, 65537)), HALL_SEND_INVALID);
  EXPECT_EQ(object->SendMsg(8 - 1, record(23, -1)), HALL_SEND_INVALID);
  EXPECT_EQ(object->SendMsg(8, nullptr), HALL_SEND_INVALID);
  EXPECT_EQ(SendRecord(*object, 5, "ab"), HALL_SEND_OK);
  ASSERT_TRUE(hall_->WaitFor("received 5 2 6162"));
  const std::string output = hall_->Output();
  for (const char* refused : {"received 20", "received 21", "received 22", "received 23"})
    EXPECT_FALSE(Contains(output, refused)) << output;
  EXPECT_TRUE(hall_->Printed("received 11 0", 3)) << output;
}

TEST_F(HallConnection, TheHallDroppingIsReportedOnceAndTheObjectConnectsAgain) {
  StartHall();
  ObjectPtr object = Connected(handler_);
  ASSERT_TRUE(object);
  ASSERT_TRUE(hall_->WaitFor("connected room_0"));

  hall_->Command("drop");
  ASSERT_TRUE(handler_.WaitForCount(SEvent::Destroyed, 1));
  EXPECT_EQ(handler_.Events().back().a, HALL_LOST_CLOSED_BY_HALL);
  EXPECT_TRUE(WaitUntil([&] { return object->IsConnected() == 0; }));
  EXPECT_EQ(SendRecord(*object, HALL_MSG_NEW_CONNECTION, ""), HALL_SEND_NOT_CONNECTED);

  ASSERT_EQ(object->Connect("room_0"), 1);
  EXPECT_TRUE(hall_->WaitFor("connected room_0", 2));
  ASSERT_TRUE(handler_.WaitForCount(SEvent::Succ, 2));
  hall_->Command("show 1");
  ASSERT_TRUE(handler_.WaitForCount(SEvent::Message, 1));

  // Closing from this side is no loss: the hall sees it, the handler hears nothing.
  object->Disconnect();
  EXPECT_EQ(object->IsConnected(), 0);
  EXPECT_TRUE(hall_->WaitFor("closed"));
  EXPECT_EQ(handler_.Count(SEvent::Destroyed), 1u);
}

TEST_F(HallConnection, AnOversizedMessageIsRefusedAndTheConnectionGoesOn) {
  StartHall();
  ObjectPtr object = Connected(handler_);
  ASSERT_TRUE(object);
  CStderrCapture log;
  hall_->Command("fill 3 65537 ff");
  hall_->Command("show 1");
  ASSERT_TRUE(handler_.WaitForCount(SEvent::Message, 1));
  const std::vector<SEvent> messages = handler_.Messages();
  EXPECT_EQ(messages[0].payload, std::string("\x01\0\0\0", 4)) << "the oversized message got through";
  EXPECT_EQ(object->IsConnected(), 1);
  EXPECT_EQ(SendRecord(*object, HALL_MSG_NEW_CONNECTION, ""), HALL_SEND_OK);
  EXPECT_TRUE(hall_->WaitFor("received 11 0"));
  const std::string text = log.Text();
  EXPECT_TRUE(Contains(text, "QQGameProcMsgHelper: refused a message from the hall: message 3 with 65537 payload bytes"))
      << text;
  EXPECT_EQ(handler_.Count(SEvent::Destroyed), 0u);
}

TEST_F(HallConnection, AHallBreakingTheProtocolIsClosedAndReported) {
  StartHall();
  const struct {
    const char* what;
    std::string raw;
  } cases[] = {
      {"an unknown frame kind", "0100000009"},
      {"a length that disagrees with the frame", "0b00000004" "03000000" "05000000" "0102"},
      {"an accept after the greeting", "0500000002" "01000000"},
      {"a frame too big to read past", "ffffff7f04" "03000000" "f6ffff7f"},
      {"a negative length", "0900000004" "03000000" "ffffffff"},
  };
  ObjectPtr object = Connected(handler_);
  ASSERT_TRUE(object);
  size_t round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ++round;
    if (round > 1) {
      ASSERT_EQ(object->Connect("room_0"), 1);
    }
    ASSERT_TRUE(hall_->WaitFor("connected room_0", round));
    hall_->Command("raw " + c.raw);
    ASSERT_TRUE(handler_.WaitForCount(SEvent::Destroyed, round)) << hall_->Output();
    EXPECT_EQ(handler_.Events().back().a, HALL_LOST_PROTOCOL);
    EXPECT_EQ(object->IsConnected(), 0);
    EXPECT_TRUE(hall_->WaitFor("closed", round));
  }
  EXPECT_EQ(handler_.Count(SEvent::Message), 0u);
}

TEST_F(HallConnection, ConnectFailuresAreReportedBeforeConnectReturns) {
  const auto expectFailure = [&](IClientProcMsgObject& object, const char* name, int32_t reason, int32_t detail) {
    const size_t before = handler_.Count(SEvent::Failed);
    EXPECT_EQ(object.Connect(name), 0);
    EXPECT_EQ(object.IsConnected(), 0);
    ASSERT_EQ(handler_.Count(SEvent::Failed), before + 1);
    const SEvent event = handler_.Events().back();
    EXPECT_EQ(event.a, reason);
    EXPECT_EQ(event.b, detail);
    EXPECT_EQ(event.thread, std::this_thread::get_id());
  };
  ObjectPtr object = CreateObject();
  ASSERT_TRUE(object);
  object->AddEventHandler(&handler_);
  expectFailure(*object, "room_0", HALL_CONNECT_NOT_INITIALIZED, 0);
  ASSERT_NE(object->Initialize(), 0);
  expectFailure(*object, nullptr, HALL_CONNECT_BAD_PARAMETER, 0);
  expectFailure(*object, "", HALL_CONNECT_BAD_PARAMETER, 0);
  expectFailure(*object, std::string(1025, 'r').c_str(), HALL_CONNECT_BAD_PARAMETER, 0);
  expectFailure(*object, "room_0", HALL_CONNECT_NO_HALL, ENOENT);

  {
    // A listener that never takes the connection: the answer's wait is bounded.
    ASSERT_EQ(::mkdir(SocketPath().parent_path().c_str(), 0700), 0);
    TestSupport::UniqueFd mute(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, SocketPath().c_str());
    ASSERT_EQ(::bind(mute.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(mute.Get(), 4), 0);
    expectFailure(*object, "room_0", HALL_CONNECT_NO_ANSWER, ETIMEDOUT);
    ::unlink(SocketPath().c_str());
  }

  StartHall();
  expectFailure(*object, "room_9", HALL_CONNECT_REFUSED, 0);
  EXPECT_TRUE(hall_->WaitFor("refused-hello room_9"));
  CRecordingHandler first;
  ObjectPtr connected = Connected(first);
  ASSERT_TRUE(hall_->WaitFor("connected room_0"));
  expectFailure(*object, "room_0", HALL_CONNECT_REFUSED, 0);
  EXPECT_TRUE(hall_->WaitFor("refused-busy room_0"));
  EXPECT_EQ(handler_.Count(SEvent::Succ), 0u);
}

TEST_F(HallConnection, APeerOfAnotherUserIsRefusedOnBothSides) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs the hall as user 65534 through setpriv, which needs root";
  // A copy of the hall that the other user can run wherever the build lies,
  // and a runtime folder of that user, which root can still enter.
  TestSupport::TempDir scratch("hall-other-user");
  fs::permissions(scratch.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path program = scratch / "vantor-hall";
  fs::copy_file(VANTOR_BIN_DIR "/vantor-hall", program);
  const fs::path runtime = scratch.MakeDir("runtime");
  ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
  TestSupport::ScopedEnv env{{"XDG_RUNTIME_DIR", runtime.string()}};
  const fs::path socketPath = runtime / "vantor-hall/hall.sock";
  hall_ = std::make_unique<CHallProcess>(
      std::vector<std::string>{"--accept", "room_0"},
      std::vector<std::string>{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, program.string());
  ASSERT_TRUE(hall_->WaitFor("listening " + socketPath.string())) << hall_->Child().StderrSoFar();

  // The library checks the listener's user before it says a word.
  ObjectPtr object = CreateObject();
  ASSERT_TRUE(object);
  ASSERT_NE(object->Initialize(), 0);
  object->AddEventHandler(&handler_);
  EXPECT_EQ(object->Connect("room_0"), 0);
  ASSERT_EQ(handler_.Count(SEvent::Failed), 1u);
  EXPECT_EQ(handler_.Events().back().a, HALL_CONNECT_PEER_NOT_OURS);
  EXPECT_EQ(handler_.Events().back().b, 65534);
  EXPECT_TRUE(hall_->WaitFor("refused-peer 0"));

  // The hall answers a correct greeting from another user with nothing but
  // the end (a reset when the greeting was still unread).
  int error = 0;
  TestSupport::UniqueFd peer(Wire::ConnectTo(socketPath.string(), 5000, error));
  ASSERT_TRUE(peer.Valid()) << std::strerror(error);
  Wire::WriteAll(peer.Get(), Wire::EncodeVersioned(Wire::kHello, "room_0"));  // it may have hung up already
  Wire::Frame answer;
  std::string problem;
  const Wire::ReadResult result = Wire::ReadFrame(peer.Get(), answer, 30000, problem);
  EXPECT_TRUE(result == Wire::ReadResult::Closed || result == Wire::ReadResult::Failed)
      << "kind " << int(answer.kind) << ": " << problem;
  EXPECT_TRUE(hall_->WaitFor("refused-peer 0", 2));
  EXPECT_FALSE(hall_->Printed("connected room_0"));
}

TEST_F(HallConnection, ReleasingWhileMessagesFlowEndsEveryCall) {
  StartHall();
  CCountingHandler removed, kept;
  ObjectPtr object = Connected(removed);
  ASSERT_TRUE(object);
  object->AddEventHandler(&kept);
  hall_->Command("flood 10000000 3 01000000");
  ASSERT_TRUE(WaitUntil([&] { return removed.messages >= 100; }));

  // A removed handler hears nothing more while the other one still does.
  object->RemoveEventHandler(&removed);
  const size_t removedAt = removed.messages;
  const size_t keptAt = kept.messages;
  ASSERT_TRUE(WaitUntil([&] { return kept.messages >= keptAt + 1000; }));
  EXPECT_EQ(removed.messages, removedAt);

  // Released with its handler registered and the flood going on.
  object.reset();
  const size_t releasedAt = kept.messages;
  EXPECT_TRUE(hall_->WaitFor("closed")) << hall_->Output();
  EXPECT_FALSE(Contains(hall_->Output(), "flooded 10000000")) << "the flood ended before the release";
  EXPECT_EQ(kept.messages, releasedAt);
}

TEST_F(HallConnection, AHandlerMayReleaseTheObjectFromItsOwnCall) {
  StartHall();
  // A handler that releases the object from inside one of its calls. After
  // that call the object's thread touches nothing of the handler's, and it is
  // not joined by anyone: `released`, set as the call's last step, is what
  // tells the test that the handler may go. (`object` is set after Connect
  // returns and read by the reader thread.)
  struct CReleasing : CRecordingHandler {
    std::atomic<IClientProcMsgObject*> object{nullptr};
    std::atomic<bool> released{false};
    void Release(bool closeFirst) {
      IClientProcMsgObject* const self = object;
      if (closeFirst) {
        self->RemoveEventHandler(this);
        self->Disconnect();
      }
      ReleaseFunction()(self);
      released = true;
    }
  };

  // On its tenth message, in the middle of a flood.
  struct CReleasingAtTen : CReleasing {
    void After(const SEvent&) override {
      if (Count(SEvent::Message) == 10) Release(false);
    }
  } atTen;
  atTen.object = Connected(atTen).release();
  ASSERT_NE(atTen.object.load(), nullptr);
  hall_->Command("flood 10000000 7");
  ASSERT_TRUE(WaitUntil([&] { return atTen.released.load(); }));
  EXPECT_TRUE(hall_->WaitFor("closed")) << hall_->Output();
  EXPECT_EQ(atTen.Count(SEvent::Message), 10u);

  // The launcher's way of closing when the hall goes: from inside the loss
  // report, remove itself, disconnect and release.
  const size_t socketsBefore = OpenSocketCount();
  struct CClosing : CReleasing {
    void After(const SEvent& event) override {
      if (event.kind == SEvent::Destroyed) Release(true);
    }
  } closing;
  closing.object = Connected(closing).release();
  ASSERT_NE(closing.object.load(), nullptr);
  ASSERT_TRUE(hall_->WaitFor("connected room_0", 2));
  hall_->Command("drop");
  ASSERT_TRUE(WaitUntil([&] { return closing.released.load(); }));
  // The object is gone once its socket is closed.
  EXPECT_TRUE(WaitUntil([&] { return OpenSocketCount() == socketsBefore; }));
  EXPECT_EQ(closing.Count(SEvent::Destroyed), 1u);
}

TEST(HallSimulator, KeepsItsSocketPrivateAndOwnsItAlone) {
  TestSupport::IsolatedHome home;
  const std::string program = VANTOR_BIN_DIR "/vantor-hall";
  const fs::path socketPath = home.RuntimeDir() / "vantor-hall/hall.sock";

  const auto help = TestSupport::RunChild({.args = {program, "--help"}});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(Contains(help.out, "auto-grant NAME"));
  EXPECT_EQ(TestSupport::RunChild({.args = {program, "--version"}}).out, "vantor-hall " VANTOR_VERSION "\n");
  EXPECT_EQ(TestSupport::RunChild({.args = {program, "--accept"}}).exitCode, 2);

  {
    CHallProcess first(kAnyName);
    ASSERT_TRUE(first.WaitFor("listening " + socketPath.string()));
    const auto second = TestSupport::RunChild({.args = {program}});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_TRUE(Contains(second.err, "another hall is listening")) << second.err;
    first.Command("bogus");
    EXPECT_TRUE(first.WaitFor("error not a command: bogus"));
    first.Child().Stop();  // SIGTERM: the socket goes with the hall
    EXPECT_EQ(first.Child().ExitCode(), 0);
    EXPECT_FALSE(fs::exists(socketPath));
  }
  {
    CHallProcess killed(kAnyName);
    ASSERT_TRUE(killed.WaitFor("listening " + socketPath.string()));
    killed.Child().Signal(SIGKILL);
    killed.Child().Wait();
    ASSERT_TRUE(fs::exists(socketPath));
    CHallProcess next(kAnyName);  // a stale socket is replaced
    EXPECT_TRUE(next.WaitFor("listening " + socketPath.string())) << next.Child().StderrSoFar();
  }

  // A runtime folder others may write is not a place for the hall's socket.
  fs::permissions(home.RuntimeDir(), fs::perms::all);
  const auto open = TestSupport::RunChild({.args = {program}});
  EXPECT_EQ(open.exitCode, 1);
  EXPECT_TRUE(Contains(open.err, "is open to other users (mode 777)")) << open.err;
}

}  // namespace
