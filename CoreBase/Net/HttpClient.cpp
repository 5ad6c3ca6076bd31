#include "CoreBase/Net/HttpClient.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "Platform/System/Socket.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <sstream>

namespace Net {

namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

bool Append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  list.release();
  list.reset(grown);
  return true;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The transport settings in force and the CA bundle made from them. A handle
// holds the record it was made with, so a later change never pulls the
// bundle from under an exchange.
struct STrust {
  STransportSettings settings;
  // The system's CA certificates followed by the extra CA: libcurl takes a
  // bundle in place of its default one, and the system's must stay trusted.
  std::string bundle;
};

std::mutex trustMutex;
std::shared_ptr<const STrust> trustInForce = std::make_shared<STrust>();

std::shared_ptr<const STrust> TrustInForce() {
  std::lock_guard lock(trustMutex);
  return trustInForce;
}

bool ReadWhole(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream out;
  out << in.rdbuf();
  text = out.str();
  return !in.bad();
}

// How many certificates the PEM text holds; an unreadable block ends the count.
size_t CountCertificates(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  size_t count = 0;
  while (bio) {
    X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (!certificate) break;
    X509_free(certificate);
    ++count;
  }
  return count;
}

std::string SystemBundle() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  std::string text;
  if (info && info->cainfo && ReadWhole(info->cainfo, text)) return text;
  return {};
}

bool UsesExtraCA(const STrust& trust, const std::string& url) {
  if (trust.bundle.empty()) return false;
  const std::optional<SUrlParts> parts = SplitUrl(url);
  if (!parts) return false;
  const std::vector<std::string>& hosts = trust.settings.CAHosts;
  return std::find(hosts.begin(), hosts.end(), Lower(parts->Host)) != hosts.end();
}

// What one exchange's callbacks share; lives on Perform's stack.
struct SExchange {
  const SHttpRequest& request;
  const uint64_t maxBody;
  uint64_t received = 0;
  bool tooLarge = false;
  bool refused = false;
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<SExchange*>(user);
  const size_t length = size * count;
  if (x.request.HeaderLine && !x.request.HeaderLine(std::string_view(data, length))) {
    x.refused = true;
    return 0;
  }
  return length;
}

// A body over the cap is refused before any of the bytes that overrun it
// reach the sink: never cut and taken as complete.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<SExchange*>(user);
  const size_t length = size * count;
  if (x.maxBody != 0 && length > x.maxBody - x.received) {
    x.tooLarge = true;
    return 0;
  }
  x.received += length;
  if (x.request.Sink && !x.request.Sink(reinterpret_cast<const uint8_t*>(data), length)) {
    x.refused = true;
    return 0;
  }
  return length;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& x = *static_cast<SExchange*>(user);
  if (x.request.ShouldStop && x.request.ShouldStop()) {
    x.refused = true;
    return 1;
  }
  return 0;
}

// Options that hold for every exchange of the handle.
int OnSocketCreated(void* policy, curl_socket_t socket, curlsocktype purpose) {
  const uint32_t bytes = static_cast<const SHttpPolicy*>(policy)->SocketReceiveBytes;
  if (purpose == CURLSOCKTYPE_IPCXN) Platform::SetSocketReceiveBuffer(socket, bytes);
  return CURL_SOCKOPT_OK;
}

// The schemes a request of the handle may use.
const char* SchemesOf(const SHttpPolicy& policy, const STrust& trust) {
  return trust.settings.RequireHttps ? "https" : policy.Schemes.c_str();
}

