/*
 * Sends one GET or POST and blocks the calling thread until it has an answer or gives up. The
 * header text is split into lines, a single handle serves all attempts, and a sink gathers the
 * body. Only a time-out leads to another attempt.
 */
#include "Launcher/Core/HttpRequest.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "CoreBase/Net/HttpClient.h"
#include "CoreBase/Foundation/LogSystem.h"

namespace {

// Each non-empty piece between CR/LF characters is one header line.
std::vector<std::string> SplitHeaders(const std::string& headers) {
  // For "A: 1\r\nB: 2" the first piece ends at 4, the empty one between CR and LF is skipped, and
  // the second starts at 6.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= headers.size()) {
    size_t end = headers.find_first_of("\r\n", start);
    if (end == std::string::npos) end = headers.size();
    if (end > start) lines.push_back(headers.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

// The result is one of the HTTP_REQUEST values or, when the transfer itself failed, the code of
// the last attempt. The status code is written only when an answer arrived complete, so the caller
// must set it beforehand if it reads it after a failure.
int32_t HttpRequest(bool isGet, const std::string& headers, const std::string& url,
                    const std::string& params, float timeoutSeconds, std::string& response,
                    int32_t& statusCode, int32_t retryCount, float retryDelaySeconds) {
  // No time-out given (or a nonsensical one) leaves the attempt unbounded, as libcurl's 0 does.
  const uint32_t timeoutMs = timeoutSeconds > 0 ? static_cast<uint32_t>(timeoutSeconds * 1000.0f) : 0;
  std::unique_ptr<Net::CHttpHandle> handle =
      Net::CHttpHandle::Create(Net::SmallRequestPolicy(timeoutMs, kMaxHttpAnswerBytes));
  if (!handle) return HTTP_REQUEST_INIT_FAILED;
  std::string body;
  Net::SHttpRequest request;
  // The question mark is added even when params is empty, so a GET url should not carry a query of
  // its own.
  request.Url = isGet ? url + "?" + params : url;
  request.Headers = SplitHeaders(headers);
  if (!isGet) request.PostBody = params;
  // The sink holds a reference to body, which outlives every Perform call below.
  request.Sink = [&body](const uint8_t* data, size_t size) {
    body.append(reinterpret_cast<const char*>(data), size);
    return true;
  };

  // A retryCount of 2 means up to 3 attempts; zero or less means one.
  const int32_t attempts = retryCount > 0 ? retryCount + 1 : 1;
  int32_t result = HTTP_REQUEST_OK;
  for (int32_t attempt = 0; attempt < attempts; ++attempt) {
    body.clear();  // what a timed-out attempt received is not part of the answer
    const Net::SHttpResult done = handle->Perform(request);
    // Complete covers every HTTP status: a 404 also hands over its status and body, though the
    // result is HTTP_REQUEST_BAD_STATUS. The body is appended, so text already in response stays
    // in front of it.
    if (done.End == Net::EHttpEnd::Complete) {
      statusCode = static_cast<int32_t>(done.Status);
      response += body;
      return done.Status == 200 ? HTTP_REQUEST_OK : HTTP_REQUEST_BAD_STATUS;
    }
    if (done.End == Net::EHttpEnd::TooLarge) {
      LOG_ERROR("the answer of %s is larger than %zu bytes and was refused", url.c_str(), kMaxHttpAnswerBytes);
      return HTTP_REQUEST_TOO_LARGE;
    }
    if (done.End == Net::EHttpEnd::NotCreated) return HTTP_REQUEST_INIT_FAILED;
    result = static_cast<int32_t>(done.Code);
    // Other transfer failures end the loop at once with their code.
    if (done.End != Net::EHttpEnd::TimedOut) break;
    if (retryDelaySeconds > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(retryDelaySeconds * 1000.0f)));
  }
  return result;
}
