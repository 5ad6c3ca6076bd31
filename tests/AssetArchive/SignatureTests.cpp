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

// Signs generated headers, lists and files with a key pair made on the spot, takes the signatures
// through their file form and checks them against altered inputs. SSignedFixture supplies the
// signed state, and each test builds its own, so a flipped byte does not reach another test.
// Refusals are matched by a fragment of the reason text as well as by the result, which shows that
// the intended check refused and not an earlier one. The time is an input of the check, so
// expiries are set relative to this constant and the machine's clock plays no part.
constexpr uint64_t kNow = 1800000000;

// A header and a list of arbitrary bytes, signed with a fresh key.
struct SSignedFixture {
  // The order matters: the bytes, serial, expiry and name must be in place before SignArchive,
  // because the signature covers them. SignArchive then fills in the two hashes and the signature.
  // EXPECT is used since googletest's ASSERT macros return from the function and cannot stand in a
  // constructor.
  SSignedFixture() {
    for (size_t i = 0; i < header.size(); ++i) header[i] = static_cast<uint8_t>(i * 7 + 1);
    // The cast keeps the low eight bits, so the pattern wraps: i = 19 gives 252, and i = 20 gives
    // 265, stored as 9.
    for (size_t i = 0; i < list.size(); ++i) list[i] = static_cast<uint8_t>(i * 13 + 5);
    EXPECT_TRUE(GenerateKeyPair(privateKey, publicKey));
    signature.Serial = 41;
    signature.Expires = kNow + 3600;
    signature.Name = "client.vpk";
    EXPECT_TRUE(SignArchive(privateKey, header.data(), header.size(), list.data(), list.size(), signature));
  }

  // The result points into this fixture's header and list, so it must not outlive the fixture, and
  // a byte flipped later is seen through it. Without an argument no serial was accepted before,
  // which leaves the serial out of the decision.
  SSignatureCheckInput Input(std::optional<uint64_t> highest = std::nullopt) const {
    SSignatureCheckInput in;
    in.Header = header.data();
    in.HeaderSize = header.size();
    in.List = list.data();
    in.ListSize = list.size();
    in.Name = "client.vpk";
    in.Now = kNow;
    in.HighestAccepted = highest;
    return in;
  }

  // Builds a fresh input per call and uses the fixture's current signature and key, so a test can
  // alter any member first and then call this.
  bool Check(std::string& why, std::optional<uint64_t> highest = std::nullopt) const {
    return CheckArchiveSignature(signature, publicKey, Input(highest), why);
  }

  // The initializers size both buffers before the constructor body runs; its loops write by index
  // and rely on that.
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
  // Eight bytes are compared though the text has seven letters: the terminating zero is part of
  // the magic, and the version follows at offset 8.
  EXPECT_EQ(std::memcmp(file.data(), "VNTRSIG", 8), 0);
  EXPECT_EQ(file[8], 2);

  // From here on the values that came out of the file are used, so a field lost or misplaced on
  // the way would show in the comparisons or fail the check below.
  SArchiveSignature read;
  std::string why;
  ASSERT_TRUE(ReadSignatureFile(file.data(), file.size(), read, why)) << why;
  EXPECT_EQ(read.Serial, 41u);
  EXPECT_EQ(read.Expires, kNow + 3600);
  EXPECT_EQ(read.HeaderHash, Sha256(f.header.data(), f.header.size()));
  EXPECT_EQ(read.ListHash, Sha256(f.list.data(), f.list.size()));
  EXPECT_EQ(read.Name, "client.vpk");
  EXPECT_TRUE(CheckArchiveSignature(read, f.publicKey, f.Input(), why)) << why;

  SPublicKey derived{};
  ASSERT_TRUE(PublicKeyOf(f.privateKey, derived));
  EXPECT_EQ(derived, f.publicKey);
}

