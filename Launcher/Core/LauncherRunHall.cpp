// The run's connection to the QQ game hall: the hall's message library, its
// handler calls, and the reactions to the hall's messages.
#include <cstring>

#include "CoreBase/Foundation/LogSystem.h"
#include "Launcher/Core/HallMessage.h"
#include "Launcher/Core/LauncherRun.h"
#include "Platform/System/Text.h"

using namespace Platform;

namespace {

// Connects the run to the hall and turns what the hall sends into actions of the run. Connecting
// goes in a fixed order: load the library, create the message object, initialize it, add the run
// as its handler, connect. The handler calls then arrive on the library's thread, where a
// successful connection is just logged and the other events go into a queue guarded by hallMutex_.
// A post to the host makes OnHallEvents empty that queue on the host's thread, so run state,
// observers and the client's start are touched there alone.
constexpr const char* kHallLibrary = "QQGameProcMsgHelper.dll";
constexpr const wchar_t* kHallLoadFailed = L"加载QQGameProcMsgHelper.dll失败，无法启动launcher了";

}  // namespace

// Safe to repeat: a library already loaded is kept. The launcher's own folder is tried before the
// system's search, so a copy beside the launcher wins.
bool CLauncherRun::Tencent_LoadLibrary() {
  if (hallLibrary_.IsLoaded()) return true;
  // The hall puts its library beside the launcher or on the system path.
  if (hallLibrary_.Load(kHallLibrary, WideToAnsiOrEmpty(cfg_.ExeDir)) || hallLibrary_.Load(kHallLibrary))
    return true;
  SetStatusText(kHallLoadFailed);
  LOG_ERROR("加载QQGameProcMsgHelper.dll失败，无法启动launcher了");
  return false;
}

// Returns null on either failure, with the status text already set, so the caller needs no message
// of its own.
Hall::IClientProcMsgObject* CLauncherRun::Tencent_CreateObj() {
  auto create = hallLibrary_.Function<Hall::CreateClientProcMsgObjectFunc>("CreateClientProcMsgObject");
  if (!create) {
    SetStatusText(kHallLoadFailed);
    LOG_ERROR("从QQGameProcMsgHelper.dll获取函数CreateClientProcMsgObject地址失败，无法启动launcher了");
    return nullptr;
  }
  Hall::IClientProcMsgObject* object = create();
  if (!object) {
    SetStatusText(kHallLoadFailed);
    LOG_ERROR("创建IClientProcMsgObject失败，无法启动launcher了");
  }
  return object;
}

void CLauncherRun::Tencent_ReleaseObj(Hall::IClientProcMsgObject* object) {
  auto release = hallLibrary_.Function<Hall::ReleaseClientProcMsgObjectFunc>("ReleaseClientProcMsgObject");
  if (!release) {
    LOG_ERROR("从QQGameProcMsgHelper.dll获取函数ReleaseClientProcMsgObject地址失败");
  } else {
    release(object);
  }
  // Forgets the member even when the release function was not found, so later calls cannot reach
  // the object through hallObject_.
  if (object == hallObject_) hallObject_ = nullptr;
}

// Each step needs the one before it, and the first failure ends the attempt with false.
bool CLauncherRun::Tencent_ConnectHall() {
  if (!Tencent_LoadLibrary()) return false;
  hallObject_ = Tencent_CreateObj();
  if (!hallObject_ || !hallObject_->Initialize()) return false;
  // The handler goes in before Connect, so that a result reported during or right after that call
  // has somewhere to go.
  hallObject_->AddEventHandler(this);
  return hallObject_->Connect(login_.ProcPara.c_str()) != 0;
}

bool CLauncherRun::Tencent_SendMsgToGame(Hall::IClientProcMsgObject* object, const Hall::SHallMsg* message) {
  if (!object || !message) return false;
  if (!object->IsConnected()) {
    SetStatusText(L"与大厅失去连接");
    LOG_ERROR("向大厅发送消息%d时已失去与大厅的连接", message->id);
    return false;
  }
  // The size passed covers header and payload together: a message whose length is 4 is sent as
  // HALL_MSG_HEADER_SIZE + 4 bytes. SendMsg answers 0 for success.
  const int32_t error = object->SendMsg(Hall::HALL_MSG_HEADER_SIZE + message->length, message);
  if (error != 0) {
    SetStatusText(L"向大厅发送消息失败");
    LOG_ERROR("向大厅发送消息失败（消息ID = %d，ErrorCode = %d）", message->id, error);
    return false;
  }
  return true;
}

// ---- handler calls: the hall library's thread ----

