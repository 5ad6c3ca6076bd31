// The archive's signature, header and list checks.
#include "CoreBase/AssetArchive/ArchiveVerifier.h"

#include <string>
#include <vector>

#include "CoreBase/AssetArchive/ListDigest.h"
#include "CoreBase/Foundation/LogSystem.h"

namespace AssetArchive {

CArchiveVerifier::CArchiveVerifier(const CReporter& reporter, Platform::Event& exit, CRangeSource& source)
    : reporter_(reporter), exit_(exit), source_(source) {
  source_.SetPublicationCheck([this](const std::string& requestUrl, const uint8_t* header, std::string& why) {
    return CheckMirror(requestUrl, header, why);
  });
}

void CArchiveVerifier::ReportSignatureFailure(const std::string& why) {
  ASSET_REPORT_ERROR(reporter_,
                     "Signature check failed for the resource archive %s: %s. The update stops; the "
                     "installed client and its file list stay as they were",
                     source_.Url().c_str(), why.c_str());
}

bool CArchiveVerifier::AcceptForm(const SArchiveHeader& header) {
  std::string why;
  if (!CheckHeaderForm(header, why)) {
    ASSET_REPORT_ERROR(reporter_, "The resource archive %s cannot be read: %s", source_.Url().c_str(), why.c_str());
    return false;
  }
  return ListWithinArchive(header);
}

bool CArchiveVerifier::ListWithinArchive(const SArchiveHeader& header) {
  const std::optional<uint64_t> length = source_.ArchiveLength();
  const uint64_t start = ListStart(header);
  const uint32_t stored = ListStoredSize(header);
  if (!length || LiesWithin(start, stored, *length)) return true;
  // Asked for, those bytes would be answered 416, which the launcher
  // retries as any rejected status: for ever.
  ASSET_REPORT_ERROR(reporter_,
                     "The file list is stored in %u bytes at offset %llu, past the end of the resource archive %s "
                     "(%llu bytes): the archive header is damaged; the list is not fetched",
                     stored, static_cast<unsigned long long>(start), source_.Url().c_str(),
                     static_cast<unsigned long long>(*length));
  return false;
}

SharedBuffer CArchiveVerifier::FetchList(const SArchiveHeader& header) {
  // The header's digest of the stored list catches a list that is not the
  // header's (a mirror that serves other bytes, a damaged copy) before a
  // byte of it is decoded.
  std::string why;
  SharedBuffer list = FetchListHeldTo(
      header,
      [&header](const uint8_t* data, size_t size, std::string& mismatch) {
        return ListMatchesHeader(header, data, size, mismatch);
      },
      why);
  if (!list && !why.empty()) {
    ASSET_REPORT_ERROR(reporter_,
                       "The file list of the resource archive %s does not match its archive header: %s; the "
                       "list is not taken",
                       source_.Url().c_str(), why.c_str());
  }
  return list;
}

SharedBuffer CArchiveVerifier::FetchListHeldTo(const SArchiveHeader& header, const CRangeSource::BytesCheck& check,
                                               std::string& why) {
  why.clear();
  const uint32_t stored = ListStoredSize(header);
  if (stored > kMaxStoredListSize) {
    ASSET_REPORT_ERROR(reporter_, "The file list is stored in %u bytes, over the limit of %u; it is not fetched",
                       stored, kMaxStoredListSize);
    return nullptr;
  }
  // With mirrors a list that fails the check is the answer of the address
  // that gave it: it is asked of another (see CRangeSource::FetchChecked).
  return source_.FetchChecked(kAidltName, ListStart(header), stored, check, why);
}

bool CArchiveVerifier::CheckMirror(const std::string& requestUrl, const uint8_t* header, std::string& why) const {
  if (!Required()) return true;
  if (!passSerial_) {
    why = "no signed header was taken in this pass yet";
    return false;
  }
  std::vector<uint8_t> signatureFile;
  if (!signature_.Fetch(requestUrl + kSignatureSuffix, source_.HttpOptions(), [this] { return exit_.IsSet(); },
                        signatureFile, why)) {
    why = "its signature file cannot be had: " + why;
    return false;
  }
  SArchiveSignature taken;
  if (!signature_.CheckHeader(source_.Url(), signatureFile, header, taken, why)) {
    why = "its signature is refused: " + why;
    return false;
  }
  if (taken.Serial != *passSerial_) {
    why = "its signature is of serial " + std::to_string(taken.Serial) + ", this pass took serial " +
          std::to_string(*passSerial_);
    return false;
  }
  return true;
}

SharedBuffer CArchiveVerifier::FetchSignedList(const SArchiveHeader& header) {
  passSerial_.reset();
  // "<DownloadURL>.sig": the address as requested, with the suffix after it
  // (with mirrors, of the address the header was read from).
  const std::string signatureUrl = source_.PublicationRequestUrl() + kSignatureSuffix;
  std::vector<uint8_t> signatureFile;
  std::string why;
  if (!signature_.Fetch(signatureUrl, source_.HttpOptions(), [this] { return exit_.IsSet(); }, signatureFile,
                       why)) {
    if (!exit_.IsSet()) ReportSignatureFailure(why);
    return nullptr;
  }
  const auto* headerBytes = reinterpret_cast<const uint8_t*>(&header);
  SArchiveSignature taken;
  // The header is checked before the list it names is fetched: a forged
  // header could otherwise make us receive a list of any size.
  if (!signature_.CheckHeader(source_.Url(), signatureFile, headerBytes, taken, why)) {
    ReportSignatureFailure(why);
    return nullptr;
  }
  passSerial_ = taken.Serial;
  // The signature vouches for the whole stored list (the header's digest
  // of it adds nothing).
  SharedBuffer list = FetchListHeldTo(
      header,
      [&](const uint8_t* data, size_t size, std::string& mismatch) {
        return signature_.CheckList(source_.Url(), taken, data, size, mismatch);
      },
      why);
  if (!list) {
    if (!why.empty()) ReportSignatureFailure(why);
    return nullptr;
  }
  LOG_INFO("The resource archive %s is signed: serial %llu, valid until Unix time %llu", source_.Url().c_str(),
           static_cast<unsigned long long>(taken.Serial), static_cast<unsigned long long>(taken.Expires));
  return list;
}

}  // namespace AssetArchive
