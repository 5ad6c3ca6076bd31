#include "CoreBase/AssetArchive/SignatureCheck.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>

#include "CoreBase/AssetArchive/ArchiveFormat.h"
#include "Platform/System/Registry.h"
#include "Platform/System/Text.h"

namespace AssetArchive {

namespace {

// A connection that breaks this often in a row is a server that is gone;
// the pass fails and the next one tries again.
constexpr int kSignatureFetchTries = 3;

uint64_t UnixNow() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// What the record of `url` and the clock say; `name` outlives `input`.
void FillPublicationCheck(const std::string& url, const std::string& name, SPublicationCheck& input) {
  input.Name = name;
  input.Now = UnixNow();
  if (const std::optional<SAcceptedPublication> record = ReadAcceptedPublication(url)) {
    input.HighestAccepted = record->Serial;
    input.AcceptedDigest = record->Digest;
    input.AcceptedFormat = record->HighestFormat;
  }
}

template <typename TSignature>
bool ReadTaken(const std::vector<uint8_t>& file, TSignature& taken, const char* what, std::string& why) {
  std::string reason;
  if (ReadSignatureFile(file.data(), file.size(), taken, reason)) return true;
  why = std::string("the ") + what + "'s signature file is damaged: " + reason;
  return false;
}

}  // namespace

std::optional<SAcceptedPublication> ReadAcceptedPublication(const std::string& url) {
  const std::optional<std::wstring> text =
      Platform::RegistryReadString(Platform::RegistryHive::CurrentUser, kAcceptedSerialKey, url);
  if (!text) return std::nullopt;
  const std::string value = Platform::WideToUtf8(*text).value_or(std::string{});
  const char* const begin = value.data();
  const char* const end = begin + value.size();
  SAcceptedPublication record;
  const auto [serialEnd, ec] = std::from_chars(begin, end, record.Serial);
  if (ec != std::errc() || serialEnd == begin) return std::nullopt;
  if (serialEnd == end) return record;  // an older launcher's record: the serial alone
  // A damaged digest loses only the equal-serial check; the serial still
  // holds older publications off.
  constexpr size_t kDigestText = 64;
  const char* const digestText = serialEnd + 1;
  SSha256 digest{};
  if (*serialEnd != ' ' || end - digestText < static_cast<std::ptrdiff_t>(kDigestText) ||
      !ParseSha256Hex(std::string_view(digestText, kDigestText), digest)) {
    return record;
  }
  const char* const formatText = digestText + kDigestText;
  if (formatText == end) {
    record.Digest = digest;
    return record;
  }
  uint32_t format = 0;
  const auto [formatEnd, formatEc] = std::from_chars(formatText + 1, end, format);
  if (*formatText != ' ' || formatEc != std::errc() || formatEnd != end) {
    // Something follows the digest that is no format: the record was written
    // by a launcher that knew more, which took a named signature at least.
    format = kSignatureFormatVersion;
  }
  record.Digest = digest;
  // A format this launcher does not know is still higher than what it knows.
  record.HighestFormat = std::max(format, kSignatureFormatVersion1);
  return record;
}

std::optional<uint64_t> ReadAcceptedSerial(const std::string& url) {
  const std::optional<SAcceptedPublication> record = ReadAcceptedPublication(url);
  return record ? std::optional<uint64_t>(record->Serial) : std::nullopt;
}

bool RecordAcceptedPublication(const std::string& url, uint64_t serial, const SSha256& digest, uint32_t format) {
  const std::optional<SAcceptedPublication> old = ReadAcceptedPublication(url);
  SAcceptedPublication record{serial, digest, format};
  if (old) {
    if (old->Serial > serial) return true;
    record.HighestFormat = std::max(format, old->HighestFormat);
    if (old->Serial == serial && old->Digest) {
      if (record.HighestFormat == old->HighestFormat) return true;
      record.Digest = old->Digest;  // the publication first accepted under the serial
    }
  }
  std::string value = std::to_string(record.Serial) + " " + HexText(*record.Digest);
  if (record.HighestFormat > kSignatureFormatVersion1) value += " " + std::to_string(record.HighestFormat);
  return Platform::RegistryWriteString(Platform::RegistryHive::CurrentUser, kAcceptedSerialKey, url,
                                       Platform::Utf8ToWide(value).value_or(std::wstring{}));
}

bool CSignatureCheck::Fetch(const std::string& signatureUrl, const SHttpOptions& options,
                            const std::function<bool()>& stop, std::vector<uint8_t>& bytes, std::string& why) const {
  const std::unique_ptr<CHttpConnection> connection = CHttpConnection::Create(signatureUrl, options);
  if (!connection) {
    why = "no request can be made of the signature file " + signatureUrl;
    return false;
  }
  for (int attempt = 1;; ++attempt) {
    // Enough for every kind and version; a shorter file ends the body early.
    const SRangeRequest request = LeadingBytesRequest(kMaxSignatureFileSize, bytes, stop);
    const SRangeResult r = connection->GetRange(request);
    switch (r.Outcome) {
      case EHttpOutcome::Complete:
      case EHttpOutcome::BodyEnded:  // a shorter file: the reader names its size
        return true;
      case EHttpOutcome::StatusRejected:
        why = "the signature file " + signatureUrl + " cannot be had (status " + std::to_string(r.Status) +
              (r.Status == 404 ? ": it is missing" : "") + ")";
        return false;
      case EHttpOutcome::Stopped:
        why = "stopped";
        return false;
      default:
        if (attempt < kSignatureFetchTries && !stop()) continue;
        why = "the signature file " + signatureUrl + " could not be fetched: " +
              (r.ErrorText.empty() ? std::string("the connection failed") : r.ErrorText);
        return false;
    }
  }
}

bool CSignatureCheck::CheckHeader(const std::string& url, const std::vector<uint8_t>& signatureFile,
                                  const uint8_t* header, SArchiveSignature& taken, std::string& why) const {
  if (!key_) return true;
  if (!ReadTaken(signatureFile, taken, "archive", why)) return false;
  SSignatureCheckInput input;
  input.Header = header;
  input.HeaderSize = kArchiveHeaderSize;
  input.HasList = false;
  const std::string name = PublishedNameOf(url);
  FillPublicationCheck(url, name, input);
  return CheckArchiveSignature(taken, *key_, input, why);
}

bool CSignatureCheck::CheckList(const std::string& url, const SArchiveSignature& taken, const uint8_t* list,
                                size_t listSize, std::string& why) const {
  if (!key_) return true;
  if (!ListMatches(taken, list, listSize, why)) return false;
  // A record that cannot be raised weakens only the next check (an older
  // publication could pass once more); this publication is sound.
  RecordAcceptedPublication(url, taken.Serial, PublicationDigest(taken), taken.Version);
  return true;
}

bool CSignatureCheck::CheckFileSignature(const std::string& url, const std::vector<uint8_t>& signatureFile,
                                         SFileSignature& taken, std::string& why) const {
  if (!key_) return true;
  if (!ReadTaken(signatureFile, taken, "file", why)) return false;
  SPublicationCheck input;
  const std::string name = PublishedNameOf(url);
  FillPublicationCheck(url, name, input);
  return AssetArchive::CheckFileSignature(taken, *key_, nullptr, 0, false, input, why);
}

bool CSignatureCheck::CheckFileData(const std::string& url, const SFileSignature& taken, const uint8_t* data,
                                    size_t size, std::string& why) const {
  if (!key_) return true;
  if (!FileMatches(taken, data, size, why)) return false;
  RecordAcceptedPublication(url, taken.Serial, PublicationDigest(taken));
  return true;
}

}  // namespace AssetArchive
