#include "CoreBase/AssetArchive/ArchiveSignature.h"

#include <openssl/evp.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "CoreBase/AssetArchive/ArchiveStream.h"
#include "Platform/System/File.h"

namespace AssetArchive {

namespace {

constexpr size_t kVersionOffset = 8;
constexpr size_t kSerialOffset = 12;
constexpr size_t kExpiresOffset = 20;
constexpr size_t kHeaderHashOffset = 28;
constexpr size_t kListHashOffset = 60;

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
  return EVP_PKEY_get_raw_public_key(key, out.data(), &length) == 1 && length == out.size();
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string_view Trim(std::string_view text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string Hex(const SSha256& digest) {
  std::string out;
  char two[3];
  for (uint8_t b : digest) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

}  // namespace

std::array<uint8_t, kSignedPartSize> SignedPart(const SArchiveSignature& s) {
  std::array<uint8_t, kSignedPartSize> out{};
  std::memcpy(out.data(), kSignatureMagic, sizeof kSignatureMagic);
  ToLittleEndian<uint32_t>(kSignatureFormatVersion, out.data() + kVersionOffset);
  ToLittleEndian<uint64_t>(s.Serial, out.data() + kSerialOffset);
  ToLittleEndian<uint64_t>(s.Expires, out.data() + kExpiresOffset);
  std::memcpy(out.data() + kHeaderHashOffset, s.HeaderHash.data(), s.HeaderHash.size());
  std::memcpy(out.data() + kListHashOffset, s.ListHash.data(), s.ListHash.size());
  return out;
}

std::array<uint8_t, kSignatureFileSize> WriteSignatureFile(const SArchiveSignature& s) {
  std::array<uint8_t, kSignatureFileSize> out{};
  const auto part = SignedPart(s);
  std::memcpy(out.data(), part.data(), part.size());
  std::memcpy(out.data() + kSignedPartSize, s.Signature.data(), s.Signature.size());
  return out;
}

bool ReadSignatureFile(const uint8_t* data, size_t size, SArchiveSignature& out, std::string& why) {
  if (size < kVersionOffset + 4 || std::memcmp(data, kSignatureMagic, sizeof kSignatureMagic) != 0) {
    why = "it is not a signature file (its first bytes are not the signature magic)";
    return false;
  }
  const uint64_t version = FromLittleEndian<uint32_t>(data + kVersionOffset);
  if (version != kSignatureFormatVersion) {
    why = "its format version " + std::to_string(version) + " is not the supported version " +
          std::to_string(kSignatureFormatVersion);
    return false;
  }
  if (size != kSignatureFileSize) {
    why = "it holds " + std::to_string(size) + " bytes instead of " + std::to_string(kSignatureFileSize);
    return false;
  }
  SArchiveSignature s;
  s.Serial = FromLittleEndian<uint64_t>(data + kSerialOffset);
  s.Expires = FromLittleEndian<uint64_t>(data + kExpiresOffset);
  std::memcpy(s.HeaderHash.data(), data + kHeaderHashOffset, s.HeaderHash.size());
  std::memcpy(s.ListHash.data(), data + kListHashOffset, s.ListHash.size());
  std::memcpy(s.Signature.data(), data + kSignedPartSize, s.Signature.size());
  out = s;
  return true;
}

SSha256 Sha256(const uint8_t* data, size_t size) {
  SSha256 digest{};
  unsigned int length = 0;
  static const uint8_t kNothing = 0;
  if (EVP_Digest(size > 0 ? data : &kNothing, size, digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    digest.fill(0);  // never the digest of real bytes, so every comparison fails
  }
  return digest;
}

std::string EncodeBase64(const uint8_t* data, size_t size) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (size_t i = 0; i < size; i += 3) {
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
  if (text.size() % 4 != 0 || text.size() / 4 * 3 > maxBytes + 2) return false;
  for (size_t i = 0; i < text.size(); i += 4) {
    // Padding ('=') only closes the last group: "xx==" or "xxx=".
    int pad = 0;
    if (i + 4 == text.size()) pad = text[i + 3] != '=' ? 0 : text[i + 2] == '=' ? 2 : 1;
    uint32_t n = 0;
    for (size_t k = 0; k < 4; ++k) {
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
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) return false;
  const KeyPtr key(raw);
  size_t length = privateKey.size();
  return EVP_PKEY_get_raw_private_key(key.get(), privateKey.data(), &length) == 1 &&
         length == privateKey.size() && RawPublicKey(key.get(), publicKey);
}

bool PublicKeyOf(const SPrivateKey& privateKey, SPublicKey& publicKey) {
  const KeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, privateKey.data(), privateKey.size()));
  return key && RawPublicKey(key.get(), publicKey);
}

bool SignEd25519(const SPrivateKey& privateKey, const uint8_t* data, size_t size, SEd25519Signature& out) {
  const KeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, privateKey.data(), privateKey.size()));
  const MdCtxPtr ctx(EVP_MD_CTX_new());
  size_t length = out.size();
  return key && ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestSign(ctx.get(), out.data(), &length, data, size) == 1 && length == out.size();
}

bool VerifyEd25519(const SPublicKey& publicKey, const uint8_t* data, size_t size,
                   const SEd25519Signature& signature) {
  const KeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
  const MdCtxPtr ctx(EVP_MD_CTX_new());
  return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data, size) == 1;
}

bool SignArchive(const SPrivateKey& privateKey, const uint8_t* header, size_t headerSize, const uint8_t* list,
                 size_t listSize, SArchiveSignature& signature) {
  signature.HeaderHash = Sha256(header, headerSize);
  signature.ListHash = Sha256(list, listSize);
  const auto part = SignedPart(signature);
  return SignEd25519(privateKey, part.data(), part.size(), signature.Signature);
}

bool ListMatches(const SArchiveSignature& s, const uint8_t* list, size_t size, std::string& why) {
  if (Sha256(list, size) == s.ListHash) return true;
  why = "the archive's file list does not match its signature (signed SHA-256 " + Hex(s.ListHash) + ")";
  return false;
}

bool CheckArchiveSignature(const SArchiveSignature& s, const SPublicKey& key, const SSignatureCheckInput& in,
                           std::string& why) {
  const auto part = SignedPart(s);
  if (!VerifyEd25519(key, part.data(), part.size(), s.Signature)) {
    why = "the archive's signature is not valid for the configured public key";
    return false;
  }
  if (Sha256(in.Header, in.HeaderSize) != s.HeaderHash) {
    why = "the archive header does not match its signature (signed SHA-256 " + Hex(s.HeaderHash) + ")";
    return false;
  }
  if (in.HasList && !ListMatches(s, in.List, in.ListSize, why)) return false;
  if (in.Now >= s.Expires) {
    why = "the archive's signature expired at Unix time " + std::to_string(s.Expires) + " (now " +
          std::to_string(in.Now) + ")";
    return false;
  }
  if (in.HighestAccepted && s.Serial < *in.HighestAccepted) {
    why = "the archive's signature has serial " + std::to_string(s.Serial) + ", below serial " +
          std::to_string(*in.HighestAccepted) + " accepted before: an older publication is served again";
    return false;
  }
  return true;
}

}  // namespace AssetArchive
