#pragma once
// Text from outside (a server's answer, a web page, an archive's entry names,
// a list file, a command line) on its way to an output a person reads: a log
// line, the terminal, a message box. A CR or LF in it would start a line that
// looks like ours (a forged log entry), an ESC would drive the terminal, a
// TAB would shift the log line's fields. So every control byte (0x00-0x1F
// and 0x7F) is written as \xNN (two upper-case hex digits); everything else,
// GBK and UTF-8 included, stays as it is. Escaping twice changes nothing.
//
// The rule, in one sentence: formats are ours, arguments may not be.
// - Log calls (WriteLog, WriteLogW) and the platform diagnostics format
//   through FormatEscapingArguments: the text of every %s, %ls and %c
//   argument is escaped, the format's own text (its newlines included) is
//   written as it is. A caller never escapes for the log.
// - Every other output (terminal lines, message boxes, the status line)
//   passes outside text through EscapeOutsideText where the text is put
//   together; our own multi-line texts there stay multi-line.
// Pure functions, safe from any thread.
#include <cstdarg>
#include <string>
#include <string_view>

namespace Platform {

std::string EscapeOutsideText(std::string_view text);
std::wstring EscapeOutsideText(std::wstring_view text);

// vsnprintf / vswprintf with every text argument escaped (see above). The
// conversions of C's printf are understood (flags, width and precision with
// `*`, the length modifiers); %n writes nothing. A precision limits the
// bytes read of a %s argument before escaping, as printf does.
std::string FormatEscapingArguments(const char* format, va_list args);
std::wstring FormatEscapingArguments(const wchar_t* format, va_list args);

}  // namespace Platform
