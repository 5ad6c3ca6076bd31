/*
 * Links the launcher to the hall over a local socket: incoming messages reach the handlers on a
 * reader thread, while sends run on the caller's thread. Initialize must come first, since Connect
 * fails without the socket path it stores. Connect closes an older link, checks the peer's user
 * and exchanges the greeting before a reader starts. This side ends a link by shutting the socket
 * down, which wakes the reader; stopping_ tells it to end silently, and lostReason_ which loss to
 * report.
 */
#include "Platform/Modules/Hall/ClientProcMsgObject.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "Platform/Modules/Hall/HallWire.h"

namespace Hall {

// The record the launcher hands to SendMsg is sent as it lies in memory, and
// received bytes are handed over as they came: both are the wire's
// little-endian form only on a little-endian machine.
static_assert(std::endian::native == std::endian::little);

namespace {

// A write that cannot go on for this long (the hall stopped reading) ends
// the connection instead of holding the launcher's thread.
constexpr int kSendTimeoutMs = 5000;

// The object whose reader runs on this thread (none on other threads).
thread_local const CClientProcMsgObject* t_readerOf = nullptr;

// The library has no log of its own; the launcher's stderr is its debugger output.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::fprintf(stderr, "QQGameProcMsgHelper: %s\n", text);
}

// Rounded up and kept at 1 or more: 0.3 ms left gives 1, and so does a deadline that passed 20 ms
// ago. A late step thus never passes on 0 or a negative value like the -1 of ReadUntilEnd.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<int64_t>(left.count(), 1));
}

}  // namespace

CClientProcMsgObject::~CClientProcMsgObject() { Disconnect(); }

bool CClientProcMsgObject::OnReaderThread() const { return t_readerOf == this; }

template <class Call>
void CClientProcMsgObject::Notify(bool whileConnected, Call call) {
  std::lock_guard lock(handlersMutex_);
  // A handler may add or remove handlers (its own thread holds the lock):
  // each one is looked up again right before its call, so one removed during
  // this round is not called.
  const std::vector<IClientProcMsgEventHandler*> round = handlers_;
  for (IClientProcMsgEventHandler* handler : round) {
    // Tested before each handler, not once per round: if the first of three handlers calls
    // Disconnect, the other two are not called. Connect passes false for OnConnectFailed, because
    // CloseLink has left stopping_ set in a failed Open and would silence the report.
    if (whileConnected && stopping_) return;
    if (std::find(handlers_.begin(), handlers_.end(), handler) != handlers_.end()) call(handler);
  }
}

int CClientProcMsgObject::Initialize() {
  std::lock_guard lock(linkMutex_);
  socketPath_ = Wire::SocketPath();
  initialized_ = Wire::FitsSocketAddress(socketPath_);
  if (!initialized_) Log("the hall's socket path %s is too long for a socket address", socketPath_.c_str());
  return initialized_ ? 1 : 0;
}

int CClientProcMsgObject::Connect(const char* procPara) {
  SFailure failure;
  if (OnReaderThread()) {
    // Connecting anew means joining this very thread.
    failure = {HALL_CONNECT_IN_HANDLER, 0};
  } else {
    std::lock_guard lock(linkMutex_);
    if (Open(procPara, failure)) return 1;
  }
  // Outside linkMutex_: the handler may call Disconnect or Connect.
  Notify(false, [&](IClientProcMsgEventHandler* handler) { handler->OnConnectFailed(failure.reason, failure.detail); });
  return 0;
}

bool CClientProcMsgObject::Open(const char* procPara, SFailure& failure) {
  // The old link goes first, even if the parameter then proves bad, so a failed Open leaves the
  // object unconnected. This also joins the old reader, which uses fd_ and hallVersion_ without a
  // lock.
  CloseLink();
  if (!initialized_) {
    failure = {HALL_CONNECT_NOT_INITIALIZED, 0};
    return false;
  }
  // Counting stops one byte past the limit: 1024 bytes pass, 1025 are refused, and a longer text
  // is never read to its end. Null counts as empty.
  const size_t length = procPara != nullptr ? ::strnlen(procPara, Wire::kMaxProcParaBytes + 1) : 0;
  if (length == 0 || length > Wire::kMaxProcParaBytes) {
    Log("the process parameter is %s", length == 0 ? "empty" : "longer than 1024 bytes");
    failure = {HALL_CONNECT_BAD_PARAMETER, 0};
    return false;
  }
  // One limit for reaching the hall, greeting it and hearing its answer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HALL_CONNECT_TIMEOUT_MS);
  int error = 0;
  const int fd = Wire::ConnectTo(socketPath_, HALL_CONNECT_TIMEOUT_MS, error);
  if (fd < 0) {
    Log("cannot reach the hall at %s: %s", socketPath_.c_str(), std::strerror(error));
    failure = {HALL_CONNECT_NO_HALL, error};
    return false;
  }
  if (!Handshake(fd, procPara, deadline, failure)) {
    ::close(fd);
    return false;
  }
  // Replaces the limit the handshake derived from its deadline, which would otherwise stay on the
  // socket for later sends.
  Wire::SetSendTimeout(fd, kSendTimeoutMs);
  {
    std::lock_guard send(sendMutex_);
    fd_ = fd;
  }
  // Reset before the thread starts: a reader that saw the old stopping_ would skip the handlers
  // and end silently, and an old lostReason_ would be reported for the new link. connected_ turns
  // true after fd_ is in place, because SendMsg tests both.
  stopping_ = false;
  lostReason_ = 0;
  connected_ = true;
  try {
    reader_ = std::thread(&CClientProcMsgObject::ReaderMain, this);
  } catch (const std::system_error& e) {
    Log("cannot start the reader thread: %s", e.what());
    CloseLink();
    failure = {HALL_CONNECT_NO_HALL, e.code().value()};
    return false;
  }
  return true;
}

