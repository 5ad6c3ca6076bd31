#pragma once
// The reference-counted file interface and the plain file object behind it.
// Whoever holds a reference releases it; the object deletes itself at 0.
#include <atomic>
#include <cstdint>
#include <string>

#include "Platform/System/File.h"

// Win32 values the callers pass to OpenFile.
constexpr uint32_t CREATE_NEW_DISPOSITION = 1;
constexpr uint32_t CREATE_ALWAYS_DISPOSITION = 2;
constexpr uint32_t OPEN_EXISTING_DISPOSITION = 3;
constexpr uint32_t OPEN_ALWAYS_DISPOSITION = 4;
constexpr uint32_t TRUNCATE_EXISTING_DISPOSITION = 5;
constexpr uint32_t FILE_SHARE_READ_MODE = 1;
constexpr uint32_t FILE_SHARE_WRITE_MODE = 2;

class IVirtualFile {
 public:
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;
  virtual uint32_t Read(void* buffer, uint32_t size) = 0;
  virtual uint32_t Write(const void* buffer, uint32_t size) = 0;
  // origin: 0 begin, 1 current, 2 end. Returns the new position (-1 on failure).
  virtual int64_t Seek(int64_t distance, int origin) = 0;
  virtual int64_t Tell() = 0;
  virtual void Flush() = 0;

 protected:
  virtual ~IVirtualFile() = default;
};

class COUFile final : public IVirtualFile {
 public:
  int32_t AddRef() override;
  int32_t Release() override;
  uint32_t Read(void* buffer, uint32_t size) override;
  uint32_t Write(const void* buffer, uint32_t size) override;
  int64_t Seek(int64_t distance, int origin) override;
  int64_t Tell() override;
  void Flush() override;

  // access: 1 read, 2 write, 3 read and write (anything else fails);
  // disposition: the Win32 creation disposition; share mode is accepted and
  // has no effect here. Returns a file with reference count 1, or nullptr.
  static COUFile* OpenFile(const std::string& path, uint32_t access, uint32_t disposition,
                           uint32_t shareMode);

 private:
  COUFile() = default;
  ~COUFile() override = default;

  std::atomic<int32_t> refCount_{1};
  Platform::File file_;
};
