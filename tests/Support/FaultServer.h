#pragma once
// A scriptable HTTP/1.1 server on 127.0.0.1 for fault-injection tests, with
// an optional TLS mode. It serves byte blobs with real Range support (206 and
// Content-Range) and, per request in arrival order, plays scripted faults:
// a connection dropped after N body bytes, a status, a stall, an empty body,
// 200 with the whole body for a range, a wrong Content-Range, one that does
// not tell the complete length, a close-delimited body without
// Content-Length, a close before any header. It records every request. A
// handler callback turns it into a generic recording receiver.
//
// Written on raw sockets (and OpenSSL for TLS): a library server answers
// ranges and framing by itself and cannot send a wrong Content-Range, a body
// shorter than its Content-Length or an answer that never comes.
//
// Threads: one accept thread and one thread per connection, all owned by the
// server and joined by Stop()/the destructor, which first releases every
// stall and shuts every socket down, so stopping is prompt whatever a
// connection is doing. All public methods are thread-safe (one mutex guards
// content, script and records); the handler runs on connection threads
// without the lock held.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/Support/TempDir.h"
#include "tests/Support/UniqueFd.h"

namespace TestSupport {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: path with query
  std::string path;    // before '?'
  std::string query;   // after '?', without it
  std::string version;  // "HTTP/1.1"
  HttpHeaders headers;  // in order, names as sent
  std::string body;
  size_t connection = 0;  // serial of the connection it came on (from 1)
  // Value of the first header of that name (case-insensitive); empty if none.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

struct HttpResponse {
  int status = 200;
  HttpHeaders headers;  // Content-Length is added unless present
  std::string body;
};

// One scripted behaviour for one request.
struct Fault {
  enum class Kind {
    Serve,               // the normal answer
    Delay,               // wait `delay`, then the normal answer
    Stall,               // read the request, answer nothing; close after `delay` (0: when released/stopped)
    StallAfter,          // normal headers and `bytes` body bytes, then as Stall
    DropAfter,           // normal headers (full Content-Length), `bytes` body bytes, close
    Status,              // answer `status` with `body`
    EmptyBody,           // `status` (default 200) with Content-Length: 0
    FullBodyForRange,    // 200 and the whole blob even when a range was asked
    WrongContentRange,   // 206 with the asked bytes but Content-Range shifted by one
    NoContentLength,     // the normal answer without Content-Length, closed after the body
    CloseBeforeHeaders,  // read the request and close at once
    ShortBody,           // 206 with the asked Content-Range but only `bytes` body bytes (Content-Length says so)
    LongBody,            // 206 with the asked Content-Range and `bytes` bytes more than asked after the body
    UnknownLength,       // the normal answer, its Content-Range giving the complete length as "*"
  };
  Kind kind = Kind::Serve;
  size_t bytes = 0;
  int status = 0;
  std::string body;
  std::chrono::milliseconds delay{0};

  static Fault Serve() { return {}; }
  static Fault Delay(std::chrono::milliseconds d) { return {Kind::Delay, 0, 0, {}, d}; }
  static Fault Stall(std::chrono::milliseconds d = {}) { return {Kind::Stall, 0, 0, {}, d}; }
  static Fault StallAfter(size_t n, std::chrono::milliseconds d = {}) { return {Kind::StallAfter, n, 0, {}, d}; }
  static Fault DropAfter(size_t n) { return {Kind::DropAfter, n, 0, {}, {}}; }
  static Fault Status(int code, std::string body = {}) { return {Kind::Status, 0, code, std::move(body), {}}; }
  static Fault EmptyBody(int code = 200) { return {Kind::EmptyBody, 0, code, {}, {}}; }
  static Fault FullBodyForRange() { return {Kind::FullBodyForRange, 0, 0, {}, {}}; }
  static Fault WrongContentRange() { return {Kind::WrongContentRange, 0, 0, {}, {}}; }
  static Fault NoContentLength() { return {Kind::NoContentLength, 0, 0, {}, {}}; }
  static Fault CloseBeforeHeaders() { return {Kind::CloseBeforeHeaders, 0, 0, {}, {}}; }
  static Fault ShortBody(size_t n) { return {Kind::ShortBody, n, 0, {}, {}}; }
  static Fault LongBody(size_t extra) { return {Kind::LongBody, extra, 0, {}, {}}; }
  static Fault UnknownLength() { return {Kind::UnknownLength, 0, 0, {}, {}}; }
};

// A self-signed certificate for 127.0.0.1 and localhost, made with the
// openssl command in a temporary folder that it owns.
class SelfSignedCertificate {
 public:
  SelfSignedCertificate();
  const std::filesystem::path& CertificateFile() const { return cert_; }
  const std::filesystem::path& KeyFile() const { return key_; }

