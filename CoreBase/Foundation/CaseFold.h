#pragma once
// Names compared as a case-insensitive volume compares them. NTFS, exFAT and
// ext4 with casefold fold every script's letters, not only ASCII's: to them
// "AſſetArchive.aidlt" (U+017F, long s) and "ASSETARCHIVE.AIDLT" are one file,
// and so are "é" written as one code point and as "e" with a combining accent
// (ext4 and APFS compare normalised names). A check that must hold on such a
// volume compares the folded forms below.
//
// Text is narrow (the ANSI character set, see Platform/System/Text.h) and is
// folded for what it means there: it is converted to Unicode, folded with
// Unicode's full case folding and brought to canonical decomposition (the
// canonical caseless match of the Unicode standard, D145). Bytes that are not
// text in the ANSI set are folded as ASCII letters and kept otherwise.
//
// Thread-safe: ICU's folding and normaliser data are shared and immutable.
#include <string>
#include <string_view>

// The folded form of `text` as UTF-8: two texts that name one file on a
// case-folding volume have equal folded forms.
std::string FoldNameCase(std::string_view text);
