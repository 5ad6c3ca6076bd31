// The packer's zlib entries: libdeflate codes those up to the bound, zlib's
// encoder those above it, and every one is a standard zlib stream that the
// downloader's decoder and zlib itself read back.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <map>

#include "CoreBase/AssetArchive/Codec.h"
#include "Tools/Pack/ArchiveFile.h"
#include "Tools/Pack/Packer.h"
#include "tests/AssetArchive/AssetTestUtil.h"

namespace {

using namespace AssetArchive;
using Bytes = std::vector<uint8_t>;

// Small, so that the case above it stays cheap.
constexpr uint64_t kBound = 64 * 1024;

enum class Path { Stored, Libdeflate, Zlib };

struct SShape {
  const char* name;
  std::string content;
  Path path;
};

std::vector<SShape> Shapes() {
  return {
      {"empty.dat", "", Path::Stored},
      {"tiny.dat", "abc", Path::Stored},
      {"text.dat", AssetTest::TextOf(20000, 1), Path::Libdeflate},
      {"noise.dat", AssetTest::NoiseOf(20000, 2), Path::Stored},
      {"at_bound.dat", AssetTest::TextOf(kBound, 3), Path::Libdeflate},
      {"over_bound.dat", AssetTest::TextOf(kBound + 1, 4), Path::Zlib},
  };
}

Bytes BytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes LibdeflateOf(const Bytes& data, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_zlib_compress_bound(c, data.size()));
  out.resize(libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

Bytes ZlibOf(const Bytes& data, int level) {
  Bytes out;
  EXPECT_TRUE(EncodeZlib(data.data(), data.size(), level, out));
  return out;
}

// The archive's entries by name, each with its stored bytes.
std::map<std::string, std::pair<SAssetFileInfo, Bytes>> Pack(const TestSupport::TempDir& dir,
                                                             int level) {
  VantorPack::SPackOptions options;
  options.SourceDir = (dir / "tree").string();
  options.ArchivePath = (dir / "client.vpk").string();
  options.Level = level;
  options.DeflateMaxInput = kBound;
  std::string error;
  EXPECT_TRUE(VantorPack::BuildArchive(options, error)) << error;
  VantorPack::CArchiveFile archive;
  EXPECT_TRUE(archive.Open(options.ArchivePath, error)) << error;
  std::map<std::string, std::pair<SAssetFileInfo, Bytes>> entries;
  for (const SAssetFileInfo& entry : archive.List().Files) {
    Bytes stored;
    EXPECT_TRUE(archive.ReadStored(entry, stored)) << entry.Name;
    entries[entry.Name] = {entry, stored};
  }
  return entries;
}

TEST(PackerZlib, EveryShapeReadsBackByteEqualFromTheCoderItsSizeChooses) {
  TestSupport::TempDir dir("packer");
  const std::vector<SShape> shapes = Shapes();
  for (const SShape& shape : shapes) dir.Write(std::string("tree/") + shape.name, shape.content);
  for (const int level : {-1, 1, 9}) {
    const int used = level < 0 ? 6 : level;
    const auto entries = Pack(dir, level);
    ASSERT_EQ(entries.size(), shapes.size());
    for (const SShape& shape : shapes) {
      SCOPED_TRACE(std::string(shape.name) + " at level " + std::to_string(level));
      const auto& [entry, stored] = entries.at(shape.name);
      const Bytes data = BytesOf(shape.content);
      ASSERT_EQ(entry.Compression,
                shape.path == Path::Stored ? COMPRESSION_STORED : COMPRESSION_ZLIB);
      // The downloader's decoder.
      Bytes decoded;
      std::string error;
      ASSERT_TRUE(VantorPack::DecodeStored(entry.Compression, entry.LzmaProps, stored,
                                           entry.FileSize, decoded, error))
          << error;
      EXPECT_EQ(decoded, data);
      if (shape.path == Path::Stored) continue;
      // zlib itself.
      Bytes inflated(data.size());
      uLongf length = inflated.size();
      ASSERT_EQ(::uncompress(inflated.data(), &length, stored.data(), stored.size()), Z_OK);
      EXPECT_EQ(length, data.size());
      EXPECT_EQ(inflated, data);
      // The coder the size chose, at the level asked for; the two coders
      // write different streams for these, so the check tells them apart.
      const Bytes byLibdeflate = LibdeflateOf(data, used);
      const Bytes byZlib = ZlibOf(data, used);
      ASSERT_NE(byLibdeflate, byZlib);
      EXPECT_EQ(stored, shape.path == Path::Libdeflate ? byLibdeflate : byZlib);
    }
  }
}

// Files above the whole-file bound are read, digested and coded in pieces
// (several 4 MiB pieces here), by zlib's and LZMA's streamed coders; what
// coding does not shrink is stored, zlib at level 0 stores without coding,
// and pieces of zeros of a stored file stay holes. Every entry reads back as
// its file, with its file's digest, whole or digested piece by piece.
TEST(PackerPieces, LargeFilesAreCodedPieceByPieceAndReadBack) {
  TestSupport::TempDir dir("packer-pieces");
  std::string zeros(9u << 20, '\0');
  zeros.replace(6u << 20, 6, "marker");
  const std::map<std::string, std::string> files = {{"text.dat", AssetTest::TextOf(9u << 20, 5)},
                                                    {"noise.dat", AssetTest::NoiseOf(5u << 20, 6)},
                                                    {"zeros.dat", zeros},
                                                    {"small.dat", AssetTest::TextOf(1000, 7)}};
  for (const auto& [name, content] : files) dir.Write("tree/" + name, content);
  const struct {
    uint8_t codec;
    int level;
    uint8_t textCode;  // what the text and the zeros are stored as
  } cases[] = {{COMPRESSION_ZLIB, 1, COMPRESSION_ZLIB},
               {COMPRESSION_ZLIB, 0, COMPRESSION_STORED},
               {COMPRESSION_LZMA, 0, COMPRESSION_LZMA}};
  for (const auto& c : cases) {
    SCOPED_TRACE("codec " + std::to_string(c.codec) + " level " + std::to_string(c.level));
    VantorPack::SPackOptions options;
    options.SourceDir = (dir / "tree").string();
    options.ArchivePath = (dir / "client.vpk").string();
    options.FileCodec = c.codec;
    options.Level = c.level;
    options.WholeFileMax = 64 * 1024;
    std::string error;
    ASSERT_TRUE(VantorPack::BuildArchive(options, error)) << error;
    VantorPack::CArchiveFile archive;
    ASSERT_TRUE(archive.Open(options.ArchivePath, error)) << error;
    EXPECT_EQ(HeaderForm(archive.Header()), 1);  // small: form 1
    ASSERT_EQ(archive.List().Files.size(), files.size());
    for (const SAssetFileInfo& entry : archive.List().Files) {
      SCOPED_TRACE(entry.Name);
      const std::string& content = files.at(entry.Name);
      if (entry.Name != "small.dat") {
        EXPECT_EQ(entry.Compression, entry.Name == "noise.dat" ? uint8_t{COMPRESSION_STORED} : c.textCode);
      }
      Bytes decoded;
      ASSERT_TRUE(archive.ReadDecoded(entry, decoded, error)) << error;
      EXPECT_TRUE(decoded == BytesOf(content));
      char digest[kDigestFieldSize];
      VantorPack::DigestText(BytesOf(content), digest);
      EXPECT_EQ(std::memcmp(digest, entry.ServerMD5, kDigestFieldSize), 0);
      // What verify --data digests, decoded piece by piece.
      char streamed[kDigestFieldSize];
      ASSERT_TRUE(archive.DigestDecoded(entry, streamed, error)) << error;
      EXPECT_EQ(std::memcmp(streamed, digest, kDigestFieldSize), 0);
    }
  }
}

// Files whose names differ only in case are one file in a client folder on
// Windows or on a case-folding volume: the build refuses the tree rather
// than publish two entries of which the client keeps one.
TEST(PackerBuild, NamesThatDifferOnlyInCaseAreRefused) {
  const AssetTest::AnsiCharset utf8("UTF-8");
  const struct {
    const char* first;
    const char* second;
  } cases[] = {
      {"DATA/A.txt", "Data/a.txt"},
      {"Data/STUFF.txt", "Data/\u017ftuff.txt"},  // long s
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    TestSupport::TempDir dir("packer-case");
    dir.Write("tree/Data/other.txt", "other");
    dir.Write(std::string("tree/") + c.first, "first");
    dir.Write(std::string("tree/") + c.second, "second");
    VantorPack::SPackOptions options;
    options.SourceDir = (dir / "tree").string();
    options.ArchivePath = (dir / "client.vpk").string();
    std::string error;
    EXPECT_FALSE(VantorPack::BuildArchive(options, error));
    std::string first = c.first, second = c.second;
    ToBackslashes(first);
    ToBackslashes(second);
    EXPECT_EQ(error, "the names " + first + " and " + second +
                         " differ only in case: a client's folder holds one file for both");
    EXPECT_FALSE(std::filesystem::exists(dir / "client.vpk"));
  }
}

}  // namespace
