#pragma once
// The wire between the hall's message library (QQGameProcMsgHelper.so) and
// the hall (here the simulator vantor-hall): where the socket lives, the
// frames that travel on it, and the peer check both sides make. Stateless
// functions; each descriptor is used by one thread at a time, except that
// any thread may shut a socket down to wake its reader.
//
// Socket: a Unix stream socket "$XDG_RUNTIME_DIR/vantor-hall/hall.sock"
// (without XDG_RUNTIME_DIR: /tmp/vantor-<uid>/vantor-hall/hall.sock). The
// hall keeps the folder at mode 0700 and the socket at 0600, and refuses a
// folder it does not own or that others may write. Each side reads the
// other's user id with SO_PEERCRED and drops a peer of another user id.
//
// Frame (all integers little-endian):
//   offset 0  uint32  size: the bytes after this field (kind and body), at least 1
//   offset 4  uint8   kind
//   offset 5  body    size - 1 bytes
// Kinds:
//   1 hello    launcher -> hall, first frame: uint32 protocol version (1),
//              then the process parameter (1..1024 bytes, no terminator)
//   2 accept   hall -> launcher, answer to hello: uint32 protocol version
//   3 refuse   hall -> launcher, answer to hello: a reason (0..256 bytes of
//              text); the hall then closes
//   4 message  both ways after accept: an SHallMsg as it is (int32 id, int32
//              length, length payload bytes); size must be 1 + 8 + length
// A message whose length is over 65536 (its frame at most 16 MiB) is read past
// and reported as oversized: the stream stays in step and the connection goes
// on. Anything else that breaks these rules (an unknown kind, a body over its
// kind's limit, a size that disagrees with the length) means the peer does
// not speak this protocol: the connection is closed.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Hall::Wire {

constexpr uint8_t kHello = 1;
constexpr uint8_t kAccept = 2;
constexpr uint8_t kRefuse = 3;
constexpr uint8_t kMessage = 4;

constexpr uint32_t kProtocolVersion = 1;
constexpr size_t kFrameHeaderSize = 5;  // size and kind
constexpr size_t kMessageHeaderSize = 8;  // id and length
constexpr size_t kMaxMessagePayload = 65536;
constexpr size_t kMaxProcParaBytes = 1024;
constexpr size_t kMaxReasonBytes = 256;
// The largest frame read past as an oversized message; a bigger one is no
// message of a hall.
constexpr size_t kMaxSkippedFrame = size_t{16} << 20;

struct Frame {
  uint8_t kind = 0;
  std::vector<uint8_t> body;
};

enum class ReadResult {
  Frame,             // `frame` holds it
  OversizedMessage,  // a message over the payload limit was read past; `problem` says which
  Closed,            // the peer closed between frames
  TimedOut,
  Failed,            // a read error (or the socket was shut down); `problem` has errno's text
  Malformed,         // not this protocol; `problem` says why
};

// Reads one frame. `timeoutMs` < 0 waits without limit (until a frame, the
// peer's end, or a shutdown of the socket by another thread).
ReadResult ReadFrame(int fd, Frame& frame, int timeoutMs, std::string& problem);

// The bytes of one frame; a message of `length` payload bytes (the caller
// checks the limit: the simulator may send over it on purpose).
std::vector<uint8_t> EncodeFrame(uint8_t kind, const void* body, size_t size);
std::vector<uint8_t> EncodeMessage(int32_t id, const void* payload, size_t length);
std::vector<uint8_t> EncodeVersioned(uint8_t kind, const std::string& text);  // hello, accept

// Little-endian integers.
void PutU32(uint8_t* at, uint32_t value);
uint32_t GetU32(const uint8_t* at);

// Writes everything (no SIGPIPE; bounded by the socket's send time-out).
bool WriteAll(int fd, const void* bytes, size_t size);
bool WriteAll(int fd, const std::vector<uint8_t>& bytes);
// SO_SNDTIMEO: a write that cannot go on for this long fails (also bounds
// connect() on a Unix socket whose listener's queue is full).
void SetSendTimeout(int fd, int timeoutMs);

// RuntimeDir()/vantor-hall and the socket in it.
std::string SocketFolder();
std::string SocketPath();
// False when the path does not fit a Unix socket address.
bool FitsSocketAddress(const std::string& path);

// A close-on-exec stream socket connected to `path`, or -1 with `error` set
// to errno. The connect waits at most `timeoutMs`.
int ConnectTo(const std::string& path, int timeoutMs, int& error);
// The hall's side: makes the socket folder (0700) and checks that this user
// owns it and its parent and that no one else may write them.
bool PrepareSocketFolder(std::string& error);
// Binds and listens on `path` (mode 0600, close-on-exec, non-blocking). A
// stale socket nobody listens on is replaced; a live one is an error. Sets
// the process's umask for a moment: call it before other threads start.
int Listen(const std::string& path, std::string& error);

// The effective user id of the process at the other end (SO_PEERCRED).
bool PeerUserId(int fd, uid_t& uid);

}  // namespace Hall::Wire
