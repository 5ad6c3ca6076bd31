/*
 * Builds, signs, reads and checks Ed25519 signature files for archives and for single files.
 * SignedPart lays the fields out at fixed offsets; signing fills in the hashes and signs those
 * bytes, and checking rebuilds the same bytes from the parsed structure, so parsing must not lose
 * anything that SignedPart writes. Reading a signature file proves nothing by itself: the Check
 * functions verify the signature first, then the content, then name, expiry and serial. No state
 * is kept here; the highest serial and the digest accepted before come in from the caller. Failed
 * reads and checks return false with the reason in `why`.
 */
#include "CoreBase/AssetArchive/ArchiveSignature.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "CoreBase/AssetArchive/ArchiveFormat.h"
#include "CoreBase/AssetArchive/ArchiveStream.h"
#include "Platform/System/File.h"

namespace AssetArchive {

namespace {

// Eight bytes of magic, four of version, eight of serial and eight of expiry end at 28, where the
// fields of each kind begin.
constexpr size_t kVersionOffset = 8;
constexpr size_t kSerialOffset = 12;
constexpr size_t kExpiresOffset = 20;
// The archive signature.
constexpr size_t kHeaderHashOffset = 28;
constexpr size_t kListHashOffset = 60;
constexpr size_t kArchiveNameOffset = 92;
// Version 1 ends where the name field starts, so both versions share offsets 0 to 91. With the
// 64-byte signature a version 1 file has 156 bytes.
constexpr size_t kSignedPartSizeV1 = 92;
constexpr size_t kSignedPartSize = kArchiveNameOffset + kSignedNameSize;
static_assert(kSignedPartSizeV1 + 64 == kSignatureFileSizeV1 && kSignedPartSize + 64 == kSignatureFileSize);
// The file signature.
constexpr size_t kFileSizeOffset = 28;
// The 64-bit file size takes bytes 28 to 35, the SHA-256 bytes 36 to 67, and the name follows.
constexpr size_t kFileHashOffset = 36;
constexpr size_t kFileNameOffset = 68;
constexpr size_t kFileSignedPartSize = kFileNameOffset + kSignedNameSize;
static_assert(kFileSignedPartSize + 64 == kFileSignatureFileSize);
static_assert(kMaxSignatureFileSize >= kFileSignatureFileSize && kMaxSignatureFileSize >= kSignatureFileSizeV1);

// With these deleters the OpenSSL objects are released on every return path, early failures
// included.
struct SKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct SMdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, SKeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, SMdCtxFree>;

bool RawPublicKey(EVP_PKEY* key, SPublicKey& out) {
  size_t length = out.size();
  // `length` goes in as the room in the buffer and comes back as the bytes written, so both the
  // result and the length are tested.
  return EVP_PKEY_get_raw_public_key(key, out.data(), &length) == 1 && length == out.size();
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // '=' ends up here too, so DecodeBase64 has to settle the padding before it asks for a value.
  return -1;
}

// Key texts often end in a line break, which would otherwise spoil the multiple-of-four test in
// DecodeBase64.
std::string_view Trim(std::string_view text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The fields every kind begins with.
void WriteCommon(std::vector<uint8_t>& out, const char (&magic)[8], uint32_t version, uint64_t serial,
                 uint64_t expires) {
  // Writes in place: the caller has already given `out` its full size. A new vector's bytes are
  // zero, and that is also where the padding behind a short name comes from.
  std::memcpy(out.data(), magic, sizeof magic);
  ToLittleEndian<uint32_t>(version, out.data() + kVersionOffset);
  ToLittleEndian<uint64_t>(serial, out.data() + kSerialOffset);
  ToLittleEndian<uint64_t>(expires, out.data() + kExpiresOffset);
}

// The name field: the name's bytes, zero padded (a longer name is cut; the
// signers refuse one before they get here).
void WriteName(std::vector<uint8_t>& out, size_t offset, const std::string& name) {
  std::memcpy(out.data() + offset, name.data(), std::min(name.size(), kSignedNameSize));
}

// The name field is read only in its one canonical form: a name, then
// nothing but zeros.
bool ReadName(const uint8_t* field, std::string& name, std::string& why) {
  const auto* end = static_cast<const uint8_t*>(std::memchr(field, 0, kSignedNameSize));
  // A name that fills the whole field has no terminator; memchr then returns null and the length
  // is the field's size.
  const size_t length = end == nullptr ? kSignedNameSize : static_cast<size_t>(end - field);
  if (length == 0) {
    why = "its name field names no file";
    return false;
  }
  // Stray bytes behind the first zero would be lost in `name`, and SignedPart could no longer
  // rebuild the bytes that the file held.
  for (size_t i = length; i < kSignedNameSize; ++i) {
    if (field[i] != 0) {
      why = "its name field is not zero padded";
      return false;
    }
  }
  name.assign(reinterpret_cast<const char*>(field), length);
  return true;
}

// The magic and version of a file of the kind; the version read goes to
// `version`. False with the reason when the magic is not the kind's.
bool ReadMagic(const uint8_t* data, size_t size, const char (&magic)[8], uint32_t& version, std::string& why) {
  // The length is tested first, because the magic and the version read below need 12 bytes.
  if (size < kVersionOffset + 4 || std::memcmp(data, magic, sizeof magic) != 0) {
    why = "it is not a signature file of this kind (its first bytes are not the \"" +
          std::string(magic, sizeof magic - 1) + "\" magic)";
    return false;
  }
  version = FromLittleEndian<uint32_t>(data + kVersionOffset);
  return true;
}

bool CheckSize(size_t size, size_t expected, std::string& why) {
  if (size == expected) return true;
  why = "it holds " + std::to_string(size) + " bytes instead of " + std::to_string(expected);
  return false;
}

}  // namespace

// The version selects the layout. In version 1 the name is left out even when s.Name is set, so
// the signature does not vouch for it.
std::vector<uint8_t> SignedPart(const SArchiveSignature& s) {
  const bool v1 = s.Version == kSignatureFormatVersion1;
  std::vector<uint8_t> out(v1 ? kSignedPartSizeV1 : kSignedPartSize);
  WriteCommon(out, kSignatureMagic, s.Version, s.Serial, s.Expires);
  std::memcpy(out.data() + kHeaderHashOffset, s.HeaderHash.data(), s.HeaderHash.size());
  std::memcpy(out.data() + kListHashOffset, s.ListHash.data(), s.ListHash.size());
  if (!v1) WriteName(out, kArchiveNameOffset, s.Name);
  return out;
}

std::vector<uint8_t> SignedPart(const SFileSignature& s) {
  std::vector<uint8_t> out(kFileSignedPartSize);
  // The version comes from the constant, not from `s`. ReadSignatureFile accepts no other, so a
  // parsed file is rebuilt with the version it had.
  WriteCommon(out, kFileSignatureMagic, kFileSignatureFormatVersion, s.Serial, s.Expires);
  ToLittleEndian<uint64_t>(s.FileSize, out.data() + kFileSizeOffset);
  std::memcpy(out.data() + kFileHashOffset, s.FileHash.data(), s.FileHash.size());
  WriteName(out, kFileNameOffset, s.Name);
  return out;
}

namespace {

// Appends the signature already held in `s`. SignArchive or SignFile has to run first, and no
// signed field may change afterwards, or the written file will not verify.
template <typename TSignature>
std::vector<uint8_t> WithSignature(const TSignature& s) {
  std::vector<uint8_t> out = SignedPart(s);
  out.insert(out.end(), s.Signature.begin(), s.Signature.end());
  return out;
}

}  // namespace

std::vector<uint8_t> WriteSignatureFile(const SArchiveSignature& s) { return WithSignature(s); }
std::vector<uint8_t> WriteSignatureFile(const SFileSignature& s) { return WithSignature(s); }

bool ReadSignatureFile(const uint8_t* data, size_t size, SArchiveSignature& out, std::string& why) {
  uint32_t version = 0;
  if (!ReadMagic(data, size, kSignatureMagic, version, why)) return false;
  // The version is settled before the size, because the expected size depends on it.
  if (version != kSignatureFormatVersion && version != kSignatureFormatVersion1) {
    why = "its format version " + std::to_string(version) + " is not a supported version (" +
          std::to_string(kSignatureFormatVersion1) + " or " + std::to_string(kSignatureFormatVersion) + ")";
    return false;
  }
  const bool v1 = version == kSignatureFormatVersion1;
  // The exact size is demanded, not a minimum: the reads at fixed offsets below stay inside the
  // buffer, and extra bytes at the end are refused.
  if (!CheckSize(size, v1 ? kSignatureFileSizeV1 : kSignatureFileSize, why)) return false;
  SArchiveSignature s;
  s.Version = version;
  s.Serial = FromLittleEndian<uint64_t>(data + kSerialOffset);
  s.Expires = FromLittleEndian<uint64_t>(data + kExpiresOffset);
  std::memcpy(s.HeaderHash.data(), data + kHeaderHashOffset, s.HeaderHash.size());
  std::memcpy(s.ListHash.data(), data + kListHashOffset, s.ListHash.size());
  if (!v1 && !ReadName(data + kArchiveNameOffset, s.Name, why)) return false;
  std::memcpy(s.Signature.data(), data + (v1 ? kSignedPartSizeV1 : kSignedPartSize), s.Signature.size());
  // Parsed into a local first, so `out` keeps its old value when any test above fails.
  out = s;
  return true;
}

bool ReadSignatureFile(const uint8_t* data, size_t size, SFileSignature& out, std::string& why) {
  uint32_t version = 0;
  if (!ReadMagic(data, size, kFileSignatureMagic, version, why)) return false;
  if (version != kFileSignatureFormatVersion) {
    why = "its format version " + std::to_string(version) + " is not the supported version " +
          std::to_string(kFileSignatureFormatVersion);
    return false;
  }
  if (!CheckSize(size, kFileSignatureFileSize, why)) return false;
  SFileSignature s;
  s.Serial = FromLittleEndian<uint64_t>(data + kSerialOffset);
  s.Expires = FromLittleEndian<uint64_t>(data + kExpiresOffset);
  s.FileSize = FromLittleEndian<uint64_t>(data + kFileSizeOffset);
  std::memcpy(s.FileHash.data(), data + kFileHashOffset, s.FileHash.size());
  if (!ReadName(data + kFileNameOffset, s.Name, why)) return false;
  std::memcpy(s.Signature.data(), data + kFileSignedPartSize, s.Signature.size());
  out = s;
  return true;
}

// Looks at the magic only, enough to choose between the two ReadSignatureFile overloads; version
// and size are tested there.
bool IsFileSignature(const uint8_t* data, size_t size) {
  return size >= sizeof kFileSignatureMagic && std::memcmp(data, kFileSignatureMagic, sizeof kFileSignatureMagic) == 0;
}

// What passes here survives writing and reading: ReadName refuses an empty field, a longer name
// would be cut by WriteName, and a NUL inside would end the name early.
bool IsSignableName(std::string_view name) {
  return !name.empty() && name.size() <= kSignedNameSize && name.find('\0') == std::string_view::npos;
}

// Takes the last path segment and decodes its percent escapes: "/files/My%20Pack.bin?x=1" gives
// "My Pack.bin". A URL that ends in a slash gives an empty name, which IsSignableName refuses.
std::string PublishedNameOf(std::string_view url) {
  if (const size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
    // The host is dropped first; otherwise a URL without a path would yield its host as the file
    // name. Such a URL gives an empty name instead.
    const size_t path = url.find_first_of("/?#");
    url = path == std::string_view::npos ? std::string_view() : url.substr(path);
  }
  // Query and fragment go before the last slash is sought, since either may contain slashes of its
  // own.
  url = url.substr(0, url.find_first_of("?#"));
  const size_t slash = url.find_last_of('/');
  const std::string_view segment = slash == std::string_view::npos ? url : url.substr(slash + 1);
  std::string name;
  for (size_t i = 0; i < segment.size(); ++i) {
    // Decoding happens after the split, so "%2F" puts a slash into the name and does not divide
    // it. "%41" gives 4 << 4 | 1, the letter A. A '%' without two hexadecimal digits behind it is
    // kept as it is, and the bound on i keeps both digit reads inside the segment.
    const int high = segment[i] == '%' && i + 2 < segment.size() ? HexValue(segment[i + 1]) : -1;
    const int low = high >= 0 ? HexValue(segment[i + 2]) : -1;
    if (low >= 0) {
      name += static_cast<char>(high << 4 | low);
      i += 2;
    } else {
      name += segment[i];
    }
  }
  return name;
}

SSha256 Sha256(const uint8_t* data, size_t size) {
  SSha256 digest{};
  unsigned int length = 0;
  static const uint8_t kNothing = 0;
  // An empty input may come with a null pointer, so a valid address is passed in its place; with
  // size 0 nothing is read from it and the result is the ordinary SHA-256 of no bytes.
  if (EVP_Digest(size > 0 ? data : &kNothing, size, digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    digest.fill(0);  // never the digest of real bytes, so every comparison fails
  }
  return digest;
}

std::string HexText(const SSha256& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const uint8_t b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

// Takes digits of either case. When a bad digit turns up late, the bytes before it have already
// been written, so `digest` has no meaning after false.
bool ParseSha256Hex(std::string_view text, SSha256& digest) {
  if (text.size() != digest.size() * 2) return false;
  for (size_t i = 0; i < digest.size(); ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    digest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

std::string EncodeBase64(const uint8_t* data, size_t size) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (size_t i = 0; i < size; i += 3) {
    // Three bytes form 24 bits that are cut into four 6-bit indexes; bytes beyond the end count as
    // zero and their characters become '='. The single byte 0x4D gives n = 0x4D0000, indexes 19
    // and 16, and so "TQ==".
    const uint32_t n = uint32_t{data[i]} << 16 | (i + 1 < size ? uint32_t{data[i + 1]} << 8 : 0) |
                       (i + 2 < size ? data[i + 2] : 0);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += i + 1 < size ? kAlphabet[n >> 6 & 63] : '=';
    out += i + 2 < size ? kAlphabet[n & 63] : '=';
  }
  return out;
}

bool DecodeBase64(std::string_view text, size_t maxBytes, std::vector<uint8_t>& out) {
  out.clear();
  // Bounds the work before decoding. Padding can take away up to two bytes, hence the + 2; the
  // exact limit is tested at the end. With maxBytes 32, 44 characters count as 33 bytes and go on,
  // while 48 count as 36 and are refused.
  if (text.size() % 4 != 0 || text.size() / 4 * 3 > maxBytes + 2) return false;
  for (size_t i = 0; i < text.size(); i += 4) {
    // Padding ('=') only closes the last group: "xx==" or "xxx=".
    int pad = 0;
    if (i + 4 == text.size()) pad = text[i + 3] != '=' ? 0 : text[i + 2] == '=' ? 2 : 1;
    uint32_t n = 0;
    for (size_t k = 0; k < 4; ++k) {
      // Padded places count as zero bits, and an '=' anywhere else gets -1 and fails. "TQ==" has
      // pad 2, so n is 0x4D0000 and only the top byte, 0x4D, is put out.
      const int v = k < 4 - static_cast<size_t>(pad) ? Base64Value(text[i + k]) : 0;
      if (v < 0) return false;
      n = n << 6 | static_cast<uint32_t>(v);
    }
    out.push_back(static_cast<uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(n));
  }
  return out.size() <= maxBytes;
}

bool ParsePublicKey(std::string_view text, SPublicKey& key, std::string& why) {
  text = Trim(text);
  std::vector<uint8_t> bytes;
  // The limit lies far above the 32 bytes needed, so a somewhat longer key is reported below with
  // its real size and not as bad base64.
  if (!DecodeBase64(text, 1024, bytes)) {
    why = "the key is not valid base64";
    return false;
  }
  if (bytes.size() != key.size()) {
    why = "the key holds " + std::to_string(bytes.size()) + " bytes; an Ed25519 key has 32";
    return false;
  }
  std::memcpy(key.data(), bytes.data(), key.size());
  return true;
}

// ParsePublicKey tests only the base64 and the length, so nothing here can tell a private key from
// a public one; the caller must know which file it names.
bool ReadKeyFile(const std::string& path, std::array<uint8_t, 32>& key, std::string& why) {
  std::string text;
  if (!Platform::ReadWholeFile(path, text)) {
    why = "cannot read the key file " + path;
    return false;
  }
  if (text.size() > kMaxKeyFileSize) {
    why = path + " is not a key file (" + std::to_string(text.size()) + " bytes)";
    return false;
  }
  if (!ParsePublicKey(text, key, why)) {
    why = path + ": " + why;
    return false;
  }
  return true;
}

bool GenerateKeyPair(SPrivateKey& privateKey, SPublicKey& publicKey) {
  EVP_PKEY* raw = nullptr;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
  // `raw` starts as null so that EVP_PKEY_keygen allocates the key itself; KeyPtr takes ownership
  // of it right after.
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) return false;
  const KeyPtr key(raw);
  size_t length = privateKey.size();
  return EVP_PKEY_get_raw_private_key(key.get(), privateKey.data(), &length) == 1 &&
         length == privateKey.size() && RawPublicKey(key.get(), publicKey);
}

bool PublicKeyOf(const SPrivateKey& privateKey, SPublicKey& publicKey) {
  // An Ed25519 public key follows from the private one, and OpenSSL derives it when the raw
  // private key is loaded.
  const KeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, privateKey.data(), privateKey.size()));
  return key && RawPublicKey(key.get(), publicKey);
}

bool SignEd25519(const SPrivateKey& privateKey, const uint8_t* data, size_t size, SEd25519Signature& out) {
  const KeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, privateKey.data(), privateKey.size()));
  const MdCtxPtr ctx(EVP_MD_CTX_new());
  size_t length = out.size();
  // Ed25519 does its own hashing, so OpenSSL wants a null digest and the whole message in one
  // call, not in updates. The chain stops at the first failure, so a null key or context is never
  // used.
  return key && ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestSign(ctx.get(), out.data(), &length, data, size) == 1 && length == out.size();
}

