// The merge of the cache into the client tree, and the writing of the local
// list. The store (CacheStore.h) leaves checked files in the cache and
// journals them; an interruption leaves at worst files waiting there, and
// the journal lets the next start move them into place.
#include <cstring>
#include <set>
#include <unordered_set>

#include "CoreBase/AssetArchive/AssetArchiveManager.h"
#include "Platform/System/Path.h"

namespace AssetArchive {

bool CAssetArchiveManager::SaveAidlt() {
  const std::string root = RootPath();
  const std::string temp = root + kAidltName + kTempSuffix;
  // The list's own ".temp" name is one no entry may take (see
  // IsAcceptableEntryName), and one that older versions left behind.
  const auto reportFailure = [&] {
    if (!CacheStore.ReportFileFault("Writing", temp, 0)) {
      ASSET_REPORT_ERROR(*this, "存储 %s 失败,这导致新下载的文件信息会丢掉", temp.c_str());
    }
  };
  CachedFilePtr file = CacheStore.OpenTempFile(temp, root + kAidltName);
  if (!file) {
    reportFailure();
    return false;
  }
  bool renamed = false;
  file->ReportRenameTo(&renamed);
  CArchiveOut out(file->File());
  FileList.WriteLocalList(out);
  // A list cut short must not replace the good one, nor one whose bytes may
  // not be on the disk yet when its new name already is.
  if (!out.Close() || !file->File().SyncData()) {
    reportFailure();
    file->Discard();
  } else {
    CacheStore.Journal().Notify(EStoreEvent::ListSynced, temp);
  }
  file.reset();  // the finished file replaces AssetArchive.aidlt
  if (!renamed) return false;
  CacheStore.Journal().Notify(EStoreEvent::ListRenamed, root + kAidltName);
  // The rename itself lasts only once the folder holding it is synced.
  if (Platform::SyncDirectory(root)) CacheStore.Journal().Notify(EStoreEvent::FolderSynced, root);
  return true;
}

std::vector<CAssetArchiveManager::SJournalRecord> CAssetArchiveManager::ReadJournal(CArchiveIn& in) {
  std::vector<SJournalRecord> records;
  SJournalRecord r;
  while (ReadJournalRecord(in, r.Name, r.Digest)) {
    if (FileList.AcceptEntryName(r.Name, kJournalName)) records.push_back(r);
  }
  return records;
}

std::unordered_set<std::string> CAssetArchiveManager::MoveNewFolders(
    const std::vector<SJournalRecord>& records) {
  const std::string root = RootPath();
  const std::string cached = root + kCachedDirName;
  std::unordered_set<std::string> journaled;
  std::set<std::string> tops;
  for (const SJournalRecord& r : records) {
    journaled.insert(r.Name);
    if (const size_t slash = r.Name.find('\\'); slash != std::string::npos) tops.insert(r.Name.substr(0, slash));
  }
  std::unordered_set<std::string> moved;
  const Platform::ClientTree& tree = CacheStore.Tree();
  using Kind = Platform::ClientTree::Kind;
  for (const std::string& top : tops) {
    if (tree.KindOf(root + top) != Kind::Missing || tree.KindOf(cached + top) != Kind::Folder) continue;
    // Only a folder whose every file is journaled may move whole: the merge
    // never installs a file the journal does not name.
    std::vector<std::string> files;
    if (!tree.ListFilesBelow(cached + top, files)) continue;
    std::vector<std::string> names;
    for (std::string& file : files) {
      std::string name = top + "\\" + file;
      ToBackslashes(name);
      if (!journaled.contains(name)) break;
      names.push_back(std::move(name));
    }
    if (names.size() != files.size() || !tree.Rename(cached + top, root + top)) continue;
    moved.insert(names.begin(), names.end());
  }
  return moved;
}

bool CAssetArchiveManager::SyncMovedFolders(const std::set<std::string>& folders) {
  const std::vector<std::string> list(folders.begin(), folders.end());
  // A small update changes hundreds of folders, each sync of which costs
  // the disk a flush; one sync of the file system covers them all.
  if (CacheStore.Journal().SyncsPerFile(0, list.size())) {
    if (!Platform::SyncDirectories(list).empty()) return false;
  } else if (!Platform::SyncFileSystemOf(RootPath())) {
    return false;
  }
  for (const std::string& folder : list) CacheStore.Journal().Notify(EStoreEvent::TreeFolderSynced, folder);
  return true;
}

bool CAssetArchiveManager::MergeAidlt() {
  CacheStore.Journal().CloseFile();  // its records are read below, and the folder goes
  // Files stored without a record are not installed: the list in memory
  // must not claim them (their cache copies go with the folder).
  for (const std::string& name : CacheStore.Journal().TakeUnrecorded()) {
    if (const int32_t index = FileList.IndexOf(name); index >= 0) {
      std::memset(FileList.MutableEntry(static_cast<size_t>(index)).LocalMD5, 0, kDigestFieldSize);
    }
  }
  const std::string root = RootPath();
  const std::string cached = root + kCachedDirName;
  const auto removeCache = [&] {
    if (!CacheStore.DeleteDirectoryTree(cached)) {
      ASSET_REPORT_ERROR(*this, "清理(%s)失败,可能会导致后面下载资源错误", cached.c_str());
    }
  };
  const Platform::ClientTree& tree = CacheStore.Tree();
  using Kind = Platform::ClientTree::Kind;
  std::vector<SJournalRecord> records;
  {
    Platform::File journal;
    if (!tree.OpenFile(journal, cached + kJournalName, Platform::FileAccess::Read,
                       Platform::FileDisposition::OpenExisting, true)) {
      // Without a journal nothing in the cache is installed. A run cut off
      // while it deleted the folder after its merge leaves the rest of it
      // behind with the tree current: no later pass would merge, so the
      // folder would stay for good.
      if (tree.KindOf(cached) == Kind::Folder) removeCache();
      return true;
    }
    CArchiveIn in(journal);
    records = ReadJournal(in);
  }
  // Folders the client tree does not have yet (all of them, on a first
  // installation) move in one rename each instead of one per file.
  const std::unordered_set<std::string> movedWhole = MoveNewFolders(records);
  std::unordered_set<std::string> taken;  // names moved by a folder whose first record was seen
  // The folders the moves changed: their syncs make the moves durable.
  std::set<std::string> folders;
  if (!movedWhole.empty()) folders.insert({root, cached});
  bool changed = false;
  bool installed = true;
  for (const SJournalRecord& r : records) {
    const int32_t entry = FileList.IndexOf(r.Name);
    // Only stored files are merged: a folder in the cache under a journaled
    // name would replace the installed folder of that name whole. Of a name
    // journaled twice, the first record moves the file.
    if (movedWhole.contains(r.Name)) {
      if (!taken.insert(r.Name).second) continue;
    } else if (tree.KindOf(cached + r.Name) != Kind::File) {
      continue;
    } else if (!CacheStore.MoveFileReplacing(cached + r.Name, root + r.Name)) {
      // A folder where the file goes, or a file where a folder of its path
      // goes: the player must clear it. Until then the file is not
      // installed, whatever its store told the list in memory.
      if (!CacheStore.ReportFileFault("Installing", root + r.Name, 0)) {
        ASSET_REPORT_ERROR(*this, "Installing %s failed", (root + r.Name).c_str());
      }
      installed = false;
      if (entry >= 0) {
        std::memset(FileList.MutableEntry(static_cast<size_t>(entry)).LocalMD5, 0, kDigestFieldSize);
        changed = true;
      }
      continue;
    }
    if (!movedWhole.contains(r.Name)) {
      // Folders the move may have created lie in their parents.
      CCacheJournal::AddFolders(root, root + r.Name, folders, nullptr);
      folders.insert(std::string(Platform::DirectoryPart(cached + r.Name)));
    }
    if (entry >= 0) {
      std::memcpy(FileList.MutableEntry(static_cast<size_t>(entry)).LocalMD5, r.Digest, kDigestFieldSize);
      changed = true;
    }
  }
  // The moves must last before the list that claims them is written (see
  // CacheJournal.h for the whole order).
  if (changed && !SyncMovedFolders(folders)) {
    ASSET_REPORT_ERROR(*this, "The client folder %s could not be synced to the disk; the list is left as "
                       "it was", root.c_str());
    changed = false;
  }
  if (changed) SaveAidlt();
  removeCache();
  return installed;
}

}  // namespace AssetArchive
