// The signature file of a resource archive: its layout, the keys, and the
// check that decides whether a header and list are taken.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CoreBase/AssetArchive/ArchiveSignature.h"

namespace {

using namespace AssetArchive;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kNow = 1800000000;

// A header and a list of arbitrary bytes, signed with a fresh key.
struct SSignedFixture {
  SSignedFixture() {
    for (size_t i = 0; i < header.size(); ++i) header[i] = static_cast<uint8_t>(i * 7 + 1);
    for (size_t i = 0; i < list.size(); ++i) list[i] = static_cast<uint8_t>(i * 13 + 5);
    EXPECT_TRUE(GenerateKeyPair(privateKey, publicKey));
    signature.Serial = 41;
    signature.Expires = kNow + 3600;
    EXPECT_TRUE(SignArchive(privateKey, header.data(), header.size(), list.data(), list.size(), signature));
  }

  SSignatureCheckInput Input(std::optional<uint64_t> highest = std::nullopt) const {
    SSignatureCheckInput in;
    in.Header = header.data();
    in.HeaderSize = header.size();
    in.List = list.data();
    in.ListSize = list.size();
    in.Now = kNow;
    in.HighestAccepted = highest;
    return in;
  }

  bool Check(std::string& why, std::optional<uint64_t> highest = std::nullopt) const {
    return CheckArchiveSignature(signature, publicKey, Input(highest), why);
  }

