#include "Platform/Web/WebAddress.h"

#include <algorithm>

namespace Platform {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), Lower);
  return lower;
}

// Blanks and control characters: a browser would strip or encode them, so
// their place in an address we are given is never what it seems.
bool HasBlankOrControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; });
}

}  // namespace

std::optional<SWebAddress> ParseWebAddress(std::string_view address) {
  if (address.empty() || HasBlankOrControl(address)) return std::nullopt;
  size_t colon = address.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string scheme = LowerCase(address.substr(0, colon));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = address.substr(colon + 1);
  size_t slashes = rest.find_first_not_of("/\\");
  if (slashes == 0 || slashes == std::string_view::npos) return std::nullopt;
  rest = rest.substr(slashes);
  std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = host.substr(0, close + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty() || host == "[]") return std::nullopt;
  return SWebAddress{scheme, LowerCase(host)};
}

}  // namespace Platform