// One flipped bit anywhere the signature vouches for is refused, with a
// reason that names the signature.
TEST(ArchiveSignature, AFlippedBitIsRefused) {
  // The flip works on an already signed fixture, so the signature still belongs to the state
  // before the change.
  struct SCase {
    const char* name;
    std::function<void(SSignedFixture&)> flip;
    const char* reason;
  };
  // The reasons also pin the order of the checks. A changed header hash would no longer match the
  // header, and a changed name would no longer match the expected one, yet both must report an
  // invalid signature: the signature is verified before its fields are compared with anything. The
  // later expiry stays in the future, so it cannot be refused as expired.
  const std::vector<SCase> cases = {
      {"header", [](SSignedFixture& f) { f.header[20] ^= 0x01; }, "header does not match"},
      {"list", [](SSignedFixture& f) { f.list[299] ^= 0x80; }, "file list does not match"},
      {"signature", [](SSignedFixture& f) { f.signature.Signature[10] ^= 0x04; }, "not valid"},
      {"public key", [](SSignedFixture& f) { f.publicKey[0] ^= 0x02; }, "not valid"},
      {"serial in the file", [](SSignedFixture& f) { f.signature.Serial ^= 0x100; }, "not valid"},
      {"expiry in the file", [](SSignedFixture& f) { f.signature.Expires += 86400; }, "not valid"},
      {"header hash in the file", [](SSignedFixture& f) { f.signature.HeaderHash[31] ^= 1; }, "not valid"},
      {"name in the file", [](SSignedFixture& f) { f.signature.Name = "client.vpl"; }, "not valid"},
  };
  for (const SCase& c : cases) {
    // A new fixture per case keeps the flips from adding up.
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
  // With an expiry of 1800003600, that second is refused and 1800003599, tried next, still passes.
  late.Now = f.signature.Expires;  // the expiry itself is past
  EXPECT_FALSE(CheckArchiveSignature(f.signature, f.publicKey, late, why));
  EXPECT_NE(why.find("expired"), std::string::npos) << why;
  late.Now = f.signature.Expires - 1;
  EXPECT_TRUE(CheckArchiveSignature(f.signature, f.publicKey, late, why)) << why;

  // The fixture's serial is 41, so a highest of 42 refuses it, an equal 41 passes as no digest is
  // recorded, and 3 passes because 41 is newer.
  EXPECT_FALSE(f.Check(why, 42));  // an older publication served again
  EXPECT_NE(why.find("below serial 42"), std::string::npos) << why;
  EXPECT_TRUE(f.Check(why, 41)) << why;  // the same publication
  EXPECT_TRUE(f.Check(why, 3)) << why;
}

TEST(ArchiveSignature, TheReaderRefusesWhatIsNotAFileOfASupportedVersion) {
  SSignedFixture f;
  const auto good = WriteSignatureFile(f.signature);
  // Copies the good file and replaces one byte, so the length stays 284 and only that byte can
  // cause the refusal. The offset is not range checked and must lie within the file.
  auto with = [&](size_t offset, uint8_t value) {
    Bytes b(good.begin(), good.end());
    b[offset] = value;
    return b;
  };
  struct SCase {
    Bytes bytes;
    const char* reason;
  };
  // The expected reasons follow the reader's order: magic, then version, then the size that
  // version calls for, then the name. That is why an unknown version in a file of the right length
  // is reported as a version. The name field is the 128 bytes by which 284 exceeds 156; it starts
  // at offset 92 and ends at 219, which is padding for a ten-letter name.
  const std::vector<SCase> cases = {
      {Bytes(), "not a signature file"},
      {Bytes(good.begin(), good.begin() + 11), "not a signature file"},
      {with(0, 'X'), "not a signature file"},
      {with(8, 3), "format version 3"},
      {with(8, 0), "format version 0"},
      {Bytes(good.begin(), good.end() - 1), "holds 283 bytes"},
      {[&] {
         Bytes b(good.begin(), good.end());
         b.push_back(0);
         return b;
       }(),
       "holds 285 bytes"},
      {with(8, 1), "holds 284 bytes instead of 156"},  // a version-2 file that claims version 1
      {with(92, 0), "names no file"},
      {with(92 + 127, 'x'), "not zero padded"},
      // A file signature is not an archive signature.
      {[&] {
         Bytes b(good.begin(), good.end());
         b[5] = 'F';
         b[6] = 'S';
         return b;
       }(),
       "not a signature file of this kind"},
  };
  for (const SCase& c : cases) {
    SArchiveSignature out;
    // A marker that differs from the 41 in the good file, so a reader that filled its output
    // before refusing would be noticed.
    out.Serial = 7;
    std::string why;
    EXPECT_FALSE(ReadSignatureFile(c.bytes.data(), c.bytes.size(), out, why)) << c.reason;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_EQ(out.Serial, 7u);  // nothing taken from a refused file
  }
}

// A signature binds the publication to the name it is published under;
// version-1 files name nothing and stay accepted without that check where
// no named signature was accepted before.
TEST(ArchiveSignature, TheNameBindsTheSignatureToItsArchive) {
  SSignedFixture f;
  std::string why;
  SSignatureCheckInput elsewhere = f.Input();
  elsewhere.Name = "other.vpk";
  EXPECT_FALSE(CheckArchiveSignature(f.signature, f.publicKey, elsewhere, why));
  EXPECT_NE(why.find("signature is for \"client.vpk\", not for \"other.vpk\""), std::string::npos) << why;

  // Version and name are part of what is signed, so the copy has to be signed again after they
  // change; the signature copied from the fixture would not fit.
  SArchiveSignature v1 = f.signature;
  v1.Version = kSignatureFormatVersion1;
  v1.Name.clear();
  ASSERT_TRUE(SignArchive(f.privateKey, f.header.data(), f.header.size(), f.list.data(), f.list.size(), v1));
  const auto file = WriteSignatureFile(v1);
  ASSERT_EQ(file.size(), kSignatureFileSizeV1);
  SArchiveSignature read;
  ASSERT_TRUE(ReadSignatureFile(file.data(), file.size(), read, why)) << why;
  EXPECT_EQ(read.Version, kSignatureFormatVersion1);
  EXPECT_TRUE(read.Name.empty());
  // The same input refused the named signature above. With no name in the file there is nothing to
  // compare, and no earlier named signature is recorded.
  EXPECT_TRUE(CheckArchiveSignature(read, f.publicKey, elsewhere, why)) << why;
  // ...but not where a named signature was accepted: it could be another archive's.
  SSignatureCheckInput named = f.Input(3);
  // The recorded serial 3 is below 41 and the name is the right one, so the format alone causes
  // the refusal.
  named.AcceptedFormat = kSignatureFormatVersion;
  EXPECT_FALSE(CheckArchiveSignature(read, f.publicKey, named, why));
  EXPECT_NE(why.find("format version 1, which names no archive"), std::string::npos) << why;
  EXPECT_TRUE(CheckArchiveSignature(f.signature, f.publicKey, named, why)) << why;

  // A version-2 signature cannot be made without a name, nor with one that does not fit.
  SArchiveSignature nameless = f.signature;
  // The names are empty, one byte longer than the 128-byte field, and one with a zero inside. The
  // last needs the explicit length, since a string built from the literal alone would end at the
  // zero. In a zero-padded field, whatever follows such a zero would sit where padding is
  // expected.
  for (const std::string& name : {std::string(), std::string(129, 'n'), std::string("a\0b", 3)}) {
    nameless.Name = name;
    EXPECT_FALSE(SignArchive(f.privateKey, f.header.data(), f.header.size(), f.list.data(), f.list.size(),
                             nameless))
        << name.size();
  }
}

// Under the highest serial accepted, only the publication accepted with it
// passes again; a record without a digest (an older launcher's) takes it.
TEST(ArchiveSignature, AnEqualSerialPassesOnlyForTheSamePublication) {
  SSignedFixture f;
  std::string why;
  SSignatureCheckInput in = f.Input(41);
  in.AcceptedDigest = PublicationDigest(f.signature);
  EXPECT_TRUE(CheckArchiveSignature(f.signature, f.publicKey, in, why)) << why;
  // Serial and signature are untouched; one bit in the record is enough to make this a different
  // publication under the same serial.
  in.AcceptedDigest->at(0) ^= 1;
  EXPECT_FALSE(CheckArchiveSignature(f.signature, f.publicKey, in, why));
  EXPECT_NE(why.find("serial 41, which was accepted before for a different publication"), std::string::npos) << why;
  in.AcceptedDigest.reset();
  EXPECT_TRUE(CheckArchiveSignature(f.signature, f.publicKey, in, why)) << why;
  in.HighestAccepted = 40;  // a higher serial is a new publication whatever the record's digest
  in.AcceptedDigest = SSha256{};
  EXPECT_TRUE(CheckArchiveSignature(f.signature, f.publicKey, in, why)) << why;
}

// The file kind: its own magic, the whole file's hash and size, its name.
TEST(FileSignature, SignsAnyFileAndNeitherKindPassesAsTheOther) {
  SSignedFixture f;
  const Bytes data(5000, 0x3C);
  SFileSignature s;
  s.Serial = 7;
  s.Expires = kNow + 60;
  s.Name = "DXComponents.7z";
  ASSERT_TRUE(SignFile(f.privateKey, data.data(), data.size(), s));
  const auto file = WriteSignatureFile(s);
  ASSERT_EQ(file.size(), kFileSignatureFileSize);
  EXPECT_EQ(std::memcmp(file.data(), "VNTRFSG", 8), 0);
  EXPECT_TRUE(IsFileSignature(file.data(), file.size()));

  SFileSignature read;
  std::string why;
  ASSERT_TRUE(ReadSignatureFile(file.data(), file.size(), read, why)) << why;
  EXPECT_EQ(read.FileSize, 5000u);
  EXPECT_EQ(read.Name, "DXComponents.7z");
  SPublicationCheck in;
  in.Name = "DXComponents.7z";
  in.Now = kNow;
  EXPECT_TRUE(CheckFileSignature(read, f.publicKey, data.data(), data.size(), true, in, why)) << why;
  // The false flag says that the file's bytes are not at hand. Signature, expiry and name are
  // still checked, while the size of 0 is not held against the signed 5000.
  EXPECT_TRUE(CheckFileSignature(read, f.publicKey, nullptr, 0, false, in, why)) << why;

  Bytes changed = data;
  // The length stays 5000, so only the hash can tell this file from the signed one; the case with
  // 5001 bytes is caught by its size.
  changed[4999] ^= 1;
  struct SCase {
    const char* name;
    Bytes bytes;
    std::string publishedAs;
    const char* reason;
  };
  const std::vector<SCase> cases = {
      {"a changed byte", changed, "DXComponents.7z", "does not match its signature"},
      {"a longer file", Bytes(5001, 0x3C), "DXComponents.7z", "holds 5001 bytes, its signature 5000"},
      {"another name", data, "dx.7z", "signature is for \"DXComponents.7z\", not for \"dx.7z\""},
  };
  for (const SCase& c : cases) {
    // The input is shared by the cases, so each must set its own name; the first two use the
    // signed name to get past the name check.
    in.Name = c.publishedAs;
    EXPECT_FALSE(CheckFileSignature(read, f.publicKey, c.bytes.data(), c.bytes.size(), true, in, why)) << c.name;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
  }

  // Neither kind's file reads as the other, and an archive signature's bytes
  // do not verify as a file signature's.
  const auto archiveFile = WriteSignatureFile(f.signature);
  SArchiveSignature asArchive;
  EXPECT_FALSE(ReadSignatureFile(file.data(), file.size(), asArchive, why));
  EXPECT_FALSE(ReadSignatureFile(archiveFile.data(), archiveFile.size(), read, why));
  SFileSignature forged;
  forged.Serial = f.signature.Serial;
  forged.Expires = f.signature.Expires;
  forged.Name = f.signature.Name;
  forged.Signature = f.signature.Signature;
  // The name expected is made to match, and the expiry copied from the archive signature is still
  // ahead, so the refusal has to come from the signature itself.
  in.Name = forged.Name;
  EXPECT_FALSE(CheckFileSignature(forged, f.publicKey, nullptr, 0, false, in, why));
  EXPECT_NE(why.find("not valid"), std::string::npos) << why;
}

TEST(FileSignature, PublishedNameIsTheLastSegmentOfTheAddress) {
  // Query and fragment are cut off, and percent escapes are decoded with hex digits of either
  // case. A malformed or cut escape stays as written. A bare host or a trailing slash leaves no
  // name, and text without a scheme is taken as the name.
  const std::pair<const char*, const char*> cases[] = {
      {"http://host:80/dx/DXComponents.7z", "DXComponents.7z"},
      {"https://host/a/b/client.vpk?v=2#top", "client.vpk"},
      {"http://host/my%20file%2e7z", "my file.7z"},
      {"http://host/bad%zzescape%4", "bad%zzescape%4"},
      {"http://host", ""},
      {"http://host/folder/", ""},
      {"client.vpk", "client.vpk"},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(PublishedNameOf(url), name) << url;
}

TEST(ArchiveSignature, PublicKeysAreBase64OfThirtyTwoBytes) {
  SSignedFixture f;
  const std::string text = EncodeBase64(f.publicKey.data(), f.publicKey.size());
  SPublicKey key{};
  std::string why;
  // Whitespace around the key is accepted, as when it is read from a text file; a space inside it
  // is refused in the cases below.
  ASSERT_TRUE(ParsePublicKey("  " + text + "\n", key, why)) << why;
  EXPECT_EQ(key, f.publicKey);

  // 31, 32 and 33 bytes all encode to 44 characters and differ only in padding, so the length of
  // the text cannot expose a wrong key size. The decoded bytes have to be counted.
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
    // Lengths 0, 3 and 6 need no padding, 1, 4 and 7 need two signs, 2 and 5 need one. For n = 4
    // the text has eight characters, the last two being padding.
    const Bytes data(f.list.begin(), f.list.begin() + static_cast<long>(n));
    Bytes back;
    ASSERT_TRUE(DecodeBase64(EncodeBase64(data.data(), data.size()), 64, back)) << n;
    EXPECT_EQ(back, data);
  }
}

}  // namespace
