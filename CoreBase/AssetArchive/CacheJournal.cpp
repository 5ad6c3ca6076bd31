#include "CoreBase/AssetArchive/CacheJournal.h"

#include <cstring>
#include <utility>

#include "CoreBase/Foundation/LogSystem.h"
#include "Platform/System/Path.h"

namespace AssetArchive {

CCacheJournal::CCacheJournal(std::function<std::string()> cacheFolder,
                             std::function<const Platform::ClientTree&()> tree)
    : cacheFolder_(std::move(cacheFolder)), tree_(std::move(tree)) {}

CCacheJournal::~CCacheJournal() { Stop(); }

void CCacheJournal::Notify(EStoreEvent event, const std::string& name) const {
  if (observer_) observer_(event, name);
}

bool CCacheJournal::Start() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
  }
  return thread_.IsStarted() || thread_.Start([this] { return ThreadMain(); }, "AssetJournal");
}

void CCacheJournal::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.IsStarted()) thread_.Join();
  CloseFile();
}

void CCacheJournal::Add(const std::string& name, const char digest[kDigestFieldSize], uint64_t bytes) {
  // Before the record is queued: the batch that holds it is taken, and
  // synced, after this.
  Notify(EStoreEvent::FileStored, name);
  SRecord record;
  record.Name = name;
  std::memcpy(record.Digest, digest, kDigestFieldSize);
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first record of a batch starts the thread's clock.
    if (pending_.empty()) firstPending_ = Clock::now();
    wake = pending_.empty();
    pending_.push_back(std::move(record));
    pendingBytes_ += bytes;
    wake = wake || BatchDueLocked();
  }
  if (wake) changed_.notify_all();
}

bool CCacheJournal::BatchDueLocked() const {
  return pendingBytes_ >= kBatchBytes || pending_.size() >= kBatchFiles;
}

uint32_t CCacheJournal::ThreadMain() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      for (;;) {
        if (stopping_) return 0;  // Stop writes what is left
        if (BatchDueLocked()) break;
        if (pending_.empty()) {
          changed_.wait(lock);
        } else if (changed_.wait_until(lock, firstPending_ + kMaxBatchAge) == std::cv_status::timeout) {
          break;
        }
      }
    }
    WriteDue();
  }
}

bool CCacheJournal::Flush() { return WriteDue(); }

bool CCacheJournal::WriteDue() {
  std::lock_guard<std::mutex> writing(writeMutex_);
  std::vector<SRecord> batch;
  uint64_t bytes = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batch.swap(pending_);
    bytes = std::exchange(pendingBytes_, 0);
  }
  return WriteBatch(batch, bytes);
}

void CCacheJournal::CloseFile() {
  Flush();
  std::lock_guard<std::mutex> writing(writeMutex_);
  file_.Close();
  durableFolders_.clear();  // the merge removes the cache folder
}

std::vector<std::string> CCacheJournal::TakeUnrecorded() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(unrecorded_, {});
}

bool CCacheJournal::OpenFile(const std::string& folder) {
  if (file_.IsOpen()) return true;
  const Platform::ClientTree& tree = tree_();
  tree.MakeFolders(folder);
  fileEnd_ = tree.OpenFile(file_, folder + kJournalName, Platform::FileAccess::Write,
                           Platform::FileDisposition::OpenAlways)
                 ? file_.Seek(0, Platform::SeekOrigin::End)
                 : -1;
  if (fileEnd_ >= 0) return true;
  file_.Close();
  LOG_ERROR("无法打开临时存储文件(%s)，这会导致无法记录已下载的资源文件！", (folder + kJournalName).c_str());
  return false;
}

