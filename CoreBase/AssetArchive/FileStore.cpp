// Decoding fetched files into the cache folder, the journal of stored files,
// the merge of the cache into the client tree, and the writing of the local
// list. A fetched file never overwrites the installed client directly: an
// interruption leaves at worst files waiting in the cache, and the journal
// lets the next start move them into place.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <unordered_set>

#include "CoreBase/AssetArchive/AssetArchiveManager.h"
#include "Platform/System/Path.h"

namespace AssetArchive {

namespace {
// The decode buffer of the store worker running on this thread; null on
// the first store worker and off the workers, which use DecodeBuffer.
thread_local uint8_t* tWorkerDecodeBuffer = nullptr;
}  // namespace

void CAssetArchiveManager::BindWorkerDecodeBuffer(uint8_t* buffer) { tWorkerDecodeBuffer = buffer; }

uint8_t* CAssetArchiveManager::WorkerDecodeBuffer() {
  if (tWorkerDecodeBuffer != nullptr) return tWorkerDecodeBuffer;
  if (!DecodeBuffer) DecodeBuffer.reset(new (std::nothrow) uint8_t[kDecodeBufferSize]);
  return DecodeBuffer.get();
}

// Holds a file name for one store: a second store of the same name waits
// until the first has renamed (or removed) its cache file.
class CNameClaim {
 public:
  CNameClaim(CAssetArchiveManager& manager, const std::string& name) : manager_(manager), name_(name) {
    std::unique_lock<std::mutex> lock(manager_.NameClaimMutex);
    manager_.NameClaimReleased.wait(lock, [&] { return !manager_.NamesBeingStored.contains(name_); });
    manager_.NamesBeingStored.insert(name_);
  }
  ~CNameClaim() {
    {
      std::lock_guard<std::mutex> lock(manager_.NameClaimMutex);
      manager_.NamesBeingStored.erase(name_);
    }
    manager_.NameClaimReleased.notify_all();
  }
  CNameClaim(const CNameClaim&) = delete;
  CNameClaim& operator=(const CNameClaim&) = delete;

