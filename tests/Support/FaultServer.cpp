/*
 * Answers HTTP/1.1 requests on loopback and bends the answers as scripted. AcceptLoop gives each
 * accepted socket a Connection and a thread, which runs HandleOne until that returns false.
 * HandleOne reads and records one request, takes the next fault, builds the answer with
 * NormalAnswer or from the fault itself, alters it and writes it out. Content, script, records and
 * the flags stopping_ and released_ are shared under mutex_, and changed_ wakes the threads
 * waiting in Hold or WaitForRequests. Socket reads and writes and the handler run with the mutex
 * free, so a stalled connection does not hold up the others.
 */
#include "tests/Support/FaultServer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <strings.h>

#include "tests/Support/ChildProcess.h"
#include "tests/Support/Net.h"
#include "tests/Support/Wait.h"

namespace TestSupport {

namespace {

// ReadUntil compares this with what is buffered before each read, so an accepted head can exceed
// it by up to one 64 KiB read.
constexpr size_t kMaxHeaderBytes = 1 << 20;

std::string Trim(std::string text) {
  const auto first = text.find_first_not_of(" \t");
  const auto last = text.find_last_not_of(" \t\r");
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Returns the first match, ignoring case as HTTP field names require. The pointer goes into
// `headers` and holds only while that vector is unchanged.
const std::string* FindHeader(const HttpHeaders& headers, const std::string& name) {
  for (const auto& [key, value] : headers)
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return &value;
  return nullptr;
}

const char* Reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    // A code outside the table still gets a word, so that a scripted status such as 418 yields a
    // complete status line.
    default: return "Status";
  }
}

struct ByteRange {
  size_t first = 0, last = 0;  // inclusive
};

// NormalAnswer turns None into the whole body with 200, Valid into a 206 and Unsatisfiable into a
// 416. ParseRange writes `range` only for Valid.
enum class RangeResult { None, Valid, Unsatisfiable };

// One "bytes=a-b", "bytes=a-" or "bytes=-n" range; a list of ranges is
// answered with the whole body, which HTTP allows.
RangeResult ParseRange(const std::string& header, size_t size, ByteRange& range) {
  if (header.empty() || header.rfind("bytes=", 0) != 0 || header.find(',') != std::string::npos)
    return RangeResult::None;
  const std::string bounds = Trim(header.substr(6));
  const auto dash = bounds.find('-');
  if (dash == std::string::npos) return RangeResult::None;
  const std::string from = bounds.substr(0, dash), to = bounds.substr(dash + 1);
  const auto number = [](const std::string& text, size_t& value) {
    // Digits only, since stoull itself would accept a sign or leading spaces. A number too large
    // for stoull throws, and ServeConnection then ends the connection.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stoull(text);
    return true;
  };
  size_t a = 0, b = 0;
  if (from.empty()) {  // suffix: the last b bytes
    if (!number(to, b) || b == 0 || size == 0) return RangeResult::Unsatisfiable;
    // With size 1000, bytes=-200 gives 800 to 999, and bytes=-5000 is cut to the size and gives 0
    // to 999.
    range = {size - std::min(b, size), size - 1};
    return RangeResult::Valid;
  }
  if (!number(from, a)) return RangeResult::None;
  // For an empty blob size - 1 wraps around, but then `a >= size` holds for every a and returns
  // before b is used.
  if (to.empty())
    b = size - 1;
  else if (!number(to, b) || b < a)
    return RangeResult::None;
  if (a >= size) return RangeResult::Unsatisfiable;
  // With size 1000, bytes=900-4999 gives 900 to 999, while bytes=1000- has already been refused
  // above.
  range = {a, std::min(b, size - 1)};
  return RangeResult::Valid;
}

void BlockSigpipeInThisThread() {
  // Writing to a socket the client closed must fail with EPIPE, not end the
  // test; OpenSSL writes without MSG_NOSIGNAL.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  // The mask is per thread: ServeConnection sets it first thing in each connection thread, and the
  // test's other threads keep theirs.
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
}

}  // namespace

