/*
 * Unpacks a 7z archive held in memory into a folder, using the 7-Zip library loaded at run time.
 * ExtractDXArchive opens the archive over the buffer and calls Extract; from then on the library
 * drives the callback, which for each item checks the name and kind, makes the folders, hands out
 * a file stream and closes it when the item's result arrives. One budget is shared by the callback
 * and its streams, so the announced total and the actual writes meet the same limit. A refused or
 * damaged item fails the whole run, but files already written stay on disk.
 */
#include "Launcher/Runtime/DXArchiveExtract.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "CoreBase/AssetArchive/ArchiveFormat.h"
#include "Platform/System/DynamicLibrary.h"
#include "Platform/System/Path.h"
#include "Platform/System/Text.h"
#include "Platform/Modules/SevenZip/SevenZipLibrary.h"

using namespace SevenZip;

namespace {

// One Write call handles at most 4 MiB (4 x 1,048,576 = 4,194,304 bytes). A larger request is cut
// to that and still succeeds, so the caller must read processedSize and send the rest.
constexpr uint32_t kMaxWriteSize = 4u << 20;

// The system error of the call that just failed, as an HRESULT.
HRESULT LastSystemError() { return HResultFromSystemError(errno); }

// Item names come from the archive: control bytes in them would act on a
// terminal that shows the log, so they are written as \xNN.
std::string LogName(std::string_view name) { return AssetArchive::PrintableEntryName(name); }

}  // namespace

// ---- CUnpackBudget ----

bool CUnpackBudget::Take(uint64_t size) {
  // When another thread changes used_ first, the failed exchange reloads used and the limit is
  // tested again, so two threads cannot both take the last bytes.
  uint64_t used = used_.load();
  do {
    // used never passes limit_, so this subtraction cannot wrap, while used + size could. With a
    // limit of 100 and 90 used, a size of 10 fits; 11 is refused and used_ stays at 90.
    if (size > limit_ - used) {
      exceeded_ = true;
      return false;
    }
  } while (!used_.compare_exchange_weak(used, used + size));
  return true;
}

// Compares only and takes nothing from the budget; otherwise the same bytes would be counted again
// when Write takes them.
bool CUnpackBudget::Admit(uint64_t total) {
  if (total <= limit_) return true;
  exceeded_ = true;
  return false;
}

// ---- CBufInStream ----

CBufInStream::CBufInStream(const uint8_t* buffer, uint32_t size, Com::IUnknown* holder)
    : buffer_(buffer), size_(size), holder_(holder) {
  if (holder_ != nullptr) holder_->AddRef();
}

CBufInStream::~CBufInStream() {
  if (holder_ != nullptr) holder_->Release();
}

HRESULT CBufInStream::Read(void* data, uint32_t size, uint32_t* processedSize) {
  if (processedSize != nullptr) *processedSize = 0;
  if (size == 0) return S_OK;
  // A position equal to size_ is the normal end and gives S_OK with 0 bytes; beyond it the
  // subtraction below would wrap. With 100 bytes, position 90 and a request for 20, the count is
  // 10 and the position becomes 100.
  if (position_ > size_) return E_FAIL;
  const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(size, size_ - position_));
  if (count != 0) std::memcpy(data, buffer_ + position_, count);
  position_ += count;
  if (processedSize != nullptr) *processedSize = count;
  return S_OK;
}

HRESULT CBufInStream::Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) {
  switch (seekOrigin) {
    // Each origin turns offset into an absolute position: with 100 bytes, an offset of -10 from
    // the end gives 90. Seeking past the end succeeds here and fails only at the next Read that
    // asks for data.
    case STREAM_SEEK_SET: break;
    case STREAM_SEEK_CUR: offset += static_cast<int64_t>(position_); break;
    case STREAM_SEEK_END: offset += static_cast<int64_t>(size_); break;
    default: return STG_E_INVALIDFUNCTION;
  }
  // A position before the start wraps to a huge one, which Read refuses.
  position_ = static_cast<uint64_t>(offset);
  if (newPosition != nullptr) *newPosition = position_;
  return S_OK;
}

// ---- COutFileStream ----

