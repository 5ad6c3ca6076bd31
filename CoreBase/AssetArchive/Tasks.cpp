// The stages of the downloader's tasks.
#include "CoreBase/AssetArchive/Tasks.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "CoreBase/AssetArchive/ArchiveVerifier.h"
#include "CoreBase/AssetArchive/BatchDownloadInfo.h"
#include "CoreBase/AssetArchive/BufferPool.h"
#include "CoreBase/AssetArchive/CacheStore.h"
#include "CoreBase/AssetArchive/FileList.h"
#include "CoreBase/AssetArchive/Pipeline.h"
#include "CoreBase/AssetArchive/RangeSource.h"
#include "CoreBase/AssetArchive/RepairScan.h"

namespace AssetArchive {

namespace {

// Moves the pass's progress to file `index` (-1: none), none of its bytes in.
void ShowCurrentFile(BatchDownloadInfo& progress, int32_t index) {
  progress.CurrentFile = index;
  progress.CurrentFileBytes = 0;
  progress.OnProgress();
}

}  // namespace

TaskPtr MakeFileTask(int32_t index, bool repair) {
  auto task = std::make_shared<SArchiveFileTask>();
  task->FileIndex = index;
  task->State = TASK_STATE_QUEUED;
  task->Priority = kFileTaskPriority;
  task->Repair = repair;
  return task;
}

TaskPtr MakeEndMarker() {
  auto task = std::make_shared<SFirstPackageAllDownTask>();
  task->State = TASK_STATE_QUEUED;
  task->Priority = kEndMarkerPriority;
  return task;
}

int SAssetTaskBase::Store(STaskContext&) { return TASK_DROP; }

void SAssetTaskBase::OnComplete(STaskContext&, bool) {}

int SAssetTaskBase::SpeedClass() const {
  if (Priority < 30000) return 0;
  return Priority < 60000 ? 1 : 2;
}

int SArchiveHeaderTask::Execute(STaskContext& context) {
  context.Pass.BeginPass();
  const SharedBuffer bytes = context.Source.Fetch("ArchiveHeader", 0, kArchiveHeaderSize, 0, nullptr);
  if (!bytes) return TASK_FINISHED;
  SArchiveHeader fetched;
  std::memcpy(&fetched, bytes->Data(), kArchiveHeaderSize);
  if (!context.Verifier.AcceptForm(fetched)) return TASK_FINISHED;
  SharedBuffer signedList;
  if (context.Verifier.Required()) {
    // Nothing of the fetched header reaches the list before it is verified.
    signedList = context.Verifier.FetchSignedList(fetched);
    if (!signedList) return TASK_FINISHED;
  } else if (std::memcmp(bytes->Data(), &context.List.Header(), kArchiveHeaderSize) == 0) {
    // The list is current; queue whatever an earlier run left unfinished.
    context.Pass.QueueFileTasks();
    return TASK_STORE;
  }
  context.List.SetHeader(fetched);
  auto listTask = std::make_shared<SAssetArchiveAidlt>();
  listTask->List = std::move(signedList);
  context.Pipeline.PushTask(std::move(listTask));
  return TASK_DROP;
}

void SArchiveHeaderTask::OnComplete(STaskContext& context, bool) { context.Pass.OnPassStopped(); }

int SAssetArchiveAidlt::Execute(STaskContext& context) {
  SharedBuffer list = List ? std::move(List) : context.Verifier.FetchList(context.List.Header());
  if (!list) return TASK_FINISHED;
  if (!context.List.UpdateFilesInPackageInfo(list->Data(), list->Size(), context.Source.ArchiveLength())) {
    return TASK_FINISHED;
  }
  context.Pass.SaveAidlt();
  context.Pass.QueueFileTasks();
  return TASK_DROP;
}

void SAssetArchiveAidlt::OnComplete(STaskContext& context, bool) { context.Pass.OnPassStopped(); }

bool SArchiveFileTask::TrimRun(STaskContext& context) {
  const size_t end = std::min<size_t>(static_cast<size_t>(FileIndex) + FileCount, context.List.Size());
  auto wanted = [&](size_t i) {
    SAssetFileInfo& e = context.List.MutableEntry(i);
    return NeedsFetching(e) && TryClaim(e);  // busy: another task has the file
  };
  size_t first = static_cast<size_t>(FileIndex);
  while (first < end && !wanted(first)) ++first;
  size_t last = std::min(first + 1, end);  // `first` is claimed when it is in the run
  while (last < end && wanted(last)) ++last;
  if (last + 1 < end) {
    auto rest = std::make_shared<SArchiveFileTask>(*this);
    rest->FileIndex = static_cast<int32_t>(last + 1);
    rest->FileCount = static_cast<uint32_t>(end - last - 1);
    context.Pipeline.PushTask(std::move(rest));
  }
  FileIndex = static_cast<int32_t>(first);
  FileCount = static_cast<uint32_t>(last - first);
  return FileCount > 0;
}

void SArchiveFileTask::SetRunBusy(STaskContext& context, bool busy) {
  for (uint32_t k = 0; k < FileCount; ++k) {
    SetBusy(context.List.MutableEntry(static_cast<size_t>(FileIndex) + k), busy);
  }
}

int SArchiveFileTask::Execute(STaskContext& context) {
  if (FileIndex < 0 || static_cast<size_t>(FileIndex) >= context.List.Size()) return TASK_DROP;
  // The list no longer describes the archive on the server, or the disk
  // has no room for what it would fetch.
  if (context.Source.HasArchiveChanged() || context.Store.IsDiskFull()) return TASK_DROP;
  if (Repair) {
    // The scan found the installed copy damaged or missing; the list still
    // counts it as installed.
    FileCount = 1;
    if (!TryClaim(context.List.MutableEntry(static_cast<size_t>(FileIndex)))) return TASK_DROP;
  } else if (!TrimRun(context)) {
    return TASK_DROP;
  }
  const SAssetFileInfo& first = context.List.Entry(static_cast<size_t>(FileIndex));
  const SAssetFileInfo& last = context.List.Entry(static_cast<size_t>(FileIndex) + FileCount - 1);
  // A run's entries follow one another, and the list bounds every entry's
  // end: the range is the bytes from the first entry's start to the last's end.
  uint64_t end = 0;
  if (!EntryEnd(last, end) || end < first.Offset) {
    SetRunBusy(context, false);
    return TASK_DROP;
  }
  const uint64_t bytes = end - first.Offset;
  BatchDownloadInfo& progress = context.Progress;
  ShowCurrentFile(progress, FileIndex);
  if (FileCount == 1 && bytes > context.Buffers.SlabSize()) return FetchInPieces(context);
  // Fetched bytes wait in memory until a store worker has written them;
  // the wait keeps that backlog small.
  // (`bytes` is at most a slab here.)
  if (!context.Pipeline.WaitForStoreRoom(static_cast<uint32_t>(bytes))) {
    SetRunBusy(context, false);
    return TASK_DROP;
  }
  const bool countDone = !context.Repair.IsRunning();
  const SRangeEntries entries{context.List.Files().data() + FileIndex, FileIndex, FileCount, countDone};
  uint64_t doneCredited = 0;
  Buffer = context.Source.FetchRange(first.Name.c_str(), first.Offset, bytes, SpeedClass(), &progress, entries,
                                     doneCredited, &ServedBy);
  if (!Buffer) {
    context.Pipeline.ReleaseStoreRoom(static_cast<uint32_t>(bytes));
    progress.DoneBytes -= doneCredited;
    SetRunBusy(context, false);
    return TASK_FINISHED;
  }
  if (countDone) progress.DoneBytes += last.PackedSize;
  ShowCurrentFile(progress, -1);
  return TASK_STORE;  // Busy stays set until the store stage clears it
}

int SArchiveFileTask::FetchInPieces(STaskContext& context) {
  BatchDownloadInfo& progress = context.Progress;
  SAssetFileInfo& entry = context.List.MutableEntry(static_cast<size_t>(FileIndex));
  SetBusy(entry, true);  // until the store stage has taken every piece
  auto storing = std::make_shared<SArchiveFileTask>(*this);
  // Both ends own the stream: the writer may be done with it (and drop it)
  // the moment End returns.
  const std::shared_ptr<CPieceStream> pieces = std::make_shared<CPieceStream>();
  storing->Pieces = pieces;
  context.Pipeline.QueueStore(std::move(storing));
  const bool fetched =
      context.Source.FetchPieces(entry.Name.c_str(), entry.Offset, entry.PackedSize, SpeedClass(), &progress, *pieces);
  pieces->End(fetched);
  if (!fetched) {
    return TASK_DROP;
  }
  if (!context.Repair.IsRunning()) progress.DoneBytes += entry.PackedSize;
  ShowCurrentFile(progress, -1);
  return TASK_DROP;  // the copy in the store stage goes on
}

int SArchiveFileTask::Store(STaskContext& context) {
  if (Pieces) {
    SAssetFileInfo& entry = context.List.MutableEntry(static_cast<size_t>(FileIndex));
    const bool stored = context.Store.StorePieces(entry, *Pieces);
    Pieces.reset();
    return stored ? TASK_STORE : TASK_FINISHED;
  }
  const bool stored = Buffer != nullptr && StoreRun(context);
  if (!Buffer) SetRunBusy(context, false);
  const uint32_t held = Buffer ? static_cast<uint32_t>(Buffer->Size()) : 0;
  Buffer.reset();  // a finished task waiting for Update holds no file data
  context.Pipeline.ReleaseStoreRoom(held);
  return stored ? TASK_STORE : TASK_FINISHED;
}

bool SArchiveFileTask::StoreRun(STaskContext& context) {
  // The range's files are stored together: their digests are taken side by side.
  const uint64_t base = context.List.Entry(static_cast<size_t>(FileIndex)).Offset;
  std::vector<CCacheStore::SFetchedFile> files;
  for (uint32_t k = 0; k < FileCount; ++k) {
    const int index = FileIndex + static_cast<int>(k);
    SAssetFileInfo& entry = context.List.MutableEntry(static_cast<size_t>(index));
    files.push_back(context.Store.TakeFromRange(entry, base, Buffer->Data(), Buffer->Size()));
  }
  if (!context.Source.CanRefuse(ServedBy)) return context.Store.InflateAndSaveFiles(files);
  {
    // Another address could serve the bytes: whether a file that does not
    // match is news for the host is known only once it has been asked.
    CReporter::CBadBytesHold hold(context.Reporter);
    if (context.Store.InflateAndSaveFiles(files)) return true;
    if (!hold.Any()) return false;  // not the bytes' fault (reported)
    if (!context.Source.Refuse(ServedBy, "files it served do not match the file list")) {
      hold.Release();
      return false;
    }
  }
  bool stored = true;
  for (const CCacheStore::SFetchedFile& file : files) {
    if (NeedsFetching(*file.Entry) || Repair) stored &= RefetchAndStore(context, *file.Entry);
  }
  return stored;
}

bool SArchiveFileTask::RefetchAndStore(STaskContext& context, SAssetFileInfo& entry) {
  for (;;) {
    if (context.Store.IsDiskFull() || !TryClaim(entry)) return false;
    SServedBy servedBy;
    uint64_t doneCredited = 0;
    const SharedBuffer bytes = context.Source.FetchRange(entry.Name.c_str(), entry.Offset, entry.PackedSize,
                                                         SpeedClass(), nullptr, SRangeEntries{}, doneCredited,
                                                         &servedBy);
    if (!bytes) {
      SetBusy(entry, false);
      return false;
    }
    std::optional<CReporter::CBadBytesHold> hold;
    if (context.Source.CanRefuse(servedBy)) hold.emplace(context.Reporter);
    if (context.Store.InflateAndSaveFile(entry, bytes->Data(), bytes->Size())) return true;
    if (!hold || !hold->Any()) return false;
    if (!context.Source.Refuse(servedBy, "the file " + entry.Name + " it served does not match the file list")) {
      hold->Release();
      return false;
    }
  }
}

int SFirstPackageAllDownTask::Execute(STaskContext& context) {
  // Every file task of the pass has run its first stage by now.
  ArchiveChanged = context.Source.HasArchiveChanged();
  return TASK_STORE;
}

int SFirstPackageAllDownTask::Store(STaskContext& context) {
  // Every store of the pass has ended by now (the marker stores in order).
  DiskFull = context.Store.IsDiskFull();
  return TASK_STORE;
}

void SFirstPackageAllDownTask::OnComplete(STaskContext& context, bool success) {
  success = success && !ArchiveChanged && !DiskFull;
  context.Pass.EndPass(success);
}

int SExistThreadTask::Execute(STaskContext&) { return TASK_DROP; }

}  // namespace AssetArchive
