// Decoding fetched files into the cache folder. A fetched file never
// overwrites the installed client directly: it is written under a temporary
// name, checked against its digest, renamed to its own name in the cache and
// only then journaled (see CacheJournal.h); the merge moves it into place.
#include "CoreBase/AssetArchive/CacheStore.h"

#include <cinttypes>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

#include "CoreBase/Foundation/LogSystem.h"
#include "CoreBase/Foundation/MultiMD5.h"
#include "CoreBase/Foundation/PathMng.h"
#include "CoreBase/Foundation/ProgressLine.h"
#include "Platform/System/Path.h"

namespace AssetArchive {

namespace {
// The decode buffer of the store worker running on this thread; null on
// the first store worker and off the workers, which use the store's own.
thread_local uint8_t* tWorkerDecodeBuffer = nullptr;
}  // namespace

CCacheStore::CCacheStore(const CPathMng& paths, const CReporter& reporter, NameCheck acceptName,
                         RoomRelease releaseRoom)
    : Paths(paths),
      Reporter(reporter),
      AcceptName(std::move(acceptName)),
      ReleaseRoom(std::move(releaseRoom)),
      CacheJournal([this] { return RootPath() + kCachedDirName; }, [this]() -> const Platform::ClientTree& {
        return Tree();
      }) {}

std::string CCacheStore::RootPath() const { return Paths.RootPath(); }

const Platform::ClientTree& CCacheStore::Tree() const { return Paths.Tree(); }

CCacheStore::CWorkerBuffer::CWorkerBuffer(size_t worker) {
  if (worker == 0) return;
  // Without a buffer of its own this worker stays out; the others store.
  own_.reset(new (std::nothrow) uint8_t[kDecodeBufferSize]);
  ready_ = own_ != nullptr;
  tWorkerDecodeBuffer = own_.get();
}

CCacheStore::CWorkerBuffer::~CWorkerBuffer() {
  if (own_) tWorkerDecodeBuffer = nullptr;
}

bool CCacheStore::AllocateDecodeBuffer() {
  if (!FirstDecodeBuffer) FirstDecodeBuffer.reset(new (std::nothrow) uint8_t[kDecodeBufferSize]);
  return FirstDecodeBuffer != nullptr;
}

uint8_t* CCacheStore::WorkerDecodeBuffer() {
  if (tWorkerDecodeBuffer != nullptr) return tWorkerDecodeBuffer;
  AllocateDecodeBuffer();
  return FirstDecodeBuffer.get();
}

// Holds a file name for one store: a second store of the same name waits
// until the first has renamed (or removed) its cache file.
class CNameClaim {
 public:
  CNameClaim(CCacheStore& store, const std::string& name) : store_(store), name_(name) {
    std::unique_lock<std::mutex> lock(store_.NameClaimMutex);
    store_.NameClaimReleased.wait(lock, [&] { return !store_.NamesBeingStored.contains(name_); });
    store_.NamesBeingStored.insert(name_);
  }
  ~CNameClaim() {
    {
      std::lock_guard<std::mutex> lock(store_.NameClaimMutex);
      store_.NamesBeingStored.erase(name_);
    }
    store_.NameClaimReleased.notify_all();
  }
  CNameClaim(const CNameClaim&) = delete;
  CNameClaim& operator=(const CNameClaim&) = delete;

