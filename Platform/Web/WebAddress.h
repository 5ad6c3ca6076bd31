#pragma once
// The addresses the web layer accepts. Web pages and their addresses are
// outside input: only absolute http: and https: addresses are navigated or
// handed to the system, and the host of an address is what decides whether a
// page may call the launcher (CWebBrowser). Stateless; any thread.
#include <optional>
#include <string>
#include <string_view>

namespace Platform {

struct SWebAddress {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case; an IPv6 literal keeps its brackets
};

// Parses an absolute http(s) address the way a browser reads the authority
// of these schemes ("\" counts as "/", user information before the last "@"
// is skipped, a port is dropped). Anything else - another scheme, a relative
// address, no host, blanks or control characters - gives nullopt.
std::optional<SWebAddress> ParseWebAddress(std::string_view address);
inline bool IsWebAddress(std::string_view address) { return ParseWebAddress(address).has_value(); }

}  // namespace Platform