 private:
  CAssetArchiveManager& manager_;
  const std::string& name_;
};

bool CAssetArchiveManager::InflateAndSaveFile(int index, const SharedBuffer& buffer) {
  return InflateAndSaveFile(index, buffer ? buffer->Data() : nullptr, buffer ? buffer->Size() : 0);
}

bool CAssetArchiveManager::InflateAndSaveFile(int index, const uint8_t* data, size_t size) {
  if (index < 0 || static_cast<size_t>(index) >= FileList.Size()) return false;
  SAssetFileInfo& entry = FileList.MutableEntry(static_cast<size_t>(index));
  if (!IsBusy(entry)) {
    LOG_WARNING("文件(%s)已经下载完了,可能是重新的下载的任务,忽略了", entry.Name.c_str());
    return false;
  }
  bool stored = false;
  // After a full disk the pass's remaining files would only fail the same way.
  if (data != nullptr && !DiskFull) {
    const CNameClaim claim(*this, entry.Name);
    stored = StoreEntry(entry, data, size);
  }
  if (stored) MarkStored(entry);
  SetBusy(entry, false);
  return stored;
}

void CAssetArchiveManager::MarkStored(SAssetFileInfo& entry) {
  std::memcpy(entry.LocalMD5, entry.ServerMD5, kDigestFieldSize);
  // Workers store at once; a file the pass did not count (a repair's) must
  // not take the count below zero.
  uint64_t left = BytesToStore.load();
  while (!BytesToStore.compare_exchange_weak(left, left - std::min<uint64_t>(left, entry.FileSize))) {
  }
}

bool CAssetArchiveManager::CheckEntryCoding(const SAssetFileInfo& entry) {
  switch (entry.Compression) {
    case COMPRESSION_STORED:
      if (entry.FileSize <= entry.PackedSize) return true;
      ASSET_REPORT_ERROR(*this, "File %s is stored with %u bytes but announces %u", entry.Name.c_str(),
                         entry.PackedSize, entry.FileSize);
      return false;
    case COMPRESSION_ZLIB:
    case COMPRESSION_LZMA:
      return true;
    default:
      ASSET_REPORT_ERROR(*this, "File %s has the unknown compression code %u", entry.Name.c_str(),
                         unsigned{entry.Compression});
      return false;
  }
}

bool CAssetArchiveManager::StoreEntry(SAssetFileInfo& entry, const uint8_t* data, size_t size) {
  if (!FileList.AcceptEntryName(entry.Name, "The file list")) return false;
  if (size != entry.PackedSize) {
    ASSET_REPORT_ERROR(*this, "File %s arrived with %zu bytes, its entry announces %u",
                       entry.Name.c_str(), size, entry.PackedSize);
    return false;
  }
  if (!CheckEntryCoding(entry)) return false;
  const uint8_t* bytes = data;
  if (entry.Compression != COMPRESSION_STORED) {
    // A file too large for the decode buffer passes through it in pieces:
    // memory stays bounded whatever size a list announces.
    if (entry.FileSize > kDecodeBufferSize) return WriteDecodedPieces(entry, data, size);
    bytes = DecodeEntry(entry, data, size);
    if (bytes == nullptr) return false;
  }
  return WriteCachedFile(entry, bytes);
}

void CAssetArchiveManager::ReportDecodeFailure(const SAssetFileInfo& entry, const SDecodeResult& r) {
  ASSET_REPORT_ERROR(*this, "解压文件(%s, DestSize:%d, fileSize:%d)失败(err = %d)", entry.Name.c_str(),
                     static_cast<int>(r.Length), static_cast<int>(entry.FileSize), r.Error);
}

const uint8_t* CAssetArchiveManager::DecodeEntry(const SAssetFileInfo& entry, const uint8_t* data,
                                                 size_t size) {
  uint8_t* dst = WorkerDecodeBuffer();
  if (dst == nullptr) {
    ASSET_REPORT_ERROR(*this, "Cannot allocate %u bytes to decode %s", entry.FileSize,
                       entry.Name.c_str());
    return nullptr;
  }
  const SDecodeResult r =
      DecodeData(entry.Compression, data, size, entry.LzmaProps, dst, entry.FileSize);
  if (!r.Succeeded(entry.FileSize)) {
    ReportDecodeFailure(entry, r);
    return nullptr;
  }
  return dst;
}

bool CAssetArchiveManager::CheckDigest(const SAssetFileInfo& entry, CMD5Checksum& digest) {
  uint8_t bytes[16];
  digest.Final(bytes);
  char text[kDigestTextSize + 1];
  FormatMD5Text(bytes, text);
  // The list's digest is hexadecimal text; a server may write it in capitals.
  bool same = true;
  for (size_t i = 0; same && i < kDigestTextSize; ++i) {
    same = text[i] == std::tolower(static_cast<unsigned char>(entry.ServerMD5[i]));
  }
  if (same) return true;
  ASSET_REPORT_ERROR(*this,
                     "File %s does not match the file list: its %u bytes have the MD5 %s, the list "
                     "announces %.32s; it is left out and fetched again by the next pass",
                     entry.Name.c_str(), entry.FileSize, text, entry.ServerMD5);
  return false;
}

// Writes one entry's cache file from its bytes, which come in one or more
// pieces: as they are (stored files, or files already decoded), or decoded
// through the store worker's decode buffer as they arrive. Every byte
// written is digested on its way. Finish checks size and digest and closes
// the file under its own name, or removes it when anything went wrong; only
// then is the file handed to the journal.
class CEntryWriter {
 public:
  // `decode`: the bytes Put are the entry's stored data, decoded here.
  CEntryWriter(CAssetArchiveManager& manager, const SAssetFileInfo& entry, bool decode, bool piecesFollow)
      : manager_(manager), entry_(entry) {
    if (decode) {
      piece_ = manager.WorkerDecodeBuffer();
      if (piece_ == nullptr) {
        ASSET_REPORT_ERROR(manager, "Cannot allocate %zu bytes to decode %s", kDecodeBufferSize,
                           entry.Name.c_str());
        return;
      }
    }
    file_ = manager.CreateCachedFile(entry.Name);
    if (!file_) return;
    file_->ReportRenameTo(&renamed_);
    if (decode) {
      decoder_ = std::make_unique<CChunkDecoder>(entry.Compression, nullptr, 0, entry.LzmaProps,
                                                 entry.FileSize, !piecesFollow);
    }
    ok_ = true;
  }

