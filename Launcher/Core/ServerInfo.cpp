/*
 * Keeps the chosen game server in an SServerState, filled either from the JSON answer of a web
 * query or from a name=value text. Both ways set LastUsedServerID last, and only for an id other
 * than -1, the mark for no server. That id is stored in the registry and goes into the next
 * query's parameters.
 */
#include "Launcher/Core/ServerInfo.h"

#include "CoreBase/Foundation/LogSystem.h"
#include "Launcher/Core/ChannelParams.h"
#include "Launcher/Core/HttpRequest.h"
#include "Launcher/Core/JsonUtil.h"
#include "Launcher/Core/LauncherConfig.h"
#include "Platform/System/Registry.h"
#include "Platform/System/Text.h"

namespace {

const wchar_t* const kServerError = L"错误！！";

// A member that is a JSON string; missing, null or another type counts as missing.
const Json::Value* StringMember(const Json::Value& root, const char* name) {
  // The const lookup returns a null value for a missing name and adds nothing. The pointer refers
  // into root, so root must outlive it. A numeric id such as 7, without quotes, counts as missing.
  const Json::Value& v = root[name];
  return v.isString() ? &v : nullptr;
}

}  // namespace

// Without a stored value the id becomes -1. A stored -1 also survives the round trip: it is
// written as 0xFFFFFFFF and cast back here.
void ReadLastUsedServerID(SServerState& state) {
  auto value = Platform::RegistryReadDword(Platform::RegistryHive::CurrentUser, kUserInfoKey,
                                           "LastUsedServerID");
  state.LastUsedServerID = value ? static_cast<int32_t>(*value) : -1;
}

void WriteLastUsedServerID(const SServerState& state) {
  Platform::RegistryWriteDword(Platform::RegistryHive::CurrentUser, kUserInfoKey, "LastUsedServerID",
                               static_cast<uint32_t>(state.LastUsedServerID));
}

std::string ServerQueryParams(int32_t zoneId, int32_t lastUsedServerId) {
  return "zoneid=" + std::to_string(zoneId) + "&serverid=" + std::to_string(lastUsedServerId);
}

// Zone 3 and last server 12 append "?zoneid=3&serverid=12", so the setting itself must not carry a
// query.
std::string SelectServerAddress(const std::string& selectServerURL, int32_t zoneId,
                                int32_t lastUsedServerId) {
  return selectServerURL + "?" + ServerQueryParams(zoneId, lastUsedServerId);
}

// Returns the text to display: the server's name, or the error text at the first field that fails.
std::wstring AsynParseServerInfo(SServerState& state, const std::string& answer) {
  LOG_INFO("查询得到的服务器信息（serverInfo=%s）", answer.c_str());
  Json::Value root;
  if (!ParseJsonObject(answer, root)) return kServerError;
  // Fields are taken one by one: those read before a missing one keep their values.
  const Json::Value* id = StringMember(root, "id");
  if (!id) return kServerError;
  state.ServerId = LeadingNumber(id->asString());
  const Json::Value* name = StringMember(root, "name");
  if (!name) return kServerError;
  state.GameServerName = DecodeWebText(name->asString());
  const Json::Value* ip = StringMember(root, "ip");
  if (!ip) return kServerError;
  state.ServerIp = ip->asString();
  const Json::Value* port = StringMember(root, "port");
  if (!port) return kServerError;
  // The cast keeps the low 16 bits, so 65537 would become 1.
  state.ServerPort = static_cast<uint16_t>(LeadingNumber(port->asString()));
  if (state.ServerId == -1) return kServerError;
  state.LastUsedServerID = state.ServerId;
  return Platform::AnsiToWideOrEmpty(state.GameServerName);
}

std::optional<std::wstring> OnServerSelected(SServerState& state, const std::string& text) {
  auto get = [&](const char* name) { return GetCmdParam(text, name, "=", "&"); };
  std::string id = get("id");
  // This exit leaves the state untouched, whereas the check for -1 further down comes after the
  // four fields are stored.
  if (id == "-1") return std::nullopt;
  state.ServerId = LeadingNumber(id);
  state.GameServerName = get("name");
  state.ServerIp = get("ip");
  state.ServerPort = static_cast<uint16_t>(LeadingNumber(get("port")));
  if (state.ServerId == -1) return std::nullopt;
  state.LastUsedServerID = state.ServerId;
  return Platform::AnsiToWideOrEmpty(state.GameServerName);
}

// An empty answer with status 200 is still returned as a string; nullopt means the request itself
// failed.
std::optional<std::string> QueryServerInfo(const std::string& url, const std::string& params) {
  std::string response;
  int32_t status = 0;
  int32_t result = HttpRequest(true, {}, url, params, 3.0f, response, status, 10, 1.0f);
  if (result == HTTP_REQUEST_OK && status == 200) return response;
  return std::nullopt;
}

bool CServerQuery::Start(const std::string& queryServerURL, int32_t zoneId, int32_t lastUsedServerId) {
  std::string params = ServerQueryParams(zoneId, lastUsedServerId);
  // The lambda owns copies of both strings, so the caller's may go away while the query runs.
  return task_.Start([url = queryServerURL, params] { return QueryServerInfo(url, params); },
                     "QueryServerInfo");
}
