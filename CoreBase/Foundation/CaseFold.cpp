#include "CoreBase/Foundation/CaseFold.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <optional>

#include "Platform/System/Text.h"

namespace {

// NFD(fold(NFD(text))): folding a precomposed letter can leave a form that
// only decomposition makes equal to its decomposed twin, and the reverse.
std::optional<std::string> FoldUtf8(const std::string& utf8) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return std::nullopt;
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
  icu::UnicodeString folded = nfd->normalize(text, status);
  if (U_FAILURE(status)) return std::nullopt;
  folded.foldCase(U_FOLD_CASE_DEFAULT);
  folded = nfd->normalize(folded, status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out;
  folded.toUTF8String(out);
  return out;
}

std::string FoldAsciiOnly(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string FoldNameCase(std::string_view text) {
  // Most names are ASCII, which every ANSI set shares and Unicode folds to
  // its lower case (nothing to decompose): lists of many thousand names are
  // folded without a conversion each.
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return FoldAsciiOnly(text);
  const std::optional<std::string> utf8 = Platform::AnsiToUtf8(text);
  if (utf8) {
    if (std::optional<std::string> folded = FoldUtf8(*utf8)) return *folded;
  }
  // Not text in the ANSI set: there is no meaning to fold by, so only what
  // every volume folds is folded (for ASCII both ways agree).
  return FoldAsciiOnly(text);
}