bool COutFileStream::Create(const std::string& path, std::shared_ptr<CUnpackBudget> budget) {
  processed_ = 0;
  budget_ = std::move(budget);
  return file_.Open(path, Platform::FileAccess::Write, Platform::FileDisposition::CreateAlways);
}

HRESULT COutFileStream::Close() {
  // A second Close is harmless and reports no error.
  if (!file_.IsOpen()) return S_OK;
  // Cleared so that a failure which sets no errno is not reported with an older call's error.
  errno = 0;
  const bool flushed = file_.Flush();
  // The error is picked up before file_.Close, which could overwrite errno.
  const HRESULT result = flushed ? S_OK : LastSystemError();
  file_.Close();
  return result;
}

HRESULT COutFileStream::Write(const void* data, uint32_t size, uint32_t* processedSize) {
  if (processedSize != nullptr) *processedSize = 0;
  const uint32_t count = std::min(size, kMaxWriteSize);
  // The bytes are charged before they are written, so nothing beyond the limit reaches the file; a
  // failed write gives nothing back.
  if (budget_ && !budget_->Take(count)) return E_FAIL;
  errno = 0;
  const size_t written = file_.IsOpen() ? file_.Write(data, count) : 0;
  processed_ += written;
  if (processedSize != nullptr) *processedSize = static_cast<uint32_t>(written);
  // A short write is an error, though processedSize still tells how much got through. The
  // comparison is with count, not size, so a request cut to kMaxWriteSize passes.
  if (written != count) return file_.IsOpen() ? LastSystemError() : E_FAIL;
  return S_OK;
}

