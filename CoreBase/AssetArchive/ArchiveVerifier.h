#pragma once
// The checks a pass makes before it takes the archive's header and list:
// the signature file "<archive address>.sig" against the configured key,
// the fetched header against it, then the stored list the header names.
// Everything is fetched through the range source.
//
// With mirrors, a mirror serves the pass's publication only when its own
// "<mirror address>.sig" vouches for the same header under the same serial
// (the range source asks, through its publication check).
//
// Who calls it: the host sets the key before Init (its thread; the manager's
// RequireSignature); afterwards only the download threads use it: the header
// and list tasks (which run alone, see Pipeline.h) and the range source's
// mirror checks of any transfer. Of a pass it holds only the serial it
// accepted, written by the header task before any file task runs; what a
// publication was accepted under lives in the registry store (SignatureCheck.h).
#include <cstdint>
#include <optional>
#include <string>

#include "CoreBase/AssetArchive/ArchiveFormat.h"
#include "CoreBase/AssetArchive/Codec.h"
#include "CoreBase/AssetArchive/RangeSource.h"
#include "CoreBase/AssetArchive/Reporter.h"
#include "CoreBase/AssetArchive/SignatureCheck.h"
#include "Platform/System/Sync.h"

namespace AssetArchive {

class CArchiveVerifier {
 public:
  // `exit` is the manager's shutdown event: it ends the signature file's
  // transfer, and a failure it caused is not reported.
  // Installs the mirror check in `source`.
  CArchiveVerifier(const CReporter& reporter, Platform::Event& exit, CRangeSource& source);
  CArchiveVerifier(const CArchiveVerifier&) = delete;
  CArchiveVerifier& operator=(const CArchiveVerifier&) = delete;

  // Before Init (host's thread): every pass takes a header and list only
  // when "<Url>.sig" vouches for them with this key (see SignatureCheck.h).
  void RequireKey(const SPublicKey& key) { signature_.RequireKey(key); }
  bool Required() const { return signature_.Required(); }

  // Download thread: whether the fetched header's form is one this reader
  // takes (ArchiveFormat.h) and the list it names lies within the archive
  // (when the server gave its length); a damaged one is reported.
  bool AcceptForm(const SArchiveHeader& header);
  // Download thread: fetches the signature file, checks it against the
  // fetched `header`, then fetches the stored list the header names and
  // checks it too. The list's bytes, or null when anything failed (reported,
  // "signature" named in the text) or the manager is shutting down.
  SharedBuffer FetchSignedList(const SArchiveHeader& header);
  // Download thread: the stored list `header` names, held to its bound
  // before anything is asked for and to the header's digest of it (when the
  // header carries one) before it is decoded, its transfer measuring the
  // line's rate; null on failure (reported).
  SharedBuffer FetchList(const SArchiveHeader& header);
  // Download thread: whether the mirror at `requestUrl` vouches for
  // `header` with a signature of the serial this pass accepted (always true
  // when no key is required); the reason in `why` when not.
  bool CheckMirror(const std::string& requestUrl, const uint8_t* header, std::string& why) const;

 private:
  void ReportSignatureFailure(const std::string& why);
  bool ListWithinArchive(const SArchiveHeader& header);
  // The stored list held to its bound and to `check`; null when the
  // transfer failed (reported, `why` empty) or the list failed the check on
  // every address (the reason in `why`, for the caller to report).
  SharedBuffer FetchListHeldTo(const SArchiveHeader& header, const CRangeSource::BytesCheck& check,
                               std::string& why);

  const CReporter& reporter_;
  Platform::Event& exit_;
  CRangeSource& source_;
  // The key: set before Init, read by the download thread afterwards.
  CSignatureCheck signature_;
  // Download thread: the serial of the signature this pass's header was
  // taken under; none until it was checked.
  std::optional<uint64_t> passSerial_;
};

}  // namespace AssetArchive
