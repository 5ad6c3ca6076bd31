#pragma once
// The signature file of a resource archive ("<archive>.sig" beside it on the
// server) and the Ed25519 keys that make and check it. One reader and one
// writer, shared by vantor-pack (which signs) and the downloader and
// vantor-sync (which check). Pure functions over memory, no state.
//
// Layout (every integer little-endian; 156 bytes in format version 1):
//
//   offset size field
//        0    8 magic "VNTRSIG\0"
//        8    4 format version (1); a reader refuses any other
//       12    8 serial: the publication's list version, which must grow
//                with every publication of the archive
//       20    8 expiry: Unix seconds after which the signature is refused
//       28   32 SHA-256 of the archive's 48-byte header
//       60   32 SHA-256 of the file list's bytes as stored in the archive
//                (ListPackedSize bytes at ListOffset, before decoding)
//       92   64 Ed25519 signature over bytes 0..91
//
// The file has a fixed size, so a reader takes exactly that many bytes and
// trusts no length inside it. The list's stored bytes are hashed (not the
// decoded list) so that a checker hashes what it fetched before any decoder
// sees a byte of it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace AssetArchive {

constexpr size_t kSignatureFileSize = 156;
constexpr size_t kSignedPartSize = 92;
constexpr uint32_t kSignatureFormatVersion = 1;
constexpr char kSignatureMagic[8] = {'V', 'N', 'T', 'R', 'S', 'I', 'G', '\0'};
constexpr const char* kSignatureSuffix = ".sig";

using SSha256 = std::array<uint8_t, 32>;
using SPublicKey = std::array<uint8_t, 32>;
// The private key's 32-byte seed (RFC 8032); whoever holds it can sign.
using SPrivateKey = std::array<uint8_t, 32>;
using SEd25519Signature = std::array<uint8_t, 64>;

struct SArchiveSignature {
  uint64_t Serial = 0;
  uint64_t Expires = 0;  // Unix seconds
  SSha256 HeaderHash{};
  SSha256 ListHash{};
  SEd25519Signature Signature{};
};

// The bytes the signature covers (the first kSignedPartSize of the file).
std::array<uint8_t, kSignedPartSize> SignedPart(const SArchiveSignature& signature);
// The whole file.
std::array<uint8_t, kSignatureFileSize> WriteSignatureFile(const SArchiveSignature& signature);
// Parses a signature file; false, with the reason in `why`, when it is not
// one of this format version. Checks the layout only, not the signature.
bool ReadSignatureFile(const uint8_t* data, size_t size, SArchiveSignature& out, std::string& why);

SSha256 Sha256(const uint8_t* data, size_t size);

// Standard base64 (RFC 4648, with padding). Decoding refuses anything else
// (other characters, wrong padding, blanks inside) and input over `maxBytes`
// decoded bytes.
std::string EncodeBase64(const uint8_t* data, size_t size);
bool DecodeBase64(std::string_view text, size_t maxBytes, std::vector<uint8_t>& out);

// The public key as Launcher.cfg and the public key file hold it: base64 of
// its 32 raw bytes (blanks around it ignored). False, with the reason.
bool ParsePublicKey(std::string_view text, SPublicKey& key, std::string& why);

// Reads a key file: one line of base64 of 32 bytes (a public key, or a
// private key's seed), at most kMaxKeyFileSize bytes. False with the reason.
constexpr size_t kMaxKeyFileSize = 4096;
bool ReadKeyFile(const std::string& path, std::array<uint8_t, 32>& key, std::string& why);

// Ed25519 through OpenSSL. False when OpenSSL fails (or, for Verify, when
// the signature does not match).
bool GenerateKeyPair(SPrivateKey& privateKey, SPublicKey& publicKey);
bool PublicKeyOf(const SPrivateKey& privateKey, SPublicKey& publicKey);
bool SignEd25519(const SPrivateKey& privateKey, const uint8_t* data, size_t size, SEd25519Signature& out);
bool VerifyEd25519(const SPublicKey& publicKey, const uint8_t* data, size_t size,
                   const SEd25519Signature& signature);

// Fills the hashes of a signature for these bytes and signs it.
bool SignArchive(const SPrivateKey& privateKey, const uint8_t* header, size_t headerSize, const uint8_t* list,
                 size_t listSize, SArchiveSignature& signature);

// What a checker needs besides the signature file.
struct SSignatureCheckInput {
  const uint8_t* Header = nullptr;  // the 48 bytes fetched
  size_t HeaderSize = 0;
  // The stored list bytes fetched; none: the list is checked later (a
  // checker refuses a forged header before it fetches the list it names).
  const uint8_t* List = nullptr;
  size_t ListSize = 0;
  bool HasList = true;
  uint64_t Now = 0;  // Unix seconds
  // The highest serial accepted before for this archive; none: no record.
  std::optional<uint64_t> HighestAccepted;
};

// Takes the publication only when the signature is valid for the key, both
// hashes match the bytes, the expiry has not passed and the serial is not
// below the highest accepted (equal: the same publication). False, with a
// text naming the signature and the reason, otherwise.
bool CheckArchiveSignature(const SArchiveSignature& signature, const SPublicKey& key,
                           const SSignatureCheckInput& input, std::string& why);

// The list's stored bytes hash to the signed hash; the reason when not.
bool ListMatches(const SArchiveSignature& signature, const uint8_t* list, size_t size, std::string& why);

}  // namespace AssetArchive
