#pragma once
// The downloader's side of signed archives: the configured public key, the
// fetch of "<archive URL>.sig", the check of a publication against it, and
// the highest serial accepted per download address with the digest of the
// publication accepted under it (the registry store, key kAcceptedSerialKey,
// one REG_SZ value per address: the serial in decimal, a blank and the
// digest as 64 hex digits; REG_DWORD cannot hold 64 bits; then, once an
// archive signature of format version 2 was accepted there, a blank and
// that version). A value of an older launcher holds the serial alone, or
// the serial and digest, and is still read: its digest unknown until a
// publication under that serial is accepted again, its format 1 until a
// version-2 signature is accepted. Values with format 1 are written without
// it, so that launchers that know no format read them whole.
//
// Ownership: the manager owns one. The host sets the key before Init (its
// thread); afterwards only the download thread uses it. The registry store
// is safe from any thread and process (see Platform/System/Registry.h).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CoreBase/AssetArchive/ArchiveSignature.h"
#include "CoreBase/AssetArchive/HttpConnection.h"

namespace AssetArchive {

inline constexpr const char* kAcceptedSerialKey =
    "Software\\Ostrand Game Studio\\Project Norvane\\ArchiveSignature";

struct SAcceptedPublication {
  uint64_t Serial = 0;
  std::optional<SSha256> Digest;  // none in a record of an older launcher
  uint32_t HighestFormat = kSignatureFormatVersion1;  // of the archive signatures accepted
};

// The highest serial accepted for the download address and its digest; none
// when no publication of it was accepted (or the record is unreadable, which
// the caller cannot tell from none: the store keeps a damaged file aside).
std::optional<SAcceptedPublication> ReadAcceptedPublication(const std::string& url);
std::optional<uint64_t> ReadAcceptedSerial(const std::string& url);
// Raises the record to `serial` with `digest` and to the signature format
// `format` (never lowers either; under an equal serial it only fills in a
// digest the record lacks). False when the store cannot be written.
bool RecordAcceptedPublication(const std::string& url, uint64_t serial, const SSha256& digest,
                               uint32_t format = kSignatureFormatVersion1);

class CSignatureCheck {
 public:
  void RequireKey(const SPublicKey& key) { key_ = key; }
  bool Required() const { return key_.has_value(); }

  // Fetches the signature file at `signatureUrl` (a small file: one
  // range request on a connection of its own, never the archive's, whose
  // If-Range validator belongs to the archive). A missing file (any status
  // but 200/206) fails at once; a broken connection is tried three times.
  // False with the reason in `why`; `stop` is polled while waiting.
  bool Fetch(const std::string& signatureUrl, const SHttpOptions& options, const std::function<bool()>& stop,
             std::vector<uint8_t>& bytes, std::string& why) const;

  // Checks the signature file and the fetched 48-byte header (see
  // CheckArchiveSignature; the list comes next) against the highest serial
  // accepted for `url`. `taken` receives the signature's fields.
  bool CheckHeader(const std::string& url, const std::vector<uint8_t>& signatureFile, const uint8_t* header,
                   SArchiveSignature& taken, std::string& why) const;
  // Checks the list's stored bytes against `taken` and, when they match,
  // raises the record of `url` to its serial.
  bool CheckList(const std::string& url, const SArchiveSignature& taken, const uint8_t* list, size_t listSize,
                 std::string& why) const;

  // The same pair for a file signature ("<url>.sig" of a single file): the
  // signature before the file is fetched, then the file's bytes, which
  // raise the record of `url` when they match.
  bool CheckFileSignature(const std::string& url, const std::vector<uint8_t>& signatureFile,
                          SFileSignature& taken, std::string& why) const;
  bool CheckFileData(const std::string& url, const SFileSignature& taken, const uint8_t* data, size_t size,
                     std::string& why) const;

 private:
  std::optional<SPublicKey> key_;
};

}  // namespace AssetArchive
