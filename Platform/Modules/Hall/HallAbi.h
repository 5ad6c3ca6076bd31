#pragma once
// The game hall's inter-process message library (QQGameProcMsgHelper.dll,
// here QQGameProcMsgHelper.so beside the launcher), as the launcher calls it:
// two exports, the connection object, the event handler the launcher
// implements, the message record and its ids.
//
// The interfaces are plain abstract classes in the library's slot order. As
// in a COM-style ABI they have no virtual destructor (it would take a slot
// and move every other one): the object is ended only through
// ReleaseClientProcMsgObject, and the protected destructors keep anyone from
// deleting through an interface pointer.
//
// Threads (this library): OnConnectFailed is called on the thread that calls
// Connect, before Connect returns. OnConnectSucc, OnReceiveMsg and
// OnConnectionDestroyed are called on the connection's reader thread, a
// thread the object owns, in that order; the launcher moves what touches
// windows to its main thread itself. Calls on one object are serialised:
// no two handler calls run at once. A handler removed with
// RemoveEventHandler is never called after RemoveEventHandler returns (a call
// in flight on another thread is waited for), so a handler must not wait for
// a thread that may be inside RemoveEventHandler, Disconnect or the release.
// From inside a handler call the object may be used as from anywhere else,
// Connect excepted (it fails); releasing it there ends the connection at
// once, and the reader thread frees the object when the handler call returns
// and then ends, touching no handler again.
//
// The bytes handed to OnReceiveMsg are an SHallMsg in its wire form (id,
// length, then `length` payload bytes), valid during the call only. The
// library delivers only messages whose length is 0..HALL_MSG_MAX_PAYLOAD; a
// longer message from the hall is refused (logged on stderr) and the
// connection goes on.
#include <cstdint>

namespace Hall {

// ---- The message record, exchanged both ways (little-endian) ----
constexpr int32_t HALL_MSG_HEADER_SIZE = 8;       // id and length
constexpr int32_t HALL_MSG_MAX_PAYLOAD = 65536;

struct SHallMsg {
  int32_t id;
  int32_t length;  // payload bytes; SendMsg is given HALL_MSG_HEADER_SIZE + length
  uint8_t payload[HALL_MSG_MAX_PAYLOAD];
};
static_assert(sizeof(SHallMsg) == HALL_MSG_HEADER_SIZE + HALL_MSG_MAX_PAYLOAD);

// Message ids. Ids 5 to 10 and any other id mean nothing to the launcher.
constexpr int32_t HALL_MSG_SHOW_WINDOW = 3;          // hall -> launcher: int32 nonzero shows, zero or none hides
constexpr int32_t HALL_MSG_TOPMOST = 4;              // hall -> launcher: no payload
constexpr int32_t HALL_MSG_NEW_CONNECTION = 11;      // launcher -> hall: no payload (a request);
                                                     // hall -> launcher: the zero-terminated connection name
constexpr int32_t HALL_MSG_CONNECTION_REFUSED = 12;  // hall -> launcher: no payload

// ---- The event handler the launcher implements and registers ----
// The values passed are this library's (listed at the end); the launcher
// reads none of them but the message bytes.
class IClientProcMsgEventHandler {
 public:
  // The hall accepted the connection; its protocol version.
  virtual void OnConnectSucc(int32_t hallVersion) = 0;
  // Connect failed: HALL_CONNECT_* and its detail.
  virtual void OnConnectFailed(int32_t reason, int32_t detail) = 0;
  // The connection was lost (not after Disconnect): HALL_LOST_*.
  virtual void OnConnectionDestroyed(int32_t reason) = 0;
  // A message from the hall: `size` is HALL_MSG_HEADER_SIZE + its length,
  // `id` repeats its id; `bytes` is the record in its wire form.
  virtual void OnReceiveMsg(int32_t size, int32_t id, const void* bytes) = 0;

 protected:
  ~IClientProcMsgEventHandler() = default;
};

// ---- The connection object ----
class IClientProcMsgObject {
 public:
  // Nonzero: the object is usable (the hall's address is known).
  virtual int Initialize() = 0;
  // Opens the connection named by the process parameter the hall gave the
  // launcher. Nonzero: connected. Reaching the hall and hearing its answer
  // take at most HALL_CONNECT_TIMEOUT_MS. A connection already open is
  // closed first.
  virtual int Connect(const char* procPara) = 0;
  // Closes the connection and ends the reader thread; no event is reported.
  virtual void Disconnect() = 0;
  // Nonzero while connected (from a successful Connect until Disconnect or
  // until the connection is lost).
  virtual int IsConnected() = 0;
  // Sends one SHallMsg: `size` must be HALL_MSG_HEADER_SIZE + its length.
  // 0: sent; otherwise one of HALL_SEND_* below.
  virtual int32_t SendMsg(int32_t size, const void* bytes) = 0;
  // Each handler is registered once; a null handler is ignored.
  virtual void AddEventHandler(IClientProcMsgEventHandler* handler) = 0;
  virtual void RemoveEventHandler(IClientProcMsgEventHandler* handler) = 0;

 protected:
  ~IClientProcMsgObject() = default;
};

// ---- The exports (looked up by these names) ----
// A new object, or null. Caller-cleaned calls (the platform's C convention).
using CreateClientProcMsgObjectFunc = IClientProcMsgObject* (*)();
// Disconnects and frees the object; null is ignored.
using ReleaseClientProcMsgObjectFunc = void (*)(IClientProcMsgObject* object);

// ---- Values this library passes (the launcher does not read them) ----
constexpr int HALL_CONNECT_TIMEOUT_MS = 5000;

// SendMsg results.
constexpr int32_t HALL_SEND_OK = 0;
constexpr int32_t HALL_SEND_NOT_CONNECTED = 1;
constexpr int32_t HALL_SEND_INVALID = 2;  // null bytes, size out of range or not 8 + length
constexpr int32_t HALL_SEND_FAILED = 3;   // the write failed; the connection is closed (OnConnectionDestroyed follows)

// OnConnectFailed(reason, detail).
constexpr int32_t HALL_CONNECT_NOT_INITIALIZED = 1;  // detail 0
constexpr int32_t HALL_CONNECT_BAD_PARAMETER = 2;    // null, empty or longer than 1024 bytes; detail 0
constexpr int32_t HALL_CONNECT_NO_HALL = 3;          // the hall's socket cannot be reached; detail: errno
constexpr int32_t HALL_CONNECT_PEER_NOT_OURS = 4;    // the listener runs as another user; detail: its user id
constexpr int32_t HALL_CONNECT_REFUSED = 5;          // the hall refused the process parameter; detail 0
constexpr int32_t HALL_CONNECT_NO_ANSWER = 6;        // no answer in time or the hall hung up; detail: errno or 0
constexpr int32_t HALL_CONNECT_PROTOCOL = 7;         // the answer was not the hall's protocol; detail 0
constexpr int32_t HALL_CONNECT_IN_HANDLER = 8;       // Connect was called from inside a handler call; detail 0

// OnConnectionDestroyed(reason).
constexpr int32_t HALL_LOST_CLOSED_BY_HALL = 1;
constexpr int32_t HALL_LOST_READ_FAILED = 2;
constexpr int32_t HALL_LOST_PROTOCOL = 3;     // the hall sent what its protocol does not allow
constexpr int32_t HALL_LOST_SEND_FAILED = 4;  // a SendMsg write failed

}  // namespace Hall