std::string HttpRequest::Header(const std::string& name) const {
  const std::string* value = FindHeader(headers, name);
  return value ? *value : std::string();
}

bool HttpRequest::HasHeader(const std::string& name) const { return FindHeader(headers, name) != nullptr; }

SelfSignedCertificate::SelfSignedCertificate()
    : dir_("vantor-cert"), cert_(dir_ / "cert.pem"), key_(dir_ / "key.pem") {
  // The paths derive from dir_, which is declared before cert_ and key_ and so constructed first.
  // -nodes leaves the key without a passphrase, so loading it needs no prompt.
  const RunResult made = RunChild({.args = {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                       "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                                       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                                       "-keyout", key_.string(), "-out", cert_.string()}});
  if (made.exitCode != 0) throw std::runtime_error("openssl req failed: " + made.err);
}

// ---------------------------------------------------------------------------

struct FaultServer::Tls {
  SSL_CTX* context = nullptr;
  // Also runs when FaultServer's constructor throws after creating tls_; SSL_CTX_free accepts
  // null.
  ~Tls() { SSL_CTX_free(context); }
};

// One accepted socket, optionally wrapped in TLS, with its input buffer. Used
// by its connection thread only, except Shutdown, which Stop calls (under the
// server's mutex, while the connection is still registered, so the descriptor
// is still this connection's).
class FaultServer::Connection {
 public:
  Connection(UniqueFd fd, size_t serial) : fd_(std::move(fd)), serial_(serial) {}
  // ssl_ is null on a plain connection, which SSL_free accepts. SSL_set_fd leaves the descriptor
  // with its caller, so fd_ closes it, after this body has run.
  ~Connection() { SSL_free(ssl_); }

  size_t Serial() const { return serial_; }
  void Shutdown() { ::shutdown(fd_.Get(), SHUT_RDWR); }

  bool StartTls(SSL_CTX* context) {
    ssl_ = SSL_new(context);
    if (!ssl_ || SSL_set_fd(ssl_, fd_.Get()) != 1) return false;
    const bool ok = SSL_accept(ssl_) == 1;
    // OpenSSL's error queue belongs to the thread, and entries left in it can distort the outcome
    // of later calls there.
    ERR_clear_error();
    return ok;
  }

  bool Write(std::string_view data) {
    if (!ssl_) return SendAll(fd_.Get(), data.data(), data.size());
    while (!data.empty()) {
      // SSL_write takes an int length, so the data goes out in pieces of at most 1 GiB. Empty data
      // skips the loop and counts as written.
      const int sent = SSL_write(ssl_, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 30)));
      if (sent <= 0) return ERR_clear_error(), false;
      data.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }

  // Appends what arrives next to the input buffer; false at the end or on error.
  bool Fill() {
    char buffer[65536];
    ssize_t got;
    if (ssl_) {
      got = SSL_read(ssl_, buffer, sizeof buffer);
      ERR_clear_error();
    } else {
      while ((got = recv(fd_.Get(), buffer, sizeof buffer, 0)) < 0 && errno == EINTR) {
      }
    }
    if (got <= 0) return false;
    input_.append(buffer, static_cast<size_t>(got));
    return true;
  }

  // Searches the buffer before reading more, as one read may bring a head together with its body
  // or the next request. The delimiter is removed but not returned, and what follows it stays in
  // input_ for the next call.
  bool ReadUntil(const std::string& delimiter, std::string& out, size_t limit) {
    size_t found;
    while ((found = input_.find(delimiter)) == std::string::npos) {
      if (input_.size() > limit || !Fill()) return false;
    }
    out = input_.substr(0, found);
    input_.erase(0, found + delimiter.size());
    return true;
  }

  // Appends to `out` instead of replacing it, which lets ReadChunkedBody join its chunks. On
  // failure `out` is unchanged.
  bool ReadExact(size_t count, std::string& out) {
    while (input_.size() < count)
      if (!Fill()) return false;
    out.append(input_, 0, count);
    input_.erase(0, count);
    return true;
  }

  // Reads one request; false when the client closed or sent garbage.
  bool ReadRequest(HttpRequest& request) {
    std::string head;
    if (!ReadUntil("\r\n\r\n", head, kMaxHeaderBytes)) return false;
    const auto lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    // In "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 10 - 3 - 1 = 6
    // characters between them. A line with one space or none is refused.
    const auto space1 = requestLine.find(' '), space2 = requestLine.rfind(' ');
    if (space1 == std::string::npos || space2 == space1) return false;
    request.method = requestLine.substr(0, space1);
    request.target = requestLine.substr(space1 + 1, space2 - space1 - 1);
    request.version = requestLine.substr(space2 + 1);
    const auto question = request.target.find('?');
    request.path = request.target.substr(0, question);
    request.query = question == std::string::npos ? std::string() : request.target.substr(question + 1);
    // `at` is the CRLF in front of the next line, hence start = at + 2. The head was cut before
    // its closing CRLF pair, so the last line ends at head.size(), which ends the loop. Without
    // header lines lineEnd is npos and the loop is skipped.
    for (size_t at = lineEnd; at != std::string::npos && at < head.size();) {
      const size_t start = at + 2, end = std::min(head.find("\r\n", start), head.size());
      const std::string line = head.substr(start, end - start);
      const auto colon = line.find(':');
      if (colon != std::string::npos) request.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
      at = end == head.size() ? std::string::npos : end;
    }
    request.connection = serial_;
    // The client may hold its body back until it sees this interim answer, so it must go out
    // before the body is read.
    if (strcasecmp(request.Header("Expect").c_str(), "100-continue") == 0 && !Write("HTTP/1.1 100 Continue\r\n\r\n"))
      return false;
    if (strcasecmp(request.Header("Transfer-Encoding").c_str(), "chunked") == 0) return ReadChunkedBody(request.body);
    const std::string length = request.Header("Content-Length");
    // No Content-Length means no body. A value that is not a number makes stoull throw, which ends
    // the connection in ServeConnection.
    return length.empty() || ReadExact(std::stoull(length), request.body);
  }

 private:
  bool ReadChunkedBody(std::string& body) {
    for (;;) {
      std::string sizeLine, crlf;
      if (!ReadUntil("\r\n", sizeLine, 1024)) return false;
      // Parsing stops at the first character that is not a hex digit, so a chunk extension is
      // ignored: "1a;x=y" gives 26.
      const size_t size = std::stoull(sizeLine, nullptr, 16);
      if (size == 0) {  // trailer lines up to the empty one
        for (std::string trailer; ReadUntil("\r\n", trailer, kMaxHeaderBytes);)
          if (trailer.empty()) return true;
        return false;
      }
      // The CRLF after the chunk data has to be consumed too, or the next round would read it as
      // an empty size line.
      if (!ReadExact(size, body) || !ReadExact(2, crlf)) return false;
    }
  }

  UniqueFd fd_;
  size_t serial_;
  SSL* ssl_ = nullptr;
  std::string input_;
};

// ---------------------------------------------------------------------------

FaultServer::FaultServer(FaultServerOptions options) {
  if (options.tls) {
    certificate_ = std::make_unique<SelfSignedCertificate>();
    tls_ = std::make_unique<Tls>();
    tls_->context = SSL_CTX_new(TLS_server_method());
    if (!tls_->context ||
        SSL_CTX_use_certificate_chain_file(tls_->context, certificate_->CertificateFile().c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_->context, certificate_->KeyFile().c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("cannot set up the TLS context");
    // Lets SSL_read carry on after records that hold no application data; Fill would otherwise
    // take its return for the end of the connection.
    SSL_CTX_set_mode(tls_->context, SSL_MODE_AUTO_RETRY);
  }
  listener_ = ListenLoopback(port_);
  // Started last: the server's threads read tls_ and listener_ without the mutex, so both must be
  // final by now.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FaultServer::~FaultServer() { Stop(); }

const std::filesystem::path& FaultServer::CertificateFile() const {
  if (!certificate_) throw std::logic_error("FaultServer: not in TLS mode");
  return certificate_->CertificateFile();
}

std::string FaultServer::Url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

void FaultServer::Serve(const std::string& path, std::string bytes) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier blob at this path. NormalAnswer copies the blob under the same mutex, so
  // an answer already being built keeps the old bytes.
  files_[path] = std::move(bytes);
}

void FaultServer::SetValidators(std::string etag, std::string lastModified, bool honourIfRange) {
  std::lock_guard lock(mutex_);
  etag_ = std::move(etag);
  lastModified_ = std::move(lastModified);
  honourIfRange_ = honourIfRange;
}

void FaultServer::ServeAny(std::string bytes) {
  std::lock_guard lock(mutex_);
  anyFile_ = std::move(bytes);
}

void FaultServer::SetHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void FaultServer::Script(std::vector<Fault> faults) {
  std::lock_guard lock(mutex_);
  script_.insert(script_.end(), faults.begin(), faults.end());
  // Arms unlimited stalls again after an earlier ReleaseStalls; otherwise a new Stall would end at
  // once.
  released_ = false;
}

void FaultServer::Push(Fault fault) { Script({std::move(fault)}); }

void FaultServer::SetDefault(Fault fault) {
  std::lock_guard lock(mutex_);
  default_ = std::move(fault);
  released_ = false;
}

void FaultServer::ClearScript() {
  std::lock_guard lock(mutex_);
  // default_ stays in force and now answers the next request.
  script_.clear();
}

void FaultServer::ReleaseStalls() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so that a thread in Hold cannot miss the change between testing its
    // condition and going to sleep.
    released_ = true;
  }
  changed_.notify_all();
}

std::vector<HttpRequest> FaultServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t FaultServer::RequestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

size_t FaultServer::ConnectionCount() const {
  std::lock_guard lock(mutex_);
  // Counts accepted sockets, including those whose TLS handshake fails or that never send a
  // request.
  return connectionCount_;
}

bool FaultServer::WaitForRequests(size_t count) const {
  std::unique_lock lock(mutex_);
  // Counts from the server's construction, not from this call, and gives false when the time runs
  // out first.
  return changed_.wait_for(lock, kGenerousTimeout, [&] { return requests_.size() >= count; });
}

void FaultServer::Stop() {
  {
    std::lock_guard lock(mutex_);
    // A repeated call, such as the destructor's after an explicit Stop, finds the acceptor joined
    // and has nothing left to do.
    if (stopping_ && !acceptor_.joinable()) return;
    stopping_ = true;
    // Makes blocked reads and writes in the workers return. AcceptLoop tests stopping_ under this
    // same mutex, so no connection can join open_ after this pass.
    for (const auto& connection : open_) connection->Shutdown();
  }
  changed_.notify_all();
  ::shutdown(listener_.Get(), SHUT_RDWR);  // wakes the blocked accept
  // Joined with the mutex free, as the acceptor and the workers both need it on their way out.
  if (acceptor_.joinable()) acceptor_.join();
  // The acceptor has ended: nobody adds workers any more.
  for (auto& worker : workers_) worker.join();
  workers_.clear();
}

void FaultServer::AcceptLoop() {
  for (;;) {
    UniqueFd fd(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    std::lock_guard lock(mutex_);
    // Tested after accept returns, under the mutex. A socket accepted during the stop is dropped
    // here without a worker.
    if (stopping_) return;
    if (!fd.Valid()) continue;  // EINTR, ECONNABORTED: go on accepting
    auto connection = std::make_shared<Connection>(std::move(fd), ++connectionCount_);
    open_.insert(connection);
    // Finished threads stay in workers_ until Stop joins them.
    workers_.emplace_back([this, connection] { ServeConnection(connection); });
  }
}

void FaultServer::ServeConnection(std::shared_ptr<Connection> connection) {
  BlockSigpipeInThisThread();
  try {
    // The handshake runs on the connection's own thread, so a slow client does not keep AcceptLoop
    // from accepting others.
    if (!tls_ || connection->StartTls(tls_->context)) {
      while (HandleOne(*connection)) {
      }
    }
  } catch (const std::exception&) {
    // A malformed number in a request, or a handler that threw: the
    // connection ends, as a real server would drop it.
  }
  std::lock_guard lock(mutex_);
  open_.erase(connection);  // the descriptor closes with the last reference, after this
}

Fault FaultServer::NextFault() {
  std::lock_guard lock(mutex_);
  // The default is copied, not used up, and so applies to every request until the script is filled
  // again.
  if (script_.empty()) return default_;
  Fault next = std::move(script_.front());
  script_.pop_front();
  return next;
}

// Waits for `delay`, or without limit when it is 0; ReleaseStalls and Stop end either wait early.
// The result is false only when the server is stopping, so after a release or a timeout a delayed
// answer is still sent.
bool FaultServer::Hold(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  const auto over = [&] { return stopping_ || released_; };
  if (delay.count() > 0)
    changed_.wait_for(lock, delay, over);
  else
    changed_.wait(lock, over);
  return !stopping_;
}

HttpResponse FaultServer::NormalAnswer(const HttpRequest& request) {
  Handler handler;
  std::optional<std::string> content;
  std::string etag, lastModified;
  bool honourIfRange = true;
  {
    // Everything is copied under the lock and used after it, so the handler may take its time or
    // call the server's own methods without a deadlock.
    std::lock_guard lock(mutex_);
    handler = handler_;
    if (const auto file = files_.find(request.path); file != files_.end())
      content = file->second;
    else
      content = anyFile_;
    etag = etag_;
    lastModified = lastModified_;
    honourIfRange = honourIfRange_;
  }
  if (handler) return handler(request);
  if (!content) return {404, {{"Content-Type", "text/plain"}}, "not found\n"};
  HttpResponse response{200, {{"Content-Type", "application/octet-stream"}, {"Accept-Ranges", "bytes"}}, {}};
  if (!etag.empty()) response.headers.emplace_back("ETag", etag);
  if (!lastModified.empty()) response.headers.emplace_back("Last-Modified", lastModified);
  // If-Range holds an entity tag (quoted) or a date; the range is served
  // only while it names the content as it is.
  std::string rangeHeader = request.Header("Range");
  if (const std::string ifRange = request.Header("If-Range"); honourIfRange && !ifRange.empty()) {
    const bool isTag = ifRange.front() == '"' || ifRange.starts_with("W/");
    // With the ETag "v2", an If-Range of "v1" clears the range, and ParseRange then returns None,
    // which gives 200 with the whole body. The comparison is on exact text, for dates as well.
    if (ifRange != (isTag ? etag : lastModified)) rangeHeader.clear();
  }
  ByteRange range;
  switch (ParseRange(rangeHeader, content->size(), range)) {
    case RangeResult::None:
      response.body = std::move(*content);
      break;
    case RangeResult::Unsatisfiable:
      response.status = 416;
      response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(content->size()));
      break;
    case RangeResult::Valid:
      response.status = 206;
      response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                         std::to_string(range.last) + "/" +
                                                         std::to_string(content->size()));
      response.body = content->substr(range.first, range.last - range.first + 1);
      break;
  }
  return response;
}

bool FaultServer::HandleOne(Connection& connection) {
  HttpRequest request;
  if (!connection.ReadRequest(request)) return false;
  {
    std::lock_guard lock(mutex_);
    // Recorded before a fault is chosen, so requests that get no answer count too. WaitForRequests
    // can therefore return before the answer has been sent.
    requests_.push_back(request);
  }
  changed_.notify_all();

  const Fault fault = NextFault();
  using Kind = Fault::Kind;
  switch (fault.kind) {
    case Kind::CloseBeforeHeaders: return false;
    // The result of Hold is dropped: however the wait ends, the connection closes without an
    // answer.
    case Kind::Stall: return Hold(fault.delay), false;
    case Kind::Delay:
      if (!Hold(fault.delay)) return false;
      break;
    // The other kinds change the answer or its framing and are handled below.
    default: break;
  }

  HttpResponse response;
  if (fault.kind == Kind::Status || fault.kind == Kind::EmptyBody) {
    response = {fault.status, {}, fault.kind == Kind::Status ? fault.body : std::string()};
  } else {
    // Works on a copy, so the request in requests_ keeps its Range header even when it is removed
    // here.
    HttpRequest asked = request;
    if (fault.kind == Kind::FullBodyForRange)
      std::erase_if(asked.headers, [](const auto& header) { return strcasecmp(header.first.c_str(), "Range") == 0; });
    response = NormalAnswer(asked);
    if (fault.kind == Kind::WrongContentRange && response.status == 206) {
      for (auto& [name, value] : response.headers) {
        ByteRange sent;
        // Turns "bytes 0-99/500" into "bytes 1-100/500" while the body still holds bytes 0 to 99.
        if (strcasecmp(name.c_str(), "Content-Range") == 0 &&
            sscanf(value.c_str(), "bytes %zu-%zu", &sent.first, &sent.last) == 2)
          value = "bytes " + std::to_string(sent.first + 1) + "-" + std::to_string(sent.last + 1) +
                  value.substr(value.find('/'));
      }
    }
    if (fault.kind == Kind::UnknownLength && response.status == 206) {
      for (auto& [name, value] : response.headers) {
        if (strcasecmp(name.c_str(), "Content-Range") == 0) value = value.substr(0, value.find('/')) + "/*";
      }
    }
    // Framed by Content-Length either way: the connection stays usable.
    if (fault.kind == Kind::ShortBody && response.status == 206)
      response.body.resize(std::min(fault.bytes, response.body.size()));
    // Done before the head is built, so Content-Length counts the extra bytes as well.
    if (fault.kind == Kind::LongBody && response.status == 206) response.body.append(fault.bytes, 'X');
  }

  // These faults leave the client waiting for bytes that do not come, or without a length, so the
  // connection cannot carry another request.
  const bool closeAfter = fault.kind == Kind::NoContentLength || fault.kind == Kind::DropAfter ||
                          fault.kind == Kind::StallAfter || request.version == "HTTP/1.0" ||
                          strcasecmp(request.Header("Connection").c_str(), "close") == 0;
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  // Computed from the full body, before DropAfter and StallAfter cut it: 1000 bytes dropped after
  // 300 still announce 1000. A Content-Length set by the handler is kept.
  if (fault.kind != Kind::NoContentLength && !FindHeader(response.headers, "Content-Length"))
    head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  if (closeAfter) head += "Connection: close\r\n";
  head += "\r\n";

  // HEAD gets the same headers, with the length of the body it leaves out.
  std::string_view body = request.method == "HEAD" ? std::string_view() : std::string_view(response.body);
  if (fault.kind == Kind::DropAfter || fault.kind == Kind::StallAfter) body = body.substr(0, std::min(fault.bytes, body.size()));
  if (!connection.Write(head) || !connection.Write(body)) return false;
  // The bytes are already sent, so the client sees the answer stop midway. closeAfter is true
  // here, and the connection ends after the wait.
  if (fault.kind == Kind::StallAfter) Hold(fault.delay);
  return !closeAfter;
}

}  // namespace TestSupport