HRESULT COutFileStream::Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) {
  // STREAM_SEEK_END is the highest of the three origins; the cast below relies on
  // Platform::SeekOrigin using the same numbers.
  if (seekOrigin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
  errno = 0;
  const int64_t position = file_.Seek(offset, static_cast<Platform::SeekOrigin>(seekOrigin));
  if (position < 0) return LastSystemError();
  if (newPosition != nullptr) *newPosition = static_cast<uint64_t>(position);
  return S_OK;
}

HRESULT COutFileStream::SetSize(uint64_t newSize) {
  // ftruncate leaves the file position where it was.
  return file_.Truncate(static_cast<int64_t>(newSize)) ? S_OK : E_FAIL;
}

// ---- DXExtractCallback ----

DXExtractCallback::DXExtractCallback(IInArchive* archive, std::wstring folder, SDXInstallState& state,
                                     VariantClearFunc clear, std::shared_ptr<CUnpackBudget> budget)
    : folder_(std::move(folder)),
      archive_(Com::Share(archive)),
      state_(state),
      clear_(clear),
      budget_(std::move(budget)) {}

HRESULT DXExtractCallback::SetTotal(uint64_t total) {
  state_.Total = static_cast<uint32_t>(total);
  // The announced total is checked before anything is written; the writes
  // are counted all the same, since an announcement proves nothing.
  return budget_->Admit(total) ? S_OK : E_FAIL;
}

HRESULT DXExtractCallback::SetCompleted(const uint64_t* completeValue) {
  if (completeValue != nullptr) state_.Done = static_cast<uint32_t>(*completeValue);
  return S_OK;
}

HRESULT DXExtractCallback::GetStream(uint32_t index, ISequentialOutStream** outStream,
                                     int32_t /*askExtractMode*/) {
  if (outStream == nullptr) return E_POINTER;
  *outStream = nullptr;
  // Closes a stream still left from an earlier item, so its write error is not lost and at most
  // one output file is held at a time.
  const HRESULT released = ReleaseCurrent();
  if (Failed(released)) return released;

  PROPVARIANT property{};
  const HRESULT hr = archive_->GetProperty(index, kpidPath, &property);
  // The string inside the property was allocated by the library, so the library's own VariantClear
  // goes along to release it.
  const std::optional<std::wstring> name = TakeStringProperty(property, clear_);
  if (Failed(hr)) return hr;
  const std::optional<std::string> narrow = name ? Platform::WideToAnsi(*name) : std::nullopt;
  if (!narrow || !Platform::IsSafeRelativePath(*narrow)) {
    // A name that would land outside the folder (or has none) is not written.
    DX_LOG_ERROR(kDXDownloadSite, "解压dx组件----压缩包内文件名不安全(%s)",
                 narrow ? LogName(*narrow).c_str() : "?");
    itemFailed_ = true;
    return E_FAIL;
  }
  if (!IsFileOrFolder(index)) {
    // A link's bytes are its target: written as the component it names it
    // would be loaded as one, and made a link it could reach anywhere.
    DX_LOG_ERROR(kDXDownloadSite, "解压dx组件----%s is a link or a special file, not a file; it is not written",
                 LogName(*narrow).c_str());
    itemFailed_ = true;
    return E_FAIL;
  }
  const std::optional<std::string> folder = Platform::WideToAnsi(folder_);
  // Plain joining works because folder_ ends with a separator: out/ and a/b.cab give out/a/b.cab,
  // for which MakeFolders makes out/a. A folder that cannot be converted is refused by the test
  // below before anything is created.
  currentPath_ = folder.value_or(std::string()) + *narrow;
  const bool folderItem = IsFolder(index);
  if (!folder || !MakeFolders(currentPath_, folderItem)) {
    DX_LOG_ERROR(kDXDownloadSite, "解压dx组件----创建目录失败(%s)", LogName(currentPath_).c_str());
    itemFailed_ = true;
    return E_FAIL;
  }
  // A folder has no data: no stream is handed out, and the library goes on.
  if (folderItem) return S_OK;

  Com::ComPtr<COutFileStream> file = Com::MakeObject<COutFileStream>();
  errno = 0;
  if (!file->Create(currentPath_, budget_)) {
    const HRESULT error = LastSystemError();
    DX_LOG_ERROR(kDXDownloadSite, "解压dx组件----无法创建文件(%s)", LogName(currentPath_).c_str());
    itemFailed_ = true;
    return error;
  }
  // Two references exist from here: this one lets the callback close the file and see the error
  // itself, and the detached one belongs to the library, which releases it.
  currentStream_ = std::move(file);
  *outStream = Com::Share<ISequentialOutStream>(currentStream_.Get()).Detach();
  return S_OK;
}

bool DXExtractCallback::IsFileOrFolder(uint32_t index) {
  PROPVARIANT property{};
  // An item without readable attributes counts as ordinary, since nothing marks it as a link.
  if (Failed(archive_->GetProperty(index, kpidAttrib, &property)) || property.vt != VT_UI4) return true;
  const uint32_t attributes = property.ulVal;
  if (attributes & kAttribReparsePoint) return false;
  // With the extension flag set, the high 16 bits hold the Unix mode. A symbolic link of mode
  // 0120777 has the type 0120000, which is neither a regular file (0100000) nor a folder
  // (0040000), so it is refused.
  const uint32_t type = (attributes >> 16) & kUnixTypeMask;
  return !(attributes & kAttribUnixExtension) || type == kUnixRegularFile || type == kUnixFolder;
}

bool DXExtractCallback::IsFolder(uint32_t index) {
  PROPVARIANT property{};
  // Anything but a readable true counts as a file, so the item gets a stream.
  if (Failed(archive_->GetProperty(index, kpidIsDir, &property))) return false;
  return property.vt == VT_BOOL && property.boolVal != 0;
}

bool DXExtractCallback::MakeFolders(const std::string& path, bool folderItem) {
  const std::string_view folder = folderItem ? std::string_view(path) : Platform::DirectoryPart(path);
  return Platform::CreateDirectories(folder);
}

HRESULT DXExtractCallback::PrepareOperation(int32_t /*askExtractMode*/) { return S_OK; }

// Called once an item's data is through. Damage does not stop the library here; itemFailed_ stays
// set and fails the run at the end, while the return value tells only whether the file closed
// properly.
HRESULT DXExtractCallback::SetOperationResult(int32_t operationResult) {
  if (operationResult != kOperationResultOK) {
    // The library reports damaged data here and nowhere else; a damaged
    // set-up program must never be run.
    DX_LOG_ERROR(kDXDownloadSite, "解压dx组件----文件数据损坏(%s, result = %d)", LogName(currentPath_).c_str(),
                 operationResult);
    itemFailed_ = true;
  }
  return ReleaseCurrent();
}

HRESULT DXExtractCallback::ReleaseCurrent() {
  // Closing explicitly matters because the library may still hold the stream, so dropping this
  // reference alone might leave the file open.
  const HRESULT result = currentStream_ ? currentStream_->Close() : S_OK;
  currentStream_.Reset();
  return result;
}

// ---- ExtractDXArchive ----

namespace {

bool FailExtraction(SDXInstallState& state) {
  state.Status = DX_STATUS_EXTRACT_FAILED;
  return false;
}

}  // namespace

bool ExtractDXArchive(const uint8_t* buffer, uint32_t size, const std::wstring& folder,
                      SDXInstallState& state, uint64_t maxUnpackedBytes) {
  // Declared first so that it is unloaded after every object of the library is released.
  Platform::DynamicLibrary library;
  if (!LoadArchiveLibrary(library)) {
    DX_LOG_ERROR(kDXDownloadSite, "解压dx组件----加载7z.dll失败");
    return FailExtraction(state);
  }
  auto createObject = library.Function<CreateObjectFunc>("CreateObject");
  if (createObject == nullptr) {
    DX_LOG_ERROR(kDXDownloadSite, "解压dx组件----读取'CreateObject'函数的地址失败");
    return FailExtraction(state);
  }
  auto variantClear = library.Function<VariantClearFunc>("VariantClear");
  if (variantClear == nullptr) {
    DX_LOG_ERROR(kDXDownloadSite, "解压dx组件----读取'VariantClear'函数的地址失败");
    return FailExtraction(state);
  }

  Com::ComPtr<CBufInStream> stream = Com::MakeObject<CBufInStream>(buffer, size);
  Com::ComPtr<IInArchive> archive;
  const HRESULT created = createObject(&CLSID_Format7z, &IID_IInArchive, archive.ReceiveVoid());
  if (Failed(created) || !archive) {
    DX_LOG_ERROR(kDXDownloadSite, "解压dx组件----创建7z格式对象失败(0x%08X)",
                 static_cast<unsigned>(created));
    return FailExtraction(state);
  }
  // A failed Open answers S_FALSE, not a failure code.
  const uint64_t maxStart = kDXArchiveMaxStartPosition;
  if (archive->Open(stream.Get(), &maxStart, nullptr) != S_OK) {
    DX_LOG_ERROR(kDXDownloadSite, "解压dx组件----加载内存数据失败");
    return FailExtraction(state);
  }

  // The folder is made only after the archive has opened, so unreadable data leaves no empty
  // folder behind.
  const std::optional<std::string> narrowFolder = Platform::WideToAnsi(folder);
  if (!narrowFolder || !Platform::CreateDirectories(*narrowFolder)) {
    DX_LOG_ERROR(kDXDownloadSite, "解压dx组件----创建目录失败(%s)",
                 narrowFolder.value_or(std::string("?")).c_str());
    return FailExtraction(state);
  }

  auto budget = std::make_shared<CUnpackBudget>(maxUnpackedBytes);
  Com::ComPtr<DXExtractCallback> callback =
      Com::MakeObject<DXExtractCallback>(archive.Get(), folder, state, variantClear, budget);
  // A null index list with 0xFFFFFFFF selects all items, and the 0 asks for real extraction
  // instead of a test run.
  const HRESULT extracted = archive->Extract(nullptr, 0xFFFFFFFFu, 0, callback.Get());
  if (budget->Exceeded()) {
    DX_LOG_ERROR(kDXDownloadSite,
                 "解压dx组件----解压后的总大小超过上限%llu字节（MaxDXArchiveMB × %u），停止解压",
                 static_cast<unsigned long long>(budget->Limit()), kDXUnpackedFactor);
  }
  // S_OK alone is not enough: the library can finish normally after reporting a damaged item,
  // which only AllItemsOK remembers.
  if (extracted != S_OK || !callback->AllItemsOK() || budget->Exceeded()) {
    DX_LOG_ERROR(kDXDownloadSite, "解压dx组件----解压失败");
    return FailExtraction(state);
  }
  state.Status = DX_STATUS_DONE;
  return true;
}
