#pragma once
// The connection object of QQGameProcMsgHelper.so: one connection to the hall
// over the socket of HallWire.h, with a reader thread that delivers what the
// hall sends to the registered handlers.
//
// Who touches what:
// - linkMutex_ guards setting up and tearing down a connection: fd_ is
//   written, and reader_ started, joined or detached, only under it. The
//   reader thread reads fd_ without it (fd_ does not change while a reader
//   runs: it is set before the thread starts and cleared after it is
//   joined), and takes linkMutex_ only to detach itself when the object was
//   released from one of its handler calls.
// - sendMutex_ keeps frames whole on the socket and fd_ open during a write
//   (fd_ is closed under it as well).
// - handlersMutex_ (recursive) guards the handler list and is held during
//   every handler call: RemoveEventHandler on another thread waits for a call
//   in flight, and a handler may call the object again on its own thread.
// - connected_, stopping_ and lostReason_ are atomics any thread reads.
// Lock order: linkMutex_ before sendMutex_; handlersMutex_ before either.
// A thread holding linkMutex_ never takes handlersMutex_ (it may wait for the
// reader, which holds it).
//
// The reader thread has one owner, the object: Disconnect, Connect and the
// release stop it (shut the socket down) and join it. Called on the reader
// thread itself (from a handler), Disconnect only stops it, and the release
// is finished by the reader when the handler call returns.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Modules/Hall/HallAbi.h"

namespace Hall {

class CClientProcMsgObject final : public IClientProcMsgObject {
 public:
  CClientProcMsgObject() = default;
  ~CClientProcMsgObject();
  CClientProcMsgObject(const CClientProcMsgObject&) = delete;
  CClientProcMsgObject& operator=(const CClientProcMsgObject&) = delete;

  int Initialize() override;
  int Connect(const char* procPara) override;
  void Disconnect() override;
  int IsConnected() override;
  int32_t SendMsg(int32_t size, const void* bytes) override;
  void AddEventHandler(IClientProcMsgEventHandler* handler) override;
  void RemoveEventHandler(IClientProcMsgEventHandler* handler) override;

  // ReleaseClientProcMsgObject: disconnects and frees the object.
  void Release();

 private:
  struct SFailure {
    int32_t reason = 0;
    int32_t detail = 0;
  };

  bool OnReaderThread() const;
  // Under linkMutex_.
  bool Open(const char* procPara, SFailure& failure);
  bool Handshake(int fd, const char* procPara, std::chrono::steady_clock::time_point deadline, SFailure& failure);
  void CloseLink();
  // On the reader thread.
  void ReaderMain();
  int32_t ReadUntilEnd();
  void StopFromReader();
  void FinishReleaseFromReader();
  // Ends the connection because of a fault found on this side.
  void Break(int32_t reason);

  // Calls `call` on every registered handler; `whileConnected`: not once the
  // connection is being stopped.
  template <class Call>
  void Notify(bool whileConnected, Call call);

  std::mutex linkMutex_;
  bool initialized_ = false;  // under linkMutex_
  std::string socketPath_;    // under linkMutex_
  std::thread reader_;        // under linkMutex_
  int32_t hallVersion_ = 0;   // written before the reader starts, read by it

  std::mutex sendMutex_;
  int fd_ = -1;

  std::recursive_mutex handlersMutex_;
  std::vector<IClientProcMsgEventHandler*> handlers_;

  std::atomic<bool> connected_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<int32_t> lostReason_{0};  // set by a failed send before it breaks the link
  bool releasePending_ = false;         // reader thread only
};

}  // namespace Hall
