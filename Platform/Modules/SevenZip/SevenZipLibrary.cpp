/*
 * Loads the 7-Zip library and turns its strings into program text. TakeStringProperty converts the
 * BSTR before clearing the property, because the clear may free the characters.
 */
#include "Platform/Modules/SevenZip/SevenZipLibrary.h"

namespace SevenZip {

namespace {
bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
}  // namespace

bool LoadArchiveLibrary(Platform::DynamicLibrary& library) {
  return library.Load("7z.dll", {}, /*deepBind=*/true);
}

std::wstring Utf16UnitsToWide(const wchar_t* units) {
  std::wstring text;
  if (units == nullptr) return text;
  for (const wchar_t* p = units; *p != 0; ++p) {
    const uint32_t unit = static_cast<uint32_t>(*p);
    // Reading one unit ahead stays inside the string: the current unit is not zero, so the next is
    // at worst the terminator.
    const uint32_t next = static_cast<uint32_t>(p[1]);
    if (IsHighSurrogate(unit) && IsLowSurrogate(next)) {
      // 0xD83D then 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      text.push_back(static_cast<wchar_t>(0x10000u + ((unit - 0xD800u) << 10) + (next - 0xDC00u)));
      ++p;
    } else {
      text.push_back(*p);
    }
  }
  return text;
}

std::optional<std::wstring> TakeStringProperty(PROPVARIANT& value, VariantClearFunc clear) {
  std::optional<std::wstring> text;
  if (value.vt == VT_BSTR) text = Utf16UnitsToWide(value.bstrVal);
  if (clear != nullptr) clear(&value);
  return text;
}

}  // namespace SevenZip