  Bytes header = Bytes(48);
  Bytes list = Bytes(300);
  SPrivateKey privateKey{};
  SPublicKey publicKey{};
  SArchiveSignature signature;
};

TEST(ArchiveSignature, RoundTripsThroughTheFileAndChecks) {
  SSignedFixture f;
  const auto file = WriteSignatureFile(f.signature);
  ASSERT_EQ(file.size(), kSignatureFileSize);
  EXPECT_EQ(std::memcmp(file.data(), "VNTRSIG", 8), 0);

  SArchiveSignature read;
  std::string why;
  ASSERT_TRUE(ReadSignatureFile(file.data(), file.size(), read, why)) << why;
  EXPECT_EQ(read.Serial, 41u);
  EXPECT_EQ(read.Expires, kNow + 3600);
  EXPECT_EQ(read.HeaderHash, Sha256(f.header.data(), f.header.size()));
  EXPECT_EQ(read.ListHash, Sha256(f.list.data(), f.list.size()));
  EXPECT_TRUE(CheckArchiveSignature(read, f.publicKey, f.Input(), why)) << why;

  SPublicKey derived{};
  ASSERT_TRUE(PublicKeyOf(f.privateKey, derived));
  EXPECT_EQ(derived, f.publicKey);
}

// One flipped bit anywhere the signature vouches for is refused, with a
// reason that names the signature.
TEST(ArchiveSignature, AFlippedBitIsRefused) {
  struct SCase {
    const char* name;
    std::function<void(SSignedFixture&)> flip;
    const char* reason;
  };
  const std::vector<SCase> cases = {
      {"header", [](SSignedFixture& f) { f.header[20] ^= 0x01; }, "header does not match"},
      {"list", [](SSignedFixture& f) { f.list[299] ^= 0x80; }, "file list does not match"},
      {"signature", [](SSignedFixture& f) { f.signature.Signature[10] ^= 0x04; }, "not valid"},
      {"public key", [](SSignedFixture& f) { f.publicKey[0] ^= 0x02; }, "not valid"},
      {"serial in the file", [](SSignedFixture& f) { f.signature.Serial ^= 0x100; }, "not valid"},
      {"expiry in the file", [](SSignedFixture& f) { f.signature.Expires += 86400; }, "not valid"},
      {"header hash in the file", [](SSignedFixture& f) { f.signature.HeaderHash[31] ^= 1; }, "not valid"},
  };
  for (const SCase& c : cases) {
    SSignedFixture f;
    c.flip(f);
    std::string why;
    EXPECT_FALSE(f.Check(why)) << c.name;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
    EXPECT_NE(why.find("signature"), std::string::npos) << c.name << ": " << why;
  }
}

TEST(ArchiveSignature, ExpiryAndSerialDecideAValidSignature) {
  SSignedFixture f;
  std::string why;
  SSignatureCheckInput late = f.Input();
  late.Now = f.signature.Expires;  // the expiry itself is past
  EXPECT_FALSE(CheckArchiveSignature(f.signature, f.publicKey, late, why));
  EXPECT_NE(why.find("expired"), std::string::npos) << why;
  late.Now = f.signature.Expires - 1;
  EXPECT_TRUE(CheckArchiveSignature(f.signature, f.publicKey, late, why)) << why;

  EXPECT_FALSE(f.Check(why, 42));  // an older publication served again
  EXPECT_NE(why.find("below serial 42"), std::string::npos) << why;
  EXPECT_TRUE(f.Check(why, 41)) << why;  // the same publication
  EXPECT_TRUE(f.Check(why, 3)) << why;
}

TEST(ArchiveSignature, TheReaderRefusesWhatIsNotAVersionOneFile) {
  SSignedFixture f;
  const auto good = WriteSignatureFile(f.signature);
  auto with = [&](size_t offset, uint8_t value) {
    Bytes b(good.begin(), good.end());
    b[offset] = value;
    return b;
  };
  struct SCase {
    Bytes bytes;
    const char* reason;
  };
  const std::vector<SCase> cases = {
      {Bytes(), "not a signature file"},
      {Bytes(good.begin(), good.begin() + 11), "not a signature file"},
      {with(0, 'X'), "not a signature file"},
      {with(8, 2), "format version 2"},
      {Bytes(good.begin(), good.end() - 1), "holds 155 bytes"},
      {[&] {
         Bytes b(good.begin(), good.end());
         b.push_back(0);
         return b;
       }(),
       "holds 157 bytes"},
  };
  for (const SCase& c : cases) {
    SArchiveSignature out;
    out.Serial = 7;
    std::string why;
    EXPECT_FALSE(ReadSignatureFile(c.bytes.data(), c.bytes.size(), out, why)) << c.reason;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_EQ(out.Serial, 7u);  // nothing taken from a refused file
  }
}

TEST(ArchiveSignature, PublicKeysAreBase64OfThirtyTwoBytes) {
  SSignedFixture f;
  const std::string text = EncodeBase64(f.publicKey.data(), f.publicKey.size());
  SPublicKey key{};
  std::string why;
  ASSERT_TRUE(ParsePublicKey("  " + text + "\n", key, why)) << why;
  EXPECT_EQ(key, f.publicKey);

  const Bytes b31(31, 0xAB), b33(33, 0xCD);
  struct SCase {
    std::string text;
    const char* reason;
  };
  const std::vector<SCase> cases = {
      {"", "holds 0 bytes"},
      {text.substr(0, 43) + "!", "not valid base64"},
      {text.substr(0, 42), "not valid base64"},  // not a whole group
      {text.substr(0, 20) + " " + text.substr(21), "not valid base64"},
      {"=" + text.substr(1), "not valid base64"},
      {EncodeBase64(b31.data(), b31.size()), "holds 31 bytes"},
      {EncodeBase64(b33.data(), b33.size()), "holds 33 bytes"},
  };
  for (const SCase& c : cases) {
    EXPECT_FALSE(ParsePublicKey(c.text, key, why)) << c.text;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.text << ": " << why;
  }

  // Base64 of every length round-trips (padding of 0, 1 and 2).
  for (size_t n = 0; n < 8; ++n) {
    const Bytes data(f.list.begin(), f.list.begin() + static_cast<long>(n));
    Bytes back;
    ASSERT_TRUE(DecodeBase64(EncodeBase64(data.data(), data.size()), 64, back)) << n;
    EXPECT_EQ(back, data);
  }
}

}  // namespace
