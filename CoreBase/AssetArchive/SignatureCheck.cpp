#include "CoreBase/AssetArchive/SignatureCheck.h"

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

}  // namespace

std::optional<uint64_t> ReadAcceptedSerial(const std::string& url) {
  const std::optional<std::wstring> text =
      Platform::RegistryReadString(Platform::RegistryHive::CurrentUser, kAcceptedSerialKey, url);
  if (!text) return std::nullopt;
  const std::string digits = Platform::WideToUtf8(*text).value_or(std::string{});
  uint64_t serial = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), serial);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return serial;
}

bool RecordAcceptedSerial(const std::string& url, uint64_t serial) {
  const std::optional<uint64_t> old = ReadAcceptedSerial(url);
  if (old && *old >= serial) return true;
  return Platform::RegistryWriteString(Platform::RegistryHive::CurrentUser, kAcceptedSerialKey, url,
                                       Platform::Utf8ToWide(std::to_string(serial)).value_or(std::wstring{}));
}

bool CSignatureCheck::Fetch(const std::string& signatureUrl, const SHttpOptions& options,
                            const std::function<bool()>& stop, std::vector<uint8_t>& bytes, std::string& why) const {
  const std::unique_ptr<CHttpConnection> connection = CHttpConnection::Create(signatureUrl, options);
  if (!connection) {
    why = "no request can be made of the signature file " + signatureUrl;
    return false;
  }
  for (int attempt = 1;; ++attempt) {
    bytes.clear();
    SRangeRequest request;
    request.First = 0;
    request.Last = kSignatureFileSize - 1;
    request.Sink = [&bytes](const uint8_t* data, size_t size) {
      bytes.insert(bytes.end(), data, data + size);
      return true;
    };
    request.ShouldStop = stop;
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
  std::string reason;
  if (!ReadSignatureFile(signatureFile.data(), signatureFile.size(), taken, reason)) {
    why = "the archive's signature file is damaged: " + reason;
    return false;
  }
  SSignatureCheckInput input;
  input.Header = header;
  input.HeaderSize = kArchiveHeaderSize;
  input.HasList = false;
  input.Now = UnixNow();
  input.HighestAccepted = ReadAcceptedSerial(url);
  return CheckArchiveSignature(taken, *key_, input, why);
}

bool CSignatureCheck::CheckList(const std::string& url, const SArchiveSignature& taken, const uint8_t* list,
                                size_t listSize, std::string& why) const {
  if (!key_) return true;
  if (!ListMatches(taken, list, listSize, why)) return false;
  // A record that cannot be raised weakens only the next check (an older
  // publication could pass once more); this publication is sound.
  RecordAcceptedSerial(url, taken.Serial);
  return true;
}

}  // namespace AssetArchive
