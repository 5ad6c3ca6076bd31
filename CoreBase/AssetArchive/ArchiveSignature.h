#pragma once
// The signature file of a resource archive ("<archive>.sig" beside it on the
// server) and the Ed25519 keys that make and check it. One reader and one
// writer, shared by vantor-pack (which signs) and the downloader and
// vantor-sync (which check). Pure functions over memory, no state.
//
// Two kinds of signature file, each with its own magic, so that neither
// ever parses as the other, and the magic is part of the signed bytes.
//
// Archive signature (every integer little-endian; 284 bytes in format
// version 2, 156 in version 1, which has no name field):
//
//   offset size field
//        0    8 magic "VNTRSIG\0"
//        8    4 format version (2; version-1 files are still read)
//       12    8 serial: the publication's list version, which must grow
//                with every publication of the archive
//       20    8 expiry: Unix seconds after which the signature is refused
//       28   32 SHA-256 of the archive's 48-byte header
//       60   32 SHA-256 of the file list's bytes as stored in the archive
//                (ListPackedSize bytes at ListOffset, before decoding)
//       92  128 name: the file name the archive is published under (the
//                last path segment of its address), 1 to 128 bytes, zero
//                padded; absent in version 1
//      220   64 Ed25519 signature over bytes 0..219 (version 1: over 0..91,
//                at offset 92)
//
// File signature (any file, for example the runtime-components archive;
// 260 bytes, format version 1):
//
//        0    8 magic "VNTRFSG\0"
//        8    4 format version (1)
//       12    8 serial, as above
//       20    8 expiry, as above
//       28    8 the file's size in bytes
//       36   32 SHA-256 of the whole file
//       68  128 name, as above
//      196   64 Ed25519 signature over bytes 0..195
//
// Every file has a fixed size for its kind and version, so a reader takes
// exactly that many bytes and trusts no length inside it. The list's stored
// bytes are hashed (not the decoded list) so that a checker hashes what it
// fetched before any decoder sees a byte of it. The name binds a
// publication to one address: a signature made for one archive is refused
// for another. A version-1 archive signature names nothing and is checked
// without a name, and only at an address where no version-2 signature was
// accepted before (the checker's record keeps the highest format seen).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace AssetArchive {

constexpr size_t kSignedNameSize = 128;
// The archive signature in the version written (2) and in version 1.
constexpr uint32_t kSignatureFormatVersion = 2;
constexpr uint32_t kSignatureFormatVersion1 = 1;
constexpr size_t kSignatureFileSize = 284;
constexpr size_t kSignatureFileSizeV1 = 156;
constexpr char kSignatureMagic[8] = {'V', 'N', 'T', 'R', 'S', 'I', 'G', '\0'};
// The file signature.
constexpr uint32_t kFileSignatureFormatVersion = 1;
constexpr size_t kFileSignatureFileSize = 260;
constexpr char kFileSignatureMagic[8] = {'V', 'N', 'T', 'R', 'F', 'S', 'G', '\0'};
// What a fetcher asks for: no signature file of any kind is larger.
constexpr size_t kMaxSignatureFileSize = kSignatureFileSize;
constexpr const char* kSignatureSuffix = ".sig";

using SSha256 = std::array<uint8_t, 32>;
using SPublicKey = std::array<uint8_t, 32>;
// The private key's 32-byte seed (RFC 8032); whoever holds it can sign.
using SPrivateKey = std::array<uint8_t, 32>;
using SEd25519Signature = std::array<uint8_t, 64>;

struct SArchiveSignature {
  uint32_t Version = kSignatureFormatVersion;
  uint64_t Serial = 0;
  uint64_t Expires = 0;  // Unix seconds
  SSha256 HeaderHash{};
  SSha256 ListHash{};
  std::string Name;  // empty in version 1
  SEd25519Signature Signature{};
};

struct SFileSignature {
  uint64_t Serial = 0;
  uint64_t Expires = 0;  // Unix seconds
  uint64_t FileSize = 0;
  SSha256 FileHash{};
  std::string Name;
  SEd25519Signature Signature{};
};

