#pragma once
// The real nginx serving a folder on 127.0.0.1:<free port>, for range
// downloads against a production-grade server. Everything nginx writes (config,
// pid, logs, temp folders) lives in a temporary prefix, so it runs as root and
// as an ordinary user alike. nginx runs in the foreground as one process
// (`master_process off`) owned by this object, which stops it on destruction.
// Accessors may be called from any thread; construction and destruction
// belong to the test's thread.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/Support/ChildProcess.h"
#include "tests/Support/TempDir.h"

namespace TestSupport {

// One line of the access log: "request<TAB>status<TAB>range<TAB>bytes sent<TAB>body bytes<TAB>connection".
struct AccessLogEntry {
  std::string requestLine;  // "GET /a/b HTTP/1.1"
  std::string method;
  std::string path;  // with its query, as requested
  int status = 0;
  std::string range;  // the Range header, empty when absent
  uint64_t bytesSent = 0;  // whole answer, headers included
  uint64_t bodyBytesSent = 0;
  uint64_t connection = 0;  // nginx's connection serial: equal on a kept-alive connection
};

struct NginxOptions {
  // Extra directives inside http { } and inside server { }.
  std::string httpConfig{};
  std::string serverConfig{};
  // Also serve https on a second port, with the server certificate of
  // SharedTestCa(); Url() then names that port.
  bool https = false;
};

class NginxServer {
 public:
  static constexpr const char* kBinary = "/usr/sbin/nginx";

  // Serves `root` at "/". Throws std::runtime_error when nginx does not come up
  // (its error log is in the message).
  explicit NginxServer(std::filesystem::path root, NginxOptions options = {});
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // The plain http port; HttpsPort() is 0 unless https was asked for.
  uint16_t Port() const { return port_; }
  uint16_t HttpsPort() const { return httpsPort_; }
  // "https://127.0.0.1:<https port>" + path when https was asked for, else
  // PlainUrl(path) (path should start with '/').
  std::string Url(const std::string& path = "/") const;
  // "http://127.0.0.1:<port>" + path.
  std::string PlainUrl(const std::string& path = "/") const;
  const std::filesystem::path& Root() const { return root_; }

  // The access log, complete up to now: every request whose answer a client
  // has received is in it. (nginx writes a line after the last byte left, so
  // these first send a marker request and wait until its line is written;
  // the marker's own line is left out.)
  std::vector<std::string> AccessLogLines() const;
  std::vector<AccessLogEntry> AccessLog() const;
  size_t CountRequests(const std::function<bool(const AccessLogEntry&)>& predicate) const;
  // Lines matching `pattern` anywhere (std::regex_search).
  size_t CountRequests(const std::regex& pattern) const;
  std::string ErrorLog() const;

  // Ends nginx now (a server that goes away mid-test); the logs stay readable.
  void Stop();

 private:
  bool Start(const NginxOptions& options);
  std::vector<std::string> RawLines() const;

  std::filesystem::path root_;
  TempDir prefix_;
  uint16_t port_ = 0;
  uint16_t httpsPort_ = 0;
  std::unique_ptr<ChildProcess> process_;
  std::atomic<bool> stopped_{false};
};

// Parses one line written in the format above.
AccessLogEntry ParseAccessLogLine(const std::string& line);

}  // namespace TestSupport
