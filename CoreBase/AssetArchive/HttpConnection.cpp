#include "CoreBase/AssetArchive/HttpConnection.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "CoreBase/Net/HttpClient.h"

namespace AssetArchive {

namespace {

// State of one request, shared with the client's callbacks.
struct Transfer {
  Transfer(const SRangeRequest& r, const Net::CHttpHandle& h)
      : request(r), handle(h), expected(r.Last - r.First + 1) {}

  const SRangeRequest& request;
  const Net::CHttpHandle& handle;
  uint64_t expected;
  uint64_t delivered = 0;
  long status = 0;
  std::optional<uint64_t> contentRangeStart;
  std::optional<uint64_t> contentRangeTotal;  // none: not given, or "*"
  std::string etag, lastModified;
  bool accepted = false;  // the final reply's headers are in and it carries the range
  std::optional<uint64_t> completeLength;  // of the accepted reply
  bool rejected = false;
  bool changed = false;
  bool stopped = false;

  bool Accepts() const {
    if (status == 206) return !contentRangeStart || *contentRangeStart == request.First;
    return status == 200 && request.First == 0;
  }
  // What the accepted reply says of the whole object's length (see
  // SRangeResult); read when its headers are in.
  std::optional<uint64_t> CompleteLength() const {
    if (status == 206) return contentRangeTotal;
    const int64_t length = handle.ContentLength();
    return length >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(length)) : std::nullopt;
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

struct SContentRange {
  uint64_t Start = 0;
  std::optional<uint64_t> Total;  // none for "*"
};

// "Content-Range: bytes 100-199/1000" -> 100 and 1000; "bytes 100-199/*"
// -> 100 and no total.
std::optional<SContentRange> ParseContentRange(std::string_view line) {
  std::optional<std::string_view> value = HeaderValue(line, "content-range:");
  if (!value) return std::nullopt;
  line = *value;
  if (!StartsWithNoCase(line, "bytes ")) return std::nullopt;
  line.remove_prefix(6);
  SContentRange range;
  auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), range.Start);
  if (ec != std::errc()) return std::nullopt;
  line.remove_prefix(static_cast<size_t>(end - line.data()));
  const size_t slash = line.find('/');
  if (slash == std::string_view::npos) return range;
  line.remove_prefix(slash + 1);
  uint64_t total = 0;
  auto [totalEnd, totalEc] = std::from_chars(line.data(), line.data() + line.size(), total);
  // Anything but a whole number ("*" above all) leaves the length unknown.
  if (totalEc == std::errc() && totalEnd == line.data() + line.size()) range.Total = total;
  return range;
}

// Each header line of the reply; false ends the transfer.
bool OnHeader(Transfer& t, std::string_view line) {
  if (line.starts_with("HTTP/")) {
    t.contentRangeStart.reset();
    t.contentRangeTotal.reset();
    t.etag.clear();
    t.lastModified.clear();
    t.accepted = false;
    t.completeLength.reset();
  } else if (line == "\r\n" || line == "\n") {
    t.status = static_cast<long>(t.handle.Status());
    if (t.status >= 100 && t.status < 200) return true;  // an interim reply
    // Either ends the transfer before an unwanted body is read.
    if (t.ObjectChanged()) {
      t.changed = true;
      return false;
    }
    if (!t.Accepts()) {
      t.rejected = true;
      return false;
    }
    t.accepted = true;
    t.completeLength = t.CompleteLength();
  } else if (auto range = ParseContentRange(line)) {
    t.contentRangeStart = range->Start;
    t.contentRangeTotal = range->Total;
  } else if (auto etag = HeaderValue(line, "etag:"); etag && IsPrintable(*etag)) {
    t.etag = *etag;
  } else if (auto date = HeaderValue(line, "last-modified:"); date && IsPrintable(*date)) {
    t.lastModified = *date;
  }
  return true;
}

bool OnBody(Transfer& t, const uint8_t* data, size_t length) {
  const size_t take = static_cast<size_t>(std::min<uint64_t>(length, t.expected - t.delivered));
  if (take > 0) {
    if (!t.request.Sink(data, take)) {
      t.stopped = true;
      return false;
    }
    t.delivered += take;
  }
  // Bytes beyond the range (a 200 reply's rest of the object) are not
  // wanted: ending the transfer here costs only the connection.
  return take == length;
}

bool OnPoll(Transfer& t) {
  if (t.request.ShouldStop && t.request.ShouldStop()) {
    t.stopped = true;
    return true;
  }
  return false;
}

// Nothing may come from a cache between us and the server: the archive
// changes under the same address.
std::vector<std::string> RangeHeaders(const SRangeRequest& request) {
  char range[80];
  std::snprintf(range, sizeof range, "Range: bytes=%llu-%llu", static_cast<unsigned long long>(request.First),
                static_cast<unsigned long long>(request.Last));
  std::vector<std::string> lines{range, "Accept:*/*", "Cache-Control: no-cache", "Pragma: no-cache"};
  if (!request.IfRange.empty()) lines.push_back("If-Range: " + request.IfRange);
  return lines;
}

}  // namespace

