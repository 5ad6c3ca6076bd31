/*
 * Formats printf-style messages so that control characters in text arguments come out as visible
 * \xNN, while those of the format itself stay as they are. Format walks the format string, copies
 * literal text, and rebuilds each conversion as a directive of its own, which AppendPrintf hands
 * to snprintf or swprintf with exactly one argument. Text arguments pass through AppendText, which
 * escapes them before padding. The same templates serve narrow and wide output, and the public
 * functions at the end only choose the character type.
 */
#include "Platform/System/OutsideText.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <type_traits>
#include <vector>

namespace Platform {
namespace {

// Bytes from 0x80 up are not matched, whether char is signed or not, so UTF-8 sequences pass
// through intact.
template <class Ch>
bool IsControl(Ch c) {
  return (c >= 0 && c < 0x20) || c == 0x7F;
}

// A control character is at most 0x7F, so two hex digits are enough: a newline becomes \x0A. The
// size is explicit, so a zero inside the text is escaped as \x00 instead of ending it.
template <class Ch>
void AppendEscaped(std::basic_string<Ch>& out, const Ch* text, size_t size) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < size; ++i) {
    const Ch c = text[i];
    if (!IsControl(c)) {
      out += c;
      continue;
    }
    const auto value = static_cast<unsigned>(c);
    out += static_cast<Ch>('\\');
    out += static_cast<Ch>('x');
    out += static_cast<Ch>(kHex[value >> 4]);
    out += static_cast<Ch>(kHex[value & 0xF]);
  }
}

template <class Ch>
std::basic_string<Ch> Escaped(std::basic_string_view<Ch> text) {
  std::basic_string<Ch> out;
  out.reserve(text.size());
  AppendEscaped(out, text.data(), text.size());
  return out;
}

// One conversion of ours (the directive is built from our format) with its value.
template <class T>
void AppendPrintf(std::string& out, const std::string& directive, T value) {
  // The first call only measures. The second needs one more byte for the terminator snprintf
  // writes, which the last resize drops again. A failed or empty conversion adds nothing.
  const int n = std::snprintf(nullptr, 0, directive.c_str(), value);
  if (n <= 0) return;
  const size_t old = out.size();
  out.resize(old + static_cast<size_t>(n) + 1);
  std::snprintf(out.data() + old, static_cast<size_t>(n) + 1, directive.c_str(), value);
  out.resize(old + static_cast<size_t>(n));
}

template <class T>
void AppendPrintf(std::wstring& out, const std::wstring& directive, T value) {
  // swprintf cannot be asked for the length: the buffer grows until it fits.
  std::vector<wchar_t> buffer(256);
  for (;;) {
    const int n = std::swprintf(buffer.data(), buffer.size(), directive.c_str(), value);
    if (n >= 0) {
      out.append(buffer.data(), static_cast<size_t>(n));
      return;
    }
    // swprintf also returns a negative value for text it cannot convert, which no buffer size
    // cures, so growth must end. From 256, six steps of four reach 1 << 20; if that fails too,
    // nothing is appended.
    if (buffer.size() >= (1u << 20)) return;
    buffer.resize(buffer.size() * 4);
  }
}

template <class Ch>
std::basic_string<Ch> Widened(const char* ascii) {
  std::basic_string<Ch> out;
  for (; *ascii != '\0'; ++ascii) out += static_cast<Ch>(*ascii);
  return out;
}

template <class Ch>
void AppendNumber(std::basic_string<Ch>& directive, int value) {
  directive += Widened<Ch>(std::to_string(value).c_str());
}

// The length modifier of a conversion. It decides which C type va_arg takes, and a wrong type
// would spoil the arguments after it.
enum class Length { None, Char, Short, Long, LongLong, LongDouble, Size, Max, Diff };