bool CClientProcMsgObject::Handshake(int fd, const char* procPara, std::chrono::steady_clock::time_point deadline,
                                     SFailure& failure) {
  uid_t peer = 0;
  if (!Wire::PeerUserId(fd, peer)) {
    failure = {HALL_CONNECT_NO_HALL, errno};
    return false;
  }
  // Checked before the greeting is written, so a hall run by another user never receives the
  // process parameter.
  if (peer != ::geteuid()) {
    Log("refused the hall at %s: it runs as user id %u, not as this user", socketPath_.c_str(),
        static_cast<unsigned>(peer));
    failure = {HALL_CONNECT_PEER_NOT_OURS, static_cast<int32_t>(peer)};
    return false;
  }
  Wire::SetSendTimeout(fd, MillisecondsLeft(deadline));
  if (!Wire::WriteAll(fd, Wire::EncodeVersioned(Wire::kHello, procPara))) {
    failure = {HALL_CONNECT_NO_ANSWER, errno};
    Log("cannot greet the hall: %s", std::strerror(errno));
    return false;
  }
  Wire::Frame answer;
  std::string problem;
  switch (Wire::ReadFrame(fd, answer, MillisecondsLeft(deadline), problem)) {
    case Wire::ReadResult::Frame: break;
    case Wire::ReadResult::TimedOut: failure = {HALL_CONNECT_NO_ANSWER, ETIMEDOUT}; break;
    case Wire::ReadResult::Closed: failure = {HALL_CONNECT_NO_ANSWER, 0}; problem = "the hall hung up"; break;
    case Wire::ReadResult::Failed: failure = {HALL_CONNECT_NO_ANSWER, errno}; break;
    case Wire::ReadResult::OversizedMessage:
    case Wire::ReadResult::Malformed: failure = {HALL_CONNECT_PROTOCOL, 0}; break;
  }
  if (failure.reason == 0 && answer.kind == Wire::kAccept && answer.body.size() == 4) {
    hallVersion_ = static_cast<int32_t>(Wire::GetU32(answer.body.data()));
    return true;
  }
  if (failure.reason == 0 && answer.kind == Wire::kRefuse) {
    failure = {HALL_CONNECT_REFUSED, 0};
    problem = "refused: " + std::string(answer.body.begin(), answer.body.end());
  } else if (failure.reason == 0) {
    failure = {HALL_CONNECT_PROTOCOL, 0};
    problem = "answered the greeting with a frame of kind " + std::to_string(answer.kind);
  }
  Log("no connection with the process parameter %s: %s", procPara, problem.c_str());
  return false;
}

void CClientProcMsgObject::CloseLink() {
  // The order matters. stopping_ is set before the shutdown, so the woken reader returns 0 and
  // reports no loss. The descriptor is closed only after the join, as its number could otherwise
  // be reused while the reader still reads from it. sendMutex_ is taken after the shutdown, which
  // makes a write in progress fail and give up the lock.
  stopping_ = true;
  connected_ = false;
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);  // wakes the reader
  if (reader_.joinable()) reader_.join();
  std::lock_guard send(sendMutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void CClientProcMsgObject::Disconnect() {
  if (OnReaderThread()) return StopFromReader();
  std::lock_guard lock(linkMutex_);
  CloseLink();
}

void CClientProcMsgObject::StopFromReader() {
  stopping_ = true;
  connected_ = false;
  ::shutdown(fd_, SHUT_RDWR);
}

int CClientProcMsgObject::IsConnected() { return connected_ ? 1 : 0; }

int32_t CClientProcMsgObject::SendMsg(int32_t size, const void* bytes) {
  // The size is checked first, so the header is there when the length field at offset 4 is read. A
  // 12-byte record passes with 4 in that field and is invalid with 5.
  if (bytes == nullptr || size < HALL_MSG_HEADER_SIZE || size > HALL_MSG_HEADER_SIZE + HALL_MSG_MAX_PAYLOAD)
    return HALL_SEND_INVALID;
  const auto* record = static_cast<const uint8_t*>(bytes);
  const auto length = static_cast<int32_t>(Wire::GetU32(record + 4));
  if (length < 0 || size != HALL_MSG_HEADER_SIZE + length) return HALL_SEND_INVALID;
  const std::vector<uint8_t> frame = Wire::EncodeFrame(Wire::kMessage, bytes, static_cast<size_t>(size));
  std::lock_guard send(sendMutex_);
  // connected_ is tested too, because after a loss fd_ stays open until the next CloseLink.
  if (fd_ < 0 || !connected_) return HALL_SEND_NOT_CONNECTED;
  if (Wire::WriteAll(fd_, frame)) return HALL_SEND_OK;
  Log("sending message %d failed: %s; the connection is closed", static_cast<int>(Wire::GetU32(record)),
      std::strerror(errno));
  Break(HALL_LOST_SEND_FAILED);
  return HALL_SEND_FAILED;
}

void CClientProcMsgObject::Break(int32_t reason) {
  int32_t none = 0;
  // The exchange succeeds only from 0, so a later fault does not overwrite the first one. The
  // reason is stored before the shutdown, so that the reader finds it when its read ends.
  lostReason_.compare_exchange_strong(none, reason);
  connected_ = false;
  ::shutdown(fd_, SHUT_RDWR);  // the reader ends and reports the loss
}

void CClientProcMsgObject::AddEventHandler(IClientProcMsgEventHandler* handler) {
  if (handler == nullptr) return;
  std::lock_guard lock(handlersMutex_);
  if (std::find(handlers_.begin(), handlers_.end(), handler) == handlers_.end()) handlers_.push_back(handler);
}

void CClientProcMsgObject::RemoveEventHandler(IClientProcMsgEventHandler* handler) {
  std::lock_guard lock(handlersMutex_);
  handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), handler), handlers_.end());
}