bool VerifyEd25519(const SPublicKey& publicKey, const uint8_t* data, size_t size,
                   const SEd25519Signature& signature) {
  const KeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
  const MdCtxPtr ctx(EVP_MD_CTX_new());
  // EVP_DigestVerify returns 1 for a match, 0 for a mismatch and may return a negative value for
  // an error. Comparing with 1 matters: taken as a truth value, an error would pass for a valid
  // signature.
  return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data, size) == 1;
}

namespace {

template <typename TSignature>
bool SignPart(const SPrivateKey& privateKey, TSignature& signature) {
  // The overload of SignedPart picks the layout of the kind. The Signature field is not part of
  // those bytes, so an old value in it has no effect on the new one.
  const std::vector<uint8_t> part = SignedPart(signature);
  return SignEd25519(privateKey, part.data(), part.size(), signature.Signature);
}

template <typename TSignature>
bool SignatureValid(const TSignature& signature, const SPublicKey& key) {
  // Verifies bytes rebuilt from the fields, not the file's own, so the values tested later are
  // exactly the ones the signature covers.
  const std::vector<uint8_t> part = SignedPart(signature);
  return VerifyEd25519(key, part.data(), part.size(), signature.Signature);
}

std::string Quoted(std::string_view name) { return "\"" + PrintableEntryName(name) + "\""; }

// The checks every kind shares once its signature is known valid: the name
// (when it carries one), the expiry, and the serial against the record.
bool CheckPublication(const char* what, uint64_t serial, uint64_t expires, const std::string* signedName,
                      const SSha256& digest, const SPublicationCheck& in, std::string& why) {
  // The names are compared byte for byte, case included. A null pointer means the signature's
  // format carries no name, and the test is skipped.
  if (signedName != nullptr && *signedName != in.Name) {
    why = std::string(what) + "'s signature is for " + Quoted(*signedName) + ", not for " + Quoted(in.Name) +
          ", the name it is published under";
    return false;
  }
  // The expiry second itself is already too late: with expires 1000, a signature passes at 999 and
  // fails at 1000.
  if (in.Now >= expires) {
    why = std::string(what) + "'s signature expired at Unix time " + std::to_string(expires) + " (now " +
          std::to_string(in.Now) + ")";
    return false;
  }
  // With serial 7 accepted before, 6 is refused here, 7 goes on to the digest test and 8 passes.
  // Without a record any serial passes. The record is only read here; updating it after a success
  // is the caller's part.
  if (in.HighestAccepted && serial < *in.HighestAccepted) {
    why = std::string(what) + "'s signature has serial " + std::to_string(serial) + ", below serial " +
          std::to_string(*in.HighestAccepted) + " accepted before: an older publication is served again";
    return false;
  }
  // An equal serial is normal when the same publication is checked again, so it fails only if a
  // recorded digest differs.
  if (in.HighestAccepted && serial == *in.HighestAccepted && in.AcceptedDigest && *in.AcceptedDigest != digest) {
    why = std::string(what) + "'s signature has serial " + std::to_string(serial) +
          ", which was accepted before for a different publication: a serial vouches for one publication only";
    return false;
  }
  return true;
}

}  // namespace