CHttpConnection::CHttpConnection(std::unique_ptr<Net::CHttpHandle> handle, std::string url)
    : handle_(std::move(handle)), url_(std::move(url)) {}

std::unique_ptr<CHttpConnection> CHttpConnection::Create(const std::string& url,
                                                         const SHttpOptions& options) {
  std::unique_ptr<Net::CHttpHandle> handle = Net::CHttpHandle::Create(Net::RangePolicy(
      options.UserAgent, options.ConnectTimeoutMs, options.StallTimeoutSeconds, options.ReceiveBufferSize,
      options.SocketReceiveBytes));
  if (!handle) return nullptr;
  return std::unique_ptr<CHttpConnection>(new CHttpConnection(std::move(handle), url));
}

SRangeRequest LeadingBytesRequest(uint64_t count, std::vector<uint8_t>& into, std::function<bool()> stop) {
  into.clear();
  SRangeRequest request;
  request.First = 0;
  request.Last = count - 1;
  request.Sink = [&into](const uint8_t* data, size_t size) {
    into.insert(into.end(), data, data + size);
    return true;
  };
  request.ShouldStop = std::move(stop);
  return request;
}

bool CHttpConnection::CanRequest(const std::string& url, std::string& why) { return Net::CanRequest(url, why); }

CHttpConnection::~CHttpConnection() = default;

SRangeResult CHttpConnection::GetRange(const SRangeRequest& request) {
  SRangeResult result;
  Transfer t(request, *handle_);
  Net::SHttpRequest exchange;
  exchange.Url = url_;
  exchange.Headers = RangeHeaders(request);
  exchange.HeaderLine = [&t](std::string_view line) { return OnHeader(t, line); };
  exchange.Sink = [&t](const uint8_t* data, size_t size) { return OnBody(t, data, size); };
  exchange.ShouldStop = [&t] { return OnPoll(t); };
  const Net::SHttpResult done = handle_->Perform(exchange);
  result.Status = t.status;
  result.Delivered = t.delivered;
  result.Validator = t.Validator();
  result.CompleteLength = t.completeLength;
  if (done.End == Net::EHttpEnd::NotCreated) {
    result.Outcome = EHttpOutcome::NotCreated;
  } else if (t.stopped) {
    result.Outcome = EHttpOutcome::Stopped;
  } else if (t.changed) {
    result.Outcome = EHttpOutcome::Changed;
  } else if (t.delivered == t.expected) {
    result.Outcome = EHttpOutcome::Complete;
  } else if (t.rejected) {
    result.Outcome = EHttpOutcome::StatusRejected;
  } else if (done.End == Net::EHttpEnd::Complete) {
    result.Outcome = EHttpOutcome::BodyEnded;
  } else {
    result.Outcome = t.accepted ? EHttpOutcome::ReadFailed : EHttpOutcome::SendFailed;
    result.ErrorCode = done.Code;
    result.ErrorText = done.ErrorText;
  }
  return result;
}

}  // namespace AssetArchive
