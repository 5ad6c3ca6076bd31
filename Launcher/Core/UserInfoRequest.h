#pragma once
// The Lenovo game box's user-information request.
//
// The request runs as a CBackgroundTask: the thread writes only its own
// result; the main thread applies it to the login record and UserInfoReady
// when it sees the thread has ended (Poll, from the dialog's timer 1). So the
// thread never writes into the dialog, also not when the dialog gave up
// waiting for it and closed.
#include <cstdint>
#include <memory>
#include <string>

#include "Launcher/Core/BackgroundTask.h"
#include "Launcher/Core/ChannelParams.h"
#include "Launcher/Core/Reports.h"

struct SLenovoUserInfo {
  std::string UserName, Fcm, Uid, LoginTime, Token, Sign;
};

// Accepts the answer when "code" is the integer 200 and "params" an object.
bool ParseLenovoAnswer(const std::string& response, SLenovoUserInfo& info);

// Posts the request (5 s, 3 retries 1 s apart) and reads the answer; logs the
// answer or the failure. True when the answer was accepted.
bool FetchUserInfoFun(const SReportRequest& request, SLenovoUserInfo& info);

// The outcome of one request, as the worker leaves it for the main thread.
struct SUserInfoResult {
  bool accepted = false;
  SLenovoUserInfo info;
};

class CUserInfoRequest {
 public:
  // Starts the request and sets userInfoReady to 0. False when a request is
  // already running or no thread could be started.
  bool Start(const SReportRequest& request, int32_t& userInfoReady);
  bool IsRunning() const { return task_.IsRunning(); }
  // When the thread has ended: applies its result (the login fields on
  // success; userInfoReady 1 or 0) and returns true, once per request.
  bool Poll(SChannelLogin& login, int32_t& userInfoReady);
  // Waits for the thread to end; false on time-out. The destructor waits
  // up to 1000 ms and then gives the request up.
  bool WaitFor(uint32_t timeoutMs) { return task_.WaitFor(timeoutMs); }

 private:
  CBackgroundTask<SUserInfoResult> task_{1000};
};
