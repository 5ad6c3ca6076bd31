/*
 * Checks the MD5 text and streaming functions against published digests and against each other.
 * The one-shot GetMD5Text is pinned to known answers first. Its results, taken through the Md5
 * helper, then serve as the reference for piecewise hashing and for file hashing. Random data
 * comes from fixed seeds, so a failure repeats on the next run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CoreBase/Foundation/MD5Checksum.h"
#include "CoreBase/Foundation/PathMng.h"
#include "tests/Support/TempDir.h"

namespace {

std::string Md5(const std::string& data) {
  char out[kMD5TextSize];
  GetMD5Text(out, data.data(), data.size());
  return out;
}

TEST(MD5, Rfc1321TestSuite) {
  struct Case {
    const char* input;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Md5(c.input), c.digest) << '"' << c.input << '"';
}

TEST(MD5, EmptyInputMayComeWithoutABuffer) {
  char out[kMD5TextSize];
  GetMD5Text(out, nullptr, 0);
  EXPECT_STREQ(out, "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(MD5, TextFieldLeavesTheBytesBehindTheTerminator) {
  char out[kMD5TextSize];
  // The fill makes a write past the terminator visible. The check reads indices 33 to 35, so the
  // field must hold at least 36 bytes.
  std::memset(out, 'Z', sizeof out);
  GetMD5Text(out, "abc", 3);
  EXPECT_EQ(out[32], '\0');
  EXPECT_EQ(std::string(out + 33, 3), "ZZZ");
}

TEST(MD5, PiecewiseUpdatesMatchOneUpdate) {
  std::mt19937 rng(1);
  std::string data(1000, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  // MD5 consumes 64-byte blocks, so these splits leave the first update empty, just short of a
  // block, exactly on one or just past it. A split of 65 carries one byte over into the second
  // update of 935.
  for (size_t split : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 128u, 999u}) {
    CMD5Checksum md5;
    md5.Update(data.data(), split);
    md5.Update(data.data() + split, data.size() - split);
    uint8_t digest[16];
    md5.Final(digest);
    char text[33];
    FormatMD5Text(digest, text);
    EXPECT_EQ(text, Md5(data)) << split;
  }
}

TEST(MD5, ClientFileDigestReadsInChunksAndMissingFilesGiveZeros) {
  TestSupport::TempDir dir;
  CPathMng paths;
  paths.Init((dir.String() + "/").c_str());
  std::mt19937 rng(2);
  // Sizes around the reader's 1 MiB chunk.
  for (size_t size : {size_t{0}, size_t{5}, size_t{1} << 20, (size_t{1} << 20) + 1, size_t{3} << 20}) {
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    // The file is written with a forward slash but requested with a backslash, so the lookup has
    // to accept either separator.
    dir.Write("Data/file.bin", data);
    EXPECT_EQ(std::string(GetClientFileMD5(paths.RootPath(), "Data\\file.bin")), Md5(data)) << size;
  }
  const char* missing = GetClientFileMD5(paths.RootPath(), "Data\\missing.bin");
  // The explicit length compares the whole field. Without it the string would end at the first
  // zero byte.
  EXPECT_EQ(std::string(missing, kMD5TextSize), std::string(kMD5TextSize, '\0'));
}

}  // namespace
