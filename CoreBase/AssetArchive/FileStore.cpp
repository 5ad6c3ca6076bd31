// Decoding fetched files into the cache folder, the journal of stored files,
// the merge of the cache into the client tree, and the writing of the local
// list. A fetched file never overwrites the installed client directly: an
// interruption leaves at worst files waiting in the cache, and the journal
// lets the next start move them into place.
#include <cstring>
#include <new>

#include "CoreBase/AssetArchive/AssetArchiveManager.h"
#include "Platform/System/Path.h"

namespace AssetArchive {

bool CAssetArchiveManager::InflateAndSaveFile(int index, const SharedBuffer& buffer) {
  if (index < 0 || static_cast<size_t>(index) >= Files.size()) return false;
  SAssetFileInfo& entry = Files[static_cast<size_t>(index)];
  if (!IsBusy(entry)) {
    LOG_WARNING("文件(%s)已经下载完了,可能是重新的下载的任务,忽略了", entry.Name.c_str());
    return false;
  }
  const bool stored = buffer != nullptr && StoreEntry(entry, *buffer);
  if (stored) std::memcpy(entry.LocalMD5, entry.ServerMD5, kDigestFieldSize);
  SetBusy(entry, false);
  return stored;
}

bool CAssetArchiveManager::StoreEntry(SAssetFileInfo& entry, const CByteBuffer& data) {
  if (!AcceptEntryName(entry.Name, "The file list")) return false;
  if (data.Size() != entry.PackedSize) {
    ASSET_REPORT_ERROR(*this, "File %s arrived with %zu bytes, its entry announces %u",
                       entry.Name.c_str(), data.Size(), entry.PackedSize);
    return false;
  }
  std::unique_ptr<uint8_t[]> own;
  const uint8_t* bytes = nullptr;
  switch (entry.Compression) {
    case COMPRESSION_STORED:
      if (entry.FileSize > data.Size()) {
        ASSET_REPORT_ERROR(*this, "File %s is stored with %u bytes but announces %u",
                           entry.Name.c_str(), entry.PackedSize, entry.FileSize);
        return false;
      }
      bytes = data.Data();
      break;
    case COMPRESSION_ZLIB:
    case COMPRESSION_LZMA:
      bytes = DecodeEntry(entry, data, own);
      if (bytes == nullptr) return false;
      break;
    default:
      ASSET_REPORT_ERROR(*this, "File %s has the unknown compression code %u", entry.Name.c_str(),
                         unsigned{entry.Compression});
      return false;
  }
  return WriteCachedFile(entry, bytes) && AppendJournal(entry);
}

const uint8_t* CAssetArchiveManager::DecodeEntry(const SAssetFileInfo& entry,
                                                 const CByteBuffer& data,
                                                 std::unique_ptr<uint8_t[]>& own) {
  uint8_t* dst = nullptr;
  if (entry.FileSize <= kDecodeBufferSize) {
    if (!DecodeBuffer) DecodeBuffer.reset(new (std::nothrow) uint8_t[kDecodeBufferSize]);
    dst = DecodeBuffer.get();
  } else {
    own.reset(new (std::nothrow) uint8_t[entry.FileSize]);
    dst = own.get();
  }
  if (dst == nullptr) {
    ASSET_REPORT_ERROR(*this, "Cannot allocate %u bytes to decode %s", entry.FileSize,
                       entry.Name.c_str());
    return nullptr;
  }
  const SDecodeResult r =
      DecodeData(entry.Compression, data.Data(), data.Size(), entry.LzmaProps, dst, entry.FileSize);
  if (!r.Succeeded(entry.FileSize)) {
    ASSET_REPORT_ERROR(*this, "解压文件(%s, DestSize:%d, fileSize:%d)失败(err = %d)",
                       entry.Name.c_str(), static_cast<int>(r.Length),
                       static_cast<int>(entry.FileSize), r.Error);
    return nullptr;
  }
  return dst;
}

bool CAssetArchiveManager::WriteCachedFile(const SAssetFileInfo& entry, const uint8_t* data) {
  CachedFilePtr file = CreateCachedFile(entry.Name);
  if (!file) return false;
  bool renamed = false;
  file->ReportRenameTo(&renamed);
  if (file->File().Write(data, entry.FileSize) != entry.FileSize) {
    ASSET_REPORT_ERROR(*this, "Writing %s failed; the file is left out", file->Path().c_str());
    file->Discard();
  }
  file.reset();  // closes and renames it
  return renamed;
}

bool CAssetArchiveManager::AppendJournal(const SAssetFileInfo& entry) {
  const std::string dir = RootPath() + kCachedDirName;
  const std::string path = dir + kJournalName;
  CreateDirectoryTree(dir);
  Platform::File journal;
  const int64_t end = journal.Open(path, Platform::FileAccess::Write,
                                   Platform::FileDisposition::OpenAlways)
                          ? journal.Seek(0, Platform::SeekOrigin::End)
                          : -1;
  if (end < 0) {
    LOG_ERROR("无法打开临时存储文件(%s)，这会导致无法记录已下载的资源文件！", path.c_str());
    return false;
  }
  CArchiveOut out(journal);
  WriteJournalRecord(out, entry.Name, entry.ServerMD5);
  if (!out.Close()) {
    // A torn record would garble every record behind it.
    journal.Truncate(end);
    LOG_ERROR("无法打开临时存储文件(%s)，这会导致无法记录已下载的资源文件！", path.c_str());
    return false;
  }
  return true;
}

CachedFilePtr CAssetArchiveManager::OpenTempFile(const std::string& path) {
  auto* file = new CCachedFile(path);
  if (!file->File().Open(path, Platform::FileAccess::Write, Platform::FileDisposition::CreateAlways)) {
    delete file;
    return nullptr;
  }
  return CachedFilePtr(file, [this](CCachedFile* f) { CloseAndRenameCachedFile(f); });
}

CachedFilePtr CAssetArchiveManager::CreateCachedFile(const std::string& name) {
  const std::string path = RootPath() + kCachedDirName + name;
  CreateDirectoryTree(std::string(Platform::DirectoryPart(path)));
  const std::string temp = path + kTempSuffix;
  CachedFilePtr file = OpenTempFile(temp);
  if (!file) LOG_ERROR("创建缓冲文件(%s)失败", temp.c_str());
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
    const size_t suffix = std::strlen(kTempSuffix);
    const bool hasSuffix = oldPath.size() > suffix && oldPath.ends_with(kTempSuffix);
    const std::string newPath = hasSuffix ? oldPath.substr(0, oldPath.size() - suffix) : oldPath;
    renamed = MoveFileReplacing(oldPath, newPath);
    if (!renamed) {
      ASSET_REPORT_ERROR(*this, "重命名 %s 为 %s 失败", oldPath.c_str(), newPath.c_str());
    }
  }
  if (file->RenameResult() != nullptr) *file->RenameResult() = renamed;
  return renamed;
}

