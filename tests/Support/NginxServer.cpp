/*
 * Runs nginx as a child process from a generated config and reads its access log back.
 * Construction picks ports, writes the config into the temporary prefix, starts the process and
 * polls until the ports accept connections, with new ports on another attempt. The parsed log and
 * both counters build on AccessLogLines(), which first pushes a marker request through the running
 * server so that earlier answers are known to be logged. Once the server is stopped, the log is
 * read straight from the file.
 */
#include "tests/Support/NginxServer.h"

#include <pwd.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "tests/Support/Net.h"
#include "tests/Support/TestCa.h"
#include "tests/Support/Wait.h"

namespace TestSupport {

namespace {

// Log lines containing this text are dropped from the results, so a test's own requests must not
// use it.
constexpr const char* kMarkerPath = "/.vantor-log-marker";

// The option strings go in verbatim, so they must be complete directives with their own
// semicolons. A httpsPort of 0 leaves out the TLS listener and does not touch the shared CA.
std::string ConfigText(const std::filesystem::path& prefix, const std::filesystem::path& root, uint16_t port,
                       uint16_t httpsPort, const NginxOptions& options) {
  const std::string p = prefix.string();
  std::ostringstream config;
  // Only root may name a user; an ordinary user's nginx runs as that user.
  if (geteuid() == 0) {
    const passwd* self = getpwuid(0);
    config << "user " << (self ? self->pw_name : "root") << ";\n";
  }
  // Without a daemon or a master process, the started child is the server itself, so Running() and
  // Stop() act on the process that holds the ports.
  config << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << p << "/nginx.pid;\nlock_file " << p << "/nginx.lock;\n"
         << "error_log " << p << "/error.log info;\n"
         << "events { worker_connections 1024; }\n"
         << "http {\n";
  if (std::filesystem::exists("/etc/nginx/mime.types")) config << "  include /etc/nginx/mime.types;\n";
  // The order of these six tab-separated fields is the order ParseAccessLogLine() indexes them in;
  // change both together.
  config << "  default_type application/octet-stream;\n"
         << "  log_format vantor '$request\\t$status\\t$http_range\\t$bytes_sent\\t$body_bytes_sent\\t$connection';\n"
         << "  access_log " << p << "/access.log vantor;\n";
  // nginx's built-in temp folders may be closed to an ordinary user, so these are moved into the
  // prefix.
  for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
    config << "  " << temp << "_temp_path " << p << "/" << temp << ";\n";
  // sendfile without tcp_nopush: small ranges are answered without waiting
  // to fill a segment.
  config << "  sendfile on;\n  tcp_nopush off;\n  tcp_nodelay on;\n"
         << "  keepalive_timeout 65;\n  keepalive_requests 1000000;\n"
         << options.httpConfig << "\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << port << ";\n";
  if (httpsPort != 0) {
    const TestCa& ca = SharedTestCa();
    config << "    listen 127.0.0.1:" << httpsPort << " ssl;\n"
           << "    ssl_certificate " << ca.ServerCertificate().string() << ";\n"
           << "    ssl_certificate_key " << ca.ServerKey().string() << ";\n";
  }
  config
         << "    server_name localhost;\n"
         << "    root " << root.string() << ";\n"
         << "    location = " << kMarkerPath << " { return 204; }\n"
         << options.serverConfig << "\n"
         << "  }\n}\n";
  return config.str();
}

std::vector<std::string> WithoutMarkers(std::vector<std::string> lines) {
  std::erase_if(lines, [](const std::string& line) { return line.find(kMarkerPath) != std::string::npos; });
  return lines;
}

}  // namespace

// The root is made absolute because nginx resolves a relative one against its -p prefix, not
// against the test's working folder.
NginxServer::NginxServer(std::filesystem::path root, NginxOptions options)
    : root_(std::filesystem::absolute(std::move(root))), prefix_("vantor-nginx") {
  // The port can be taken between choosing and binding it: try a few.
  for (int attempt = 0; attempt < 5; ++attempt)
    if (Start(options)) return;
  throw std::runtime_error("nginx did not start:\n" + ErrorLog());
}

NginxServer::~NginxServer() { Stop(); }

void NginxServer::Stop() {
  if (process_) process_->Stop();
  // Set after the process has ended: a reader on another thread that sees true then finds a log
  // that no longer grows.
  stopped_ = true;
}

bool NginxServer::Start(const NginxOptions& options) {
  port_ = FreePort();
  // 0 stands for "no https". With https on, the loop draws again if the kernel hands out the same
  // port twice, since http and TLS cannot share one address here.
  httpsPort_ = 0;
  while (options.https && (httpsPort_ == 0 || httpsPort_ == port_)) httpsPort_ = FreePort();
  const auto config = prefix_.Write("nginx.conf", ConfigText(prefix_.Path(), root_, port_, httpsPort_, options));
  // -e names the log used before the config has been read, so mistakes in the config also reach
  // ErrorLog().
  process_ = std::make_unique<ChildProcess>(ChildOptions{
      .args = {kBinary, "-p", prefix_.String() + "/", "-c", config.string(), "-e", (prefix_ / "error.log").string()},
      .stdoutFile = prefix_ / "stdout.log",
      .stderrFile = prefix_ / "stderr.log",
  });
  bool exited = false;
  const bool up = WaitUntil([&] {
    // An exit ends the wait too, so a bad directive fails at once instead of using up the whole
    // timeout.
    exited = !process_->Running();
    return exited || (CanConnect(port_) && (httpsPort_ == 0 || CanConnect(httpsPort_)));
  });
  if (up && !exited) return true;
  // Ended (a port taken meanwhile, a bad directive) or never listened.
  process_->Stop();
  process_.reset();
  return false;
}

std::string NginxServer::Url(const std::string& path) const {
  if (httpsPort_ != 0) return "https://127.0.0.1:" + std::to_string(httpsPort_) + path;
  return PlainUrl(path);
}

std::string NginxServer::PlainUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> NginxServer::RawLines() const {
  std::vector<std::string> lines;
  std::istringstream text(prefix_.Exists("access.log") ? prefix_.Read("access.log") : std::string());
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> NginxServer::AccessLogLines() const {
  if (stopped_) return WithoutMarkers(RawLines());  // nginx has ended: nothing is pending
  // A unique marker per call. nginx (one process) writes a request's line as
  // soon as the last byte of its answer is handed to the socket, before it
  // turns to other events; so any answer a client already holds was logged
  // before the marker, sent afterwards, was even read.
  static std::atomic<unsigned> serial{0};
  // For process 4321 the first marker is "/.vantor-log-marker?4321-0". The process id and the
  // atomic serial keep concurrent callers from taking each other's line for their own.
  const std::string marker = std::string(kMarkerPath) + "?" + std::to_string(getpid()) + "-" +
                             std::to_string(serial.fetch_add(1));
  const std::string answer = RawHttpGet(port_, marker);
  if (answer.rfind("HTTP/1.1 204", 0) != 0) throw std::runtime_error("nginx did not answer the log marker");
  std::vector<std::string> lines;
  const bool seen = WaitUntil([&] {
    // The file is read afresh on each poll. The space after the marker matters: "4321-1" would
    // otherwise also match the line for "4321-12".
    lines = RawLines();
    for (const auto& line : lines)
      if (line.find(marker + " ") != std::string::npos) return true;
    return false;
  });
  if (!seen) throw std::runtime_error("nginx did not log the marker request");
  return WithoutMarkers(std::move(lines));
}

std::vector<AccessLogEntry> NginxServer::AccessLog() const {
  std::vector<AccessLogEntry> entries;
  for (const auto& line : AccessLogLines()) entries.push_back(ParseAccessLogLine(line));
  return entries;
}

size_t NginxServer::CountRequests(const std::function<bool(const AccessLogEntry&)>& predicate) const {
  size_t count = 0;
  for (const auto& entry : AccessLog()) count += predicate(entry) ? 1 : 0;
  return count;
}

// The pattern sees the raw line with its tabs, so "\t206\t" pins a whole field where a bare "206"
// could match a byte count.
size_t NginxServer::CountRequests(const std::regex& pattern) const {
  size_t count = 0;
  for (const auto& line : AccessLogLines()) count += std::regex_search(line, pattern) ? 1 : 0;
  return count;
}

// Both files are joined because a failed start may leave its message in either; a missing file
// adds nothing.
std::string NginxServer::ErrorLog() const {
  std::string text;
  for (const char* name : {"error.log", "stderr.log"})
    if (prefix_.Exists(name)) text += prefix_.Read(name);
  return text;
}

AccessLogEntry ParseAccessLogLine(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream text(line);
  for (std::string field; std::getline(text, field, '\t');) fields.push_back(field);
  // Pads a short line with empty fields, so the indexing below stays in range and absent numbers
  // become 0; extra fields are dropped.
  fields.resize(6);
  AccessLogEntry entry;
  entry.requestLine = fields[0];
  std::istringstream request(fields[0]);
  request >> entry.method >> entry.path;
  entry.status = std::atoi(fields[1].c_str());
  // nginx logs "-" for a variable without a value, here a request that had no Range header.
  entry.range = fields[2] == "-" ? std::string() : fields[2];
  entry.bytesSent = std::strtoull(fields[3].c_str(), nullptr, 10);
  entry.bodyBytesSent = std::strtoull(fields[4].c_str(), nullptr, 10);
  entry.connection = std::strtoull(fields[5].c_str(), nullptr, 10);
  return entry;
}

}  // namespace TestSupport
