#include "Launcher/HttpRequest.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "CoreBase/Source/LogSystem.h"

namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// The body of one attempt, held to kMaxHttpAnswerBytes.
struct SAnswer {
  std::string body;
  bool tooLarge = false;
};

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  SAnswer& answer = *static_cast<SAnswer*>(user);
  const size_t bytes = size * count;
  if (bytes > kMaxHttpAnswerBytes - answer.body.size()) {
    answer.tooLarge = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  answer.body.append(data, bytes);
  return bytes;
}

// Each non-empty piece between CR/LF characters is one header line.
HeaderList SplitHeaders(const std::string& headers) {
  curl_slist* list = nullptr;
  size_t start = 0;
  while (start <= headers.size()) {
    size_t end = headers.find_first_of("\r\n", start);
    if (end == std::string::npos) end = headers.size();
    if (end > start) {
      curl_slist* grown = curl_slist_append(list, headers.substr(start, end - start).c_str());
      if (grown) list = grown;
    }
    start = end + 1;
  }
  return HeaderList(list);
}

// The process initialises libcurl at start-up; this makes a call made before
// that (tools, tests) safe as well, since the implicit initialisation of
// curl_easy_init is not thread-safe.
void EnsureCurlInitialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

int32_t HttpRequest(bool isGet, const std::string& headers, const std::string& url,
                    const std::string& params, float timeoutSeconds, std::string& response,
                    int32_t& statusCode, int32_t retryCount, float retryDelaySeconds) {
  const std::string address = isGet ? url + "?" + params : url;
  EnsureCurlInitialised();
  EasyHandle easy(curl_easy_init());
  if (!easy) return HTTP_REQUEST_INIT_FAILED;
  HeaderList headerList = SplitHeaders(headers);
  SAnswer answer;
  const long timeoutMs = static_cast<long>(timeoutSeconds * 1000.0f);

  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &AppendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  // An answer that announces more is refused before its body is read.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxHttpAnswerBytes));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
  curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for time-outs
  if (!isGet) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, params.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(params.size()));
  }

  const int32_t attempts = retryCount > 0 ? retryCount + 1 : 1;
  int32_t result = HTTP_REQUEST_OK;
  for (int32_t attempt = 0; attempt < attempts; ++attempt) {
    answer = SAnswer();  // what a timed-out attempt received is not part of the answer
    CURLcode code = curl_easy_perform(h);
    if (code == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
      statusCode = static_cast<int32_t>(status);
      response += answer.body;
      return status == 200 ? HTTP_REQUEST_OK : HTTP_REQUEST_BAD_STATUS;
    }
    if (code == CURLE_FILESIZE_EXCEEDED || (code == CURLE_WRITE_ERROR && answer.tooLarge)) {
      LOG_ERROR("the answer of %s is larger than %zu bytes and was refused", url.c_str(), kMaxHttpAnswerBytes);
      return HTTP_REQUEST_TOO_LARGE;
    }
    result = static_cast<int32_t>(code);
    if (code != CURLE_OPERATION_TIMEDOUT) break;
    if (retryDelaySeconds > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(retryDelaySeconds * 1000.0f)));
  }
  return result;
}