// `policy` must outlive the handle (the socket callback reads it).
bool ApplyPolicy(CURL* curl, const SHttpPolicy& policy, const STrust& trust, char* errorBuffer) {
  bool ok = true;
  auto set = [&](CURLoption option, auto value) { ok &= curl_easy_setopt(curl, option, value) == CURLE_OK; };
  if (!policy.UserAgent.empty()) set(CURLOPT_USERAGENT, policy.UserAgent.c_str());
  set(CURLOPT_SSL_VERIFYPEER, policy.VerifyTls ? 1L : 0L);
  set(CURLOPT_SSL_VERIFYHOST, policy.VerifyTls ? 2L : 0L);
  set(CURLOPT_PROTOCOLS_STR, SchemesOf(policy, trust));
  set(CURLOPT_FOLLOWLOCATION, policy.MaxRedirects > 0 ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, static_cast<long>(policy.MaxRedirects));
  if (policy.TunnelThroughProxy) set(CURLOPT_HTTPPROXYTUNNEL, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(policy.ConnectTimeoutMs));
  if (policy.StallTimeoutSeconds > 0) {
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(policy.StallTimeoutSeconds));
  }
  if (policy.TotalTimeoutMs > 0) set(CURLOPT_TIMEOUT_MS, static_cast<long>(policy.TotalTimeoutMs));
  // An answer that announces more than the cap is refused before its body is read.
  if (policy.MaxBodyBytes > 0) set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(policy.MaxBodyBytes));
  // libcurl's default 16 KiB receive buffer costs a poll and a recv per
  // 16 KiB: at loopback speed those system calls, not the copying, set the
  // pace of a large body.
  if (policy.ReceiveBufferSize > 0) set(CURLOPT_BUFFERSIZE, static_cast<long>(policy.ReceiveBufferSize));
  if (policy.SocketReceiveBytes > 0) {
    set(CURLOPT_SOCKOPTFUNCTION, &OnSocketCreated);
    set(CURLOPT_SOCKOPTDATA, static_cast<const void*>(&policy));
  }
  set(CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for time-outs
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &OnProgress);
  set(CURLOPT_HEADERFUNCTION, &OnHeader);
  set(CURLOPT_WRITEFUNCTION, &OnBody);
  set(CURLOPT_ERRORBUFFER, errorBuffer);
  return ok;
}

// Options of one exchange: its address, headers, method and the state its
// callbacks share.
bool SetUpExchange(CURL* curl, const SHttpPolicy& policy, const STrust& trust, const SHttpRequest& request,
                   const Slist& headers, SExchange& x) {
  bool ok = true;
  auto set = [&](CURLoption option, auto value) { ok &= curl_easy_setopt(curl, option, value) == CURLE_OK; };
  set(CURLOPT_URL, request.Url.c_str());
  // A secure address is never sent on to a plain one. The scheme is read as
  // libcurl reads it (in any case: "HTTPS://" is secure too); an address it
  // cannot read is held to the strict rule.
  const bool secure = !IsPlainHttp(request.Url);
  set(CURLOPT_REDIR_PROTOCOLS_STR, secure && policy.HttpsStaysHttps ? "https" : SchemesOf(policy, trust));
  // The extra CA only for its hosts; any other request is verified against
  // the system's certificates alone. (The bundle lives as long as the
  // handle's trust record, so libcurl need not copy it.)
  curl_blob bundle{const_cast<char*>(trust.bundle.data()), trust.bundle.size(), CURL_BLOB_NOCOPY};
  set(CURLOPT_CAINFO_BLOB, UsesExtraCA(trust, request.Url) ? &bundle : static_cast<curl_blob*>(nullptr));
  set(CURLOPT_HTTPHEADER, headers.get());
  if (request.PostBody) {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDS, request.PostBody->c_str());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.PostBody->size()));
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  set(CURLOPT_HEADERDATA, &x);
  set(CURLOPT_WRITEDATA, &x);
  set(CURLOPT_XFERINFODATA, &x);
  return ok;
}

EHttpEnd EndOf(CURLcode code, const SExchange& x) {
  if (code == CURLE_OK) return EHttpEnd::Complete;
  if (code == CURLE_FILESIZE_EXCEEDED || (code == CURLE_WRITE_ERROR && x.tooLarge)) return EHttpEnd::TooLarge;
  if (x.refused) return EHttpEnd::Refused;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return EHttpEnd::CannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return EHttpEnd::TimedOut;
    case CURLE_PARTIAL_FILE:
      return EHttpEnd::PartialBody;
    default:
      return EHttpEnd::Failed;
  }
}

// The text of one part, freed as libcurl wants; nullopt when it is missing.
std::optional<std::string> Part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

}  // namespace

void InitialiseGlobal() {
  // curl_easy_init would otherwise make this state itself, unguarded: two
  // threads making their first handles at once would race.
  [[maybe_unused]] static const CURLcode initialised = curl_global_init(CURL_GLOBAL_ALL);
}

void CleanUpGlobal() { curl_global_cleanup(); }

