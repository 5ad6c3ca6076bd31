#pragma once
// The addresses the web layer accepts. Web pages and their addresses are
// outside input: only absolute http: and https: addresses are navigated or
// handed to the system, and the origin of an address (scheme, host, port) is
// what decides whether a page may call the launcher (CWebBrowser). Stateless;
// any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {

// The origin of an http(s) address, normalised: two addresses have the same
// origin exactly when these compare equal.
struct SWebAddress {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case; an IPv6 literal keeps its brackets
  uint16_t port = 0;   // as written, or the scheme's default (80, 443)

  bool operator==(const SWebAddress&) const = default;
};

// Parses an absolute http(s) address the way a browser reads the authority
// of these schemes ("\" counts as "/", user information before the last "@"
// is skipped, no port or an empty one is the scheme's default). Anything
// else - another scheme, a relative address, no host, a port that is not a
// number up to 65535, blanks or control characters - gives nullopt.
std::optional<SWebAddress> ParseWebAddress(std::string_view address);
inline bool IsWebAddress(std::string_view address) { return ParseWebAddress(address).has_value(); }

// The origin of a document from the parts its location reports: scheme
// ("http" or "http:"), host name and port text (empty: the default). Nullopt
// when a part is not what a location of an http(s) document holds.
std::optional<SWebAddress> WebOrigin(std::string_view scheme, std::string_view host, std::string_view port);

// "scheme://host[:port]" for log lines, the port only when not the default.
std::string OriginText(const SWebAddress& origin);

}  // namespace Platform
