// The archive's signature, header and list checks.
#include "CoreBase/AssetArchive/ArchiveVerifier.h"

#include <string>
#include <vector>

#include "CoreBase/Foundation/LogSystem.h"

namespace AssetArchive {

void CArchiveVerifier::ReportSignatureFailure(const std::string& why) {
  ASSET_REPORT_ERROR(reporter_,
                     "Signature check failed for the resource archive %s: %s. The update stops; the "
                     "installed client and its file list stay as they were",
                     source_.Url().c_str(), why.c_str());
}

SharedBuffer CArchiveVerifier::FetchList(const SArchiveHeader& header) {
  if (header.ListPackedSize > kMaxStoredListSize) {
    ASSET_REPORT_ERROR(reporter_, "The file list is stored in %u bytes, over the limit of %u; it is not fetched",
                       header.ListPackedSize, kMaxStoredListSize);
    return nullptr;
  }
  return source_.FetchMeasured(kAidltName, header.ListOffset, header.ListPackedSize);
}

SharedBuffer CArchiveVerifier::FetchSignedList(const SArchiveHeader& header) {
  // "<DownloadURL>.sig": the address as requested, with the suffix after it.
  const std::string signatureUrl = source_.RequestUrl() + kSignatureSuffix;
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
  SharedBuffer list = FetchList(header);
  if (!list) return nullptr;
  if (!signature_.CheckList(source_.Url(), taken, list->Data(), list->Size(), why)) {
    ReportSignatureFailure(why);
    return nullptr;
  }
  LOG_INFO("The resource archive %s is signed: serial %llu, valid until Unix time %llu", source_.Url().c_str(),
           static_cast<unsigned long long>(taken.Serial), static_cast<unsigned long long>(taken.Expires));
  return list;
}

}  // namespace AssetArchive