 private:
  CCacheStore& store_;
  const std::string& name_;
};

bool CCacheStore::InflateAndSaveFile(SAssetFileInfo& entry, const SharedBuffer& buffer) {
  return InflateAndSaveFile(entry, buffer ? buffer->Data() : nullptr, buffer ? buffer->Size() : 0);
}

bool CCacheStore::InflateAndSaveFile(SAssetFileInfo& entry, const uint8_t* data, size_t size) {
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
  return EndStore(entry, stored);
}

bool CCacheStore::EndStore(SAssetFileInfo& entry, bool stored) {
  if (stored) MarkStored(entry);
  SetBusy(entry, false);
  return stored;
}

CCacheStore::SFetchedFile CCacheStore::TakeFromRange(SAssetFileInfo& entry, uint64_t base, const uint8_t* data,
                                                     size_t size) const {
  // The range was laid out from the same entries; this holds unless the
  // list and the range disagree, and then no byte outside the range is read.
  if (entry.Offset >= base && LiesWithin(entry.Offset - base, entry.PackedSize, size)) {
    return {&entry, data + (entry.Offset - base), static_cast<size_t>(entry.PackedSize)};
  }
  ASSET_REPORT_ERROR(Reporter,
                     "File %s is stored in %" PRIu64 " bytes at offset %" PRIu64 ", outside the %zu bytes fetched "
                     "at offset %" PRIu64 "; it is not stored",
                     PrintableEntryName(entry.Name).c_str(), entry.PackedSize, entry.Offset, size, base);
  return {&entry, nullptr, 0};
}

bool CCacheStore::InflateAndSaveFiles(std::span<const SFetchedFile> files) {
  bool all = true;
  std::vector<SReadyFile> ready;
  size_t decoded = 0;  // bytes of the decode buffer the ready files use
  const auto storeReady = [&] {
    all &= StoreReadyFiles(ready);
    ready.clear();
    decoded = 0;
  };
  for (const SFetchedFile& file : files) {
    SAssetFileInfo& entry = *file.Entry;
    const bool decode = entry.Compression != COMPRESSION_STORED;
    // What the one-file store does alone: a file that is not this store's
    // to write, the pass's end after a full disk, and a file that passes
    // through the decode buffer in pieces (after the ready ones have left it).
    if (!IsBusy(entry) || file.Data == nullptr || DiskFull || (decode && entry.FileSize > kDecodeBufferSize)) {
      storeReady();
      all &= InflateAndSaveFile(entry, file.Data, file.Size);
      continue;
    }
    if (decode && decoded + entry.FileSize > kDecodeBufferSize) storeReady();
    const uint8_t* bytes = CheckFetchedEntry(entry, file.Size) ? file.Data : nullptr;
    if (bytes != nullptr && decode) {
      uint8_t* buffer = WorkerDecodeBuffer();
      bytes = DecodeEntry(entry, file.Data, file.Size, buffer != nullptr ? buffer + decoded : nullptr);
    }
    if (bytes == nullptr) {
      all &= EndStore(entry, false);
      continue;
    }
    if (decode) decoded += entry.FileSize;
    ready.push_back({&entry, bytes});
  }
  storeReady();
  return all;
}

bool CCacheStore::StoreReadyFiles(const std::vector<SReadyFile>& files) {
  std::vector<MultiMD5::SMessage> messages;
  for (const SReadyFile& file : files) messages.push_back({file.Bytes, file.Entry->FileSize});
  std::vector<MultiMD5::SDigest> digests(files.size());
  MultiMD5::DigestMany(messages, digests);
  bool all = true;
  for (size_t i = 0; i < files.size(); ++i) {
    SAssetFileInfo& entry = *files[i].Entry;
    bool stored = false;
    if (!DiskFull) {
      const CNameClaim claim(*this, entry.Name);
      stored = WriteCachedFile(entry, files[i].Bytes, digests[i].bytes);
    }
    all &= EndStore(entry, stored);
  }
  return all;
}

void CCacheStore::MarkStored(SAssetFileInfo& entry) {
  std::memcpy(entry.LocalMD5, entry.ServerMD5, kDigestFieldSize);
  // Workers store at once; a file the pass did not count (a repair's) must
  // not take the count below zero.
  uint64_t left = BytesToStore.load();
  while (!BytesToStore.compare_exchange_weak(left, left - std::min<uint64_t>(left, entry.FileSize))) {
  }
}

bool CCacheStore::CheckEntryCoding(const SAssetFileInfo& entry) {
  switch (entry.Compression) {
    case COMPRESSION_STORED:
      if (entry.FileSize <= entry.PackedSize) return true;
      ASSET_REPORT_ERROR(Reporter, "File %s is stored with %" PRIu64 " bytes but announces %" PRIu64,
                         entry.Name.c_str(), entry.PackedSize, entry.FileSize);
      return false;
    case COMPRESSION_ZLIB:
    case COMPRESSION_LZMA:
      return true;
    default:
      ASSET_REPORT_ERROR(Reporter, "File %s has the unknown compression code %u", entry.Name.c_str(),
                         unsigned{entry.Compression});
      return false;
  }
}

bool CCacheStore::CheckFetchedEntry(const SAssetFileInfo& entry, size_t size) {
  if (!AcceptName(entry.Name, "The file list")) return false;
  if (size != entry.PackedSize) {
    ASSET_REPORT_ERROR(Reporter, "File %s arrived with %zu bytes, its entry announces %" PRIu64,
                       entry.Name.c_str(), size, entry.PackedSize);
    return false;
  }
  return CheckEntryCoding(entry);
}

bool CCacheStore::StoreEntry(SAssetFileInfo& entry, const uint8_t* data, size_t size) {
  if (!CheckFetchedEntry(entry, size)) return false;
  const uint8_t* bytes = data;
  if (entry.Compression != COMPRESSION_STORED) {
    // A file too large for the decode buffer passes through it in pieces:
    // memory stays bounded whatever size a list announces.
    if (entry.FileSize > kDecodeBufferSize) return WriteDecodedPieces(entry, data, size);
    bytes = DecodeEntry(entry, data, size, WorkerDecodeBuffer());
    if (bytes == nullptr) return false;
  }
  return WriteCachedFile(entry, bytes, nullptr);
}

void CCacheStore::ReportDecodeFailure(const SAssetFileInfo& entry, const SDecodeResult& r) {
  ASSET_REPORT_BAD_BYTES(Reporter, "解压文件(%s, DestSize:%d, fileSize:%d)失败(err = %d)", entry.Name.c_str(),
                     static_cast<int>(r.Length), static_cast<int>(entry.FileSize), r.Error);
}

const uint8_t* CCacheStore::DecodeEntry(const SAssetFileInfo& entry, const uint8_t* data, size_t size,
                                        uint8_t* dst) {
  if (dst == nullptr) {
    ASSET_REPORT_ERROR(Reporter, "Cannot allocate %" PRIu64 " bytes to decode %s", entry.FileSize,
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

bool CCacheStore::CheckDigest(const SAssetFileInfo& entry, const uint8_t digest[16]) {
  char text[kDigestTextSize + 1];
  FormatMD5Text(digest, text);
  // The list's digest is hexadecimal text; a server may write it in capitals.
  bool same = true;
  for (size_t i = 0; same && i < kDigestTextSize; ++i) {
    same = text[i] == std::tolower(static_cast<unsigned char>(entry.ServerMD5[i]));
  }
  if (same) return true;
  ASSET_REPORT_BAD_BYTES(Reporter,
                         "File %s does not match the file list: its %" PRIu64 " bytes have the MD5 %s, the list "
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
  CEntryWriter(CCacheStore& store, const SAssetFileInfo& entry, bool decode, bool piecesFollow)
      : store_(store), entry_(entry) {
    if (decode) {
      piece_ = store.WorkerDecodeBuffer();
      if (piece_ == nullptr) {
        ASSET_REPORT_ERROR(store.Reporter, "Cannot allocate %zu bytes to decode %s", kDecodeBufferSize,
                           entry.Name.c_str());
        return;
      }
    }
    file_ = store.CreateCachedFile(entry.Name);
    if (!file_) return;
    file_->ReportRenameTo(&renamed_);
    if (decode) {
      decoder_ = std::make_unique<CChunkDecoder>(entry.Compression, nullptr, 0, entry.LzmaProps,
                                                 entry.FileSize, !piecesFollow);
    }
    ok_ = true;
  }

  // The file's digest is known already (digested with others): the bytes
  // Put are written, not digested again.
  void UseDigest(const uint8_t digest[16]) {
    std::memcpy(known_, digest, sizeof known_);
    digestKnown_ = true;
  }

  // The next bytes; `last` when no more follow.
  void Put(const uint8_t* data, size_t size, bool last) {
    if (ok_ && store_.IsDiskFull()) ok_ = false;  // found by another worker: the pass stops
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
      store_.ReportDecodeFailure(entry_, decoder_->Result());
      ok_ = false;
    }
    if (ok_ && complete && written_ != entry_.FileSize) ok_ = false;
    // Nothing is installed unchecked: a damaged body, or one taken from an
    // archive that changed under the list, never reaches the journal.
    if (ok_ && complete && !store_.CheckDigest(entry_, FinalDigest())) ok_ = false;
    if (!file_) return false;
    if (!ok_ || !complete) file_->Discard();  // what was written before the fault goes too
    file_.reset();                            // closes and renames it, or removes it
    if (!(ok_ && complete && renamed_)) return false;
    store_.CacheJournal.Add(entry_.Name, entry_.ServerMD5, entry_.FileSize);
    return true;
  }

 private:
  const uint8_t* FinalDigest() {
    if (!digestKnown_) {
      digest_.Final(known_);
      digestKnown_ = true;
    }
    return known_;
  }

  bool Write(const uint8_t* data, size_t size) {
    if (!digestKnown_) digest_.Update(data, size);
    if (file_->File().Write(data, size) == size) {
      written_ += size;
      return true;
    }
    if (!store_.ReportFileFault("Writing", file_->Path(), entry_.FileSize - written_)) {
      ASSET_REPORT_ERROR(store_.Reporter, "Writing %s failed; the file is left out", file_->Path().c_str());
    }
    return false;
  }

  CCacheStore& store_;
  const SAssetFileInfo& entry_;
  uint8_t* piece_ = nullptr;
  CachedFilePtr file_;
  std::unique_ptr<CChunkDecoder> decoder_;
  CMD5Checksum digest_;
  uint8_t known_[16] = {};
  bool digestKnown_ = false;  // known_ holds the file's digest
  uint64_t written_ = 0;
  bool renamed_ = false;
  bool ok_ = false;
};

bool CCacheStore::WriteDecodedPieces(const SAssetFileInfo& entry, const uint8_t* data, size_t size) {
  CEntryWriter writer(*this, entry, true, false);
  writer.Put(data, size, true);
  return writer.Finish(true);
}

bool CCacheStore::WriteCachedFile(const SAssetFileInfo& entry, const uint8_t* data, const uint8_t* digest) {
  CEntryWriter writer(*this, entry, false, false);
  if (digest != nullptr) writer.UseDigest(digest);
  writer.Put(data, entry.FileSize, true);
  return writer.Finish(true);
}

bool CCacheStore::StorePieces(SAssetFileInfo& entry, CPieceStream& pieces) {
  const bool busy = IsBusy(entry);
  std::unique_ptr<CNameClaim> claim;
  std::unique_ptr<CEntryWriter> writer;
  if (!busy) {
    LOG_WARNING("文件(%s)已经下载完了,可能是重新的下载的任务,忽略了", entry.Name.c_str());
  } else if (!DiskFull && AcceptName(entry.Name, "The file list") && CheckEntryCoding(entry)) {
    claim = std::make_unique<CNameClaim>(*this, entry.Name);
    writer = std::make_unique<CEntryWriter>(*this, entry, entry.Compression != COMPRESSION_STORED, true);
  }
  // Every piece is taken, whatever became of the file, so that the
  // download thread's backlog drains.
  uint64_t arrived = 0;
  while (SharedBuffer piece = pieces.Pop()) {
    const uint32_t held = static_cast<uint32_t>(piece->Size());
    arrived += held;
    if (writer) writer->Put(piece->Data(), held, arrived == entry.PackedSize);
    piece.reset();
    if (ReleaseRoom) ReleaseRoom(held);
  }
  if (!busy) return false;
  const bool complete = pieces.Complete() && arrived == entry.PackedSize;
  const bool stored = writer && writer->Finish(complete);
  return EndStore(entry, stored);
}

CachedFilePtr CCacheStore::OpenTempFile(const std::string& path, const std::string& finalPath) {
  auto* file = new CCachedFile(path, finalPath);
  if (!Tree().OpenFile(file->File(), path, Platform::FileAccess::Write, Platform::FileDisposition::CreateAlways)) {
    delete file;
    return nullptr;
  }
  return CachedFilePtr(file, [this](CCachedFile* f) { CloseAndRenameCachedFile(f); });
}

std::string CCacheStore::WritingFolder() const { return RootPath() + kCachedDirName + kWritingDirName; }

CachedFilePtr CCacheStore::CreateCachedFile(const std::string& name) {
  // A file left by an earlier run under the same serial is emptied.
  const std::string temp = WritingFolder() + std::to_string(++WritingSerial);
  const std::string cached = RootPath() + kCachedDirName + name;
  // The folder is there for all files but a pass's first: trying first
  // spares a lookup per file. The rename makes the cached name's folders.
  CachedFilePtr file = OpenTempFile(temp, cached);
  if (!file && CreateDirectoryTree(WritingFolder())) file = OpenTempFile(temp, cached);
  if (!file) {
    LOG_ERROR("创建缓冲文件(%s)失败", temp.c_str());
    // Left unreported, the file would be missing from a pass that succeeds.
    if (!ReportFileFault("Creating", temp, 0)) Reporter.ReportError("创建缓冲文件(%s)失败", temp.c_str());
  }
  return file;
}

bool CCacheStore::CloseAndRenameCachedFile(CCachedFile* file) {
  std::unique_ptr<CCachedFile> owned(file);
  const std::string oldPath = file->Path();
  file->File().Close();
  bool renamed = false;
  if (file->Discarded()) {
    Tree().RemoveFile(oldPath);
  } else {
    const std::string& newPath = file->FinalPath();
    renamed = MoveFileReplacing(oldPath, newPath);
    if (!renamed) {
      LOG_ERROR("重命名 %s 为 %s 失败", oldPath.c_str(), newPath.c_str());
      if (!ReportFileFault("Renaming into", newPath, 0)) {
        Reporter.ReportError("重命名 %s 为 %s 失败", oldPath.c_str(), newPath.c_str());
      }
      // Nothing may stay half-placed: what the rename left is removed.
      Tree().RemoveFile(oldPath);
    }
  }
  if (file->RenameResult() != nullptr) *file->RenameResult() = renamed;
  return renamed;
}

namespace {

// "12.3 MiB": sizes as the player reads them.
std::string FormatSize(uint64_t bytes) { return CProgressLine::FormatBytes(bytes); }

}  // namespace

void CCacheStore::ReportDiskFull(uint64_t bytes) {
  // The first write that finds the disk full speaks for the pass; the ones
  // already under way fail the same way and add nothing.
  if (DiskFull.exchange(true)) return;
  const std::string root = RootPath();
  const uint64_t needed = std::max<uint64_t>(BytesToStore, bytes);
  const int64_t free = Platform::FreeDiskSpace(root);
  const uint64_t available = free > 0 ? static_cast<uint64_t>(free) : 0;
  const uint64_t missing = needed > available ? needed - available : needed;
  ASSET_REPORT_ERROR(Reporter, "%s %s 空间:更新还要写入 %s,%s 所在的磁盘只剩 %s 可用。请清理磁盘后重试", kDiskFullText,
                     FormatSize(missing).c_str(), FormatSize(needed).c_str(), root.c_str(),
                     FormatSize(available).c_str());
}

bool CCacheStore::ReportFileFault(const char* action, const std::string& path, uint64_t bytes) {
  switch (Platform::LastFileFault()) {
    case Platform::FileFault::DiskFull:
      ReportDiskFull(bytes);
      return true;
    case Platform::FileFault::IsFolder:
      ASSET_REPORT_ERROR(Reporter, "%s %s failed: a folder of that name is in the way; move it away and try again",
                         action, path.c_str());
      return true;
    case Platform::FileFault::NotFolder:
      ASSET_REPORT_ERROR(Reporter, "%s %s failed: a part of that path is a file, not a folder; move it away and try "
                         "again", action, path.c_str());
      return true;
    case Platform::FileFault::NotPlain:
      // Never followed: through a link the pass would write wherever it
      // points, outside the client folder.
      ASSET_REPORT_ERROR(Reporter, "%s %s failed: a part of that path is a link or a special file, not a folder or "
                         "a file; move it away and try again", action, path.c_str());
      return true;
    default:
      // Once the disk is full, other failures are most likely its echo:
      // the one report stands for them.
      return DiskFull;
  }
}

void CCacheStore::BeginPass() {
  DiskFull = false;
  BytesToStore = 0;
}

bool CCacheStore::StartJournal() {
  // A journal that cannot be written for want of space stops the pass as a
  // cache file would; its other failures cost only the records (logged).
  CacheJournal.SetFaultHandler([this](const std::string& path) {
    if (Platform::LastFileFault() == Platform::FileFault::DiskFull) ReportFileFault("Journaling", path, 0);
  });
  return CacheJournal.Start();
}

bool CCacheStore::MoveFileReplacing(const std::string& from, const std::string& to) const {
  // A rename that works at once is what the steps below would end in; they
  // serve the cases where it does not (a missing folder, a folder in the way).
  const Platform::ClientTree& tree = Tree();
  if (tree.Rename(from, to)) return true;
  const Platform::FileFault fault = Platform::LastFileFault();
  const Platform::ClientTree::Kind kind = tree.KindOf(from);
  if (kind == Platform::ClientTree::Kind::Missing) return false;
  // A link or special file on the way stays in the way whatever is tried.
  if (fault == Platform::FileFault::NotPlain) {
    Platform::NoteFileFault(fault);
    return false;
  }
  // A file destination needs no deleting: the rename replaces it in one
  // step, read-only or not, so no moment exists without an installed copy.
  if (kind == Platform::ClientTree::Kind::Folder) DeleteDirectoryTree(to);
  CreateDirectoryTree(std::string(Platform::DirectoryPart(to)));
  return tree.Rename(from, to);
}

bool CCacheStore::CreateDirectoryTree(const std::string& path) const { return Tree().MakeFolders(path); }

bool CCacheStore::DeleteDirectoryTree(const std::string& path) const {
  return Tree().KindOf(path) == Platform::ClientTree::Kind::Folder && Tree().RemoveTree(path);
}

}  // namespace AssetArchive