void CLauncherRun::QueueHallEvent(SHallEvent event) {
  bool firstDropped = false;
  {
    std::lock_guard lock(hallMutex_);
    const bool message = event.kind == SHallEvent::Kind::Message;
    // With 64 messages waiting, the 65th is dropped, while a Failed or Destroyed event still gets
    // in because the limit is tested for messages alone.
    if (message && queuedHallMessages_ >= kMaxQueuedHallMessages) {
      firstDropped = !droppingHallMessages_;
      droppingHallMessages_ = true;
    } else {
      queuedHallMessages_ += message ? 1 : 0;
      hallEvents_.push_back(std::move(event));
    }
  }
  // One line for each run of dropped messages, written outside the lock.
  if (firstDropped) {
    LOG_ERROR("大厅消息积压已达%d条，其后的消息被丢弃，直到launcher处理完积压的消息",
              static_cast<int>(kMaxQueuedHallMessages));
    return;
  }
  host_.PostToRun(ERunPost::HallEvents);
}

void CLauncherRun::OnConnectSucc(int32_t) { LOG_INFO("与QQ大厅成功建立连接"); }

void CLauncherRun::OnConnectFailed(int32_t, int32_t) {
  QueueHallEvent({SHallEvent::Kind::Failed, 0, {}});
}

void CLauncherRun::OnConnectionDestroyed(int32_t) {
  QueueHallEvent({SHallEvent::Kind::Destroyed, 0, {}});
}

void CLauncherRun::OnReceiveMsg(int32_t size, int32_t, const void* bytes) {
  SHallRecord record;
  switch (ReadHallRecord(size, bytes, record)) {
    case EHallRecord::Missing:
      return;
    case EHallRecord::OutOfBounds:
      LOG_ERROR("大厅消息%d的长度%d超出记录，已丢弃", record.id, record.length);
      return;
    case EHallRecord::Ok:
      break;
  }
  // The payload is copied into the event, which then owns its bytes until the host's thread reads
  // them.
  QueueHallEvent({SHallEvent::Kind::Message, record.id,
                  std::vector<uint8_t>(record.payload.begin(), record.payload.end())});
}

// ---- reactions: the host's thread ----

void CLauncherRun::OnHallEvents() {
  std::vector<SHallEvent> events;
  {
    // The queue is taken whole and the lock released before any reaction, so a message box below
    // cannot hold up the hall's thread. The count and the dropping flag are reset in the same
    // step, to match the emptied queue.
    std::lock_guard lock(hallMutex_);
    events.swap(hallEvents_);
    queuedHallMessages_ = 0;
    droppingHallMessages_ = false;
  }
  for (const SHallEvent& event : events) {
    switch (event.kind) {
      case SHallEvent::Kind::Failed:
        LOG_INFO("与QQ大厅建立连接失败");
        MessageBoxOnAnyThread(L"cannot connect to tencent game zone");
        break;
      case SHallEvent::Kind::Destroyed:
        LOG_INFO("失去与QQ大厅的连接");
        MessageBoxOnAnyThread(L"loss connnection to tencent game zone");
        // Pending starts are shut off first and the stop reason is stored before Cancel, so
        // whoever looks at the run while it closes finds the reason in place.
        Ending();
        stop_ = ELauncherStop::StartupStopped;
        Cancel();
        return;  // the run is closing; what follows means nothing now
      case SHallEvent::Kind::Message:
        OnHallMessage(event);
        break;
    }
  }
}

void CLauncherRun::OnHallMessage(const SHallEvent& event) {
  switch (event.id) {
    case Hall::HALL_MSG_SHOW_WINDOW: {
      int32_t show = 0;
      // A payload shorter than four bytes leaves show at 0, which the observers receive as a
      // request to hide.
      if (event.payload.size() >= sizeof show) std::memcpy(&show, event.payload.data(), sizeof show);
      Notify([&](ILauncherRunObserver& o) { o.OnHallShowWindow(*this, show != 0); });
      break;
    }
    case Hall::HALL_MSG_TOPMOST:
      Notify([&](ILauncherRunObserver& o) { o.OnHallTopmost(*this); });
      break;
    case Hall::HALL_MSG_NEW_CONNECTION: {
      // Only the answer to our own request starts anything: a grant sent
      // unasked, or a second one, would start a client the player never
      // asked for, or again.
      if (!hallStartAsked_) {
        LOG_ERROR("QQ大厅发来未经请求的新连接（connName = %s），已忽略", HallConnectionName(event.payload).c_str());
        break;
      }
      // Cleared before the start is requested, so one request is good for one grant: a second
      // grant ends in the branch above.
      hallStartAsked_ = false;
      // Replaces the name that Tencent_ConnectHall connected with.
      login_.ProcPara = HallConnectionName(event.payload);
      LOG_INFO("QQ大厅同意创建新连接（connName = %s）", login_.ProcPara.c_str());
      RequestClientStart(EStartRequest::HallGrant);
      break;
    }
    case Hall::HALL_MSG_CONNECTION_REFUSED:
      // A refusal also uses up the request, so a grant arriving after it is ignored.
      hallStartAsked_ = false;
      SetStatusText(L"QQ大厅拒绝了launcher请求新的连接");
      LOG_ERROR("QQ大厅拒绝了launcher请求新的连接");
      break;
    default:
      break;
  }
}