  // The next bytes; `last` when no more follow.
  void Put(const uint8_t* data, size_t size, bool last) {
    if (ok_ && manager_.IsDiskFull()) ok_ = false;  // found by another worker: the pass stops
    if (!ok_) return;
    if (!decoder_) {  // as they are: the file is the first FileSize bytes
      ok_ = Write(data, static_cast<size_t>(std::min<uint64_t>(size, entry_.FileSize - written_)));
      return;
    }
    decoder_->Feed(data, size, last);
    for (size_t n = 0; ok_ && (n = decoder_->Next(piece_, kDecodeBufferSize)) > 0;) ok_ = Write(piece_, n);
  }

  // `complete`: every byte was Put. True when the file is in the cache
  // under its own name and handed to the journal.
  bool Finish(bool complete) {
    if (ok_ && complete && decoder_ && !decoder_->Result().Succeeded(entry_.FileSize)) {
      manager_.ReportDecodeFailure(entry_, decoder_->Result());
      ok_ = false;
    }
    if (ok_ && complete && written_ != entry_.FileSize) ok_ = false;
    // Nothing is installed unchecked: a damaged body, or one taken from an
    // archive that changed under the list, never reaches the journal.
    if (ok_ && complete && !manager_.CheckDigest(entry_, digest_)) ok_ = false;
    if (!file_) return false;
    if (!ok_ || !complete) file_->Discard();  // what was written before the fault goes too
    file_.reset();                            // closes and renames it, or removes it
    if (!(ok_ && complete && renamed_)) return false;
    manager_.CacheJournal.Add(entry_.Name, entry_.ServerMD5, entry_.FileSize);
    return true;
  }

 private:
  bool Write(const uint8_t* data, size_t size) {
    digest_.Update(data, size);
    if (file_->File().Write(data, size) == size) {
      written_ += size;
      return true;
    }
    if (!manager_.ReportFileFault("Writing", file_->Path(), entry_.FileSize - written_)) {
      ASSET_REPORT_ERROR(manager_, "Writing %s failed; the file is left out", file_->Path().c_str());
    }
    return false;
  }

