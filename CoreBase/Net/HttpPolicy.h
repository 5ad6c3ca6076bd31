#pragma once
// What every request of one kind may do: how it reaches its server, how long
// it may take and how much it may bring back. A plain value; each caller
// starts from its named preset below, so that its rules are read in one place.
#include <cstdint>
#include <string>
#include <utility>

namespace Net {

struct SHttpPolicy {
  std::string UserAgent;
  // Certificates and host names of https servers are checked against the
  // system's trusted certificates (and an operator's CA for its hosts, see
  // SetTransportSettings). No preset turns this off.
  bool VerifyTls = true;
  // The schemes a request (and any redirect) may use; https alone whatever
  // this says when the transport settings require https.
  std::string Schemes = "http,https";
  // Redirects followed; 0 makes a redirect the answer itself.
  uint32_t MaxRedirects = 0;
  // A request to an https address is never redirected to plain http.
  bool HttpsStaysHttps = true;
  // Through an HTTP proxy (which libcurl takes from the system's
  // http_proxy/https_proxy/no_proxy settings), ask for a tunnel.
  bool TunnelThroughProxy = false;
  uint32_t ConnectTimeoutMs = 10000;
  // A reply that delivers no byte for this long counts as broken; 0: never.
  uint32_t StallTimeoutSeconds = 0;
  // The whole exchange, connecting included; 0: no limit.
  uint32_t TotalTimeoutMs = 0;
  // A body larger than this is refused whole (announced or received); 0: no cap.
  uint64_t MaxBodyBytes = 0;
  // Bytes libcurl receives per read; 0: libcurl's own.
  uint32_t ReceiveBufferSize = 0;
  // The kernel's receive buffer of each connection; 0: the system's, which
  // grows to several MiB on a fast line.
  uint32_t SocketReceiveBytes = 0;
};

// The resource server's byte ranges: one kept-alive connection, no
// redirects, a stalled reply counts as broken.
inline SHttpPolicy RangePolicy(std::string userAgent, uint32_t connectTimeoutMs, uint32_t stallTimeoutSeconds,
                               uint32_t receiveBufferSize, uint32_t socketReceiveBytes = 0) {
  SHttpPolicy policy;
  policy.UserAgent = std::move(userAgent);
  policy.ConnectTimeoutMs = connectTimeoutMs;
  policy.StallTimeoutSeconds = stallTimeoutSeconds;
  policy.ReceiveBufferSize = receiveBufferSize;
  policy.SocketReceiveBytes = socketReceiveBytes;
  return policy;
}

// The launcher's small requests (server query, reports, user information):
// each attempt bounded as a whole, the answer held to `maxAnswerBytes`.
inline SHttpPolicy SmallRequestPolicy(uint32_t timeoutMs, uint64_t maxAnswerBytes) {
  SHttpPolicy policy;
  policy.ConnectTimeoutMs = timeoutMs;
  policy.TotalTimeoutMs = timeoutMs;
  policy.TunnelThroughProxy = true;
  policy.MaxBodyBytes = maxAnswerBytes;
  return policy;
}

// The runtime-components archive and its signature: up to 5 redirects,
// https kept, read in 1 MiB pieces. Its size is checked by the caller against
// the announced length, with the caller's own limit and texts.
inline SHttpPolicy RuntimeArchivePolicy() {
  SHttpPolicy policy;
  policy.UserAgent = "DXDownload";
  policy.ConnectTimeoutMs = 10000;
  policy.MaxRedirects = 5;
  policy.ReceiveBufferSize = 1u << 20;
  return policy;
}

}  // namespace Net