bool CAssetArchiveManager::MoveFileReplacing(const std::string& from, const std::string& to) {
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
  const std::string temp = RootPath() + kAidltName + kTempSuffix;
  CachedFilePtr file = OpenTempFile(temp);
  if (!file) {
    ASSET_REPORT_ERROR(*this, "存储 %s 失败,这导致新下载的文件信息会丢掉", temp.c_str());
    return false;
  }
  bool renamed = false;
  file->ReportRenameTo(&renamed);
  CArchiveOut out(file->File());
  out.WriteU8(SkipPackageDirFiles ? 1 : 0);
  out.Write(&Header, sizeof Header);
  WriteCounts(out, Counts);
  for (const SAssetFileInfo& entry : Files) WriteLocalEntry(out, entry);
  if (!out.Close()) {
    // A list cut short must not replace the good one.
    ASSET_REPORT_ERROR(*this, "存储 %s 失败,这导致新下载的文件信息会丢掉", temp.c_str());
    file->Discard();
  }
  file.reset();  // the finished file replaces AssetArchive.aidlt
  return renamed;
}

void CAssetArchiveManager::MergeAidlt() {
  const std::string root = RootPath();
  const std::string cached = root + kCachedDirName;
  Platform::File journal;
  if (!journal.Open(cached + kJournalName, Platform::FileAccess::Read,
                    Platform::FileDisposition::OpenExisting, true)) {
    return;
  }
  CArchiveIn in(journal);
  bool changed = false;
  std::string name;
  char digest[kDigestFieldSize];
  while (ReadJournalRecord(in, name, digest)) {
    if (!AcceptEntryName(name, kJournalName)) continue;
    // Only stored files are merged: a folder in the cache under a journaled
    // name would replace the installed folder of that name whole.
    if (!Platform::FileExists(cached + name) || !MoveFileReplacing(cached + name, root + name)) {
      continue;
    }
    if (auto it = NameIndex.find(name); it != NameIndex.end()) {
      std::memcpy(Files[it->second].LocalMD5, digest, kDigestFieldSize);
      changed = true;
    }
  }
  journal.Close();
  if (changed) SaveAidlt();
  if (!DeleteDirectoryTree(cached)) {
    ASSET_REPORT_ERROR(*this, "清理(%s)失败,可能会导致后面下载资源错误", cached.c_str());
  }
}

}  // namespace AssetArchive
