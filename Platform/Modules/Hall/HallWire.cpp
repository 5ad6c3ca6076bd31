/*
 * Reads and writes size-prefixed frames on a Unix stream socket and sets up the connecting and
 * listening ends of it. ReadFrame fixes one deadline, reads the header and picks a path for the
 * body by kind; Translate turns the low-level outcome into the caller's result and message. The
 * encoders build a whole frame in one buffer, which is then handed to WriteAll. Listen does not
 * create folders, so PrepareSocketFolder has to succeed before the default socket path can be
 * bound.
 */
#include "Platform/Modules/Hall/HallWire.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "Platform/System/Path.h"

namespace Hall::Wire {

namespace {

using Clock = std::chrono::steady_clock;

enum class Got { All, End, TimedOut, Failed };

// Waits until `fd` is readable or the deadline passes.
Got WaitReadable(int fd, const std::optional<Clock::time_point>& deadline) {
  // Without a deadline the waiting is left to recv, so the descriptor must be in blocking mode:
  // EAGAIN from a non-blocking one would come back as Failed.
  if (!deadline) return Got::All;
  for (;;) {
    // The remaining time is worked out anew each round, so interrupted polls do not lengthen the
    // wait. Rounding up turns 0.4 ms into 1, not into an early time-out.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    if (left <= 0) return Got::TimedOut;
    pollfd watch{fd, POLLIN, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(left));
    // A hang-up or socket error also counts as ready; the recv that follows tells which it was.
    if (ready > 0) return Got::All;
    if (ready < 0 && errno != EINTR) return Got::Failed;
  }
}

// Reads exactly `size` bytes. End: the peer closed before the first of them.
Got ReadExact(int fd, uint8_t* into, size_t size, const std::optional<Clock::time_point>& deadline,
              bool& partial) {
  size_t done = 0;
  partial = false;
  while (done < size) {
    const Got ready = WaitReadable(fd, deadline);
    if (ready != Got::All) return ready;
    const ssize_t got = ::recv(fd, into + done, size - done, 0);
    if (got > 0) {
      done += static_cast<size_t>(got);
      partial = true;
    } else if (got == 0) {
      // This can also happen after some bytes have arrived; `partial` is what tells the two cases
      // apart.
      return Got::End;
    } else if (errno != EINTR) {
      return Got::Failed;
    }
  }
  return Got::All;
}

// `inFrame` decides what a close means. A peer that closes after 0 of the 5 header bytes gives
// Closed, after 3 of them Malformed.
ReadResult Translate(Got got, bool inFrame, std::string& problem) {
  switch (got) {
    case Got::All: return ReadResult::Frame;
    case Got::TimedOut: problem = "no frame in time"; return ReadResult::TimedOut;
    // Uses errno from the failed poll or recv, so no other system call may come between that
    // failure and this line.
    case Got::Failed: problem = std::strerror(errno); return ReadResult::Failed;
    case Got::End: break;
  }
  if (!inFrame) return ReadResult::Closed;
  problem = "the peer closed in the middle of a frame";
  return ReadResult::Malformed;
}

// Reads and drops `size` bytes without holding them.
Got Discard(int fd, size_t size, const std::optional<Clock::time_point>& deadline) {
  uint8_t scratch[16384];
  bool partial = false;
  while (size > 0) {
    // For 40000 bytes the steps are 16384, 16384 and 7232.
    const size_t step = size < sizeof scratch ? size : sizeof scratch;
    const Got got = ReadExact(fd, scratch, step, deadline, partial);
    if (got != Got::All) return got;
    size -= step;
  }
  return Got::All;
}

// The largest body a frame of `kind` may have; 0 for an unknown kind.
size_t BodyLimit(uint8_t kind) {
  switch (kind) {
    case kHello: return 4 + kMaxProcParaBytes;
    case kAccept: return 4;
    case kRefuse: return kMaxReasonBytes;
    // ReadFrame asks for this limit only when a message body is over kMaxSkippedFrame, so such a
    // frame ends as Malformed and the limit appears in its error text.
    case kMessage: return kMessageHeaderSize + kMaxMessagePayload;
    default: return 0;
  }
}

ReadResult ReadMessageBody(int fd, size_t bodySize, Frame& frame, const std::optional<Clock::time_point>& deadline,
                           std::string& problem) {
  if (bodySize < kMessageHeaderSize) {
    problem = "a message frame shorter than its header";
    return ReadResult::Malformed;
  }
  uint8_t header[kMessageHeaderSize];
  bool partial = false;
  const Got got = ReadExact(fd, header, sizeof header, deadline, partial);
  if (got != Got::All) return Translate(got, true, problem);
  const int32_t id = static_cast<int32_t>(GetU32(header));
  const int32_t length = static_cast<int32_t>(GetU32(header + 4));
  // The sign is tested first because a negative length would become a huge size_t. A payload of 5
  // bytes needs a bodySize of 13.
  if (length < 0 || bodySize != kMessageHeaderSize + static_cast<size_t>(length)) {
    problem = "message " + std::to_string(id) + ": length " + std::to_string(length) + " disagrees with its frame";
    return ReadResult::Malformed;
  }
  // The payload is drained before returning, so the next read starts at a frame header.
  // `frame.body` is left as the caller passed it.
  if (static_cast<size_t>(length) > kMaxMessagePayload) {
    const Got skipped = Discard(fd, static_cast<size_t>(length), deadline);
    if (skipped != Got::All) return Translate(skipped, true, problem);
    problem = "message " + std::to_string(id) + " with " + std::to_string(length) +
              " payload bytes is over the limit of " + std::to_string(kMaxMessagePayload) + " and was dropped";
    return ReadResult::OversizedMessage;
  }
  // Memory is reserved only after the length has passed the limit, so a peer's claim costs at most
  // 65544 bytes here. The header stays in front, and the payload starts at offset 8.
  frame.body.resize(bodySize);
  std::memcpy(frame.body.data(), header, sizeof header);
  const Got rest = ReadExact(fd, frame.body.data() + sizeof header, bodySize - sizeof header, deadline, partial);
  return Translate(rest, true, problem);
}

bool MakeAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  // Equal length is refused too, because the copy below includes the terminating zero.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

void PutU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetU32(const uint8_t* at) {
  // Each byte is widened before the shift: as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

ReadResult ReadFrame(int fd, Frame& frame, int timeoutMs, std::string& problem) {
  std::optional<Clock::time_point> deadline;
  // One deadline covers header and body together, so a peer that trickles bytes cannot extend it.
  // A time-out of 0 gives TimedOut without polling, even if bytes are waiting.
  if (timeoutMs >= 0) deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  uint8_t head[kFrameHeaderSize];
  bool partial = false;
  const Got got = ReadExact(fd, head, sizeof head, deadline, partial);
  if (got != Got::All) return Translate(got, partial, problem);
  const size_t size = GetU32(head);
  frame.kind = head[4];
  // Must come before the subtraction below, which would wrap around for 0.
  if (size == 0) {
    problem = "a frame without a kind";
    return ReadResult::Malformed;
  }
  const size_t bodySize = size - 1;
  // A message with 70000 payload bytes goes this way although it is over the payload limit,
  // because ReadMessageBody can skip it and keep the stream in step.
  if (frame.kind == kMessage && bodySize <= kMaxSkippedFrame) return ReadMessageBody(fd, bodySize, frame, deadline, problem);
  const size_t limit = BodyLimit(frame.kind);
  if (limit == 0 || bodySize > limit) {
    problem = "a frame of kind " + std::to_string(frame.kind) + " with " + std::to_string(bodySize) +
              " bytes (" + (limit == 0 ? "unknown kind" : "limit " + std::to_string(limit)) + ")";
    return ReadResult::Malformed;
  }
  frame.body.resize(bodySize);
  return Translate(ReadExact(fd, frame.body.data(), bodySize, deadline, partial), true, problem);
}

std::vector<uint8_t> EncodeFrame(uint8_t kind, const void* body, size_t size) {
  std::vector<uint8_t> bytes(kFrameHeaderSize + size);
  // The size field counts the kind byte but not itself: a 4-byte body gives a field of 5 and 9
  // bytes in all.
  PutU32(bytes.data(), static_cast<uint32_t>(size + 1));
  bytes[4] = kind;
  // The guard lets a caller pass a null body with size 0, which memcpy does not allow.
  if (size > 0) std::memcpy(bytes.data() + kFrameHeaderSize, body, size);
  return bytes;
}

std::vector<uint8_t> EncodeMessage(int32_t id, const void* payload, size_t length) {
  std::vector<uint8_t> body(kMessageHeaderSize + length);
  PutU32(body.data(), static_cast<uint32_t>(id));
  PutU32(body.data() + 4, static_cast<uint32_t>(length));
  if (length > 0) std::memcpy(body.data() + kMessageHeaderSize, payload, length);
  return EncodeFrame(kMessage, body.data(), body.size());
}

std::vector<uint8_t> EncodeVersioned(uint8_t kind, const std::string& text) {
  std::vector<uint8_t> body(4 + text.size());
  PutU32(body.data(), kProtocolVersion);
  std::memcpy(body.data() + 4, text.data(), text.size());
  return EncodeFrame(kind, body.data(), body.size());
}

// send may take only part of the bytes, so the loop goes on from where it stopped. After false,
// part of a frame may already be out, and another frame on the same socket would be read out of
// step.
bool WriteAll(int fd, const void* bytes, size_t size) {
  const auto* at = static_cast<const uint8_t*>(bytes);
  while (size > 0) {
    const ssize_t sent = ::send(fd, at, size, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    at += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) { return WriteAll(fd, bytes.data(), bytes.size()); }

void SetSendTimeout(int fd, int timeoutMs) {
  // 1500 ms becomes 1 s and 500000 µs. A value of 0 means no limit to the kernel.
  timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

std::string SocketFolder() { return Platform::RuntimeDir() + "/vantor-hall"; }

std::string SocketPath() { return SocketFolder() + "/hall.sock"; }

bool FitsSocketAddress(const std::string& path) {
  sockaddr_un address;
  return MakeAddress(path, address);
}

int ConnectTo(const std::string& path, int timeoutMs, int& error) {
  sockaddr_un address;
  if (!MakeAddress(path, address)) {
    error = ENAMETOOLONG;
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  // Has to be set before connect, which is bounded by the same option.
  SetSendTimeout(fd, timeoutMs);
  int result;
  while ((result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address)) != 0 &&
         errno == EINTR) {
  }
  if (result != 0) {
    // Saved before close, which may overwrite errno.
    error = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

bool PrepareSocketFolder(std::string& error) {
  const std::string runtime = Platform::RuntimeDir();
  // Without this check SocketFolder would yield a path directly under the file system root.
  if (runtime.empty()) {
    error = "there is no private runtime folder for the hall's socket";
    return false;
  }
  // The parent may be shared with the user's other programs, but nobody else
  // may write it: whoever can would be able to put a folder of their own in
  // place of ours.
  if (!Platform::CheckOwnFolder(runtime, false, error)) return false;
  const std::string folder = SocketFolder();
  // A folder from an earlier run is accepted, but mkdir leaves its owner and mode alone, hence the
  // check that follows.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = folder + ": " + std::strerror(errno);
    return false;
  }
  return Platform::CheckOwnFolder(folder, true, error);
}

int Listen(const std::string& path, std::string& error) {
  sockaddr_un address;
  if (!MakeAddress(path, address)) {
    error = path + " is too long for a socket address";
    return -1;
  }
  int refused = 0;
  const int probe = ConnectTo(path, 1000, refused);
  if (probe >= 0) {
    ::close(probe);
    error = "another hall is listening on " + path;
    return -1;
  }
  // Only a refused connection shows that nobody is listening. After any other error, such as a
  // time-out on a full queue, the file stays and bind fails if the path is taken.
  if (refused == ECONNREFUSED) ::unlink(path.c_str());  // left behind by a hall that ended
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  // The socket file is made 0600 as it is created: no moment in which
  // another user could connect.
  const mode_t before = ::umask(0177);
  // bind creates the socket file, and the mask 0177 reduces 0777 to 0600.
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int bindError = errno;
  ::umask(before);
  // If bind fails, listen is not called, so the message below takes the error saved from bind;
  // otherwise errno is still the one from listen.
  if (bound != 0 || ::listen(fd, 8) != 0) {
    error = path + ": " + std::strerror(bound != 0 ? bindError : errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

// The kernel recorded these credentials when the connection was made, so they do not depend on
// anything the peer sends. `uid` is unchanged on false.
bool PeerUserId(int fd, uid_t& uid) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  uid = credentials.uid;
  return true;
}

}  // namespace Hall::Wire
