#pragma once
// Loading 7-Zip's archive library and reading the values it hands out.
#include <optional>
#include <string>

#include "Platform/System/DynamicLibrary.h"
#include "Platform/Modules/SevenZip/SevenZipAbi.h"

namespace SevenZip {

// Loads "7z.dll" (7z.so beside the executable, on the system path, or the
// system's p7zip copy). The library calls its own helpers through the PLT, so
// it is bound to its own symbols first (see DynamicLibrary::Load).
bool LoadArchiveLibrary(Platform::DynamicLibrary& library);

// UTF-16 code units, one per wchar_t as the library stores them, to wide
// text; surrogate pairs are combined, an unpaired surrogate is kept as is.
std::wstring Utf16UnitsToWide(const wchar_t* units);

// The text of a BSTR property (nullopt when it holds something else), and
// the property cleared through the library's own VariantClear either way.
std::optional<std::wstring> TakeStringProperty(PROPVARIANT& value, VariantClearFunc clear);

}  // namespace SevenZip
