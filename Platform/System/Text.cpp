/*
 * Converts text between character sets by running iconv over raw bytes. Wide text is viewed as
 * bytes on the way in and copied back into wchar_t on the way out, so one routine serves every
 * pair. The ANSI conversions look up their charset at each call, under a mutex: the override if
 * one is set, else the locale's. Failure travels as nullopt up to the two display forms, which
 * turn it into empty text.
 */
#include "Platform/System/Text.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace Platform {
namespace {

std::mutex g_charsetMutex;
std::string g_charsetOverride;

std::string LocaleCharset() {
  const char* cs = nl_langinfo(CODESET);
  // ANSI_X3.4-1968 is the name glibc reports for the plain C locale.
  if (cs == nullptr || *cs == '\0' || std::strcmp(cs, "ANSI_X3.4-1968") == 0 ||
      std::strcmp(cs, "ASCII") == 0) {
    return "UTF-8";
  }
  return cs;
}

// Wide text is wchar_t in the machine's byte order.
constexpr const char* kWideCharset = "WCHAR_T";

// RAII around one iconv descriptor.
class Converter {
 public:
  // iconv_open takes the target charset first, the reverse of this constructor's order.
  Converter(const char* from, const char* to) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (valid()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts the whole input, doubling the buffer each time iconv stops with E2BIG. Ten ASCII
  // characters from UTF-8 to 4-byte wide text start with 10 * 2 + 16 = 36 bytes, room for nine;
  // the buffer grows to 72, the tenth lands at offset 36 and the result is cut to 40.
  std::optional<std::string> Run(std::string_view input) {
    std::string out;
    out.resize(input.size() * 2 + 16);
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    size_t used = 0;
    for (;;) {
      // Recomputed on each pass because resize may move the buffer; iconv itself advances the
      // input pointer.
      char* dst = out.data() + used;
      size_t outLeft = out.size() - used;
      size_t r = iconv(cd_, inLeft ? &in : nullptr, inLeft ? &inLeft : nullptr, &dst, &outLeft);
      used = out.size() - outLeft;
      if (r != static_cast<size_t>(-1)) {
        if (inLeft == 0) break;
        continue;
      }
      // Invalid or truncated input ends here, and the part already converted is dropped.
      if (errno != E2BIG) return std::nullopt;
      out.resize(out.size() * 2);
    }
    out.resize(used);
    return out;
  }

 private:
  iconv_t cd_;
};

std::string_view AsBytes(std::wstring_view w) {
  return {reinterpret_cast<const char*>(w.data()), w.size() * sizeof(wchar_t)};
}

std::wstring FromBytes(const std::string& bytes) {
  std::wstring w(bytes.size() / sizeof(wchar_t), L'\0');
  std::memcpy(w.data(), bytes.data(), w.size() * sizeof(wchar_t));
  return w;
}

}  // namespace

std::string AnsiCharset() {
  std::lock_guard lock(g_charsetMutex);
  return g_charsetOverride.empty() ? LocaleCharset() : g_charsetOverride;
}

void SetAnsiCharset(const std::string& charset) {
  std::lock_guard lock(g_charsetMutex);
  g_charsetOverride = charset;
}

std::optional<std::string> ConvertCharset(std::string_view text, const char* from, const char* to) {
  // Empty text succeeds before the charset names are looked at, even unknown ones.
  if (text.empty()) return std::string();
  Converter conv(from, to);
  if (!conv.valid()) return std::nullopt;
  return conv.Run(text);
}

std::optional<std::string> WideToAnsi(std::wstring_view text) {
  // The temporary charset string lives until the call returns, so its pointer stays valid
  // throughout.
  return ConvertCharset(AsBytes(text), kWideCharset, AnsiCharset().c_str());
}

std::optional<std::wstring> AnsiToWide(std::string_view text) {
  auto bytes = ConvertCharset(text, AnsiCharset().c_str(), kWideCharset);
  if (!bytes) return std::nullopt;
  return FromBytes(*bytes);
}

std::optional<std::string> WideToUtf8(std::wstring_view text) {
  return ConvertCharset(AsBytes(text), kWideCharset, "UTF-8");
}

std::optional<std::wstring> Utf8ToWide(std::string_view text) {
  auto bytes = ConvertCharset(text, "UTF-8", kWideCharset);
  if (!bytes) return std::nullopt;
  return FromBytes(*bytes);
}

std::optional<std::string> Utf8ToAnsi(std::string_view text) {
  return ConvertCharset(text, "UTF-8", AnsiCharset().c_str());
}

std::optional<std::string> AnsiToUtf8(std::string_view text) {
  return ConvertCharset(text, AnsiCharset().c_str(), "UTF-8");
}

std::string WideToAnsiOrEmpty(std::wstring_view text) { return WideToAnsi(text).value_or(""); }

std::wstring AnsiToWideOrEmpty(std::string_view text) { return AnsiToWide(text).value_or(L""); }

}  // namespace Platform