bool SetTransportSettings(const STransportSettings& settings, std::string& why) {
  auto trust = std::make_shared<STrust>();
  trust->settings = settings;
  for (std::string& host : trust->settings.CAHosts) host = Lower(host);
  if (!settings.CAFile.empty()) {
    std::string pem;
    if (!ReadWhole(settings.CAFile, pem)) {
      why = "the CA file " + settings.CAFile + " cannot be read";
      return false;
    }
    if (CountCertificates(pem) == 0) {
      why = "the CA file " + settings.CAFile + " holds no PEM certificate";
      return false;
    }
    trust->bundle = SystemBundle() + "\n" + pem;
  }
  std::lock_guard lock(trustMutex);
  trustInForce = std::move(trust);
  return true;
}

struct CHttpHandle::SImpl {
  EasyHandle curl;
  SHttpPolicy policy;
  std::shared_ptr<const STrust> trust;
  char errorBuffer[CURL_ERROR_SIZE] = {};
};

CHttpHandle::CHttpHandle(std::unique_ptr<SImpl> impl) : impl_(std::move(impl)) {}
CHttpHandle::~CHttpHandle() = default;

std::unique_ptr<CHttpHandle> CHttpHandle::Create(const SHttpPolicy& policy) {
  InitialiseGlobal();
  auto impl = std::make_unique<SImpl>();
  impl->curl.reset(curl_easy_init());
  impl->policy = policy;
  impl->trust = TrustInForce();
  if (!impl->curl || !ApplyPolicy(impl->curl.get(), impl->policy, *impl->trust, impl->errorBuffer)) return nullptr;
  return std::unique_ptr<CHttpHandle>(new CHttpHandle(std::move(impl)));
}

SHttpResult CHttpHandle::Perform(const SHttpRequest& request) {
  SHttpResult result;
  CURL* curl = impl_->curl.get();
  Slist headers;
  for (const std::string& line : request.Headers) {
    if (!Append(headers, line)) return result;  // NotCreated
  }
  if (impl_->trust->settings.RequireHttps && IsPlainHttp(request.Url)) {
    result.End = EHttpEnd::Failed;
    result.ErrorText = "plain http refused: every request must use https";
    return result;
  }
  SExchange x{request, impl_->policy.MaxBodyBytes};
  if (!SetUpExchange(curl, impl_->policy, *impl_->trust, request, headers, x)) return result;  // NotCreated
  impl_->errorBuffer[0] = '\0';
  const CURLcode code = curl_easy_perform(curl);
  // The list is freed with this frame: the handle must not keep pointing at it.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  result.Status = Status();
  result.End = EndOf(code, x);
  if (code != CURLE_OK) {
    result.Code = static_cast<int>(code);
    result.ErrorText = impl_->errorBuffer[0] != '\0' ? impl_->errorBuffer : curl_easy_strerror(code);
  }
  return result;
}

int64_t CHttpHandle::Status() const {
  long status = 0;
  if (curl_easy_getinfo(impl_->curl.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return 0;
  return status;
}

int64_t CHttpHandle::ContentLength() const {
  curl_off_t length = -1;
  if (curl_easy_getinfo(impl_->curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) return -1;
  return length;
}

bool CanRequest(const std::string& url, std::string& why) {
  Url parsed(curl_url());
  if (!parsed) {
    why = "out of memory";
    return false;
  }
  const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) why = curl_url_strerror(rc);
  return rc == CURLUE_OK;
}

std::optional<SUrlParts> SplitUrl(const std::string& url) {
  Url parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  SUrlParts parts;
  auto scheme = Part(parsed.get(), CURLUPART_SCHEME);
  auto host = Part(parsed.get(), CURLUPART_HOST);
  auto port = Part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  auto path = Part(parsed.get(), CURLUPART_PATH);
  if (!scheme || !host || !port || !path) return std::nullopt;
  return SUrlParts{Lower(*scheme), *host, *port, *path, Part(parsed.get(), CURLUPART_QUERY)};
}

bool IsPlainHttp(const std::string& url) {
  const std::optional<SUrlParts> parts = SplitUrl(url);
  return parts && parts->Scheme == "http";
}

std::vector<std::string> HostsOf(const std::vector<std::string>& urls) {
  std::vector<std::string> hosts;
  for (const std::string& url : urls) {
    const std::optional<SUrlParts> parts = SplitUrl(url);
    if (parts && std::find(hosts.begin(), hosts.end(), Lower(parts->Host)) == hosts.end())
      hosts.push_back(Lower(parts->Host));
  }
  return hosts;
}

}  // namespace Net