void CClientProcMsgObject::Release() {
  if (!OnReaderThread()) {
    delete this;
    return;
  }
  StopFromReader();
  // Deleting at once would free the object under the handler call still running in Notify.
  // ReaderMain sees this flag after its last handler call and frees the object then.
  releasePending_ = true;
}

void CClientProcMsgObject::ReaderMain() {
  t_readerOf = this;
  // Reported here and not in Connect, so that it comes before the first OnReceiveMsg on the same
  // thread. Handlers may hear it before Connect has returned.
  Notify(true, [&](IClientProcMsgEventHandler* handler) { handler->OnConnectSucc(hallVersion_); });
  const int32_t lost = ReadUntilEnd();
  connected_ = false;
  if (lost != 0) Notify(true, [&](IClientProcMsgEventHandler* handler) { handler->OnConnectionDestroyed(lost); });
  t_readerOf = nullptr;
  if (releasePending_) FinishReleaseFromReader();
}

int32_t CClientProcMsgObject::ReadUntilEnd() {
  Wire::Frame frame;
  frame.body.reserve(Wire::kMessageHeaderSize + Wire::kMaxMessagePayload);
  for (;;) {
    std::string problem;
    const Wire::ReadResult result = Wire::ReadFrame(fd_, frame, -1, problem);
    // Tested before the result: once this side has asked for the end, even a whole message just
    // read is dropped, and the 0 makes ReaderMain report nothing.
    if (stopping_) return 0;
    // The shutdown in Break can look like a hang-up or a failed read. This value then names the
    // real cause, so a failed send is reported as 4 and not as 1.
    const int32_t lost = lostReason_;
    switch (result) {
      case Wire::ReadResult::Frame:
        if (frame.kind == Wire::kMessage) break;
        Log("the hall sent a frame of kind %u after the greeting; the connection is closed", frame.kind);
        Break(HALL_LOST_PROTOCOL);
        return HALL_LOST_PROTOCOL;
      case Wire::ReadResult::OversizedMessage:
        Log("refused a message from the hall: %s", problem.c_str());
        continue;
      case Wire::ReadResult::TimedOut:
        continue;
      case Wire::ReadResult::Closed:
        return lost != 0 ? lost : HALL_LOST_CLOSED_BY_HALL;
      case Wire::ReadResult::Failed:
        if (lost == 0) Log("reading from the hall failed: %s", problem.c_str());
        return lost != 0 ? lost : HALL_LOST_READ_FAILED;
      case Wire::ReadResult::Malformed:
        Log("the hall broke the protocol (%s); the connection is closed", problem.c_str());
        Break(HALL_LOST_PROTOCOL);
        return HALL_LOST_PROTOCOL;
    }
    const auto size = static_cast<int32_t>(frame.body.size());
    const auto id = static_cast<int32_t>(Wire::GetU32(frame.body.data()));
    Notify(true, [&](IClientProcMsgEventHandler* handler) { handler->OnReceiveMsg(size, id, frame.body.data()); });
  }
}

void CClientProcMsgObject::FinishReleaseFromReader() {
  {
    std::lock_guard lock(linkMutex_);
    // A thread cannot join itself, and destroying a std::thread that is still joinable ends the
    // process.
    reader_.detach();  // this thread ends right after the object is gone
    std::lock_guard send(sendMutex_);
    ::close(fd_);
    fd_ = -1;
  }
  // ReaderMain has cleared t_readerOf, so the destructor's Disconnect takes the CloseLink path and
  // finds no thread to join and no descriptor to close.
  delete this;
}

}  // namespace Hall
