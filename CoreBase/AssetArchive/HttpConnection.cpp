#include "CoreBase/AssetArchive/HttpConnection.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

namespace AssetArchive {

namespace {

static_assert(CURL_ERROR_SIZE <= 256);

CURL* Curl(void* handle) { return static_cast<CURL*>(handle); }

// State of one request, shared with libcurl's callbacks.
struct Transfer {
  Transfer(const SRangeRequest& r, CURL* handle)
      : request(r), curl(handle), expected(r.Last - r.First + 1) {}

  const SRangeRequest& request;
  CURL* curl;
  uint64_t expected;
  uint64_t delivered = 0;
  long status = 0;
  std::optional<uint64_t> contentRangeStart;
  std::string etag, lastModified;
  bool accepted = false;  // the final reply's headers are in and it carries the range
  bool rejected = false;
  bool changed = false;
  bool stopped = false;

  bool Accepts() const {
    if (status == 206) return !contentRangeStart || *contentRangeStart == request.First;
    return status == 200 && request.First == 0;
  }
  // If-Range needs a strong validator: a weak ETag never matches, so the
  // date stands in for it.
  std::string Validator() const {
    if (!etag.empty() && !etag.starts_with("W/")) return etag;
    return lastModified;
  }
  // A server that honours If-Range answers a changed object with 200; one
  // that does not still names the changed object in its reply.
  bool ObjectChanged() const {
    return !request.IfRange.empty() && !Validator().empty() && Validator() != request.IfRange;
  }
};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// The value of a header line named `name` (lower case, with its colon),
// without the blanks around it.
std::optional<std::string_view> HeaderValue(std::string_view line, std::string_view name) {
  if (!StartsWithNoCase(line, name)) return std::nullopt;
  line.remove_prefix(name.size());
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
  return line;
}

// A validator is sent back in a header of our own: control characters
// (a line break above all) must not travel with it.
bool IsPrintable(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F; });
}

// "Content-Range: bytes 100-199/1000" -> 100.
std::optional<uint64_t> ParseContentRangeStart(std::string_view line) {
  std::optional<std::string_view> value = HeaderValue(line, "content-range:");
  if (!value) return std::nullopt;
  line = *value;
  if (!StartsWithNoCase(line, "bytes ")) return std::nullopt;
  line.remove_prefix(6);
  uint64_t start = 0;
  auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), start);
  if (ec != std::errc()) return std::nullopt;
  return start;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t.contentRangeStart.reset();
    t.etag.clear();
    t.lastModified.clear();
    t.accepted = false;
  } else if (line == "\r\n" || line == "\n") {
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.status);
    if (t.status >= 100 && t.status < 200) return size * count;  // an interim reply
    // Either ends the transfer before an unwanted body is read.
    if (t.ObjectChanged()) {
      t.changed = true;
      return 0;
    }
    if (!t.Accepts()) {
      t.rejected = true;
      return 0;
    }
    t.accepted = true;
  } else if (auto start = ParseContentRangeStart(line)) {
    t.contentRangeStart = start;
  } else if (auto etag = HeaderValue(line, "etag:"); etag && IsPrintable(*etag)) {
    t.etag = *etag;
  } else if (auto date = HeaderValue(line, "last-modified:"); date && IsPrintable(*date)) {
    t.lastModified = *date;
  }
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  const size_t take = static_cast<size_t>(std::min<uint64_t>(length, t.expected - t.delivered));
  if (take > 0) {
    if (!t.request.Sink(reinterpret_cast<const uint8_t*>(data), take)) {
      t.stopped = true;
      return 0;
    }
    t.delivered += take;
  }
  // Bytes beyond the range (a 200 reply's rest of the object) are not
  // wanted: ending the transfer here costs only the connection.
  return take == length ? length : 0;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.request.ShouldStop && t.request.ShouldStop()) {
    t.stopped = true;
    return 1;
  }
  return 0;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool Append(Slist& list, const char* line) {
  curl_slist* grown = curl_slist_append(list.get(), line);
  if (grown == nullptr) return false;
  list.release();
  list.reset(grown);
  return true;
}

