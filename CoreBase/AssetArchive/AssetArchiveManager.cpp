#include "CoreBase/AssetArchive/AssetArchiveManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "CoreBase/Source/PathMng.h"
#include "Platform/System/Path.h"
#include "Platform/System/Process.h"

namespace AssetArchive {

namespace {

// Entries a local list reader makes room for before it has read any.
constexpr uint64_t kInitialEntryRoom = 4096;

std::string EventName(const char* prefix) {
  return prefix + std::to_string(Platform::CurrentProcessId());
}

}  // namespace

CAssetArchiveManager::CAssetArchiveManager(const CPathMng& paths)
    : ThreadExitEvent(true, false, EventName("DownloadThreadExit.")),
      TaskNowEvent(false, false, EventName("DownloadTaskNow.")),
      Paths(paths),
      RangeSource(Reporter, ThreadExitEvent, Buffers,
                  SStoreSide{[this](uint32_t bytes) { return WaitForStoreRoom(bytes); },
                             [this](uint32_t bytes) { ReleaseStoreRoom(bytes); },
                             [this] { return DiskFull.load(); }}),
      ArchiveVerifier(Reporter, ThreadExitEvent, RangeSource) {
  Header.Clear();
}

CAssetArchiveManager::~CAssetArchiveManager() { Shutdown(); }

void CAssetArchiveManager::SetCallbacks(ProgressCallbackType progress,
                                        FinishedCallbackType finished, ErrorCallbackType error) {
  ProgressCallback = std::move(progress);
  FinishedCallback = std::move(finished);
  Reporter.SetCallback(std::move(error));
}

const std::string& CAssetArchiveManager::RootPath() const { return Paths.RootPath(); }

void CAssetArchiveManager::BeginPass() {
  RangeSource.BeginPass();
  DiskFull = false;
}

void CAssetArchiveManager::ReportError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Reporter.ReportErrorV(format, args);
  va_end(args);
}

void CAssetArchiveManager::LogAndReport(const SLogSite& site, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Reporter.LogAndReportV(site, format, args);
  va_end(args);
}

bool CAssetArchiveManager::AcceptEntryName(const std::string& name, const char* source) {
  if (IsAcceptableEntryName(name)) return true;
  // The updater's own files: storing the entry would write over them, and
  // the merge would install it into a folder that it then deletes.
  const char* own = IsFileUnderRoot(name) ? ReservedEntryName(name) : nullptr;
  const std::string what = own != nullptr ? std::string("the updater's own ") + own + ", not a client file"
                                          : std::string("not a file under the client folder");
  ASSET_REPORT_ERROR(*this, "%s names \"%s\", which is %s; the entry is refused", source,
                     PrintableEntryName(name).c_str(), what.c_str());
  return false;
}

void CAssetArchiveManager::ClearList() {
  Counts = SListCounts();
  Files.clear();
  NameIndex.clear();
  PackageDirs.clear();
}

bool CAssetArchiveManager::ReadAidlt() {
  Platform::File file;
  if (!file.Open(RootPath() + kAidltName, Platform::FileAccess::Read,
                 Platform::FileDisposition::OpenExisting, true)) {
    if (IsLauncher) SkipPackageDirFiles = true;
    return false;
  }
  CArchiveIn in(file);
  if (!ReadLocalList(in)) ASSET_REPORT_ERROR(*this, "本地的文件(%s)坏了,需要重新下载文件列表", kAidltName);
  return true;
}

bool CAssetArchiveManager::ReadLocalList(CArchiveIn& in) {
  ClearList();
  uint8_t flag = 0;
  in.ReadU8(flag);
  in.Read(&Header, sizeof Header);
  SListCounts counts;
  ReadCounts(in, counts);
  bool damaged = in.Failed() || counts.Total() > kMaxLocalEntries;
  if (!damaged) {
    // The counts are the file's word: room grows with the entries actually
    // read, so a short damaged file claiming the largest counts costs nothing.
    Files.reserve(static_cast<size_t>(std::min<uint64_t>(counts.Total(), kInitialEntryRoom)));
    for (uint64_t i = 0; i < counts.Total(); ++i) {
      SAssetFileInfo entry;
      if (!ReadLocalEntry(in, entry)) {
        damaged = true;
        break;
      }
      // An empty name is a place that a damaged list left in earlier
      // versions and a later save wrote: passed over without a report.
      if (entry.Name.empty() || !AcceptEntryName(entry.Name, kAidltName)) continue;
      const int group = counts.GroupOf(i);
      Counts.Add(group);
      NameIndex.emplace(entry.Name, static_cast<uint32_t>(Files.size()));
      if (group == 1) PackageDirs.push_back(RemoveExtension(entry.Name));
      Files.push_back(std::move(entry));
    }
  }
  // Counts too large for a local list stay zero (as Files stays empty), so
  // that no index below a count lies outside Files.
  if (damaged) {
    Header.Clear();
    return false;
  }
  // Only a list read whole decides the flag: the first byte of an empty or
  // cut file would otherwise turn package folders on for good.
  SkipPackageDirFiles = flag != 0;
  return true;
}