bool SignArchive(const SPrivateKey& privateKey, const uint8_t* header, size_t headerSize, const uint8_t* list,
                 size_t listSize, SArchiveSignature& signature) {
  // Version, serial, expiry and name must be set by the caller beforehand. Version 1 needs no name
  // because its signed bytes have no field for one.
  if (signature.Version != kSignatureFormatVersion1 && !IsSignableName(signature.Name)) return false;
  // Both hashes are set before SignPart, which builds the signed bytes from the structure as it
  // then stands.
  signature.HeaderHash = Sha256(header, headerSize);
  signature.ListHash = Sha256(list, listSize);
  return SignPart(privateKey, signature);
}

bool SignFile(const SPrivateKey& privateKey, const uint8_t* data, size_t size, SFileSignature& signature) {
  if (!IsSignableName(signature.Name)) return false;
  // Size and hash are taken from the data here, so values the caller left in them are overwritten
  // before signing.
  signature.FileSize = size;
  signature.FileHash = Sha256(data, size);
  return SignPart(privateKey, signature);
}

// Covers only the two content hashes, not name, expiry or version. The same archive signed again
// with a later expiry and an unchanged serial therefore still counts as the same publication in
// CheckPublication.
SSha256 PublicationDigest(const SArchiveSignature& s) {
  uint8_t both[64];
  std::memcpy(both, s.HeaderHash.data(), 32);
  std::memcpy(both + 32, s.ListHash.data(), 32);
  return Sha256(both, sizeof both);
}