 private:
  TempDir dir_;
  std::filesystem::path cert_, key_;
};

struct FaultServerOptions {
  // HTTPS with a fresh self-signed certificate (see TlsServer).
  bool tls = false;
};

class FaultServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  explicit FaultServer(FaultServerOptions options = {});
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  uint16_t Port() const { return port_; }
  // The certificate in TLS mode (a CA file for clients that should accept it).
  const std::filesystem::path& CertificateFile() const;
  // "http(s)://127.0.0.1:<port>" + path.
  std::string Url(const std::string& path = "/") const;

  // Content: `bytes` at `path`; ServeAny answers every path without its own.
  // Unknown paths get 404. Ignored while a handler is set.
  void Serve(const std::string& path, std::string bytes);
  void ServeAny(std::string bytes);
  // Validators of the served content, sent with every normal answer (empty:
  // that header is left out). With `honourIfRange` a request whose If-Range
  // names another validator gets the whole content with 200, as a real
  // server answers for a changed object; without it If-Range is ignored.
  void SetValidators(std::string etag, std::string lastModified, bool honourIfRange = true);
  // Answers requests through `handler` (normal answers and Delay); faults that
  // need a body (DropAfter, StallAfter, ...) apply to the handler's body.
  void SetHandler(Handler handler);

  // Appends behaviours for the next requests, one each, in order; when the
  // script is used up, requests get `SetDefault`'s behaviour (Serve at first).
  void Script(std::vector<Fault> faults);
  void Push(Fault fault);
  void SetDefault(Fault fault);
  // Drops the scripted behaviours no request has taken yet.
  void ClearScript();
  // Ends every current and future unlimited stall until the next Script/Push/SetDefault.
  void ReleaseStalls();

  std::vector<HttpRequest> Requests() const;
  size_t RequestCount() const;
  size_t ConnectionCount() const;
  // Waits (generously) until at least `count` requests have been recorded.
  bool WaitForRequests(size_t count) const;

  // Stops accepting, releases stalls, closes every connection and joins all
  // threads. Called by the destructor.
  void Stop();

 private:
  class Connection;
  void AcceptLoop();
  void ServeConnection(std::shared_ptr<Connection> connection);
  bool HandleOne(Connection& connection);
  Fault NextFault();
  HttpResponse NormalAnswer(const HttpRequest& request);
  bool Hold(std::chrono::milliseconds delay);

  struct Tls;
  std::unique_ptr<SelfSignedCertificate> certificate_;
  std::unique_ptr<Tls> tls_;
  UniqueFd listener_;
  uint16_t port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  bool released_ = false;
  std::map<std::string, std::string> files_;
  std::optional<std::string> anyFile_;
  std::string etag_, lastModified_;
  bool honourIfRange_ = true;
  Handler handler_;
  std::deque<Fault> script_;
  Fault default_;
  std::vector<HttpRequest> requests_;
  size_t connectionCount_ = 0;
  std::set<std::shared_ptr<Connection>> open_;
  std::vector<std::thread> workers_;
};

// HTTPS on loopback with a certificate made at test time: a client that
// verifies certificates refuses it; one given CertificateFile() as its CA
// accepts it. Everything else is FaultServer's.
class TlsServer : public FaultServer {
 public:
  TlsServer() : FaultServer(FaultServerOptions{.tls = true}) {}
};

}  // namespace TestSupport