  CAssetArchiveManager& manager_;
  const SAssetFileInfo& entry_;
  uint8_t* piece_ = nullptr;
  CachedFilePtr file_;
  std::unique_ptr<CChunkDecoder> decoder_;
  CMD5Checksum digest_;
  uint64_t written_ = 0;
  bool renamed_ = false;
  bool ok_ = false;
};

bool CAssetArchiveManager::WriteDecodedPieces(const SAssetFileInfo& entry, const uint8_t* data,
                                              size_t size) {
  CEntryWriter writer(*this, entry, true, false);
  writer.Put(data, size, true);
  return writer.Finish(true);
}

bool CAssetArchiveManager::WriteCachedFile(const SAssetFileInfo& entry, const uint8_t* data) {
  CEntryWriter writer(*this, entry, false, false);
  writer.Put(data, entry.FileSize, true);
  return writer.Finish(true);
}

bool CAssetArchiveManager::StorePieces(int index, CPieceStream& pieces) {
  SAssetFileInfo* entry =
      index >= 0 && static_cast<size_t>(index) < FileList.Size() ? &FileList.MutableEntry(static_cast<size_t>(index))
                                                                  : nullptr;
  std::unique_ptr<CNameClaim> claim;
  std::unique_ptr<CEntryWriter> writer;
  if (entry != nullptr && !IsBusy(*entry)) {
    LOG_WARNING("文件(%s)已经下载完了,可能是重新的下载的任务,忽略了", entry->Name.c_str());
  } else if (entry != nullptr && !DiskFull && FileList.AcceptEntryName(entry->Name, "The file list") &&
             CheckEntryCoding(*entry)) {
    claim = std::make_unique<CNameClaim>(*this, entry->Name);
    writer = std::make_unique<CEntryWriter>(*this, *entry, entry->Compression != COMPRESSION_STORED, true);
  }
  // Every piece is taken, whatever became of the file, so that the
  // download thread's backlog drains.
  uint64_t arrived = 0;
  while (SharedBuffer piece = pieces.Pop()) {
    const uint32_t held = static_cast<uint32_t>(piece->Size());
    arrived += held;
    if (writer) writer->Put(piece->Data(), held, entry != nullptr && arrived == entry->PackedSize);
    piece.reset();
    Workers.ReleaseStoreRoom(held);
  }
  if (entry == nullptr || !IsBusy(*entry)) return false;
  const bool complete = pieces.Complete() && arrived == entry->PackedSize;
  const bool stored = writer && writer->Finish(complete);
  if (stored) MarkStored(*entry);
  SetBusy(*entry, false);
  return stored;
}

CachedFilePtr CAssetArchiveManager::OpenTempFile(const std::string& path, const std::string& finalPath) {
  auto* file = new CCachedFile(path, finalPath);
  if (!file->File().Open(path, Platform::FileAccess::Write, Platform::FileDisposition::CreateAlways)) {
    delete file;
    return nullptr;
  }
  return CachedFilePtr(file, [this](CCachedFile* f) { CloseAndRenameCachedFile(f); });
}

std::string CAssetArchiveManager::CacheTempPath(const std::string& name) const {
  return RootPath() + kCachedDirName + kWritingDirName + name;
}

CachedFilePtr CAssetArchiveManager::CreateCachedFile(const std::string& name) {
  const std::string temp = CacheTempPath(name);
  const std::string cached = RootPath() + kCachedDirName + name;
  // Most files go into a folder that an earlier file has created: trying
  // first spares a lookup of every folder of the path per file.
  CachedFilePtr file = OpenTempFile(temp, cached);
  if (!file && CreateDirectoryTree(std::string(Platform::DirectoryPart(temp)))) file = OpenTempFile(temp, cached);
  if (!file) {
    LOG_ERROR("创建缓冲文件(%s)失败", temp.c_str());
    // Left unreported, the file would be missing from a pass that succeeds.
    if (!ReportFileFault("Creating", temp, 0)) ReportError("创建缓冲文件(%s)失败", temp.c_str());
  }
  return file;
}

bool CAssetArchiveManager::CloseAndRenameCachedFile(CCachedFile* file) {
  std::unique_ptr<CCachedFile> owned(file);
  const std::string oldPath = file->Path();
  file->File().Close();
  bool renamed = false;
  if (file->Discarded()) {
    Platform::RemoveFile(oldPath);
  } else {
    const std::string& newPath = file->FinalPath();
    renamed = MoveFileReplacing(oldPath, newPath);
    if (!renamed) {
      LOG_ERROR("重命名 %s 为 %s 失败", oldPath.c_str(), newPath.c_str());
      if (!ReportFileFault("Renaming into", newPath, 0)) {
        ReportError("重命名 %s 为 %s 失败", oldPath.c_str(), newPath.c_str());
      }
      // Nothing may stay half-placed: what the rename left is removed.
      Platform::RemoveFile(oldPath);
    }
  }
  if (file->RenameResult() != nullptr) *file->RenameResult() = renamed;
  return renamed;
}

namespace {

// "12.3 MiB": sizes as the player reads them.
std::string FormatSize(uint64_t bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
  return text;
}

}  // namespace

void CAssetArchiveManager::ReportDiskFull(uint64_t bytes) {
  // The first write that finds the disk full speaks for the pass; the ones
  // already under way fail the same way and add nothing.
  if (DiskFull.exchange(true)) return;
  const std::string root = RootPath();
  const uint64_t needed = std::max<uint64_t>(BytesToStore, bytes);
  const int64_t free = Platform::FreeDiskSpace(root);
  const uint64_t available = free > 0 ? static_cast<uint64_t>(free) : 0;
  const uint64_t missing = needed > available ? needed - available : needed;
  ASSET_REPORT_ERROR(*this, "%s %s 空间:更新还要写入 %s,%s 所在的磁盘只剩 %s 可用。请清理磁盘后重试", kDiskFullText,
                     FormatSize(missing).c_str(), FormatSize(needed).c_str(), root.c_str(),
                     FormatSize(available).c_str());
}

bool CAssetArchiveManager::ReportFileFault(const char* action, const std::string& path, uint64_t bytes) {
  switch (Platform::LastFileFault()) {
    case Platform::FileFault::DiskFull:
      ReportDiskFull(bytes);
      return true;
    case Platform::FileFault::IsFolder:
      ASSET_REPORT_ERROR(*this, "%s %s failed: a folder of that name is in the way; move it away and try again",
                         action, path.c_str());
      return true;
    case Platform::FileFault::NotFolder:
      ASSET_REPORT_ERROR(*this, "%s %s failed: a part of that path is a file, not a folder; move it away and try "
                         "again", action, path.c_str());
      return true;
    default:
      // Once the disk is full, other failures are most likely its echo:
      // the one report stands for them.
      return DiskFull;
  }
}

bool CAssetArchiveManager::MoveFileReplacing(const std::string& from, const std::string& to) {
  // A rename that works at once is what the steps below would end in; they
  // serve the cases where it does not (a missing folder, a folder in the way).
  if (Platform::RenameReplacing(from, to)) return true;
  if (!Platform::PathExists(from)) return false;
  // A file destination needs no deleting: the rename replaces it in one
  // step, read-only or not, so no moment exists without an installed copy.
  if (Platform::DirectoryExists(from)) DeleteDirectoryTree(to);
  CreateDirectoryTree(std::string(Platform::DirectoryPart(to)));
  return Platform::RenameReplacing(from, to);
}

bool CAssetArchiveManager::CreateDirectoryTree(const std::string& path) {
  return Platform::CreateDirectories(path);
}

bool CAssetArchiveManager::DeleteDirectoryTree(const std::string& path) {
  return Platform::DirectoryExists(path) && Platform::RemoveTree(path);
}

bool CAssetArchiveManager::SaveAidlt() {
  const std::string root = RootPath();
  const std::string temp = root + kAidltName + kTempSuffix;
  // The list's own ".temp" name is one no entry may take (see
  // IsAcceptableEntryName), and one that older versions left behind.
  const auto reportFailure = [&] {
    if (!ReportFileFault("Writing", temp, 0)) {
      ASSET_REPORT_ERROR(*this, "存储 %s 失败,这导致新下载的文件信息会丢掉", temp.c_str());
    }
  };
  CachedFilePtr file = OpenTempFile(temp, root + kAidltName);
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
    CacheJournal.Notify(EStoreEvent::ListSynced, temp);
  }
  file.reset();  // the finished file replaces AssetArchive.aidlt
  if (!renamed) return false;
  CacheJournal.Notify(EStoreEvent::ListRenamed, root + kAidltName);
  // The rename itself lasts only once the folder holding it is synced.
  if (Platform::SyncDirectory(root)) CacheJournal.Notify(EStoreEvent::FolderSynced, root);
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
  for (const std::string& top : tops) {
    if (Platform::PathExists(root + top) || !Platform::DirectoryExists(cached + top)) continue;
    // Only a folder whose every file is journaled may move whole: the merge
    // never installs a file the journal does not name.
    std::vector<std::string> files;
    if (!Platform::ListFilesBelow(cached + top, files)) continue;
    std::vector<std::string> names;
    for (std::string& file : files) {
      std::string name = top + "\\" + file;
      ToBackslashes(name);
      if (!journaled.contains(name)) break;
      names.push_back(std::move(name));
    }
    if (names.size() != files.size() || !Platform::RenameReplacing(cached + top, root + top)) continue;
    moved.insert(names.begin(), names.end());
  }
  return moved;
}

