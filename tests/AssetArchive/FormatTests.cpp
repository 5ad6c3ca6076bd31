// The archive encoding, the entry layouts and the codecs.
#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <cstring>

#include "CoreBase/AssetArchive/ArchiveFormat.h"
#include "CoreBase/AssetArchive/Codec.h"
#include "Platform/System/Text.h"
#include "tests/AssetArchive/AssetTestUtil.h"

namespace {

using namespace AssetArchive;
using Bytes = std::vector<uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

using AssetTest::AnsiCharset;

TEST(ArchiveString, WriterUsesTheShortestPrefixAndReadsBack) {
  struct {
    size_t length;
    size_t prefix;
  } cases[] = {{0, 1}, {254, 1}, {255, 3}, {65533, 3}, {65534, 7}, {65535, 7}, {70000, 7}};
  for (const auto& c : cases) {
    const std::string text(c.length, 'x');
    Bytes out;
    CArchiveOut writer(out);
    writer.WriteString(text);
    ASSERT_TRUE(writer.Close());
    EXPECT_EQ(out.size(), c.prefix + c.length) << c.length;
    CArchiveIn reader(out.data(), out.size());
    std::string back;
    EXPECT_TRUE(reader.ReadString(back));
    EXPECT_EQ(back, text);
    EXPECT_TRUE(reader.AtEnd());
  }
}

TEST(ArchiveString, ReaderAcceptsEveryNarrowAndWideForm) {
  AnsiCharset utf8("UTF-8");
  const Bytes abc = Ascii("abc");
  // "a中b" in UTF-16LE: three units.
  const Bytes wide = {'a', 0, 0x2D, 0x4E, 'b', 0};
  struct {
    const char* what;
    Bytes bytes;
    std::string expected;
  } cases[] = {
      {"byte", Concat({{3}, abc}), "abc"},
      {"word", Concat({{0xFF, 3, 0}, abc}), "abc"},
      {"dword", Concat({{0xFF, 0xFF, 0xFF, 3, 0, 0, 0}, abc}), "abc"},
      {"qword", Concat({{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 0, 0, 0, 0}, abc}), "abc"},
      {"wide byte", Concat({{0xFF, 0xFE, 0xFF, 3}, wide}), "a中b"},
      {"wide word", Concat({{0xFF, 0xFE, 0xFF, 0xFF, 3, 0}, wide}), "a中b"},
      {"wide dword", Concat({{0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0}, wide}), "a中b"},
  };
  for (const auto& c : cases) {
    CArchiveIn reader(c.bytes.data(), c.bytes.size());
    std::string text;
    EXPECT_TRUE(reader.ReadString(text)) << c.what;
    EXPECT_EQ(text, c.expected) << c.what;
    EXPECT_TRUE(reader.AtEnd()) << c.what;
  }
}

TEST(ArchiveString, WideFormIsConvertedToTheAnsiCharset) {
  AnsiCharset gbk("GBK");
  const Bytes bytes = {0xFF, 0xFE, 0xFF, 1, 0x2D, 0x4E};  // "中"
  CArchiveIn reader(bytes.data(), bytes.size());
  std::string text;
  ASSERT_TRUE(reader.ReadString(text));
  EXPECT_EQ(text, "\xD6\xD0");
}

TEST(ArchiveString, LengthBeyondTheInputFailsEveryLaterRead) {
  const Bytes cases[] = {
      {200, 'a', 'b'},
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
      {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0},
      {0xFF, 0x10},  // prefix cut short
  };
  for (const Bytes& bytes : cases) {
    CArchiveIn reader(bytes.data(), bytes.size());
    std::string text;
    EXPECT_FALSE(reader.ReadString(text));
    EXPECT_TRUE(reader.Failed());
    uint8_t b = 7;
    EXPECT_FALSE(reader.ReadU8(b));
    EXPECT_EQ(b, 0);
  }
}

// Offsets and sizes come from a server: a sum that wraps must not bring a
// range past the end back inside.
TEST(ArchiveLayout, ARangeLiesWithinTheArchiveOnlyUpToItsLastByte) {
  constexpr uint64_t kMax = UINT64_MAX;
  struct {
    uint64_t offset, size, length;
    bool within;
  } cases[] = {{0, 100, 100, true},  {99, 1, 100, true},   {100, 0, 100, true},   {100, 1, 100, false},
               {99, 2, 100, false},  {101, 0, 100, false}, {kMax, 2, 100, false}, {5, kMax, 100, false},
               {kMax, 0, kMax, true}, {1, kMax, kMax, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(LiesWithin(c.offset, c.size, c.length), c.within) << c.offset << "+" << c.size << " of " << c.length;
  }
}

TEST(ArchiveLayout, ServerEntryCarriesPropertiesOnlyWithLzma) {
  for (uint8_t code : {COMPRESSION_STORED, COMPRESSION_ZLIB, COMPRESSION_LZMA}) {
    SAssetFileInfo e;
    e.Name = "Data/Maps/a.dat";
    e.FileSize = 1000;
    e.PackedSize = 900;
    e.Compression = code;
    std::memcpy(e.LzmaProps, "\x5D\x00\x00\x10\x00", kLzmaPropsSize);
    e.Offset = 0x01020304;
    std::memset(e.ServerMD5, 'f', kDigestTextSize);
    Bytes out;
    CArchiveOut writer(out);
    WriteServerEntry(writer, e);
    writer.Close();
    EXPECT_EQ(out.size(), 1 + 15 + 4 + 4 + 1 + (code == COMPRESSION_LZMA ? 5 : 0) + 4 + 32);
    CArchiveIn reader(out.data(), out.size());
    SAssetFileInfo back;
    ASSERT_TRUE(ReadServerEntry(reader, back));
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_EQ(back.Name, "Data\\Maps\\a.dat");
    EXPECT_EQ(back.Offset, e.Offset);
    const uint8_t none[kLzmaPropsSize] = {};
    EXPECT_EQ(std::memcmp(back.LzmaProps, code == COMPRESSION_LZMA ? e.LzmaProps : none, kLzmaPropsSize), 0);
    EXPECT_EQ(std::string(back.ServerMD5, kDigestFieldSize), std::string(32, 'f') + std::string(4, '\0'));
  }
}

// Decodes through CChunkDecoder in pieces of `piece` bytes.
SDecodeResult DecodeInPieces(uint8_t code, const Bytes& coded, const uint8_t* props, size_t size,
                             size_t piece, Bytes& out) {
  CChunkDecoder decoder(code, coded.data(), coded.size(), props, size);
  out.clear();
  Bytes buffer(piece);
  for (size_t n; (n = decoder.Next(buffer.data(), piece)) > 0;) {
    EXPECT_LE(n, piece);
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(n));
  }
  return decoder.Result();
}

// The one-call and the piecewise decoder give the same verdict: exactly the
// announced size is good, one byte more or less or a cut stream is not.
TEST(Codec, DecodesExactlyTheAnnouncedSize) {
  const std::string text = AssetTest::TextOf(100000);
  const auto* src = reinterpret_cast<const uint8_t*>(text.data());
  for (uint8_t code : {COMPRESSION_ZLIB, COMPRESSION_LZMA}) {
    SCOPED_TRACE(int{code});
    Bytes coded;
    uint8_t props[kLzmaPropsSize] = {};
    ASSERT_TRUE(code == COMPRESSION_ZLIB ? EncodeZlib(src, text.size(), 6, coded)
                                         : EncodeLzma(src, text.size(), 6, coded, props));
    Bytes cut(coded.begin(), coded.begin() + static_cast<ptrdiff_t>(coded.size() / 2));
    const struct {
      const Bytes& data;
      size_t size;
      bool good;
    } cases[] = {{coded, text.size(), true},
                 {coded, text.size() + 1, false},
                 {coded, text.size() - 1, false},
                 {cut, text.size(), false}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.size);
      Bytes out(c.size);
      EXPECT_EQ(DecodeData(code, c.data.data(), c.data.size(), props, out.data(), c.size).Succeeded(c.size),
                c.good);
      if (c.good) {
        EXPECT_EQ(std::memcmp(out.data(), text.data(), text.size()), 0);
      }
      for (size_t piece : {size_t{1000}, size_t{65536}, size_t{1} << 20}) {
        Bytes pieces;
        EXPECT_EQ(DecodeInPieces(code, c.data, props, c.size, piece, pieces).Succeeded(c.size), c.good)
            << piece;
        if (c.good) {
          EXPECT_EQ(std::string(pieces.begin(), pieces.end()), text);
        }
      }
    }
  }
}

