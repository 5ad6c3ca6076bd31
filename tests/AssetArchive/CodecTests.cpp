// zlib entries: ISA-L's inflater, which the launcher decodes with, against
// zlib's own, the reference. Same bytes for good entries, same verdict and
// error number for damaged ones, in one call and in pieces.
#include <gtest/gtest.h>
#include <lzma.h>

#include <cstring>
#include <random>
#include <string>

#include "CoreBase/AssetArchive/CacheStore.h"
#include "CoreBase/AssetArchive/Codec.h"
#include "tests/AssetArchive/AssetTestUtil.h"

namespace {

using namespace AssetArchive;
using Bytes = std::vector<uint8_t>;

struct SOutcome {
  SDecodeResult Result;
  Bytes Out;
};

const uint8_t kNoProps[kLzmaPropsSize] = {};

SOutcome DecodeWhole(EInflater inflater, const Bytes& coded, size_t size) {
  SOutcome o;
  o.Out.resize(size);
  o.Result = DecodeData(COMPRESSION_ZLIB, coded.data(), coded.size(), kNoProps, o.Out.data(), size, inflater);
  return o;
}

// As the cache store does: input fed in pieces of `inPiece` bytes, output
// taken `outPiece` bytes at a time until the decoder asks for more.
SOutcome DecodeInPieces(EInflater inflater, const Bytes& coded, size_t size, size_t inPiece, size_t outPiece) {
  SOutcome o;
  CChunkDecoder decoder(COMPRESSION_ZLIB, nullptr, 0, kNoProps, size, false, inflater);
  Bytes buffer(outPiece);
  size_t at = 0;
  do {
    const size_t n = std::min(inPiece, coded.size() - at);
    decoder.Feed(coded.data() + at, n, at + n == coded.size());
    at += n;
    for (size_t made; (made = decoder.Next(buffer.data(), outPiece)) > 0;)
      o.Out.insert(o.Out.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(made));
  } while (at < coded.size());
  o.Result = decoder.Result();
  return o;
}

Bytes RandomBytes(size_t size) {
  std::mt19937 random(7);
  Bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(random());
  return out;
}

Bytes TextBytes(size_t size) {
  const std::string text = AssetTest::TextOf(size, 3);
  return Bytes(text.begin(), text.end());
}

Bytes Encode(const Bytes& plain, int level) {
  Bytes coded;
  EXPECT_TRUE(EncodeZlib(plain.data(), plain.size(), level, coded));
  return coded;
}

struct SShape {
  const char* Name;
  Bytes Plain;
};

std::vector<SShape> Shapes() {
  return {{"empty", {}},
          {"one byte", {'a'}},
          {"tiny", TextBytes(100)},
          {"highly compressible", Bytes(3 << 20, 'x')},
          {"random", RandomBytes(300000)},
          {"multi-MiB text", TextBytes(6 << 20)},
          {"the decode buffer's size", TextBytes(kDecodeBufferSize)},
          {"one byte over the decode buffer", TextBytes(kDecodeBufferSize + 1)}};
}

// Both inflaters on the same stream, announced as `size`: in one call and in
// pieces of several sizes, the same error number and, when good, the same
// bytes. Returns the one-call verdict.
bool ExpectSameOnBoth(const Bytes& coded, size_t size) {
  const SOutcome isal = DecodeWhole(EInflater::Isal, coded, size);
  const SOutcome zlib = DecodeWhole(EInflater::Zlib, coded, size);
  EXPECT_EQ(isal.Result.Error, zlib.Result.Error);
  EXPECT_EQ(isal.Result.Length, zlib.Result.Length);
  const bool good = zlib.Result.Succeeded(size);
  EXPECT_EQ(isal.Result.Succeeded(size), good);
  if (good) {
    EXPECT_TRUE(isal.Out == zlib.Out);
  }
  const struct {
    size_t in, out;
  } pieces[] = {{7, 1000}, {65536, 4096}, {1 << 20, kDecodeBufferSize}, {coded.size() + 1, 1 << 20}};
  for (const auto& p : pieces) {
    if (p.in < 1000 && coded.size() > 100000) continue;  // byte by byte only for small streams
    SCOPED_TRACE("in pieces of " + std::to_string(p.in) + ", out " + std::to_string(p.out));
    const SOutcome isalPieces = DecodeInPieces(EInflater::Isal, coded, size, p.in, p.out);
    const SOutcome zlibPieces = DecodeInPieces(EInflater::Zlib, coded, size, p.in, p.out);
    EXPECT_EQ(isalPieces.Result.Error, zlibPieces.Result.Error);
    EXPECT_EQ(isalPieces.Result.Succeeded(size), good);
    EXPECT_EQ(zlibPieces.Result.Succeeded(size), good);
    if (good) {
      EXPECT_TRUE(isalPieces.Out == zlib.Out);
      EXPECT_TRUE(zlibPieces.Out == zlib.Out);
    }
  }
  return good;
}

TEST(ZlibInflaters, DecodeEveryShapeToTheSameBytes) {
  for (const SShape& shape : Shapes()) {
    for (int level : {0, 1, 9}) {
      SCOPED_TRACE(std::string(shape.Name) + " at level " + std::to_string(level));
      const Bytes coded = Encode(shape.Plain, level);
      EXPECT_TRUE(ExpectSameOnBoth(coded, shape.Plain.size()));
      EXPECT_TRUE(DecodeWhole(EInflater::Isal, coded, shape.Plain.size()).Out == shape.Plain);
    }
  }
}

// A wrong announced size, in either direction, fails alike on both.
TEST(ZlibInflaters, RefuseAWrongAnnouncedSizeAlike) {
  for (const SShape& shape : Shapes()) {
    const Bytes coded = Encode(shape.Plain, 6);
    const size_t size = shape.Plain.size();
    for (size_t announced : {size + 1, size - 1, size_t{0}, size / 2}) {
      if (announced == size || announced > size + 1) continue;  // 0 - 1 wraps; 0 of an empty one is right
      if (size == 1 && announced == 0) continue;  // zlib's one call takes it; see below
      SCOPED_TRACE(std::string(shape.Name) + " announced as " + std::to_string(announced));
      EXPECT_FALSE(ExpectSameOnBoth(coded, announced));
    }
  }
}

// zlib's uncompress takes a one-byte stream announced as empty for an empty
// file, ignoring the byte; its piecewise inflate refuses it. A wrong size is
// a wrong size: ISA-L refuses it in both.
TEST(ZlibInflaters, AnEntryAnnouncedEmptyHoldsNothing) {
  const Bytes coded = Encode({'a'}, 6);
  EXPECT_EQ(DecodeWhole(EInflater::Isal, coded, 0).Result.Error, -3);
  EXPECT_EQ(DecodeInPieces(EInflater::Isal, coded, 0, 7, 1000).Result.Error,
            DecodeInPieces(EInflater::Zlib, coded, 0, 7, 1000).Result.Error);
  EXPECT_FALSE(DecodeInPieces(EInflater::Isal, coded, 0, 7, 1000).Result.Succeeded(0));
}

// Damaged streams: cut, a byte flipped in the header, the data or the
// checksum, a header asking for a preset dictionary or a window zlib does
// not allow, and a bomb. Each fails, with the same error number on both.
TEST(ZlibInflaters, RefuseDamagedStreamsAlike) {
  const Bytes text = TextBytes(200000);
  const Bytes coded = Encode(text, 6);
  const auto cut = [&](size_t keep) { return Bytes(coded.begin(), coded.begin() + static_cast<ptrdiff_t>(keep)); };
  const auto flipped = [&](size_t at) {
    Bytes damaged = coded;
    damaged[at] ^= 0x40;
    return damaged;
  };
  // A zlib header (CMF, FLG) with its check bits right.
  const auto withHeader = [&](uint8_t cmf, uint8_t flg) {
    Bytes damaged = coded;
    flg = static_cast<uint8_t>(flg & 0xE0);
    flg = static_cast<uint8_t>(flg + (31 - (cmf * 256 + flg) % 31) % 31);
    damaged[0] = cmf;
    damaged[1] = flg;
    return damaged;
  };
  const Bytes zeros(64 << 20, 0);
  const Bytes bomb = Encode(zeros, 9);
  const struct {
    const char* what;
    Bytes data;
    size_t size;
  } cases[] = {
      {"nothing", {}, text.size()},
      {"the header alone", cut(2), text.size()},
      {"cut in half", cut(coded.size() / 2), text.size()},
      {"without the checksum", cut(coded.size() - 4), text.size()},
      {"one byte short", cut(coded.size() - 1), text.size()},
      {"header check bits wrong", flipped(1), text.size()},
      {"a byte flipped in the data", flipped(coded.size() / 3), text.size()},
      {"a byte flipped in the checksum", flipped(coded.size() - 2), text.size()},
      {"not deflate", withHeader(0x77, 0x9C), text.size()},
      {"a 64 KiB window", withHeader(0x88, 0x9C), text.size()},
      {"a preset dictionary", withHeader(0x78, 0x9C | 0x20), text.size()},
      {"a bomb announced small", bomb, 4096},
      {"a bomb announced at the decode buffer's size", bomb, kDecodeBufferSize},
      {"a bomb announced as nothing", bomb, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(ExpectSameOnBoth(c.data, c.size));
  }
}

// The dictionary an LZMA entry names is allocated by its decoder, per store
// worker: up to the 64 MiB the packer writes at most it is taken, over it
// refused (the options error), one call or in pieces.
TEST(LzmaDecoder, ADictionaryOverTheBoundIsRefused) {
  const std::string text = AssetTest::TextOf(50000, 3);
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  std::vector<uint8_t> coded;
  uint8_t props[kLzmaPropsSize];
  ASSERT_TRUE(EncodeLzma(data, text.size(), 1, coded, props));
  for (const uint32_t dict : {64u << 20, (64u << 20) + 1, 0xFFFFFFFFu}) {
    SCOPED_TRACE(dict);
    const bool taken = dict <= kMaxLzmaDictSize;
    std::memcpy(props + 1, &dict, sizeof dict);
    std::vector<uint8_t> out(text.size());
    const SDecodeResult whole = DecodeData(COMPRESSION_LZMA, coded.data(), coded.size(), props, out.data(), out.size());
    EXPECT_EQ(whole.Succeeded(out.size()), taken);
    EXPECT_EQ(whole.Error, taken ? 0 : LZMA_OPTIONS_ERROR);
    if (taken) {
      EXPECT_EQ(std::string(out.begin(), out.end()), text);
    }

    CChunkDecoder pieces(COMPRESSION_LZMA, coded.data(), coded.size(), props, out.size());
    while (pieces.Next(out.data(), out.size()) > 0) {
    }
    EXPECT_EQ(pieces.Result().Succeeded(out.size()), taken);
  }
}


}  // namespace
