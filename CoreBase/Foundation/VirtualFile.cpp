#include "CoreBase/Foundation/VirtualFile.h"

int32_t COUFile::AddRef() { return refCount_.fetch_add(1, std::memory_order_relaxed) + 1; }

int32_t COUFile::Release() {
  int32_t left = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

uint32_t COUFile::Read(void* buffer, uint32_t size) {
  return static_cast<uint32_t>(file_.Read(buffer, size));
}

uint32_t COUFile::Write(const void* buffer, uint32_t size) {
  return static_cast<uint32_t>(file_.Write(buffer, size));
}

int64_t COUFile::Seek(int64_t distance, int origin) {
  if (origin < 0 || origin > 2) return -1;
  return file_.Seek(distance, static_cast<Platform::SeekOrigin>(origin));
}

int64_t COUFile::Tell() { return Seek(0, 1); }

// Flushing writes the file's buffers to the disk: the log's batches end
// here, so that what was logged before a crash or a power cut is there.
void COUFile::Flush() {
  file_.Flush();
  file_.SyncData();
}

COUFile* COUFile::OpenFile(const std::string& path, uint32_t access, uint32_t disposition,
                           uint32_t /*shareMode*/) {
  if (access < 1 || access > 3 || disposition < 1 || disposition > 5) return nullptr;
  auto* f = new COUFile();
  if (!f->file_.Open(path, static_cast<Platform::FileAccess>(access),
                     static_cast<Platform::FileDisposition>(disposition), true)) {
    f->Release();
    return nullptr;
  }
  return f;
}
