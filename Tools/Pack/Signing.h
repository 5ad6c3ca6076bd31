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
//   the key, in decimal; every signing takes the next one. keygen starts it
//   at 0; a missing state is refused (unless a serial is given), since
//   starting again at 1 would make every client that took a higher serial
//   refuse the publications that follow. Signings take the next serial
//   under "<private key file>.serial.lock", held while the state is read
//   and raised, so that signings at once never share a serial.
//
// Two kinds of signature (see ArchiveSignature.h): a resource archive's
// (its header and stored list) and any file's (its whole bytes), both bound
// to the name the file is published under.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CoreBase/AssetArchive/ArchiveSignature.h"

namespace VantorPack {

constexpr const char* kSerialStateSuffix = ".serial";
constexpr const char* kSerialLockSuffix = ".lock";  // after kSerialStateSuffix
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
  // The name the file is published under; empty: its file name.
  std::string Name;
  bool File = false;  // sign any file, not a resource archive
  uint32_t ExpiryDays = kDefaultExpiryDays;
  std::optional<uint64_t> Serial;  // none: the state's next
  bool Force = false;              // a serial not above the state
  uint64_t Now = 0;                // Unix seconds
};

// What a signature file says, for the operator.
struct SSignatureSummary {
  bool File = false;  // a file signature, not an archive's
  uint32_t Version = 0;
  uint64_t Serial = 0;
  uint64_t Expires = 0;
  std::string Name;  // empty in an archive signature of version 1
};

// Signs the archive (or, with File, any file) into "<archive>.sig" (a
// temporary file renamed into place). The serial is recorded in the state
// before the signature file is written, so that no serial is ever handed
// out twice. `signed_` describes what was written.
bool SignArchiveFile(const SSignOptions& options, SSignatureSummary& signed_, std::string& error);

// Reads "<archive>.sig" of either kind and checks it against the file, its
// name (`name`, empty: the file's name) and the key at `now` (no serial
// record: a tool has none). `summary` is filled whenever the signature file
// could be read; false with the reason.
bool VerifyArchiveFile(const std::string& archivePath, const std::string& name, const AssetArchive::SPublicKey& key,
                       uint64_t now, SSignatureSummary& summary, bool& readable, std::string& error);

}  // namespace VantorPack
