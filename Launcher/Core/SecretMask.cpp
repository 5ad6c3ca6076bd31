#include "Launcher/Core/SecretMask.h"

#include <array>

namespace {

// "flag" is the signature the web login page hands over on channels 4 and 6;
// "appkey" is the 360 report's application key, which its address's query
// carries and its body repeats.
constexpr std::array<std::string_view, 15> kSecretNames = {
    "key", "openkey", "pfkey", "token", "clienttoken", "client_token", "tk",
    "sign", "signature", "flag", "auth", "auth_key", "authkey", "st", "appkey"};

template <class Ch>
bool IsNameChar(Ch c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

template <class Ch>
bool IsSecretName(std::basic_string_view<Ch> name) {
  for (std::string_view secret : kSecretNames) {
    if (secret.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      Ch c = name[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<Ch>(c - 'A' + 'a');
      same = c == static_cast<Ch>(secret[i]);
    }
    if (same) return true;
  }
  return false;
}

template <class Ch>
bool IsBlank(Ch c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

template <class Ch>
bool EndsUnquotedValue(Ch c) {
  return IsBlank(c) || c == '&' || c == ',' || c == '"' || c == '\'' || c == '}' || c == ']';
}

// Where the command-line argument starting at `begin` ends, split as the
// client splits its line: a blank inside quotes belongs to the value, and a
// quote after an odd number of backslashes is a character, not a quote. A
// quoted token with a blank would otherwise be masked up to its blank only.
template <class Ch>
size_t ArgumentEnd(std::basic_string_view<Ch> text, size_t begin) {
  bool quoted = false;
  size_t backslashes = 0;
  size_t end = begin;
  for (; end < text.size(); ++end) {
    const Ch c = text[end];
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"' && backslashes % 2 == 0) quoted = !quoted;
    if (!quoted && (c == ' ' || c == '\t')) break;
    backslashes = 0;
  }
  return end;
}

// The value that belongs to the secret name ending at `pos`, as [begin, end);
// false when the name is not followed by one of the recognised forms.
template <class Ch>
bool FindValue(std::basic_string_view<Ch> text, size_t nameBegin, size_t pos, size_t& begin,
               size_t& end) {
  const size_t n = text.size();
  // -NAME value: one blank after the switch, the value one argument of the
  // client's command line, quoted or not.
  if (nameBegin > 0 && text[nameBegin - 1] == '-' && (nameBegin == 1 || text[nameBegin - 2] == ' ') &&
      pos < n && text[pos] == ' ') {
    begin = pos + 1;
    end = ArgumentEnd(text, begin);
    return true;
  }
  while (pos < n && (text[pos] == '"' || text[pos] == '\\')) ++pos;  // closing quote of a JSON name
  while (pos < n && (text[pos] == ' ' || text[pos] == '\t')) ++pos;   // "Key = value"
  if (pos >= n || (text[pos] != '=' && text[pos] != ':')) return false;
  ++pos;
  while (pos < n && IsBlank(text[pos])) ++pos;
  // A quoted value; its quotes are themselves escaped (\") when the JSON
  // text is carried inside another quoted text, as on the Lenovo command line.
  bool quoted = false, escapedQuotes = false;
  if (pos < n && text[pos] == '"') {
    quoted = true;
    ++pos;
  } else if (pos + 1 < n && text[pos] == '\\' && text[pos + 1] == '"') {
    quoted = escapedQuotes = true;
    pos += 2;
  }
  begin = end = pos;
  if (escapedQuotes) {
    while (end < n && !(text[end] == '\\' && end + 1 < n && text[end + 1] == '"')) ++end;
  } else if (quoted) {
    while (end < n && text[end] != '"') end += (text[end] == '\\' && end + 1 < n) ? 2 : 1;
    if (end > n) end = n;
  } else {
    while (end < n && !EndsUnquotedValue(text[end])) ++end;
  }
  return true;
}

template <class Ch>
std::basic_string<Ch> Mask(std::basic_string_view<Ch> text) {
  static const Ch kStars[] = {'*', '*', '*', 0};
  std::basic_string<Ch> out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (!IsNameChar(text[i]) || (i > 0 && IsNameChar(text[i - 1]))) {
      out += text[i++];
      continue;
    }
    size_t nameEnd = i;
    while (nameEnd < text.size() && IsNameChar(text[nameEnd])) ++nameEnd;
    size_t begin = 0, end = 0;
    if (IsSecretName(text.substr(i, nameEnd - i)) && FindValue(text, i, nameEnd, begin, end)) {
      out.append(text.substr(i, begin - i));
      if (end > begin) out += kStars;
      i = end;
    } else {
      out.append(text.substr(i, nameEnd - i));
      i = nameEnd;
    }
  }
  return out;
}

}  // namespace

std::string MaskSecrets(std::string_view text) { return Mask(text); }
std::wstring MaskSecrets(std::wstring_view text) { return Mask(text); }