bool CAssetArchiveManager::UpdateFilesInPackageInfo(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> decoded;
  if (Header.ListCompression != COMPRESSION_STORED) {
    if (Header.ListCompression != COMPRESSION_ZLIB && Header.ListCompression != COMPRESSION_LZMA) {
      ASSET_REPORT_ERROR(*this, "The file list has the unknown compression code %u",
                         unsigned{Header.ListCompression});
      return false;
    }
    if (Header.ListSize > kMaxListSize) {
      ASSET_REPORT_ERROR(*this, "The file list announces %u decoded bytes, over the limit of %u",
                         Header.ListSize, kMaxListSize);
      return false;
    }
    decoded.reset(new (std::nothrow) uint8_t[Header.ListSize > 0 ? Header.ListSize : 1]);
    if (!decoded) {
      ASSET_REPORT_ERROR(*this, "Cannot allocate %u bytes for the file list", Header.ListSize);
      return false;
    }
    const SDecodeResult r = DecodeData(Header.ListCompression, data, size, Header.ListLzmaProps,
                                       decoded.get(), Header.ListSize);
    if (!r.Succeeded(Header.ListSize)) {
      ASSET_REPORT_ERROR(*this, "解压文件列表(DestSize:%d, fileSize:%d)失败(err = %d)",
                         static_cast<int>(r.Length), static_cast<int>(Header.ListSize), r.Error);
      return false;
    }
    data = decoded.get();
    size = Header.ListSize;
  }
  SServerList list;
  std::string why;
  if (!ParseServerList(data, size, list, why)) {
    ASSET_REPORT_ERROR(*this, "The file list from the server is damaged: %s", why.c_str());
    return false;
  }
  std::vector<SAssetFileInfo> files;
  files.reserve(list.Files.size());
  std::map<std::string, uint32_t> index;
  std::vector<std::string> packageDirs;
  // Two entries that reach one file would both be marked current while the
  // file holds the bytes of the last one stored: the first is kept.
  std::set<std::string> fileKeys;
  SListCounts counts;
  for (size_t i = 0; i < list.Files.size(); ++i) {
    SAssetFileInfo& entry = list.Files[i];
    const int group = list.Counts.GroupOf(i);
    if (!AcceptEntryName(entry.Name, "The file list from the server")) continue;
    if (!fileKeys.insert(EntryFileKey(entry.Name)).second) {
      ASSET_REPORT_ERROR(*this, "The file list from the server names %s a second time; the entry is refused",
                         entry.Name.c_str());
      continue;
    }
    index.emplace(entry.Name, static_cast<uint32_t>(files.size()));
    if (auto old = NameIndex.find(entry.Name); old != NameIndex.end()) {
      std::memcpy(entry.LocalMD5, Files[old->second].LocalMD5, kDigestFieldSize);
    }
    counts.Add(group);
    if (group == 1) packageDirs.push_back(RemoveExtension(entry.Name));
    files.push_back(std::move(entry));
  }
  Counts = counts;
  Files.swap(files);
  NameIndex.swap(index);
  PackageDirs.swap(packageDirs);
  return true;
}

const SAssetFileInfo* CAssetArchiveManager::GetFileInfo(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= Files.size()) return nullptr;
  return &Files[static_cast<size_t>(index)];
}

std::pair<uint32_t, uint32_t> CAssetArchiveManager::GetArchiveVersion() const {
  return {Header.VersionHigh, Header.VersionLow};
}

bool CAssetArchiveManager::IsInPackageDir(std::string_view name) const {
  const size_t sep = name.rfind('\\');
  const std::string_view parent = sep == std::string_view::npos ? std::string_view() : name.substr(0, sep);
  for (const std::string& dir : PackageDirs) {
    if (AnsiEqualsNoCase(parent, dir)) return true;
  }
  return false;
}

}  // namespace AssetArchive
