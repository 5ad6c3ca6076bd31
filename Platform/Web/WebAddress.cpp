/*
 * Reduces http and https addresses to a normalised origin of scheme, host and port, or to nullopt
 * when some part does not fit. ParseWebAddress cuts the parts out of a whole address, while
 * WebOrigin takes parts already separated and checks that each is a single part. Both end in
 * Origin, which fills in the default port and lower-cases the host, so their results can be
 * compared directly. Nothing is kept between calls.
 */
#include "Platform/Web/WebAddress.h"

#include <algorithm>

namespace Platform {
namespace {

// Changes ASCII letters alone and ignores the locale, so the bytes of a UTF-8 host name pass
// through untouched.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), Lower);
  return lower;
}

// Blanks and control characters: a browser would strip or encode them, so
// their place in an address we are given is never what it seems.
bool HasBlankOrControl(std::string_view text) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and be taken
  // for control characters.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; });
}

std::optional<std::string> WebScheme(std::string_view scheme) {
  std::string lower = LowerCase(scheme);
  if (lower == "http" || lower == "https") return lower;
  return std::nullopt;
}

// Empty: the scheme's default, so that http://h and http://h:80 are one origin.
std::optional<uint16_t> Port(std::string_view text, const std::string& scheme) {
  if (text.empty()) return static_cast<uint16_t>(scheme == "https" ? 443 : 80);
  // Five digits are enough for 65535, and the limit keeps the sum below far from overflowing. It
  // also refuses zero-padded text such as "000080".
  if (text.size() > 5) return std::nullopt;
  uint32_t port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<uint32_t>(c - '0');
  }
  if (port > 65535) return std::nullopt;
  return static_cast<uint16_t>(port);
}

// Splits "host[:port]" (an IPv6 literal in brackets) into its two parts.
bool SplitHostPort(std::string_view authority, std::string_view& host, std::string_view& port) {
  port = {};
  if (!authority.empty() && authority.front() == '[') {
    // Brackets are handled first because the literal has colons of its own: "[::1]:8080" gives
    // host "[::1]" and port "8080".
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    if (!rest.empty()) port = rest.substr(1);
    return true;
  }
  const size_t colon = authority.find(':');
  // Without a colon the count is npos and the whole authority is the host. With several, the first
  // one splits: "h:80:90" leaves port "80:90", which Port refuses.
  host = authority.substr(0, colon);
  if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  return true;
}

std::optional<SWebAddress> Origin(const std::string& scheme, std::string_view host, std::string_view port) {
  if (host.empty() || host == "[]") return std::nullopt;
  std::optional<uint16_t> number = Port(port, scheme);
  if (!number) return std::nullopt;
  return SWebAddress{scheme, LowerCase(host), *number};
}

}  // namespace

std::optional<SWebAddress> ParseWebAddress(std::string_view address) {
  if (address.empty() || HasBlankOrControl(address)) return std::nullopt;
  size_t colon = address.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::optional<std::string> scheme = WebScheme(address.substr(0, colon));
  if (!scheme) return std::nullopt;
  std::string_view rest = address.substr(colon + 1);
  size_t slashes = rest.find_first_not_of("/\\");
  if (slashes == 0 || slashes == std::string_view::npos) return std::nullopt;
  rest = rest.substr(slashes);
  std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host, port;
  if (!SplitHostPort(authority, host, port)) return std::nullopt;
  return Origin(*scheme, host, port);
}

std::optional<SWebAddress> WebOrigin(std::string_view scheme, std::string_view host, std::string_view port) {
  if (!scheme.empty() && scheme.back() == ':') scheme.remove_suffix(1);
  std::optional<std::string> lower = WebScheme(scheme);
  // A location's host name is one name or one bracketed literal: anything
  // that would end an authority, or start a port, is no host of it.
  if (!lower || HasBlankOrControl(host) || host.find_first_of("/\\?#@") != std::string_view::npos)
    return std::nullopt;
  const bool bracketed = !host.empty() && host.front() == '[';
  // A bracketed host must have its first "]" as its last character, which refuses "[::1]:80" and
  // "[::1". An empty host gets past this test and is refused in Origin.
  if (bracketed ? (host.back() != ']' || host.find(']') != host.size() - 1) : host.find(':') != std::string_view::npos)
    return std::nullopt;
  return Origin(*lower, host, port);
}

std::string OriginText(const SWebAddress& origin) {
  const uint16_t standard = origin.scheme == "https" ? 443 : 80;
  std::string text = origin.scheme + "://" + origin.host;
  if (origin.port != standard) text += ":" + std::to_string(origin.port);
  return text;
}

}  // namespace Platform
