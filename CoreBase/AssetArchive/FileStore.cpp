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

bool CAssetArchiveManager::InflateAndSaveFile(int index, const SharedBuffer& buffer) {
  return InflateAndSaveFile(index, buffer ? buffer->Data() : nullptr, buffer ? buffer->Size() : 0);
}

bool CAssetArchiveManager::InflateAndSaveFile(int index, const uint8_t* data, size_t size) {
  if (index < 0 || static_cast<size_t>(index) >= Files.size()) return false;
  SAssetFileInfo& entry = Files[static_cast<size_t>(index)];
  if (!IsBusy(entry)) {
    LOG_WARNING("文件(%s)已经下载完了,可能是重新的下载的任务,忽略了", entry.Name.c_str());
    return false;
  }
  const bool stored = data != nullptr && StoreEntry(entry, data, size);
  if (stored) std::memcpy(entry.LocalMD5, entry.ServerMD5, kDigestFieldSize);
  SetBusy(entry, false);
  return stored;
}

bool CAssetArchiveManager::StoreEntry(SAssetFileInfo& entry, const uint8_t* data, size_t size) {
  if (!AcceptEntryName(entry.Name, "The file list")) return false;
  if (size != entry.PackedSize) {
    ASSET_REPORT_ERROR(*this, "File %s arrived with %zu bytes, its entry announces %u",
                       entry.Name.c_str(), size, entry.PackedSize);
    return false;
  }
  const uint8_t* bytes = nullptr;
  switch (entry.Compression) {
    case COMPRESSION_STORED:
      if (entry.FileSize > size) {
        ASSET_REPORT_ERROR(*this, "File %s is stored with %u bytes but announces %u",
                           entry.Name.c_str(), entry.PackedSize, entry.FileSize);
        return false;
      }
      bytes = data;
      break;
    case COMPRESSION_ZLIB:
    case COMPRESSION_LZMA:
      // A file too large for the decode buffer passes through it in pieces:
      // memory stays bounded whatever size a list announces.
      if (entry.FileSize > kDecodeBufferSize) return WriteDecodedPieces(entry, data, size) && AppendJournal(entry);
      bytes = DecodeEntry(entry, data, size);
      if (bytes == nullptr) return false;
      break;
    default:
      ASSET_REPORT_ERROR(*this, "File %s has the unknown compression code %u", entry.Name.c_str(),
                         unsigned{entry.Compression});
      return false;
  }
  return WriteCachedFile(entry, bytes) && AppendJournal(entry);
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

bool CAssetArchiveManager::WriteDecodedPieces(const SAssetFileInfo& entry, const uint8_t* data,
                                              size_t size) {
  uint8_t* piece = WorkerDecodeBuffer();
  if (piece == nullptr) {
    ASSET_REPORT_ERROR(*this, "Cannot allocate %zu bytes to decode %s", kDecodeBufferSize,
                       entry.Name.c_str());
    return false;
  }
  CachedFilePtr file = CreateCachedFile(entry.Name);
  if (!file) return false;
  bool renamed = false;
  file->ReportRenameTo(&renamed);
  CChunkDecoder decoder(entry.Compression, data, size, entry.LzmaProps, entry.FileSize);
  bool written = true;
  for (size_t n = 0; written && (n = decoder.Next(piece, kDecodeBufferSize)) > 0;) {
    written = file->File().Write(piece, n) == n;
  }
  if (!written) {
    ASSET_REPORT_ERROR(*this, "Writing %s failed; the file is left out", file->Path().c_str());
    file->Discard();
  } else if (!decoder.Result().Succeeded(entry.FileSize)) {
    ReportDecodeFailure(entry, decoder.Result());
    file->Discard();  // what was decoded before the fault goes too
  }
  file.reset();  // closes and renames it, or removes it
  return renamed;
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

bool CAssetArchiveManager::OpenJournal() {
  const std::string dir = RootPath() + kCachedDirName;
  CreateDirectoryTree(dir);
  JournalEnd = Journal.Open(dir + kJournalName, Platform::FileAccess::Write,
                            Platform::FileDisposition::OpenAlways)
                   ? Journal.Seek(0, Platform::SeekOrigin::End)
                   : -1;
  if (JournalEnd >= 0) return true;
  Journal.Close();
  LOG_ERROR("无法打开临时存储文件(%s)，这会导致无法记录已下载的资源文件！",
            (dir + kJournalName).c_str());
  return false;
}

bool CAssetArchiveManager::AppendJournal(const SAssetFileInfo& entry) {
  std::vector<uint8_t> record;
  {
    CArchiveOut out(record);
    WriteJournalRecord(out, entry.Name, entry.ServerMD5);
    out.Close();
  }
  std::lock_guard<std::mutex> lock(JournalMutex);
  if (!Journal.IsOpen() && !OpenJournal()) return false;
  if (Journal.Write(record.data(), record.size()) == record.size()) {
    JournalEnd += static_cast<int64_t>(record.size());
    return true;
  }
  // A torn record would garble every record behind it.
  Journal.Truncate(JournalEnd);
  Journal.Seek(JournalEnd, Platform::SeekOrigin::Begin);
  LOG_ERROR("无法打开临时存储文件(%s)，这会导致无法记录已下载的资源文件！",
            (RootPath() + kCachedDirName + kJournalName).c_str());
  return false;
}

void CAssetArchiveManager::CloseJournal() {
  std::lock_guard<std::mutex> lock(JournalMutex);
  Journal.Close();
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
  const std::string temp = RootPath() + kCachedDirName + name + kTempSuffix;
  // Most files go into a folder that an earlier file has created: trying
  // first spares a lookup of every folder of the path per file.
  CachedFilePtr file = OpenTempFile(temp);
  if (!file && CreateDirectoryTree(std::string(Platform::DirectoryPart(temp)))) file = OpenTempFile(temp);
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