SSha256 PublicationDigest(const SFileSignature& s) { return s.FileHash; }

// Stands apart from CheckArchiveSignature because that can run with HasList false, before the list
// has been fetched. The list's bytes then still have to go through here.
bool ListMatches(const SArchiveSignature& s, const uint8_t* list, size_t size, std::string& why) {
  if (Sha256(list, size) == s.ListHash) return true;
  why = "the archive's file list does not match its signature (signed SHA-256 " + HexText(s.ListHash) + ")";
  return false;
}

bool FileMatches(const SFileSignature& s, const uint8_t* data, size_t size, std::string& why) {
  // The cheap size test spares the hashing of a file cut short and gives a clearer reason.
  if (size != s.FileSize) {
    why = "the file holds " + std::to_string(size) + " bytes, its signature " + std::to_string(s.FileSize);
    return false;
  }
  if (Sha256(data, size) == s.FileHash) return true;
  why = "the file does not match its signature (signed SHA-256 " + HexText(s.FileHash) + ")";
  return false;
}

bool CheckArchiveSignature(const SArchiveSignature& s, const SPublicKey& key, const SSignatureCheckInput& in,
                           std::string& why) {
  // Goes first because the hashes, name and serial in `s` are mere claims until the signature
  // holds; the tests below rely on them.
  if (!SignatureValid(s, key)) {
    why = "the archive's signature is not valid for the configured public key";
    return false;
  }
  if (Sha256(in.Header, in.HeaderSize) != s.HeaderHash) {
    why = "the archive header does not match its signature (signed SHA-256 " + HexText(s.HeaderHash) + ")";
    return false;
  }
  if (in.HasList && !ListMatches(s, in.List, in.ListSize, why)) return false;
  // Without this test, an address that has served signatures with a name could fall back to
  // version 1, for which the name test below is skipped.
  if (s.Version < in.AcceptedFormat) {
    why = "the archive's signature is of format version " + std::to_string(s.Version) +
          ", which names no archive, and a signature of format version " + std::to_string(in.AcceptedFormat) +
          " was accepted for this address before: it may be another archive's";
    return false;
  }
  const std::string* name = s.Version == kSignatureFormatVersion1 ? nullptr : &s.Name;
  return CheckPublication("the archive", s.Serial, s.Expires, name, PublicationDigest(s), in, why);
}

bool CheckFileSignature(const SFileSignature& s, const SPublicKey& key, const uint8_t* data, size_t size,
                        bool hasData, const SPublicationCheck& in, std::string& why) {
  if (!SignatureValid(s, key)) {
    why = "the file's signature is not valid for the configured public key";
    return false;
  }
  // With hasData false the signature, name, expiry and serial are still judged, but the content is
  // not; FileMatches then remains to be called once the bytes are there.
  if (hasData && !FileMatches(s, data, size, why)) return false;
  return CheckPublication("the file", s.Serial, s.Expires, &s.Name, PublicationDigest(s), in, why);
}

}  // namespace AssetArchive
