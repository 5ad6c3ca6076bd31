#include "tests/Hall/HallTestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Platform/System/DynamicLibrary.h"
#include "tests/Support/Wait.h"

namespace HallTest {

namespace {

Platform::DynamicLibrary& Library() {
  static Platform::DynamicLibrary library;
  static std::once_flag once;
  std::call_once(once, [] { library.Load("QQGameProcMsgHelper.dll"); });
  return library;
}

template <class F>
F Export(const char* name) {
  Platform::DynamicLibrary& library = Library();
  EXPECT_TRUE(library.IsLoaded()) << library.LastError();
  const F function = library.Function<F>(name);
  EXPECT_NE(function, nullptr) << name;
  return function;
}

}  // namespace

Hall::CreateClientProcMsgObjectFunc CreateFunction() {
  return Export<Hall::CreateClientProcMsgObjectFunc>("CreateClientProcMsgObject");
}

Hall::ReleaseClientProcMsgObjectFunc ReleaseFunction() {
  return Export<Hall::ReleaseClientProcMsgObjectFunc>("ReleaseClientProcMsgObject");
}

std::string LoadedLibraryPath() { return Library().LoadedPath(); }

ObjectPtr CreateObject() {
  const auto create = CreateFunction();
  return ObjectPtr(create != nullptr ? create() : nullptr);
}

int32_t SendRecord(Hall::IClientProcMsgObject& object, int32_t id, const std::string& payload) {
  auto record = std::make_unique<Hall::SHallMsg>();
  record->id = id;
  record->length = static_cast<int32_t>(payload.size());
  std::memcpy(record->payload, payload.data(), payload.size());
  return object.SendMsg(Hall::HALL_MSG_HEADER_SIZE + record->length, record.get());
}

namespace {

SEvent MakeEvent(SEvent::Kind kind, int32_t a = 0, int32_t b = 0) {
  SEvent event;
  event.kind = kind;
  event.a = a;
  event.b = b;
  return event;
}

}  // namespace

void CRecordingHandler::OnConnectSucc(int32_t hallVersion) { Record(MakeEvent(SEvent::Succ, hallVersion)); }

void CRecordingHandler::OnConnectFailed(int32_t reason, int32_t detail) {
  Record(MakeEvent(SEvent::Failed, reason, detail));
}

void CRecordingHandler::OnConnectionDestroyed(int32_t reason) { Record(MakeEvent(SEvent::Destroyed, reason)); }

void CRecordingHandler::OnReceiveMsg(int32_t size, int32_t id, const void* bytes) {
  // Read as the launcher reads it: id and length from the bytes, then the
  // payload (the launcher copies it into a record of 65536 payload bytes).
  SEvent event = MakeEvent(SEvent::Message, size, id);
  const auto* data = static_cast<const uint8_t*>(bytes);
  int32_t length = 0;
  std::memcpy(&event.id, data, 4);
  std::memcpy(&length, data + 4, 4);
  EXPECT_GE(length, 0);
  EXPECT_LE(length, Hall::HALL_MSG_MAX_PAYLOAD);
  EXPECT_EQ(size, Hall::HALL_MSG_HEADER_SIZE + length);
  if (length >= 0 && length <= Hall::HALL_MSG_MAX_PAYLOAD)
    event.payload.assign(reinterpret_cast<const char*>(data + 8), static_cast<size_t>(length));
  Record(std::move(event));
}

void CRecordingHandler::Record(SEvent event) {
  event.thread = std::this_thread::get_id();
  {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  After(event);
}

std::vector<SEvent> CRecordingHandler::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<SEvent> CRecordingHandler::Messages() const {
  std::vector<SEvent> messages;
  for (const SEvent& event : Events())
    if (event.kind == SEvent::Message) messages.push_back(event);
  return messages;
}

size_t CRecordingHandler::Count(SEvent::Kind kind) const {
  std::lock_guard lock(mutex_);
  size_t count = 0;
  for (const SEvent& event : events_) count += event.kind == kind ? 1 : 0;
  return count;
}

bool CRecordingHandler::WaitForCount(SEvent::Kind kind, size_t count) const {
  return TestSupport::WaitUntil([&] { return Count(kind) >= count; });
}

namespace {

std::vector<std::string> HallCommandLine(std::vector<std::string> runAs, std::string program,
                                         const std::vector<std::string>& args) {
  runAs.push_back(std::move(program));
  runAs.insert(runAs.end(), args.begin(), args.end());
  return runAs;
}

}  // namespace

CHallProcess::CHallProcess(std::vector<std::string> args, std::vector<std::string> runAs, std::string program)
    : child_({.args = HallCommandLine(std::move(runAs), std::move(program), args), .interactiveStdin = true}) {}

void CHallProcess::Command(const std::string& line) {
  EXPECT_TRUE(child_.WriteStdin(line + "\n")) << "the hall no longer reads commands: " << child_.StderrSoFar();
}

bool CHallProcess::Printed(const std::string& line, size_t count) const {
  const std::string text = "\n" + child_.StdoutSoFar();
  const std::string needle = "\n" + line + "\n";
  size_t found = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++found;
  return found >= count;
}

bool CHallProcess::WaitFor(const std::string& line, size_t count) const {
  return TestSupport::WaitUntil([&] { return Printed(line, count); });
}

CStderrCapture::CStderrCapture() {
  std::fflush(stderr);
  saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const int file = ::open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(file, STDERR_FILENO);
  ::close(file);
}

CStderrCapture::~CStderrCapture() { Text(); }

std::string CStderrCapture::Text() {
  if (saved_ >= 0) {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  return dir_.Read("stderr");
}

}  // namespace HallTest