// The dictionary size is the server's word; one far larger than the output
// (up to the bound; over it is refused, see LzmaDecoder) must neither change
// the result nor be what the decoder allocates.
TEST(Codec, LzmaDictionarySizeFromTheServerIsHeldToTheOutput) {
  const std::string text = AssetTest::TextOf(20000, 5);
  const auto* src = reinterpret_cast<const uint8_t*>(text.data());
  Bytes coded;
  uint8_t props[kLzmaPropsSize] = {};
  ASSERT_TRUE(EncodeLzma(src, text.size(), 6, coded, props));
  const uint32_t huge = kMaxLzmaDictSize;
  std::memcpy(props + 1, &huge, 4);  // little-endian dictionary size
  Bytes out(text.size());
  EXPECT_TRUE(DecodeData(COMPRESSION_LZMA, coded.data(), coded.size(), props, out.data(), out.size())
                  .Succeeded(text.size()));
  EXPECT_EQ(std::memcmp(out.data(), text.data(), text.size()), 0);
}

// Streams from other encoders may end with an end marker; one without is
// what the packer writes. Both decode.
TEST(Codec, LzmaWithEndMarkerDecodesToo) {
  const std::string text = AssetTest::TextOf(50000, 3);
  lzma_options_lzma options;
  ASSERT_FALSE(lzma_lzma_preset(&options, 6));
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  uint8_t props[kLzmaPropsSize];
  ASSERT_EQ(lzma_properties_encode(&filters[0], props), LZMA_OK);
  Bytes coded(text.size() + 1024);
  size_t pos = 0;
  ASSERT_EQ(lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(text.data()),
                                   text.size(), coded.data(), &pos, coded.size()),
            LZMA_OK);
  Bytes out(text.size());
  EXPECT_TRUE(DecodeData(COMPRESSION_LZMA, coded.data(), pos, props, out.data(), out.size())
                  .Succeeded(text.size()));
  EXPECT_EQ(std::memcmp(out.data(), text.data(), text.size()), 0);
}

