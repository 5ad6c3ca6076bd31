#pragma once
// The game server: the last one used (registry), the start-up query of the
// server-information service, and the player's pick on the server page.
//
// The query runs as a CBackgroundTask that only performs the request; the
// main thread takes the answer when it sees the thread has ended (Poll, from
// the dialog's timer 100) and applies it with AsynParseServerInfo. The server fields are read
// and written on the main thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Launcher/Core/BackgroundTask.h"

// Members of the main dialog.
struct SServerState {
  int32_t LastUsedServerID = -1;
  int32_t ServerId = -1;  // -1: no server chosen
  std::string GameServerName;
  std::string ServerIp;
  uint16_t ServerPort = 65535;
};

// "LastUsedServerID" of the user key; -1 when missing or not a DWORD.
void ReadLastUsedServerID(SServerState& state);
// Stores LastUsedServerID as a DWORD; failures are ignored.
void WriteLastUsedServerID(const SServerState& state);

// "zoneid=%d&serverid=%d"
std::string ServerQueryParams(int32_t zoneId, int32_t lastUsedServerId);
// "%s?zoneid=%d&serverid=%d": the address of the server page.
std::string SelectServerAddress(const std::string& selectServerURL, int32_t zoneId,
                                int32_t lastUsedServerId);

// Applies a query answer; returns the text for the server label (the server's
// name, or "错误！！").
std::wstring AsynParseServerInfo(SServerState& state, const std::string& answer);

// Applies the server page's selection text; returns the server label's new
// text when it changes (a server other than -1 was chosen).
std::optional<std::wstring> OnServerSelected(SServerState& state, const std::string& text);

// The blocking query of the worker thread: GET, 3 s, 10 retries 1 s apart.
// The answer when the service answered 200, else nullopt.
std::optional<std::string> QueryServerInfo(const std::string& url, const std::string& params);

class CServerQuery {
 public:
  // StartServerQuery: starts QueryServerInfoThread for ZoneID and LastUsedServerID.
  bool Start(const std::string& queryServerURL, int32_t zoneId, int32_t lastUsedServerId);
  bool IsRunning() const { return task_.IsRunning(); }
  // When the thread has ended: true (once), with the answer when there is one.
  bool Poll(std::optional<std::string>& answer) { return task_.Poll(answer); }
  // The destructor waits up to 1000 ms for a running query, then gives it up.
  bool WaitFor(uint32_t timeoutMs) { return task_.WaitFor(timeoutMs); }

 private:
  CBackgroundTask<std::optional<std::string>> task_{1000};
};
