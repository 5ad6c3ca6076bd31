/*
 * Fetches the Lenovo player's account data in the background and carries it into the login record.
 * Start hands a copy of the request to a worker, which posts it, checks the JSON answer and fills
 * a result of its own. The owner then calls Poll repeatedly until it hands that result over, with
 * userInfoReady telling success from failure.
 */
#include "Launcher/Core/UserInfoRequest.h"

#include <cmath>

#include "CoreBase/Foundation/LogSystem.h"
#include "Launcher/Core/HttpRequest.h"
#include "Launcher/Core/JsonUtil.h"
#include "Launcher/Core/SecretMask.h"

namespace {

// A text member; an integer is taken as its decimal text, anything else as empty.
std::string TextMember(const Json::Value& params, const char* name) {
  // The const lookup yields a null value for a missing name, so that case falls through to the
  // empty text.
  const Json::Value& v = params[name];
  if (v.isString()) return v.asString();
  if (v.isInt64()) return std::to_string(v.asInt64());
  if (v.isUInt64()) return std::to_string(v.asUInt64());
  return {};
}

// A numeric member truncated to a 64-bit integer; 0 when missing, not a
// number or out of range.
int64_t IntegerMember(const Json::Value& params, const char* name) {
  const Json::Value& v = params[name];
  if (v.isInt64()) return v.asInt64();
  if (!v.isDouble()) return 0;
  double d = std::trunc(v.asDouble());
  // Written as a negation so that NaN is refused too; the bound lies just inside the 64-bit range
  // (about 9.22e18), which keeps the cast defined. 12.9 gives 12, 1e19 gives 0.
  if (!(d >= -9.2e18 && d <= 9.2e18)) return 0;
  return static_cast<int64_t>(d);
}

}  // namespace

bool ParseLenovoAnswer(const std::string& response, SLenovoUserInfo& info) {
  Json::Value root;
  if (!ParseJsonObject(response, root)) return false;
  const Json::Value& code = root["code"];
  // Nothing is written to info before this check passes, so a refused answer leaves it untouched.
  if (!IsJsonIntegerEqual(code, 200) || !root["params"].isObject()) return false;
  const Json::Value& params = root["params"];
  info.UserName = DecodeWebText(TextMember(params, "username"));
  info.Fcm = std::to_string(IntegerMember(params, "fcm"));
  info.Uid = TextMember(params, "uid");
  info.LoginTime = std::to_string(IntegerMember(params, "time"));
  info.Token = TextMember(params, "token");
  info.Sign = TextMember(params, "sign");
  return true;
}

bool FetchUserInfoFun(const SReportRequest& request, SLenovoUserInfo& info) {
  std::string response;
  int32_t status = 0;
  int32_t result = HttpRequest(false, {}, request.Url, request.Body, 5.0f, response, status, 3, 1.0f);
  bool accepted = false;
  if (result == HTTP_REQUEST_OK && status == 200) {
    LOG_INFO("获取到联想游戏中心用户信息（response=%s）", MaskSecrets(response).c_str());
    accepted = ParseLenovoAnswer(response, info);
  }
  if (!accepted)
    LOG_ERROR("获取联想游戏中心用户信息失败（retcode=%d，httpcode=%d，response=%s）", result, status,
              MaskSecrets(response).c_str());
  return accepted;
}

bool CUserInfoRequest::Start(const SReportRequest& request, int32_t& userInfoReady) {
  // The request is captured by value because the worker can outlive the caller's object.
  bool started = task_.Start([request] {
    SUserInfoResult result;
    result.accepted = FetchUserInfoFun(request, result.info);
    return result;
  }, "FetchUserInfo");
  if (started) userInfoReady = 0;
  return started;
}

bool CUserInfoRequest::Poll(SChannelLogin& login, int32_t& userInfoReady) {
  SUserInfoResult result;
  if (!task_.Poll(result)) return false;
  // A refused answer leaves the earlier login fields as they were.
  if (result.accepted) {
    login.UserName = result.info.UserName;
    login.Fcm = result.info.Fcm;
    login.Uid = result.info.Uid;
    login.LoginTime = result.info.LoginTime;
    login.Token = result.info.Token;
    login.Sign = result.info.Sign;
  }
  userInfoReady = result.accepted ? 1 : 0;
  return true;
}