// Called with writeMutex_ held.
bool CCacheJournal::WriteBatch(const std::vector<SRecord>& batch, uint64_t fileBytes) {
  if (batch.empty()) return true;
  const std::string folder = cacheFolder_();
  // Opened (and created) first, so that the sync below covers the journal's
  // own name as well.
  if (!OpenFile(folder)) {
    Unrecorded(batch);
    Fault(folder + kJournalName);
    return false;
  }
  if (!SyncBatch(folder, batch, fileBytes)) {
    Unrecorded(batch);
    Fault(folder);
    return false;
  }
  std::vector<uint8_t> bytes;
  {
    CArchiveOut out(bytes);
    for (const SRecord& r : batch) WriteJournalRecord(out, r.Name, r.Digest);
    out.Close();
  }
  if (file_.Write(bytes.data(), bytes.size()) != bytes.size()) {
    // A torn record would garble every record behind it.
    file_.Truncate(fileEnd_);
    file_.Seek(fileEnd_, Platform::SeekOrigin::Begin);
    LOG_ERROR("无法打开临时存储文件(%s)，这会导致无法记录已下载的资源文件！", (folder + kJournalName).c_str());
    Unrecorded(batch);
    Fault(folder + kJournalName);
    return false;
  }
  fileEnd_ += static_cast<int64_t>(bytes.size());
  for (const SRecord& r : batch) Notify(EStoreEvent::RecordWritten, r.Name);
  // A record that is lost after all only costs a fetch; the sync keeps the
  // journal in step with the files the next batch syncs.
  if (file_.SyncData()) Notify(EStoreEvent::JournalSynced, folder + kJournalName);
  return true;
}

bool CCacheJournal::SyncsPerFile(uint64_t bytes, size_t paths) const {
  switch (syncForm_) {
    case ESyncForm::PerFile: return true;
    case ESyncForm::FileSystem: return false;
    case ESyncForm::Cheapest: break;
  }
  // The file system's sync writes the others' unsynced bytes; the per-file
  // syncs cost a flush per file. The batch's own bytes may still be among
  // the unsynced ones.
  return Platform::UnsyncedBytesOfMachine() > bytes + paths * kFlushCostBytes;
}

// Called with writeMutex_ held.
bool CCacheJournal::SyncBatch(const std::string& folder, const std::vector<SRecord>& batch, uint64_t bytes) {
  std::vector<std::string> files;
  files.reserve(batch.size());
  for (const SRecord& r : batch) files.push_back(folder + r.Name);
  std::set<std::string> folders;
  // The journal's own name lies in the cache folder.
  if (!durableFolders_.contains(folder)) folders.insert(folder);
  for (const std::string& file : files) AddFolders(folder, file, folders, &durableFolders_);
  const std::vector<std::string> list(folders.begin(), folders.end());
  std::vector<std::string> failed;
  if (SyncsPerFile(bytes, batch.size())) {
    failed = Platform::SyncFilesData(files);
    if (failed.empty()) failed = Platform::SyncDirectories(list);
  } else if (!Platform::SyncFileSystemOf(folder)) {
    failed.push_back(folder);
  }
  if (!failed.empty()) {
    LOG_ERROR("%s could not be synced to the disk; the %zu stored files of its batch are left out and fetched "
              "again", failed.front().c_str(), batch.size());
    return false;
  }
  for (const SRecord& r : batch) Notify(EStoreEvent::FileDataSynced, r.Name);
  for (const std::string& f : list) Notify(EStoreEvent::CacheFolderSynced, f);
  durableFolders_.merge(folders);
  return true;
}

void CCacheJournal::AddFolders(const std::string& base, const std::string& path, std::set<std::string>& folders,
                               const std::set<std::string>* durable) {
  std::string folder(Platform::DirectoryPart(path));
  while (!folder.empty()) {
    folders.insert(folder);
    if (folder.size() <= base.size() || (durable != nullptr && durable->contains(folder))) break;
    folder = std::string(Platform::DirectoryPart(std::string_view(folder).substr(0, folder.size() - 1)));
  }
}

void CCacheJournal::Fault(const std::string& path) const {
  if (faultHandler_) faultHandler_(path);
}

void CCacheJournal::Unrecorded(const std::vector<SRecord>& batch) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const SRecord& r : batch) unrecorded_.push_back(r.Name);
}

}  // namespace AssetArchive
