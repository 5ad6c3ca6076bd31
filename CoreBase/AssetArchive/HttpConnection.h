#pragma once
// One HTTP connection to the resource server: a handle of the HTTP client
// (CoreBase/Net) that is kept and reused for every request, so that
// consecutive byte ranges travel on one keep-alive connection. What is asked
// for and which replies are taken is decided here; the transfer is the
// client's. Used by one thread at a time (the download
// thread); the owner closes it by destroying it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Net {
class CHttpHandle;
}

namespace AssetArchive {

struct SHttpOptions {
  std::string UserAgent = "VantorClient";
  uint32_t ConnectTimeoutMs = 10000;
  // A reply that delivers no byte for this long counts as broken.
  uint32_t StallTimeoutSeconds = 30;
  // Bytes received per read.
  uint32_t ReceiveBufferSize = 512 * 1024;
  // The kernel's receive buffer of the connection; 0: the system's.
  uint32_t SocketReceiveBytes = 0;
};

// How a range request ended.
enum class EHttpOutcome {
  Complete,        // every byte of the range arrived
  NotCreated,      // the request could not be set up
  SendFailed,      // no reply: connecting, sending or waiting for the reply failed
  StatusRejected,  // the reply does not carry the range asked for
  ReadFailed,      // the reply broke off while its body was read
  BodyEnded,       // the body ended cleanly before the range was complete
  Stopped,         // the caller asked the transfer to stop
  Changed,         // the object is no longer the one IfRange names
};

struct SRangeRequest {
  uint64_t First = 0;
  uint64_t Last = 0;  // inclusive
  // Takes the body bytes in order; false stops the transfer. Never handed
  // more bytes than the range holds.
  std::function<bool(const uint8_t* data, size_t size)> Sink;
  // Polled while the transfer waits; true stops it.
  std::function<bool()> ShouldStop;
  // The validator of the object as it was first seen (see SRangeResult);
  // sent as If-Range, so that a changed object answers 200 and the reply
  // ends as Changed instead of handing over bytes of another object.
  std::string IfRange;
};

// A request for the first `count` bytes of the object, appended to `into`
// (cleared first) as they arrive; `stop` is polled while it waits.
SRangeRequest LeadingBytesRequest(uint64_t count, std::vector<uint8_t>& into, std::function<bool()> stop);

struct SRangeResult {
  EHttpOutcome Outcome = EHttpOutcome::NotCreated;
  long Status = 0;      // 0 when no reply arrived
  int ErrorCode = 0;    // the HTTP client's code for SendFailed and ReadFailed
  std::string ErrorText;
  uint64_t Delivered = 0;  // body bytes handed to the sink
  // The reply's validator: its ETag when strong, else its Last-Modified
  // date; empty when it has neither (or no reply came).
  std::string Validator;
  // The object's complete length as the accepted reply gave it: the "/N" of
  // a 206's Content-Range, or the Content-Length of a 200 (the whole object).
  // None when it said "*", gave none, or the reply was not accepted.
  std::optional<uint64_t> CompleteLength;
};

class CHttpConnection {
 public:
  // `url`: scheme, host, port and object, as the request is to be sent.
  // Null when no handle can be had.
  static std::unique_ptr<CHttpConnection> Create(const std::string& url, const SHttpOptions& options);
  // Whether a request can be made of `url` (its host above all); the
  // reason in `why` when not.
  static bool CanRequest(const std::string& url, std::string& why);
  ~CHttpConnection();
  CHttpConnection(const CHttpConnection&) = delete;
  CHttpConnection& operator=(const CHttpConnection&) = delete;

  // GET with "Range: bytes=First-Last" (and If-Range when given). A 206
  // reply is accepted when it starts at First; a 200 reply (the whole
  // object) only when First is 0, because at any other offset its body
  // holds other bytes. A reply whose validator differs from IfRange ends
  // the request as Changed before its body is read.
  SRangeResult GetRange(const SRangeRequest& request);

 private:
  CHttpConnection(std::unique_ptr<Net::CHttpHandle> handle, std::string url);
  std::unique_ptr<Net::CHttpHandle> handle_;
  const std::string url_;
};

}  // namespace AssetArchive
