#pragma once
// Fixtures of the hall connection tests: the message library of this build
// loaded as the launcher loads it, a handler that records what it is told,
// the hall simulator as a child process driven through its standard input,
// and the library's stderr captured into a file.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Modules/Hall/HallAbi.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/TempDir.h"

namespace HallTest {

// "QQGameProcMsgHelper.dll" loaded from the executable's folder (the bin
// folder, where the launcher sits too) once, and kept loaded as the launcher
// keeps it. Fails the test when it cannot be loaded.
Hall::CreateClientProcMsgObjectFunc CreateFunction();
Hall::ReleaseClientProcMsgObjectFunc ReleaseFunction();
std::string LoadedLibraryPath();

struct SObjectReleaser {
  void operator()(Hall::IClientProcMsgObject* object) const { ReleaseFunction()(object); }
};
using ObjectPtr = std::unique_ptr<Hall::IClientProcMsgObject, SObjectReleaser>;
ObjectPtr CreateObject();

// Sends an SHallMsg built the way the launcher builds it.
int32_t SendRecord(Hall::IClientProcMsgObject& object, int32_t id, const std::string& payload);

// What a handler was told, in order. Safe from any thread.
struct SEvent {
  enum Kind { Succ, Failed, Destroyed, Message } kind = Succ;
  int32_t a = 0, b = 0;  // the call's values (for a message: size and id)
  int32_t id = 0;        // a message's id and payload, as read from its bytes
  std::string payload;
  std::thread::id thread;
};

class CRecordingHandler : public Hall::IClientProcMsgEventHandler {
 public:
  void OnConnectSucc(int32_t hallVersion) override;
  void OnConnectFailed(int32_t reason, int32_t detail) override;
  void OnConnectionDestroyed(int32_t reason) override;
  void OnReceiveMsg(int32_t size, int32_t id, const void* bytes) override;

  std::vector<SEvent> Events() const;
  std::vector<SEvent> Messages() const;
  size_t Count(SEvent::Kind kind) const;
  // Waits until `count` events of `kind` have been recorded.
  bool WaitForCount(SEvent::Kind kind, size_t count) const;

 protected:
  // Called after each event is recorded, on the thread that delivered it.
  virtual void After(const SEvent&) {}

 private:
  void Record(SEvent event);

  mutable std::mutex mutex_;
  std::vector<SEvent> events_;
};

// vantor-hall of this build, with its standard input open for commands.
// `runAs`: the command line that goes before the program (setpriv ...);
// `program`: a copy of it elsewhere.
class CHallProcess {
 public:
  explicit CHallProcess(std::vector<std::string> args = {"--accept", "room_0"},
                        std::vector<std::string> runAs = {},
                        std::string program = VANTOR_BIN_DIR "/vantor-hall");
  // Writes one command line.
  void Command(const std::string& line);
  // True once the hall has printed `line` as a whole line (`count` times).
  bool Printed(const std::string& line, size_t count = 1) const;
  bool WaitFor(const std::string& line, size_t count = 1) const;
  std::string Output() const { return child_.StdoutSoFar(); }
  TestSupport::ChildProcess& Child() { return child_; }

 private:
  TestSupport::ChildProcess child_;
};

// What the process writes to stderr while the object lives (the library logs there).
class CStderrCapture {
 public:
  CStderrCapture();
  ~CStderrCapture();
  CStderrCapture(const CStderrCapture&) = delete;
  CStderrCapture& operator=(const CStderrCapture&) = delete;
  // Ends the capture and returns what was written.
  std::string Text();

 private:
  TestSupport::TempDir dir_{"hall-stderr"};
  int saved_ = -1;
};

}  // namespace HallTest