TEST(EntryName, OnlyPathsUnderTheRootAreAccepted) {
  for (const char* good : {"a.dat", "Data\\Maps\\a.dat", "Data/x.y", "data.temp\\x", "..a\\b..", "a\\.\\b"}) {
    EXPECT_TRUE(IsAcceptableEntryName(good)) << good;
  }
  for (const char* bad : {"", "\\etc\\passwd", "/etc/passwd", "C:\\x", "c:x", "..\\x", "a\\..\\..\\x",
                          "a/../b", "..", "Data\\", "Data\\.", "."}) {
    EXPECT_FALSE(IsAcceptableEntryName(bad)) << bad;
  }
  EXPECT_FALSE(IsAcceptableEntryName(std::string("a\0/../../x", 10)));
  // Control characters: refused, and escaped when the refusal is reported.
  for (const char* bad : {"a\x07.txt", "Data\\\x1b]0;x\x07", "line\nbreak", "tab\t", "del\x7f"}) {
    EXPECT_FALSE(IsAcceptableEntryName(bad)) << PrintableEntryName(bad);
  }
  EXPECT_EQ(PrintableEntryName(std::string("a\x1b[2J\0b\x7f", 8)), "a\\x1B[2J\\x00b\\x7F");
}

// The updater's own files and folders, in the client folder and (as the
// cache mirrors entry names) in the cache folder, in any case and spelling.
TEST(EntryName, TheUpdatersOwnNamesAreRefused) {
  const AnsiCharset utf8("UTF-8");
  const struct {
    const char* name;
    const char* own;  // null: a client file like any other
  } cases[] = {
      {"Cached\\x.dat", "Cached\\"},
      {"cached/Data/x.dat", "Cached\\"},
      {".\\CACHED\\x", "Cached\\"},
      {"Cached.\\x", "Cached\\"},  // Windows opens "Cached" for "Cached."
      {"Cached", "Cached\\"},
      {"AssetArchive.aidlt", "AssetArchive.aidlt"},
      {"assetarchive.AIDLT", "AssetArchive.aidlt"},
      {"AssetArchive.aidlt.temp", "AssetArchive.aidlt.temp"},
      {"DownloadFileList.bin", "DownloadFileList.bin"},
      {"downloadfilelist.BIN ", "DownloadFileList.bin"},
      {"~Writing\\Data\\x.dat", "~Writing\\"},
      {"~writing/x", "~Writing\\"},
      // Case folded as Unicode folds it: a case-folding volume (ext4
      // casefold, exFAT, NTFS) opens the updater's file for these.
      {"A\u017f\u017fetArchive.aidlt", "AssetArchive.aidlt"},  // long s
      {"A\u017f\u017fetArchive.aidlt.temp", "AssetArchive.aidlt.temp"},
      {"DOWNLOADFILELI\u017fT.BIN", "DownloadFileList.bin"},
      {"~WRIT\u0130NG\\x", nullptr},  // dotted capital I folds to "i" and a dot above, not "i"
      {"CACHED\u0301\\x", nullptr},      // a combining accent makes another letter
      {"Data\\Cached\\x.dat", nullptr},
      {"Data\\AssetArchive.aidlt", nullptr},
      {"Data\\DownloadFileList.bin", nullptr},
      {"CachedTextures\\x", nullptr},
      {"AssetArchive.aidlt.bak", nullptr},
      {"x.temp", nullptr},
  };
  for (const auto& c : cases) {
    const char* own = ReservedEntryName(c.name);
    EXPECT_STREQ(own, c.own) << c.name;
    EXPECT_EQ(IsAcceptableEntryName(c.name), c.own == nullptr) << c.name;
  }
}

