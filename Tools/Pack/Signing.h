#pragma once
// vantor-pack's signing commands: key pairs, signing an archive, checking a
// signature. The signature file's layout is in
// CoreBase/AssetArchive/ArchiveSignature.h.
//
// Files:
// - private key file: the 32-byte Ed25519 seed in base64 on one line, mode
//   0600, never overwritten unless asked (force);
// - public key file: the 32-byte public key in base64 on one line, the very
//   text Launcher.cfg takes as [Launcher] ArchivePublicKey;
// - serial state "<private key file>.serial": the last serial signed with
//   the key, in decimal; every signing takes the next one.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CoreBase/AssetArchive/ArchiveSignature.h"

namespace VantorPack {

constexpr const char* kSerialStateSuffix = ".serial";
constexpr uint32_t kDefaultExpiryDays = 30;
// Ten years: a longer life defeats the expiry's purpose (a frozen archive
// must be noticed).
constexpr uint32_t kMaxExpiryDays = 3650;

// Writes a new key pair; false with `error` (an existing private key file
// is kept unless `force`).
bool MakeKeyPair(const std::string& privatePath, const std::string& publicPath, bool force, std::string& error);


struct SSignOptions {
  std::string ArchivePath;
  std::string PrivateKeyPath;
  uint32_t ExpiryDays = kDefaultExpiryDays;
  std::optional<uint64_t> Serial;  // none: the state's next
  bool Force = false;              // a serial not above the state
  uint64_t Now = 0;                // Unix seconds
};

// Signs the archive into "<archive>.sig" (a temporary file renamed into
// place). The serial is recorded in the state before the signature file is
// written, so that no serial is ever handed out twice. `signature` holds
// what was written.
bool SignArchiveFile(const SSignOptions& options, AssetArchive::SArchiveSignature& signature, std::string& error);

// Reads "<archive>.sig" and checks it against the archive and the key at
// `now` (no serial record: a tool has none). The signature's fields go to
// `signature` whenever the file could be read; false with the reason.
bool VerifyArchiveFile(const std::string& archivePath, const AssetArchive::SPublicKey& key, uint64_t now,
                       AssetArchive::SArchiveSignature& signature, bool& readable, std::string& error);

}  // namespace VantorPack