// A text argument: at most `precision` units read (none: to its end),
// escaped, then padded to the width by the directive "%[-][width]s" or "ls".
template <class Ch, class Arg>
void AppendText(std::basic_string<Ch>& out, const std::basic_string<Ch>& padSpec, const Arg* text, int precision) {
  // Stands in for a null pointer, in the argument's own character type. The precision applies to
  // it as well: 3 gives "(nu".
  static constexpr Arg kNull[] = {'(', 'n', 'u', 'l', 'l', ')', '\0'};
  if (text == nullptr) text = kNull;
  // The precision is tested before the character is read, so text without a terminator is fine as
  // long as the precision covers no more than its length.
  size_t size = 0;
  while ((precision < 0 || size < static_cast<size_t>(precision)) && text[size] != 0) ++size;
  // Escaping comes before padding, so the width counts escaped characters: a lone newline under
  // "%6s" gives two blanks and \x0A. The precision counts characters of the source instead.
  const std::basic_string<Arg> escaped = Escaped(std::basic_string_view<Arg>(text, size));
  AppendPrintf(out, padSpec, escaped.c_str());
}

template <class Ch>
std::basic_string<Ch> Format(const Ch* format, va_list args) {
  std::basic_string<Ch> out;
  if (format == nullptr) return out;
  va_list ap;
  // Arguments are taken from a copy, which va_end below closes; ending `args` stays with the
  // caller.
  va_copy(ap, args);
  const auto isDigit = [](Ch c) { return c >= '0' && c <= '9'; };
  const Ch* p = format;
  while (*p != 0) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    const Ch* const start = p++;
    if (*p == '%') {
      out += *p++;
      continue;
    }
    // Two specs grow side by side: `directive` repeats the whole conversion for numbers,
    // characters and pointers, and `padSpec` holds what is left for text once AppendText has
    // applied the precision.
    std::basic_string<Ch> directive(1, static_cast<Ch>('%'));
    std::basic_string<Ch> padSpec = directive;  // flags, width: what a text keeps
    bool left = false;
    // Of the flags only '-' reaches `padSpec`; the others have no defined meaning for a string
    // conversion.
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0' || *p == '\'') {
      left = left || *p == '-';
      directive += *p++;
    }
    int width = -1;
    if (*p == '*') {
      ++p;
      width = va_arg(ap, int);
      // A negative '*' width means left-aligned: -8 becomes "-8" in the directive. INT32_MIN has
      // no positive counterpart, so it counts as 0.
      if (width < 0) {
        left = true;
        directive += static_cast<Ch>('-');
        width = width == INT32_MIN ? 0 : -width;
      }
      AppendNumber(directive, width);
    } else {
      for (; isDigit(*p); ++p) {
        width = (width < 0 ? 0 : width) * 10 + static_cast<int>(*p - '0');
        // The cap keeps a long run of digits from overflowing the int: the largest value computed
        // is 100000 * 10 + 9.
        if (width > 100000) width = 100000;
        directive += *p;
      }
    }
    if (left) padSpec += static_cast<Ch>('-');
    if (width >= 0) AppendNumber(padSpec, width);
    int precision = -1;
    if (*p == '.') {
      ++p;
      directive += static_cast<Ch>('.');
      // A '.' without digits is a precision of 0, so "%.s" prints no text; -1 stands for no
      // precision.
      precision = 0;
      if (*p == '*') {
        ++p;
        precision = va_arg(ap, int);
        if (precision >= 0) AppendNumber(directive, precision);
        else directive.pop_back();  // a negative precision is none
      } else {
        for (; isDigit(*p); ++p) {
          precision = precision * 10 + static_cast<int>(*p - '0');
          if (precision > 100000) precision = 100000;
          directive += *p;
        }
      }
    }
    Length length = Length::None;
    const Ch* const lengthStart = p;
    // For a doubled letter the first ++p looks at the second letter and the next one steps over
    // it, so "%llu" leaves p at 'u'.
    if (*p == 'h') length = (*++p == 'h') ? (++p, Length::Char) : Length::Short;
    else if (*p == 'l') length = (*++p == 'l') ? (++p, Length::LongLong) : Length::Long;
    else if (*p == 'q') length = (++p, Length::LongLong);
    else if (*p == 'L') length = (++p, Length::LongDouble);
    else if (*p == 'z') length = (++p, Length::Size);
    else if (*p == 'j') length = (++p, Length::Max);
    else if (*p == 't') length = (++p, Length::Diff);
    // The modifier is copied as written, so the directive names the same type that va_arg takes
    // below.
    directive.append(lengthStart, p);
    const Ch conversion = *p;
    // Leaving here keeps p from stepping over the terminator; a format ending in "50%" comes out
    // unchanged.
    if (conversion == 0) {
      out.append(start, p);  // a format of ours that ends inside a conversion
      break;
    }
    ++p;
    directive += conversion;
    switch (conversion) {
      case 'd':
      case 'i':
        switch (length) {
          case Length::Long: AppendPrintf(out, directive, va_arg(ap, long)); break;
          case Length::LongLong: AppendPrintf(out, directive, va_arg(ap, long long)); break;
          case Length::Size: AppendPrintf(out, directive, va_arg(ap, std::make_signed_t<size_t>)); break;
          case Length::Max: AppendPrintf(out, directive, va_arg(ap, intmax_t)); break;
          case Length::Diff: AppendPrintf(out, directive, va_arg(ap, ptrdiff_t)); break;
          // char and short arguments are promoted to int when passed, so they are taken as int and
          // the directive's "hh" or "h" narrows them.
          default: AppendPrintf(out, directive, va_arg(ap, int)); break;
        }
        break;
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        switch (length) {
          case Length::Long: AppendPrintf(out, directive, va_arg(ap, unsigned long)); break;
          case Length::LongLong: AppendPrintf(out, directive, va_arg(ap, unsigned long long)); break;
          case Length::Size: AppendPrintf(out, directive, va_arg(ap, size_t)); break;
          case Length::Max: AppendPrintf(out, directive, va_arg(ap, uintmax_t)); break;
          case Length::Diff: AppendPrintf(out, directive, va_arg(ap, std::make_unsigned_t<ptrdiff_t>)); break;
          default: AppendPrintf(out, directive, va_arg(ap, unsigned)); break;
        }
        break;
      case 'c': {
        const auto c = length == Length::Long ? static_cast<long>(va_arg(ap, wint_t)) : va_arg(ap, int);
        // Control characters take the text path to be escaped. A zero character ends the text at
        // once there, so it prints as padding alone and puts no zero into the output.
        if (c >= 0 && c < 0x80 && IsControl(static_cast<char>(c))) {
          const char one = static_cast<char>(c);
          // The precision of 1 is required: `one` has no terminator behind it.
          AppendText(out, padSpec + Widened<Ch>("s"), &one, 1);
        } else if (length == Length::Long) {
          AppendPrintf(out, directive, static_cast<wint_t>(c));
        } else {
          AppendPrintf(out, directive, static_cast<int>(c));
        }
        break;
      }
      case 's':
        // The length names the argument's character type, not the output's. printf converts
        // between the two, and text it cannot convert adds nothing.
        if (length == Length::Long) {
          AppendText(out, padSpec + Widened<Ch>("ls"), va_arg(ap, const wchar_t*), precision);
        } else {
          AppendText(out, padSpec + Widened<Ch>("s"), va_arg(ap, const char*), precision);
        }
        break;
      case 'p':
        AppendPrintf(out, directive, va_arg(ap, void*));
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        // A float argument arrives as double, so long double is the only other case.
        if (length == Length::LongDouble) AppendPrintf(out, directive, va_arg(ap, long double));
        else AppendPrintf(out, directive, va_arg(ap, double));
        break;
      // The pointer is still taken, so the conversions after it get their own arguments.
      case 'n':
        (void)va_arg(ap, void*);  // writes nothing: no log call needs it
        break;
      // Takes no argument: the text comes from errno, and width and '-' apply as for "%s".
      case 'm': {
        const char* text = std::strerror(errno);
        AppendText(out, padSpec + Widened<Ch>("s"), text, -1);
        break;
      }
      // No argument is taken for the unknown letter, since its type is not known; one used by a
      // '*' before it stays consumed.
      default:
        out.append(start, p);  // not a conversion: written as the format has it
        break;
    }
  }
  va_end(ap);
  return out;
}

}  // namespace

std::string EscapeOutsideText(std::string_view text) { return Escaped(text); }
std::wstring EscapeOutsideText(std::wstring_view text) { return Escaped(text); }

std::string FormatEscapingArguments(const char* format, va_list args) { return Format(format, args); }
std::wstring FormatEscapingArguments(const wchar_t* format, va_list args) { return Format(format, args); }

}  // namespace Platform
