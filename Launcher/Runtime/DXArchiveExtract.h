#pragma once
// Extraction of the runtime-components archive, held in memory, through
// 7-Zip's archive library: the library's archive object reads from
// CBufInStream and asks DXExtractCallback for a COutFileStream per item.
//
// Every class here is a reference-counted object of the library's interfaces
// (CMyUnknownImp): created with a count of 0, held through ComPtr by whoever
// keeps it, deleted by its last Release. All of it runs on the installer's
// download thread; the library may call AddRef/Release from its own threads.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "Launcher/Runtime/DXInstallState.h"
#include "Platform/System/File.h"
#include "Platform/Modules/SevenZip/SevenZipAbi.h"

// The archive signature may start anywhere in the first 8 MiB (inclusive).
constexpr uint64_t kDXArchiveMaxStartPosition = 0x800000;

// An input stream over a memory buffer the caller keeps alive.
class CBufInStream final : public Com::CMyUnknownImp<SevenZip::IInStream, SevenZip::IID_IInStream> {
 public:
  // `holder`, when given, is referenced for the stream's life (the owner of
  // the buffer, for example).
  CBufInStream(const uint8_t* buffer, uint32_t size, Com::IUnknown* holder = nullptr);

  SevenZip::HRESULT Read(void* data, uint32_t size, uint32_t* processedSize) override;
  SevenZip::HRESULT Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) override;

 private:
  ~CBufInStream() override;

  const uint8_t* buffer_;
  uint64_t position_ = 0;
  uint32_t size_;
  Com::IUnknown* holder_;
};

// What the whole extraction may still write: the unpacked total is capped so
// that a small archive cannot fill the disk. Shared by the callback and its
// output streams; the library may write from a thread of its own, hence the
// atomics.
class CUnpackBudget {
 public:
  explicit CUnpackBudget(uint64_t limit) : limit_(limit) {}
  uint64_t Limit() const { return limit_; }
  // Takes `size` bytes; false (and marks the budget exceeded) when they do not fit.
  bool Take(uint64_t size);
  // Refuses an announced total beyond the limit before a byte is written.
  bool Admit(uint64_t total);
  bool Exceeded() const { return exceeded_; }

 private:
  const uint64_t limit_;
  std::atomic<uint64_t> used_{0};
  std::atomic<bool> exceeded_{false};
};

// An output stream to a file.
class COutFileStream final : public Com::CMyUnknownImp<SevenZip::IOutStream, SevenZip::IID_IOutStream> {
 public:
  COutFileStream() = default;

  // Creates (or replaces) the file for writing; every write is taken from
  // `budget` when one is given.
  bool Create(const std::string& path, std::shared_ptr<CUnpackBudget> budget = nullptr);
  // Closes the file; the system error as an HRESULT when its data could not
  // be handed over.
  SevenZip::HRESULT Close();
  uint64_t BytesWritten() const { return processed_; }

  SevenZip::HRESULT Write(const void* data, uint32_t size, uint32_t* processedSize) override;
  SevenZip::HRESULT Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) override;
  SevenZip::HRESULT SetSize(uint64_t newSize) override;

 private:
  ~COutFileStream() override = default;

  Platform::File file_;
  uint64_t processed_ = 0;
  std::shared_ptr<CUnpackBudget> budget_;
};

// The extraction callback: progress into the installer's state; a folder
// item becomes a folder, a file item a file below the output folder, with
// its missing parent folders made.
class DXExtractCallback final
    : public Com::CMyUnknownImp<SevenZip::IArchiveExtractCallback, SevenZip::IID_IArchiveExtractCallback> {
 public:
  // `folder` ends with a separator; `clear` is the library's VariantClear.
  DXExtractCallback(SevenZip::IInArchive* archive, std::wstring folder, SDXInstallState& state,
                    SevenZip::VariantClearFunc clear, std::shared_ptr<CUnpackBudget> budget);

  // True when every item the library finished reported an OK result.
  bool AllItemsOK() const { return !itemFailed_; }

  SevenZip::HRESULT SetTotal(uint64_t total) override;
  SevenZip::HRESULT SetCompleted(const uint64_t* completeValue) override;
  SevenZip::HRESULT GetStream(uint32_t index, SevenZip::ISequentialOutStream** outStream,
                              int32_t askExtractMode) override;
  SevenZip::HRESULT PrepareOperation(int32_t askExtractMode) override;
  SevenZip::HRESULT SetOperationResult(int32_t operationResult) override;

 private:
  ~DXExtractCallback() override = default;
  SevenZip::HRESULT ReleaseCurrent();
  // False for an item whose attributes mark a link, a device or the like.
  bool IsFileOrFolder(uint32_t index);
  bool IsFolder(uint32_t index);
  // Makes the folder item `path`, or the parent folders of the file `path`.
  bool MakeFolders(const std::string& path, bool folderItem);

  std::wstring folder_;
  Com::ComPtr<SevenZip::IInArchive> archive_;
  // The current item's stream; the library holds references of its own to it.
  Com::ComPtr<COutFileStream> currentStream_;
  std::string currentPath_;
  SDXInstallState& state_;
  SevenZip::VariantClearFunc clear_;
  std::shared_ptr<CUnpackBudget> budget_;
  bool itemFailed_ = false;
};

// Extracts the 7z archive in `buffer` into `folder` (created when missing;
// ends with a separator), writing at most `maxUnpackedBytes` in all. Leaves
// `state.Status` at DX_STATUS_EXTRACT_FAILED or DX_STATUS_DONE, and returns
// whether it succeeded.
bool ExtractDXArchive(const uint8_t* buffer, uint32_t size, const std::wstring& folder,
                      SDXInstallState& state,
                      uint64_t maxUnpackedBytes = MaxDXUnpackedBytes(kDefaultMaxDXArchiveMB));