bool CAssetArchiveManager::MergeAidlt() {
  CacheJournal.CloseFile();  // its records are read below, and the folder goes
  // Files stored without a record are not installed: the list in memory
  // must not claim them (their cache copies go with the folder).
  for (const std::string& name : CacheJournal.TakeUnrecorded()) {
    if (const int32_t index = FileList.IndexOf(name); index >= 0) {
      std::memset(FileList.MutableEntry(static_cast<size_t>(index)).LocalMD5, 0, kDigestFieldSize);
    }
  }
  const std::string root = RootPath();
  const std::string cached = root + kCachedDirName;
  const auto removeCache = [&] {
    if (!DeleteDirectoryTree(cached)) {
      ASSET_REPORT_ERROR(*this, "清理(%s)失败,可能会导致后面下载资源错误", cached.c_str());
    }
  };
  std::vector<SJournalRecord> records;
  {
    Platform::File journal;
    if (!journal.Open(cached + kJournalName, Platform::FileAccess::Read,
                      Platform::FileDisposition::OpenExisting, true)) {
      // Without a journal nothing in the cache is installed. A run cut off
      // while it deleted the folder after its merge leaves the rest of it
      // behind with the tree current: no later pass would merge, so the
      // folder would stay for good.
      if (Platform::DirectoryExists(cached)) removeCache();
      return true;
    }
    CArchiveIn in(journal);
    records = ReadJournal(in);
  }
  // Folders the client tree does not have yet (all of them, on a first
  // installation) move in one rename each instead of one per file.
  const std::unordered_set<std::string> movedWhole = MoveNewFolders(records);
  std::unordered_set<std::string> taken;  // names moved by a folder whose first record was seen
  bool changed = false;
  bool installed = true;
  for (const SJournalRecord& r : records) {
    const int32_t entry = FileList.IndexOf(r.Name);
    // Only stored files are merged: a folder in the cache under a journaled
    // name would replace the installed folder of that name whole. Of a name
    // journaled twice, the first record moves the file.
    if (movedWhole.contains(r.Name)) {
      if (!taken.insert(r.Name).second) continue;
    } else if (!Platform::FileExists(cached + r.Name)) {
      continue;
    } else if (!MoveFileReplacing(cached + r.Name, root + r.Name)) {
      // A folder where the file goes, or a file where a folder of its path
      // goes: the player must clear it. Until then the file is not
      // installed, whatever its store told the list in memory.
      if (!ReportFileFault("Installing", root + r.Name, 0)) {
        ASSET_REPORT_ERROR(*this, "Installing %s failed", (root + r.Name).c_str());
      }
      installed = false;
      if (entry >= 0) {
        std::memset(FileList.MutableEntry(static_cast<size_t>(entry)).LocalMD5, 0, kDigestFieldSize);
        changed = true;
      }
      continue;
    }
    if (entry >= 0) {
      std::memcpy(FileList.MutableEntry(static_cast<size_t>(entry)).LocalMD5, r.Digest, kDigestFieldSize);
      changed = true;
    }
  }
  // The moves must last before the list that claims them is written (see
  // CacheJournal.h for the whole order).
  if (changed && !Platform::SyncFileSystemOf(root)) {
    ASSET_REPORT_ERROR(*this, "The client folder %s could not be synced to the disk; the list is left as "
                       "it was", root.c_str());
    changed = false;
  } else if (changed) {
    CacheJournal.Notify(EStoreEvent::TreeSynced, root);
  }
  if (changed) SaveAidlt();
  removeCache();
  return installed;
}

}  // namespace AssetArchive