TEST(EntryName, NamesThatReachOneFileShareAKey) {
  for (const char* same : {"Data\\a.dat", "Data/a.dat", "Data\\.\\a.dat", "Data\\\\a.dat", ".\\Data\\a.dat"}) {
    EXPECT_EQ(EntryFileKey(same), "Data\\a.dat") << same;
  }
  EXPECT_NE(EntryFileKey("Data\\a.dat"), EntryFileKey("Data\\A.dat"));
}

// One file on a case-folding volume, one folded key; ANSI text is folded for
// the letters it means (here the locale's UTF-8), bytes that are no text in
// it as ASCII.
TEST(EntryName, NamesThatOneCaseFoldingVolumeHoldsAsOneFileShareAFoldedKey) {
  const AnsiCharset utf8("UTF-8");
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Data\\a.dat", "DATA/A.DAT", true},
      {"Data\\\u017ftuff", "data\\STUFF", true},              // long s
      {"Data\\stra\u00dfe", "DATA\\STRASSE", true},           // sharp s folds to "ss"
      {"\u0394\u03b9\u03ac", "\u03b4\u0399\u0386", true},    // Greek, with a precomposed accent
      {"caf\u00e9", "CAFE\u0301", true},                         // precomposed and combining
      {"\uff21.dat", "\uff41.DAT", true},                        // full-width letters fold among themselves
      {"\uff21.dat", "a.dat", false},
      {"Data\\a.dat", "Data\\b.dat", false},
      {"\xC0\xC1.dat", "\xC0\xC1.DAT", true},                  // not UTF-8: ASCII folded
      {"\xC0\xC1.dat", "\xE0\xC1.dat", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FoldedFileKey(c.a) == FoldedFileKey(c.b), c.same) << c.a << " / " << c.b;
  }
  // GBK: full-width A and a (A3 C1, A3 E1) are one letter's cases; a trail
  // byte that happens to be an ASCII capital is part of another character.
  const AnsiCharset gbk("GBK");
  EXPECT_EQ(FoldedFileKey("\xA3\xC1.dat"), FoldedFileKey("\xA3\xE1.DAT"));
  EXPECT_NE(FoldedFileKey("\x81\x41.dat"), FoldedFileKey("\x81\x61.dat"));
}

// The local formats' 36-byte digest field: the text and four zero bytes, or
// nothing at all; the server's 32 characters: hexadecimal digits.
TEST(DigestText, OnlyHexadecimalDigitsAreADigest) {
  const struct {
    std::string field;  // padded with zero bytes to 36
    bool digest;
  } cases[] = {
      {"", true},
      {std::string(32, 'a'), true},
      {"0123456789abcdef0123456789ABCDEF", true},  // capitals, as some servers write
      {std::string(31, 'a') + "g", false},
      {std::string(31, 'a'), false},               // a NUL among the 32
      {"\x1b]0;owned\x07" + std::string(22, 'a'), false},
      {std::string(32, 'a') + "x", false},         // the padding is not zero
      {std::string(31, ' ') + "a", false},
  };
  for (const auto& c : cases) {
    char field[kDigestFieldSize] = {};
    std::memcpy(field, c.field.data(), std::min(c.field.size(), sizeof field));
    EXPECT_EQ(IsDigestField(field), c.digest) << c.field;
    if (c.field.size() <= kDigestTextSize && !c.field.empty()) {
      EXPECT_EQ(IsDigestText(field), c.digest) << c.field;
    }
  }
}

}  // namespace
