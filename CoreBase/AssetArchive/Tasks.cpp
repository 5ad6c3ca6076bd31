// The stages of the downloader's tasks.
#include "CoreBase/AssetArchive/Tasks.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "CoreBase/AssetArchive/AssetArchiveManager.h"
#include "CoreBase/Source/MD5Checksum.h"

namespace AssetArchive {

namespace {

// Moves the progress target to file `index` (-1: none), none of its bytes in.
void ShowCurrentFile(BatchDownloadInfo* target, int32_t index) {
  if (target == nullptr) return;
  target->CurrentFile = index;
  target->CurrentFileBytes = 0;
  target->OnProgress();
}

}  // namespace

int SAssetTaskBase::Store(CAssetArchiveManager&) { return TASK_DROP; }

void SAssetTaskBase::OnComplete(CAssetArchiveManager&, bool) {}

int SAssetTaskBase::SpeedClass() const {
  if (Priority < 30000) return 0;
  return Priority < 60000 ? 1 : 2;
}

int SArchiveHeaderTask::Execute(CAssetArchiveManager& manager) {
  manager.BeginPass();
  const SharedBuffer bytes = manager.Source().Fetch("ArchiveHeader", 0, kArchiveHeaderSize, 0, nullptr);
  if (!bytes) return TASK_FINISHED;
  SharedBuffer signedList;
  if (manager.SignatureRequired()) {
    // Nothing of the fetched header reaches the list before it is verified.
    SArchiveHeader fetched;
    std::memcpy(&fetched, bytes->Data(), kArchiveHeaderSize);
    signedList = manager.Verifier().FetchSignedList(fetched);
    if (!signedList) return TASK_FINISHED;
  } else if (std::memcmp(bytes->Data(), &manager.List().Header(), kArchiveHeaderSize) == 0) {
    // The list is current; queue whatever an earlier run left unfinished.
    manager.QueueFileTasks();
    return TASK_STORE;
  }
  SArchiveHeader header;
  std::memcpy(&header, bytes->Data(), kArchiveHeaderSize);
  manager.List().SetHeader(header);
  auto listTask = std::make_shared<SAssetArchiveAidlt>();
  listTask->List = std::move(signedList);
  manager.Pipeline().PushTask(std::move(listTask));
  return TASK_DROP;
}

void SArchiveHeaderTask::OnComplete(CAssetArchiveManager& manager, bool) { manager.OnPassStopped(); }

int SAssetArchiveAidlt::Execute(CAssetArchiveManager& manager) {
  SharedBuffer list = List ? std::move(List) : manager.Verifier().FetchList(manager.List().Header());
  if (!list) return TASK_FINISHED;
  if (!manager.List().UpdateFilesInPackageInfo(list->Data(), list->Size())) return TASK_FINISHED;
  manager.SaveAidlt();
  manager.QueueFileTasks();
  return TASK_DROP;
}

void SAssetArchiveAidlt::OnComplete(CAssetArchiveManager& manager, bool) { manager.OnPassStopped(); }

bool SArchiveFileTask::TrimRun(CAssetArchiveManager& manager) {
  const size_t end = std::min<size_t>(static_cast<size_t>(FileIndex) + FileCount, manager.List().Size());
  auto wanted = [&](size_t i) {
    const SAssetFileInfo& e = manager.List().Entry(i);
    return !IsBusy(e) && NeedsFetching(e);  // busy: another task has the file
  };
  size_t first = static_cast<size_t>(FileIndex);
  while (first < end && !wanted(first)) ++first;
  size_t last = first;
  while (last < end && wanted(last)) ++last;
  if (last + 1 < end) {
    auto rest = std::make_shared<SArchiveFileTask>(*this);
    rest->FileIndex = static_cast<int32_t>(last + 1);
    rest->FileCount = static_cast<uint32_t>(end - last - 1);
    manager.Pipeline().PushTask(std::move(rest));
  }
  FileIndex = static_cast<int32_t>(first);
  FileCount = static_cast<uint32_t>(last - first);
  return FileCount > 0;
}

void SArchiveFileTask::SetRunBusy(CAssetArchiveManager& manager, bool busy) {
  for (uint32_t k = 0; k < FileCount; ++k) {
    SetBusy(manager.List().MutableEntry(static_cast<size_t>(FileIndex) + k), busy);
  }
}

int SArchiveFileTask::Execute(CAssetArchiveManager& manager) {
  if (FileIndex < 0 || static_cast<size_t>(FileIndex) >= manager.List().Size()) return TASK_DROP;
  // The list no longer describes the archive on the server, or the disk
  // has no room for what it would fetch.
  if (manager.HasArchiveChanged() || manager.IsDiskFull()) return TASK_DROP;
  if (Repair) {
    FileCount = 1;
    const SAssetFileInfo& entry = manager.List().Entry(static_cast<size_t>(FileIndex));
    if (IsBusy(entry)) return TASK_DROP;  // another task has the file
    const char* installed = GetClientFileMD5(manager.RootPath(), entry.Name.c_str());
    if (std::memcmp(installed, entry.ServerMD5, kDigestFieldSize) == 0) {
      return TASK_DROP;  // the installed copy is intact
    }
  } else if (!TrimRun(manager)) {
    return TASK_DROP;
  }
  const SAssetFileInfo& first = manager.List().Entry(static_cast<size_t>(FileIndex));
  const SAssetFileInfo& last = manager.List().Entry(static_cast<size_t>(FileIndex) + FileCount - 1);
  const uint32_t bytes = last.Offset + last.PackedSize - first.Offset;
  BatchDownloadInfo* target = &manager;  // the pass's progress
  if (target->HasError && target->AbortOnError) return TASK_DROP;
  ShowCurrentFile(target, FileIndex);
  if (FileCount == 1 && bytes > manager.Buffers->SlabSize()) return FetchInPieces(manager, target);
  // Fetched bytes wait in memory until a store worker has written them;
  // the wait keeps that backlog small.
  if (!manager.Pipeline().WaitForStoreRoom(bytes)) return TASK_DROP;
  SetRunBusy(manager, true);
  const bool countDone = target != nullptr && !manager.RepairScan().IsRunning();
  const SRangeEntries entries{manager.List().Files().data() + FileIndex, FileIndex, FileCount, countDone};
  uint32_t doneCredited = 0;
  Buffer = manager.Source().FetchRange(first.Name.c_str(), first.Offset, bytes, SpeedClass(), target, entries,
                              doneCredited);
  if (!Buffer) {
    manager.Pipeline().ReleaseStoreRoom(bytes);
    if (target != nullptr) target->DoneBytes -= doneCredited;
    SetRunBusy(manager, false);
    return TASK_FINISHED;
  }
  if (countDone) target->DoneBytes += last.PackedSize;
  ShowCurrentFile(target, -1);
  return TASK_STORE;  // Busy stays set until the store stage clears it
}

int SArchiveFileTask::FetchInPieces(CAssetArchiveManager& manager, BatchDownloadInfo* target) {
  SAssetFileInfo& entry = manager.List().MutableEntry(static_cast<size_t>(FileIndex));
  SetBusy(entry, true);  // until the store stage has taken every piece
  auto storing = std::make_shared<SArchiveFileTask>(*this);
  // Both ends own the stream: the writer may be done with it (and drop it)
  // the moment End returns.
  const std::shared_ptr<CPieceStream> pieces = std::make_shared<CPieceStream>();
  storing->Pieces = pieces;
  manager.Pipeline().QueueStore(std::move(storing));
  const bool fetched =
      manager.Source().FetchPieces(entry.Name.c_str(), entry.Offset, entry.PackedSize, SpeedClass(), target, *pieces);
  pieces->End(fetched);
  if (!fetched) {
    return TASK_DROP;
  }
  if (target != nullptr && !manager.RepairScan().IsRunning()) target->DoneBytes += entry.PackedSize;
  ShowCurrentFile(target, -1);
  return TASK_DROP;  // the copy in the store stage goes on
}

int SArchiveFileTask::Store(CAssetArchiveManager& manager) {
  if (Pieces) {
    SAssetFileInfo& entry = manager.List().MutableEntry(static_cast<size_t>(FileIndex));
    const bool stored = manager.Store().StorePieces(entry, *Pieces);
    Pieces.reset();
    return stored ? TASK_STORE : TASK_FINISHED;
  }
  bool stored = Buffer != nullptr;
  if (stored) {
    // The range's files are stored together: their digests are taken side by side.
    const uint32_t base = manager.List().Entry(static_cast<size_t>(FileIndex)).Offset;
    std::vector<CCacheStore::SFetchedFile> files;
    for (uint32_t k = 0; k < FileCount; ++k) {
      const int index = FileIndex + static_cast<int>(k);
      SAssetFileInfo& entry = manager.List().MutableEntry(static_cast<size_t>(index));
      files.push_back({&entry, Buffer->Data() + (entry.Offset - base), entry.PackedSize});
    }
    stored = manager.Store().InflateAndSaveFiles(files);
  }
  if (!Buffer) SetRunBusy(manager, false);
  const uint32_t held = Buffer ? static_cast<uint32_t>(Buffer->Size()) : 0;
  Buffer.reset();  // a finished task waiting for Update holds no file data
  manager.Pipeline().ReleaseStoreRoom(held);
  return stored ? TASK_STORE : TASK_FINISHED;
}

int SFirstPackageAllDownTask::Execute(CAssetArchiveManager& manager) {
  // Every file task of the pass has run its first stage by now.
  ArchiveChanged = manager.HasArchiveChanged();
  return TASK_STORE;
}

int SFirstPackageAllDownTask::Store(CAssetArchiveManager& manager) {
  // Every store of the pass has ended by now (the marker stores in order).
  DiskFull = manager.IsDiskFull();
  return TASK_STORE;
}

void SFirstPackageAllDownTask::OnComplete(CAssetArchiveManager& manager, bool success) {
  success = success && !ArchiveChanged && !DiskFull;
  manager.OnFinished(success);
}

int SExistThreadTask::Execute(CAssetArchiveManager&) { return TASK_DROP; }

}  // namespace AssetArchive