// The bytes the signature covers (the file up to the signature).
std::vector<uint8_t> SignedPart(const SArchiveSignature& signature);
std::vector<uint8_t> SignedPart(const SFileSignature& signature);
// The whole file, in the signature's version.
std::vector<uint8_t> WriteSignatureFile(const SArchiveSignature& signature);
std::vector<uint8_t> WriteSignatureFile(const SFileSignature& signature);
// Parses a signature file of the kind; false, with the reason in `why`,
// when it is not one of a supported format version. Checks the layout only,
// not the signature.
bool ReadSignatureFile(const uint8_t* data, size_t size, SArchiveSignature& out, std::string& why);
bool ReadSignatureFile(const uint8_t* data, size_t size, SFileSignature& out, std::string& why);
// True when the bytes begin with the file signature's magic.
bool IsFileSignature(const uint8_t* data, size_t size);

// A name a signature can hold: 1 to kSignedNameSize bytes, no NUL.
bool IsSignableName(std::string_view name);
// The name a download address publishes its file under: the last segment of
// its path (query and fragment left out), percent escapes decoded.
std::string PublishedNameOf(std::string_view url);

SSha256 Sha256(const uint8_t* data, size_t size);
// A digest as 64 lower-case hex digits, and back (either case); false when
// the text is not 64 hex digits.
std::string HexText(const SSha256& digest);
bool ParseSha256Hex(std::string_view text, SSha256& digest);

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

// Fills the hashes of a signature for these bytes and signs it (with its
// Serial, Expires, Version and, in version 2, its Name, which must be signable).
bool SignArchive(const SPrivateKey& privateKey, const uint8_t* header, size_t headerSize, const uint8_t* list,
                 size_t listSize, SArchiveSignature& signature);
// Fills the size and hash of a file signature for these bytes and signs it.
bool SignFile(const SPrivateKey& privateKey, const uint8_t* data, size_t size, SFileSignature& signature);

// What identifies a publication among others under the same serial: the
// digest of what it vouches for. A serial accepted once is accepted again
// only for the same digest.
SSha256 PublicationDigest(const SArchiveSignature& signature);
SSha256 PublicationDigest(const SFileSignature& signature);

// What every check needs besides the signature and the signed bytes.
struct SPublicationCheck {
  // The name the file is published under (PublishedNameOf its address).
  std::string_view Name;
  uint64_t Now = 0;  // Unix seconds
  // The highest serial accepted before for this address; none: no record.
  std::optional<uint64_t> HighestAccepted;
  // The digest accepted under that serial; none: not known (an older record).
  std::optional<SSha256> AcceptedDigest;
  // The highest archive signature format accepted for this address. Once a
  // named (version-2) signature was taken there, a version-1 one, which
  // names no archive, could be any archive's signed by the same key.
  uint32_t AcceptedFormat = kSignatureFormatVersion1;
};

// What a checker needs besides the signature file.
struct SSignatureCheckInput : SPublicationCheck {
  const uint8_t* Header = nullptr;  // the 48 bytes fetched
  size_t HeaderSize = 0;
  // The stored list bytes fetched; none: the list is checked later (a
  // checker refuses a forged header before it fetches the list it names).
  const uint8_t* List = nullptr;
  size_t ListSize = 0;
  bool HasList = true;
};

// Takes the publication only when the signature is valid for the key, both
// hashes match the bytes, it names the archive (version 2; version 1 only
// where no version 2 was accepted), the expiry has not passed and the serial
// is not below the highest accepted (equal: only for the publication
// accepted under it). False, with a text naming the
// signature and the reason, otherwise.
bool CheckArchiveSignature(const SArchiveSignature& signature, const SPublicKey& key,
                           const SSignatureCheckInput& input, std::string& why);

// The same for a file signature; without `data` (none yet: the signature is
// checked before the file is fetched) the file is checked later by FileMatches.
bool CheckFileSignature(const SFileSignature& signature, const SPublicKey& key, const uint8_t* data,
                        size_t size, bool hasData, const SPublicationCheck& input, std::string& why);
// The file's bytes have the signed size and hash; the reason when not.
bool FileMatches(const SFileSignature& signature, const uint8_t* data, size_t size, std::string& why);

// The list's stored bytes hash to the signed hash; the reason when not.
bool ListMatches(const SArchiveSignature& signature, const uint8_t* list, size_t size, std::string& why);

}  // namespace AssetArchive
