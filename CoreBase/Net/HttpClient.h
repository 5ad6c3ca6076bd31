#pragma once
// The program's one HTTP client, over libcurl; nothing else includes libcurl.
// It owns libcurl's process-wide state (InitialiseGlobal/CleanUpGlobal), the
// easy handles (CHttpHandle: one request at a time, kept alive between
// requests so that consecutive ones reuse the connection) and the parsing of
// addresses. Every request follows an SHttpPolicy (HttpPolicy.h).
// Callers: the resource downloader's range connection (its download thread),
// the launcher's small requests (worker threads, a handle per call) and the
// runtime-components download (its download thread). A handle is used by one
// thread at a time; its callbacks run on the thread that called Perform.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CoreBase/Net/HttpPolicy.h"

namespace Net {

// Sets up libcurl's process-wide state once, whichever thread comes first.
// Every handle is made after it; the application calls it at start-up so that
// it happens before any worker thread runs.
void InitialiseGlobal();
// Releases that state at the process's end, when no thread can be inside a
// request any more. No request may be made after it.
void CleanUpGlobal();

// What every request of the process trusts and refuses beside its policy:
// the operator's settings, set once at start-up before requests are made.
// Handles take the settings in force when they are created (a handle made
// earlier keeps the earlier ones); setting them is safe from any thread.
struct STransportSettings {
  // PEM certificates of a CA trusted beside the system's, for requests whose
  // address names one of `CAHosts` (compared without case); empty: none.
  std::string CAFile;
  std::vector<std::string> CAHosts;
  // Plain http refused for every request and every redirect.
  bool RequireHttps = false;
};
// False with the reason in `why` when the CA file cannot be read or holds no
// certificate; the settings in force then stay as they were.
bool SetTransportSettings(const STransportSettings& settings, std::string& why);

// How an exchange ended.
enum class EHttpEnd {
  Complete,       // the server's reply ended as announced
  NotCreated,     // the request could not be set up
  CannotConnect,  // the server's name did not resolve or it could not be reached
  TimedOut,       // a time-out of the policy ran out
  TooLarge,       // the body is larger than the policy's MaxBodyBytes
  Refused,        // a callback of the request ended it (header, sink or stop)
  PartialBody,    // the body ended before its announced length
  Failed,         // anything else; Code and ErrorText say what
};

struct SHttpRequest {
  std::string Url;
  // Extra header lines ("Name: value"), sent as given.
  std::vector<std::string> Headers;
  // POST with this body when set, else GET.
  std::optional<std::string> PostBody;
  // Each header line of each reply (its status line and the blank line
  // that ends the headers included), as received; false ends the exchange.
  std::function<bool(std::string_view line)> HeaderLine;
  // The body bytes in order; false ends the exchange.
  std::function<bool(const uint8_t* data, size_t size)> Sink;
  // Polled while the exchange runs, also while nothing arrives; true ends it.
  std::function<bool()> ShouldStop;
};

struct SHttpResult {
  EHttpEnd End = EHttpEnd::NotCreated;
  int Code = 0;            // libcurl's code; 0 when Complete
  std::string ErrorText;   // libcurl's text of the failure; empty when Complete
  int64_t Status = 0;      // the last reply's status; 0 when none arrived
};

class CHttpHandle {
 public:
  // Null when no handle can be had or the policy cannot be applied.
  static std::unique_ptr<CHttpHandle> Create(const SHttpPolicy& policy);
  ~CHttpHandle();
  CHttpHandle(const CHttpHandle&) = delete;
  CHttpHandle& operator=(const CHttpHandle&) = delete;

  // One exchange; returns when it has ended. May be called again: the
  // connection of the last one is reused when the server kept it open.
  SHttpResult Perform(const SHttpRequest& request);

  // From the request's callbacks: the reply now arriving - its status (0
  // before one) and its announced length (-1 when it announced none).
  int64_t Status() const;
  int64_t ContentLength() const;

 private:
  struct SImpl;
  explicit CHttpHandle(std::unique_ptr<SImpl> impl);
  std::unique_ptr<SImpl> impl_;
};

// Whether a request can be made of `url` (its host above all); the reason in
// `why` when not.
bool CanRequest(const std::string& url, std::string& why);

struct SUrlParts {
  std::string Scheme;  // lower case
  std::string Host;
  std::string Port;    // the scheme's own when the address names none
  std::string Path;
  std::optional<std::string> Query;  // without its '?'
};
// The parts of an absolute address; nullopt when it is not one.
std::optional<SUrlParts> SplitUrl(const std::string& url);

// Whether `url` is an address of plain http (the scheme in any case).
bool IsPlainHttp(const std::string& url);
// The hosts of `urls` (lower case, each once); addresses that are none are left out.
std::vector<std::string> HostsOf(const std::vector<std::string>& urls);

}  // namespace Net
