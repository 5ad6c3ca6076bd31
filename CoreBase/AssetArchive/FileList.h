#pragma once
// The file list in memory: the archive header it was taken from, the three
// group counts, the entries, the index of their names, the package folders
// and the flag that leaves package folders out of the update pass. It reads
// and writes the layout of AssetArchive.aidlt (the manager opens and renames
// the file), replaces itself with a server list, and decides which entry
// names are taken.
//
// The manager owns one and hands it out through List(): its tasks and
// workers, the merge, vantor-sync and the tests reach the list there.
//
// Threads:
// - The host's thread reads and writes it (the local list at Init, the
//   merge, the save).
// - The download thread sets the header and replaces the entries with the
//   server list (SetHeader, UpdateFilesInPackageInfo) - only while no file
//   task exists, so that no worker holds an entry then.
// - After a replace entries change only in Busy (atomic, handed from the
//   download thread to a store worker) and LocalMD5 (written by a store
//   worker, or by the host's thread while no worker touches the entry);
//   MutableEntry serves those two fields and nothing else.
// - GetArchiveVersion may be called from any thread at any time: the host
//   shows the version while the download thread takes a new header.
// - Reports go through the manager's reporter, on the calling thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CoreBase/AssetArchive/ArchiveFormat.h"
#include "CoreBase/AssetArchive/ArchiveStream.h"
#include "CoreBase/AssetArchive/Reporter.h"

namespace AssetArchive {

class CFileList {
 public:
  // `reporter` is the owner's and must outlive the list.
  explicit CFileList(const CReporter& reporter);
  CFileList(const CFileList&) = delete;
  CFileList& operator=(const CFileList&) = delete;

  // --- Reading, writing, replacing ------------------------------------------
  // The list from `in` (the layout of AssetArchive.aidlt). False when it is
  // damaged (cut short, too many entries, a digest field that is not one):
  // its header is then zero and the entries read so far are kept (the caller
  // reports it, naming the file). An entry whose name or sizes are refused
  // is left out, reported.
  bool ReadLocalList(CArchiveIn& in);
  // The list in the same layout.
  void WriteLocalList(CArchiveOut& out) const;
  // Replaces the entries with the server list in `data` (as fetched, coded
  // by Header().ListCompression); installed digests of names the old list
  // held are carried over. False, with the list unchanged, when it cannot
  // be decoded or parsed (reported). An entry is refused singly (reported)
  // for a name that is not a client file's, a name already taken (case
  // folded as FoldedFileKey folds it), sizes no archive holds or an LZMA
  // dictionary over its bound (EntrySizeFault), or, when `archiveLength` is
  // given, bytes past the archive's end; a refused
  // entry's name keeps its old entry when that one is installed.
  bool UpdateFilesInPackageInfo(const uint8_t* data, size_t size,
                                std::optional<uint64_t> archiveLength = std::nullopt);
  // A list built from given parts (tests, tools): the entries as they are,
  // grouped by `counts`, which must add up to them (false, with the list
  // unchanged, when they do not). The flag is left as it is.
  bool Assign(const SArchiveHeader& header, const SListCounts& counts, std::vector<SAssetFileInfo> entries);
  // The same with every entry in the first package.
  bool Assign(const SArchiveHeader& header, std::vector<SAssetFileInfo> entries);
  // No entries (the header and the flag stay).
  void ClearList();
  // True when `name` may be an entry's; otherwise the refusal is reported,
  // naming `source` (where the name came from).
  bool AcceptEntryName(const std::string& name, const char* source) const;
  // The same for the entry's sizes and coding (EntrySizeFault).
  bool AcceptEntrySizes(const SAssetFileInfo& entry, const char* source) const;

  // --- The header and the flag ----------------------------------------------
  const SArchiveHeader& Header() const { return header_; }
  // A fetched header that differs: the list it names is to be taken.
  void SetHeader(const SArchiveHeader& header);
  // (VersionHigh, VersionLow) of the header.
  std::pair<uint32_t, uint32_t> GetArchiveVersion() const;
  // While set, the update pass leaves out first-package entries inside a
  // package folder. Set on construction and when the launcher finds no
  // local list; only a local list read whole can clear it.
  bool SkipPackageDirFiles() const { return skipPackageDirFiles_; }
  void SetSkipPackageDirFiles(bool skip) { skipPackageDirFiles_ = skip; }

  // --- Entries ---------------------------------------------------------------
  const SListCounts& Counts() const { return counts_; }
  size_t Size() const { return files_.size(); }
  const std::vector<SAssetFileInfo>& Files() const { return files_; }
  // `index` below Size().
  const SAssetFileInfo& Entry(size_t index) const { return files_[index]; }
  // For Busy and LocalMD5 only (see the thread contract above).
  SAssetFileInfo& MutableEntry(size_t index) { return files_[index]; }
  // The entry at `index`, or null when there is none.
  const SAssetFileInfo* GetFileInfo(int index) const;
  // The index of the first entry named `name` (byte-wise), or -1.
  int32_t IndexOf(const std::string& name) const;
  const std::map<std::string, uint32_t>& NameIndex() const { return nameIndex_; }
  const std::vector<std::string>& PackageDirs() const { return packageDirs_; }
  // The name's immediate parent folder is a package folder (compared
  // without regard to case).
  bool IsInPackageDir(std::string_view name) const;
  // The first-package entries end here (never past the entries).
  size_t FirstPackageEnd() const;
  // The update pass fetches this first-package entry: its installed copy
  // differs, and the flag does not leave it out.
  bool UpdatePassWants(const SAssetFileInfo& entry) const;

 private:
  // Rebuilds the name index and the package folders from files_ and counts_.
  void IndexEntries();
  // Takes the version of header_ into version_ (after every change of it).
  void HeaderChanged();
  // False, reported, when the entry's sizes are refused or its bytes reach
  // past `archiveLength`.
  bool WithinArchive(const SAssetFileInfo& entry, std::optional<uint64_t> archiveLength) const;
  // Reports the server list's entry `name`, whose file `first` names already.
  void ReportSecondName(const std::string& name, const std::string& first) const;

  const CReporter& reporter_;
  bool skipPackageDirFiles_ = true;
  SArchiveHeader header_{};
  // VersionHigh (high half) and VersionLow of header_, for readers on other
  // threads than the one changing the header.
  std::atomic<uint64_t> version_{0};
  // Always as many as files_ holds, so that no index below a count lies
  // outside the entries.
  SListCounts counts_;
  std::vector<SAssetFileInfo> files_;
  std::map<std::string, uint32_t> nameIndex_;  // byte-wise order; first index kept
  std::vector<std::string> packageDirs_;
};

}  // namespace AssetArchive
