#include "CoreBase/AssetArchive/FileList.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>

#include "CoreBase/AssetArchive/Codec.h"

namespace AssetArchive {

namespace {

// Entries a local list reader makes room for before it has read any.
constexpr uint64_t kInitialEntryRoom = 4096;
// Where an entry came from, as the refusals name it.
constexpr const char* kServerListSource = "The file list from the server";

}  // namespace

CFileList::CFileList(const CReporter& reporter) : reporter_(reporter) { header_.Clear(); }

void CFileList::HeaderChanged() {
  version_ = uint64_t{header_.VersionHigh} << 32 | header_.VersionLow;
}

void CFileList::SetHeader(const SArchiveHeader& header) {
  header_ = header;
  HeaderChanged();
}

std::pair<uint32_t, uint32_t> CFileList::GetArchiveVersion() const {
  const uint64_t version = version_;
  return {static_cast<uint32_t>(version >> 32), static_cast<uint32_t>(version)};
}

bool CFileList::AcceptEntryName(const std::string& name, const char* source) const {
  if (IsAcceptableEntryName(name)) return true;
  // The updater's own files: storing the entry would write over them, and
  // the merge would install it into a folder that it then deletes.
  const char* own = IsFileUnderRoot(name) ? ReservedEntryName(name) : nullptr;
  const std::string what = own != nullptr ? std::string("the updater's own ") + own + ", not a client file"
                                          : std::string("not a file under the client folder");
  ASSET_REPORT_ERROR(reporter_, "%s names \"%s\", which is %s; the entry is refused", source,
                     PrintableEntryName(name).c_str(), what.c_str());
  return false;
}

bool CFileList::AcceptEntrySizes(const SAssetFileInfo& entry, const char* source) const {
  const std::string fault = EntrySizeFault(entry);
  if (fault.empty()) return true;
  ASSET_REPORT_ERROR(reporter_, "%s %s; the entry is refused", source, fault.c_str());
  return false;
}

void CFileList::ClearList() {
  counts_ = SListCounts();
  files_.clear();
  nameIndex_.clear();
  packageDirs_.clear();
}

void CFileList::IndexEntries() {
  nameIndex_.clear();
  packageDirs_.clear();
  for (size_t i = 0; i < files_.size(); ++i) {
    nameIndex_.emplace(files_[i].Name, static_cast<uint32_t>(i));
    if (counts_.GroupOf(i) == 1) packageDirs_.push_back(RemoveExtension(files_[i].Name));
  }
}

bool CFileList::Assign(const SArchiveHeader& header, const SListCounts& counts,
                       std::vector<SAssetFileInfo> entries) {
  if (counts.Total() != entries.size()) return false;
  SetHeader(header);
  counts_ = counts;
  files_ = std::move(entries);
  IndexEntries();
  return true;
}

bool CFileList::Assign(const SArchiveHeader& header, std::vector<SAssetFileInfo> entries) {
  SListCounts counts;
  counts.FirstPackageCount = static_cast<uint32_t>(entries.size());
  return Assign(header, counts, std::move(entries));
}

bool CFileList::ReadLocalList(CArchiveIn& in) {
  ClearList();
  uint8_t flag = 0;
  in.ReadU8(flag);
  in.Read(&header_, sizeof header_);
  SListCounts counts;
  // Form 2: its guard first (see kForm2CountGuard), then the counts.
  const int form = HeaderForm(header_);
  ReadCounts(in, counts);
  const bool guarded = counts.FirstPackageCount == kForm2CountGuard && counts.PackageCount == kForm2CountGuard &&
                       counts.OtherCount == kForm2CountGuard;
  if (form == 2 && guarded) ReadCounts(in, counts);
  bool damaged = in.Failed() || (form == 2 && !guarded) || counts.Total() > kMaxLocalEntries;
  if (!damaged) {
    // The counts are the file's word: room grows with the entries actually
    // read, so a short damaged file claiming the largest counts costs nothing.
    files_.reserve(static_cast<size_t>(std::min<uint64_t>(counts.Total(), kInitialEntryRoom)));
    for (uint64_t i = 0; i < counts.Total(); ++i) {
      SAssetFileInfo entry;
      if (!ReadLocalEntry(in, entry, form)) {
        damaged = true;
        break;
      }
      // An empty name is a place that a damaged list left in earlier
      // versions and a later save wrote: passed over without a report.
      if (entry.Name.empty() || !AcceptEntryName(entry.Name, kAidltName) || !AcceptEntrySizes(entry, kAidltName)) {
        continue;
      }
      counts_.Add(counts.GroupOf(i));
      files_.push_back(std::move(entry));
    }
  }
  // Counts too large for a local list stay zero (as the entries stay
  // empty), so that no index below a count lies outside the entries.
  IndexEntries();
  if (damaged) header_.Clear();
  HeaderChanged();
  if (damaged) return false;
  // Only a list read whole decides the flag: the first byte of an empty or
  // cut file would otherwise turn package folders on for good.
  skipPackageDirFiles_ = flag != 0;
  return true;
}

void CFileList::WriteLocalList(CArchiveOut& out) const {
  out.WriteU8(skipPackageDirFiles_ ? 1 : 0);
  out.Write(&header_, sizeof header_);
  const int form = HeaderForm(header_);
  if (form == 2) WriteCounts(out, {kForm2CountGuard, kForm2CountGuard, kForm2CountGuard});
  WriteCounts(out, counts_);
  for (const SAssetFileInfo& entry : files_) WriteLocalEntry(out, entry, form);
}

bool CFileList::WithinArchive(const SAssetFileInfo& entry, std::optional<uint64_t> archiveLength) const {
  // Checked whether or not the archive's length is known: a server that
  // withholds it must not switch off the bound that keeps sums from wrapping.
  if (!AcceptEntrySizes(entry, kServerListSource)) return false;
  if (!archiveLength || LiesWithin(entry.Offset, entry.PackedSize, *archiveLength)) return true;
  ASSET_REPORT_ERROR(reporter_,
                     "The file list from the server stores %s in %llu bytes at offset %llu, past the end of the "
                     "resource archive (%llu bytes); the entry is refused",
                     entry.Name.c_str(), static_cast<unsigned long long>(entry.PackedSize),
                     static_cast<unsigned long long>(entry.Offset), static_cast<unsigned long long>(*archiveLength));
  return false;
}

bool CFileList::UpdateFilesInPackageInfo(const uint8_t* data, size_t size, std::optional<uint64_t> archiveLength) {
  std::unique_ptr<uint8_t[]> decoded;
  if (header_.ListCompression != COMPRESSION_STORED) {
    if (header_.ListCompression != COMPRESSION_ZLIB && header_.ListCompression != COMPRESSION_LZMA) {
      ASSET_REPORT_ERROR(reporter_, "The file list has the unknown compression code %u",
                         unsigned{header_.ListCompression});
      return false;
    }
    if (header_.ListSize > kMaxListSize) {
      ASSET_REPORT_ERROR(reporter_, "The file list announces %u decoded bytes, over the limit of %u",
                         header_.ListSize, kMaxListSize);
      return false;
    }
    decoded.reset(new (std::nothrow) uint8_t[header_.ListSize > 0 ? header_.ListSize : 1]);
    if (!decoded) {
      ASSET_REPORT_ERROR(reporter_, "Cannot allocate %u bytes for the file list", header_.ListSize);
      return false;
    }
    const SDecodeResult r = DecodeData(header_.ListCompression, data, size, header_.ListLzmaProps,
                                       decoded.get(), header_.ListSize);
    if (!r.Succeeded(header_.ListSize)) {
      ASSET_REPORT_ERROR(reporter_, "解压文件列表(DestSize:%d, fileSize:%d)失败(err = %d)",
                         static_cast<int>(r.Length), static_cast<int>(header_.ListSize), r.Error);
      return false;
    }
    data = decoded.get();
    size = header_.ListSize;
  }
  SServerList list;
  std::string why;
  if (!ParseServerList(data, size, list, why, HeaderForm(header_))) {
    ASSET_REPORT_ERROR(reporter_, "The file list from the server is damaged: %s", why.c_str());
    return false;
  }
  std::vector<SAssetFileInfo> files;
  files.reserve(list.Files.size());
  // Two entries that reach one file would both be marked current while the
  // file holds the bytes of the last one stored: the first is kept. Names
  // that differ only in case reach one file on Windows and on case-folding
  // volumes here.
  std::map<std::string, std::string> fileKeys;  // folded key -> the first name
  SListCounts counts;
  for (size_t i = 0; i < list.Files.size(); ++i) {
    SAssetFileInfo& entry = list.Files[i];
    if (!AcceptEntryName(entry.Name, kServerListSource)) continue;
    const auto [first, added] = fileKeys.emplace(FoldedFileKey(entry.Name), entry.Name);
    if (!added) {
      ReportSecondName(entry.Name, first->second);
      continue;
    }
    const int32_t old = IndexOf(entry.Name);
    if (!WithinArchive(entry, archiveLength)) {
      // A damaged or cut-short publication: the copy installed from an
      // earlier one stays, and so does the entry that vouches for it. One
      // not installed is left out: its place is the old archive's.
      if (old < 0 || NeedsFetching(files_[static_cast<size_t>(old)])) continue;
      entry = files_[static_cast<size_t>(old)];
      SetBusy(entry, false);
    } else if (old >= 0) {
      std::memcpy(entry.LocalMD5, files_[static_cast<size_t>(old)].LocalMD5, kDigestFieldSize);
    }
    counts.Add(list.Counts.GroupOf(i));
    files.push_back(std::move(entry));
  }
  counts_ = counts;
  files_.swap(files);
  IndexEntries();
  return true;
}

void CFileList::ReportSecondName(const std::string& name, const std::string& first) const {
  if (EntryFileKey(name) == EntryFileKey(first)) {
    ASSET_REPORT_ERROR(reporter_, "%s names %s a second time; the entry is refused", kServerListSource,
                       name.c_str());
    return;
  }
  ASSET_REPORT_ERROR(reporter_,
                     "%s names %s a second time, as %s (the same file where case is not told apart); the entry is "
                     "refused",
                     kServerListSource, first.c_str(), name.c_str());
}

const SAssetFileInfo* CFileList::GetFileInfo(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= files_.size()) return nullptr;
  return &files_[static_cast<size_t>(index)];
}

int32_t CFileList::IndexOf(const std::string& name) const {
  const auto it = nameIndex_.find(name);
  return it == nameIndex_.end() ? -1 : static_cast<int32_t>(it->second);
}

bool CFileList::IsInPackageDir(std::string_view name) const {
  const size_t sep = name.rfind('\\');
  const std::string_view parent = sep == std::string_view::npos ? std::string_view() : name.substr(0, sep);
  for (const std::string& dir : packageDirs_) {
    if (AnsiEqualsNoCase(parent, dir)) return true;
  }
  return false;
}

size_t CFileList::FirstPackageEnd() const {
  return std::min<size_t>(counts_.FirstPackageCount, files_.size());
}

bool CFileList::UpdatePassWants(const SAssetFileInfo& entry) const {
  return NeedsFetching(entry) && !(skipPackageDirFiles_ && IsInPackageDir(entry.Name));
}

}  // namespace AssetArchive