// Options that hold for every request on the handle.
bool SetUpHandle(CURL* curl, const std::string& url, const SHttpOptions& options, char* errorBuffer) {
  bool ok = true;
  ok &= curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK;
  ok &= curl_easy_setopt(curl, CURLOPT_USERAGENT, options.UserAgent.c_str()) == CURLE_OK;
  ok &= curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long{options.ConnectTimeoutMs}) == CURLE_OK;
  ok &= curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long{options.StallTimeoutSeconds}) == CURLE_OK;
  ok &= curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  // libcurl's default 16 KiB receive buffer costs a poll and a recv per
  // 16 KiB: at loopback speed those system calls, not the copying, set the
  // pace. One read chunk at a time is what the caller takes anyway.
  ok &= curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, long{options.ReceiveBufferSize}) == CURLE_OK;
  ok &= curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok &= curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  ok &= curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  ok &= curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress) == CURLE_OK;
  ok &= curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader) == CURLE_OK;
  ok &= curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody) == CURLE_OK;
  ok &= curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer) == CURLE_OK;
  return ok;
}

bool SetUpRequest(CURL* curl, Transfer& t, const Slist& headers) {
  bool ok = true;
  ok &= curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  ok &= curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t) == CURLE_OK;
  ok &= curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t) == CURLE_OK;
  ok &= curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t) == CURLE_OK;
  return ok;
}

// Nothing may come from a cache between us and the server: the archive
// changes under the same address.
Slist RangeHeaders(const SRangeRequest& request) {
  char range[80];
  std::snprintf(range, sizeof range, "Range: bytes=%llu-%llu", static_cast<unsigned long long>(request.First),
                static_cast<unsigned long long>(request.Last));
  Slist list;
  for (const char* line : {static_cast<const char*>(range), "Accept:*/*", "Cache-Control: no-cache",
                           "Pragma: no-cache"}) {
    if (!Append(list, line)) return nullptr;
  }
  if (!request.IfRange.empty() && !Append(list, ("If-Range: " + request.IfRange).c_str())) return nullptr;
  return list;
}

}  // namespace

std::unique_ptr<CHttpConnection> CHttpConnection::Create(const std::string& url,
                                                         const SHttpOptions& options) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return nullptr;
  std::unique_ptr<CHttpConnection> connection(new CHttpConnection(curl));
  if (!SetUpHandle(curl, url, options, connection->errorBuffer_)) return nullptr;
  return connection;
}

bool CHttpConnection::CanRequest(const std::string& url, std::string& why) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) {
    why = "out of memory";
    return false;
  }
  const CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
  curl_url_cleanup(parsed);
  if (rc != CURLUE_OK) why = curl_url_strerror(rc);
  return rc == CURLUE_OK;
}

CHttpConnection::~CHttpConnection() { curl_easy_cleanup(Curl(handle_)); }

SRangeResult CHttpConnection::GetRange(const SRangeRequest& request) {
  SRangeResult result;
  CURL* curl = Curl(handle_);
  Transfer t(request, curl);
  Slist headers = RangeHeaders(request);
  if (!headers || !SetUpRequest(curl, t, headers)) return result;  // NotCreated
  errorBuffer_[0] = '\0';
  const CURLcode rc = curl_easy_perform(curl);
  result.Status = t.status;
  result.Delivered = t.delivered;
  result.Validator = t.Validator();
  if (t.stopped) {
    result.Outcome = EHttpOutcome::Stopped;
  } else if (t.changed) {
    result.Outcome = EHttpOutcome::Changed;
  } else if (t.delivered == t.expected) {
    result.Outcome = EHttpOutcome::Complete;
  } else if (t.rejected) {
    result.Outcome = EHttpOutcome::StatusRejected;
  } else if (rc == CURLE_OK) {
    result.Outcome = EHttpOutcome::BodyEnded;
  } else {
    result.Outcome = t.accepted ? EHttpOutcome::ReadFailed : EHttpOutcome::SendFailed;
    result.ErrorCode = static_cast<int>(rc);
    result.ErrorText = errorBuffer_[0] != '\0' ? errorBuffer_ : curl_easy_strerror(rc);
  }
  return result;
}

}  // namespace AssetArchive
