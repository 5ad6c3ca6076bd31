/*
 * Turns archive headers, file lists and journal records into structures and back, and holds the
 * rules for what a list entry may say. The form found by HeaderForm is handed down through
 * ParseServerList, the entry functions and the size helpers, so one set of functions serves both
 * the 32-bit and the 64-bit layout. Entry readers read straight through and ask the stream once,
 * at the end, whether it failed. ParseServerList checks structure and digests; the limits of
 * EntrySizeFault and the name rules of IsAcceptableEntryName are separate calls for its caller.
 * Names are reduced to a key before they are compared with reserved ones, so different spellings
 * of one path are judged alike.
 */
#include "CoreBase/AssetArchive/ArchiveFormat.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>

#include "CoreBase/Foundation/CaseFold.h"
#include "Platform/System/OutsideText.h"
#include "Platform/System/Path.h"
#include "Platform/System/Text.h"

namespace AssetArchive {

// The atomic view leaves Busy a plain bool, so entries stay copyable inside a vector. atomic_ref
// needs a non-const reference, hence the cast; only a load goes through it. With the default
// ordering, what a task wrote before SetBusy(false) is visible to a thread that then reads false
// here.
bool IsBusy(const SAssetFileInfo& entry) {
  return std::atomic_ref<bool>(const_cast<bool&>(entry.Busy)).load();
}

void SetBusy(SAssetFileInfo& entry, bool busy) { std::atomic_ref<bool>(entry.Busy).store(busy); }

// Tests and sets in one atomic step, so of two tasks racing for an idle entry just one wins.
// IsBusy followed by SetBusy would let both through.
bool TryClaim(SAssetFileInfo& entry) {
  bool idle = false;
  return std::atomic_ref<bool>(entry.Busy).compare_exchange_strong(idle, true);
}

bool NeedsFetching(const SAssetFileInfo& entry) {
  // The whole fields are compared as bytes, so digits in another case count as a difference. An
  // all-zero LocalMD5 differs from any digest text, which is how a file that is not installed
  // comes to be fetched.
  return std::memcmp(entry.ServerMD5, entry.LocalMD5, kDigestFieldSize) != 0;
}

uint32_t LzmaDictSize(const uint8_t props[kLzmaPropsSize]) {
  uint32_t size = 0;
  // Copied as it lies, since the host is little-endian: property bytes 1-4 of 00 00 00 04 give
  // 0x04000000, which is 64 MiB and just within kMaxLzmaDictSize.
  std::memcpy(&size, props + 1, sizeof size);
  return size;
}

bool EntryEnd(const SAssetFileInfo& entry, uint64_t& end) {
  // The builtin returns true on overflow and stores the wrapped sum, so `end` has a meaning only
  // when this returns true.
  return !__builtin_add_overflow(entry.Offset, entry.PackedSize, &end);
}

std::string EntrySizeFault(const SAssetFileInfo& entry) {
  // Called for every entry of a list: the texts are made only for a fault.
  const auto name = [&] { return PrintableEntryName(entry.Name); };
  const auto bound = [] { return std::to_string(kMaxArchiveEnd) + " bytes a resource archive may hold"; };
  uint64_t end = 0;
  // The overflow test comes first because `end` is a wrapped sum in that case. An end of exactly
  // 2^48 passes: 10 bytes at offset 2^48 - 10 are taken, 11 bytes there are not.
  if (!EntryEnd(entry, end) || end > kMaxArchiveEnd) {
    return "stores " + name() + " in " + std::to_string(entry.PackedSize) + " bytes at offset " +
           std::to_string(entry.Offset) + ", past the " + bound();
  }
  if (entry.FileSize > kMaxArchiveEnd) {
    return "announces " + std::to_string(entry.FileSize) + " decoded bytes for " + name() + ", more than the " +
           bound();
  }
  const uint32_t dict = LzmaDictSize(entry.LzmaProps);
  if (entry.Compression == COMPRESSION_LZMA && dict > kMaxLzmaDictSize) {
    return "codes " + name() + " with an LZMA dictionary of " + std::to_string(dict) + " bytes, over the limit of " +
           std::to_string(kMaxLzmaDictSize);
  }
  return {};
}

bool IsDigestText(const char* text) {
  // Reads 32 characters without looking for a terminator, so the buffer must hold that many. The
  // cast is needed because isxdigit is undefined for negative values.
  return std::all_of(text, text + kDigestTextSize, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

bool IsDigestField(const char* field) {
  const auto zero = [](char c) { return c == '\0'; };
  if (std::all_of(field, field + kDigestFieldSize, zero)) return true;
  return IsDigestText(field) && std::all_of(field + kDigestTextSize, field + kDigestFieldSize, zero);
}

int HeaderForm(const SArchiveHeader& header) {
  // Any first eight bytes other than the form 2 magic count as form 1; there is no answer for an
  // unknown header.
  return std::memcmp(header.Reserved1, kArchiveMagic2, sizeof kArchiveMagic2) == 0 ? 2 : 1;
}

bool CheckHeaderForm(const SArchiveHeader& header, std::string& why) {
  if (HeaderForm(header) == 1 || header.ListPackedSize == kForm2Marker) return true;
  why = "the archive header names format version 2 but lacks its marker (" + std::to_string(header.ListPackedSize) +
        " where 4294967295 belongs): the header is damaged";
  return false;
}

uint64_t ListStart(const SArchiveHeader& header) {
  if (HeaderForm(header) == 1) return header.ListOffset;
  uint16_t high = 0;
  std::memcpy(&high, header.Reserved2, sizeof high);
  // The high half is widened before the shift, as shifting an int by 32 bits is undefined. A high
  // half of 1 with ListOffset 0x10 gives 0x100000010.
  return uint64_t{high} << 32 | header.ListOffset;
}

uint32_t ListStoredSize(const SArchiveHeader& header) {
  if (HeaderForm(header) == 1) return header.ListPackedSize;
  uint32_t size = 0;
  std::memcpy(&size, header.Reserved2 + 2, sizeof size);
  return size;
}

// Offsets beyond the form's range are cut silently, so the caller checks them first. Form 1 leaves
// Reserved1 alone: a header that already bears the form 2 magic would go on being read as form 2.
void SetListPlace(SArchiveHeader& header, int form, uint64_t offset, uint32_t storedSize) {
  header.ListOffset = static_cast<uint32_t>(offset);
  if (form == 1) {
    header.ListPackedSize = storedSize;
    return;
  }
  std::memcpy(header.Reserved1, kArchiveMagic2, sizeof kArchiveMagic2);
  header.ListPackedSize = kForm2Marker;
  const uint16_t high = static_cast<uint16_t>(offset >> 32);
  std::memcpy(header.Reserved2, &high, sizeof high);
  std::memcpy(header.Reserved2 + 2, &storedSize, sizeof storedSize);
}

// Entries lie group after group, so the position alone tells the group. With counts 1, 3 and 5,
// index 0 is group 0, indexes 1 to 3 are group 1 and later ones group 2, even past the total. The
// 64-bit sum keeps two large counts from wrapping.
int SListCounts::GroupOf(uint64_t index) const {
  if (index < FirstPackageCount) return 0;
  if (index < uint64_t{FirstPackageCount} + PackageCount) return 1;
  return 2;
}

void SListCounts::Add(int group) {
  // Any group but 0 and 1 is counted as other files. Since GroupOf goes by position, the entries
  // must stand in group order for these counts to fit them.
  uint32_t& count = group == 0 ? FirstPackageCount : group == 1 ? PackageCount : OtherCount;
  ++count;
}

namespace {

// Without the cast, bytes from 0x80 up would be negative where char is signed, and non-ASCII names
// would be refused as control characters.
bool IsControlByte(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

}  // namespace

bool IsFileUnderRoot(std::string_view name) {
  if (name.empty() || std::any_of(name.begin(), name.end(), IsControlByte)) return false;
  if (!Platform::IsSafeRelativePath(name)) return false;
  const std::string_view last = Platform::FileNamePart(name);
  return !last.empty() && last != ".";
}

bool IsAcceptableEntryName(std::string_view name) {
  return IsFileUnderRoot(name) && ReservedEntryName(name) == nullptr;
}

namespace {

// A folder or file name as Windows resolves it: "Cached." and "Cached "
// open "Cached".
std::string_view WithoutTrailingDots(std::string_view part) {
  while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.remove_suffix(1);
  return part;
}

std::string_view WithoutSeparator(std::string_view folder) {
  // For a text of separators only, find_last_not_of gives npos, and npos + 1 is 0, so the result
  // is empty.
  return folder.substr(0, folder.find_last_not_of("\\/") + 1);
}

}  // namespace

// Reserved folders are matched against the first component at any depth, reserved files only when
// the name has a single component. So ".\CACHED.\x" is reserved: its key is "CACHED.\x", and the
// first part loses its dot and folds like "Cached". "Data\DownloadFileList.bin" is not reserved.
const char* ReservedEntryName(std::string_view name) {
  const std::string key = EntryFileKey(name);
  const size_t sep = key.find('\\');
  const std::string top = FoldNameCase(WithoutTrailingDots(std::string_view(key).substr(0, sep)));
  // Static because kFiles keeps a pointer into this string, which the function may return to its
  // caller.
  static const std::string kListTemp = std::string(kAidltName) + kTempSuffix;
  struct SReserved {
    const char* Name;
    std::string Folded;
  };
  static const SReserved kFolders[] = {{kCachedDirName, FoldNameCase(WithoutSeparator(kCachedDirName))},
                                       {kWritingDirName, FoldNameCase(WithoutSeparator(kWritingDirName))}};
  static const SReserved kFiles[] = {{kAidltName, FoldNameCase(kAidltName)},
                                     {kListTemp.c_str(), FoldNameCase(kListTemp)},
                                     {kJournalName, FoldNameCase(kJournalName)}};
  for (const SReserved& folder : kFolders) {
    if (top == folder.Folded) return folder.Name;
  }
  if (sep != std::string::npos) return nullptr;
  for (const SReserved& file : kFiles) {
    if (top == file.Folded) return file.Name;
  }
  return nullptr;
}

std::string FoldedFileKey(std::string_view name) { return FoldNameCase(EntryFileKey(name)); }

std::string EntryFileKey(std::string_view name) {
  std::string key;
  size_t start = 0;
  // The `<=` gives an empty name, or one ending in a separator, a last round with an empty part,
  // which is dropped. "Data/.//a" becomes "Data\a". A ".." is kept as an ordinary component, so
  // keys are meant for names that IsFileUnderRoot has accepted.
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!key.empty()) key += '\\';
      key += part;
    }
    start = end + 1;
  }
  return key;
}

std::string PrintableEntryName(std::string_view name) { return Platform::EscapeOutsideText(name); }

void ToBackslashes(std::string& name) { std::replace(name.begin(), name.end(), '/', '\\'); }

namespace {

// A charset name outside this table counts as single-byte, and AnsiEqualsNoCase then folds ASCII
// letters even in trail bytes.
bool IsDoubleByteCharset(const std::string& charset) {
  std::string upper;
  for (char c : charset) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* dbcs : {"GBK", "GB2312", "GB18030", "CP936", "BIG5", "CP950", "SHIFT_JIS",
                           "SJIS", "CP932", "EUC-KR", "CP949", "UHC"}) {
    if (upper == dbcs) return true;
  }
  return false;
}

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool AnsiEqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const bool dbcs = IsDoubleByteCharset(Platform::AnsiCharset());
  for (size_t i = 0; i < a.size(); ++i) {
    // Trail bytes can fall in the range of ASCII letters: in GBK, 81 41 and 81 61 are two
    // characters that plain folding would call equal. Skipping the pair keeps its trail byte from
    // being taken for a lead byte. A lead byte at the very end is compared alone.
    if (dbcs && static_cast<unsigned char>(a[i]) >= 0x81 && i + 1 < a.size()) {
      // A lead byte and its trail byte compare as they are.
      if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
      ++i;
      continue;
    }
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

std::string RemoveExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  const size_t sep = name.find_last_of("\\/");
  // A dot before the last separator belongs to a folder: "v1.2\pack" stays whole, while
  // "Data\a.b.c" becomes "Data\a.b".
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) {
    return std::string(name);
  }
  return std::string(name.substr(0, dot));
}

namespace {

// A size or offset: 32-bit in form 1, 64-bit in form 2.
void ReadSize(CArchiveIn& in, uint64_t& value, int form) {
  if (form == 2) {
    in.ReadU64(value);
    return;
  }
  uint32_t narrow = 0;
  in.ReadU32(narrow);
  value = narrow;
}

void WriteSize(CArchiveOut& out, uint64_t value, int form) {
  if (form == 2) {
    out.WriteU64(value);
  } else {
    // The upper 32 bits are dropped here without an error; FitsForm1 tells beforehand whether an
    // entry loses anything.
    out.WriteU32(static_cast<uint32_t>(value));
  }
}

// Name, sizes and code: the part both entry layouts share.
void ReadEntryHead(CArchiveIn& in, SAssetFileInfo& entry, int form) {
  // Nothing in the bytes marks a field, so this order is the layout itself and WriteEntryHead has
  // to keep to it.
  in.ReadString(entry.Name);
  ReadSize(in, entry.FileSize, form);
  ReadSize(in, entry.PackedSize, form);
  in.ReadU8(entry.Compression);
}

void WriteEntryHead(CArchiveOut& out, const SAssetFileInfo& entry, int form) {
  out.WriteString(entry.Name);
  WriteSize(out, entry.FileSize, form);
  WriteSize(out, entry.PackedSize, form);
  out.WriteU8(entry.Compression);
}

}  // namespace

bool FitsForm1(const SAssetFileInfo& entry) {
  constexpr uint64_t kMax = 0xFFFFFFFFull;
  return entry.FileSize <= kMax && entry.PackedSize <= kMax && entry.Offset <= kMax;
}

bool ReadServerEntry(CArchiveIn& in, SAssetFileInfo& entry, int form) {
  // Clears what the server list does not carry: LocalMD5, unused property bytes and the last four
  // bytes of ServerMD5, which must be zero for the 36-byte comparison in NeedsFetching.
  entry = SAssetFileInfo();
  ReadEntryHead(in, entry, form);
  // The code just read decides whether five more bytes follow; a wrong choice would shift the
  // fields after it.
  if (entry.Compression == COMPRESSION_LZMA) in.Read(entry.LzmaProps, kLzmaPropsSize);
  ReadSize(in, entry.Offset, form);
  in.Read(entry.ServerMD5, kDigestTextSize);
  ToBackslashes(entry.Name);
  return !in.Failed();
}

void WriteServerEntry(CArchiveOut& out, const SAssetFileInfo& entry, int form) {
  WriteEntryHead(out, entry, form);
  if (entry.Compression == COMPRESSION_LZMA) out.Write(entry.LzmaProps, kLzmaPropsSize);
  WriteSize(out, entry.Offset, form);
  out.Write(entry.ServerMD5, kDigestTextSize);
}

bool ReadLocalEntry(CArchiveIn& in, SAssetFileInfo& entry, int form) {
  entry = SAssetFileInfo();
  ReadEntryHead(in, entry, form);
  in.Read(entry.LzmaProps, kLzmaPropsSize);
  ReadSize(in, entry.Offset, form);
  in.Read(entry.ServerMD5, kDigestFieldSize);
  in.Read(entry.LocalMD5, kDigestFieldSize);
  // A digest that is not one is damage (and would reach a message raw).
  return !in.Failed() && IsDigestField(entry.ServerMD5) && IsDigestField(entry.LocalMD5);
}

void WriteLocalEntry(CArchiveOut& out, const SAssetFileInfo& entry, int form) {
  WriteEntryHead(out, entry, form);
  out.Write(entry.LzmaProps, kLzmaPropsSize);
  WriteSize(out, entry.Offset, form);
  out.Write(entry.ServerMD5, kDigestFieldSize);
  out.Write(entry.LocalMD5, kDigestFieldSize);
}

bool ReadJournalRecord(CArchiveIn& in, std::string& name, char digest[kDigestFieldSize]) {
  in.ReadString(name);
  in.Read(digest, kDigestFieldSize);
  return !in.Failed();
}

void WriteJournalRecord(CArchiveOut& out, std::string_view name,
                        const char digest[kDigestFieldSize]) {
  out.WriteString(name);
  out.Write(digest, kDigestFieldSize);
}

void ReadCounts(CArchiveIn& in, SListCounts& counts) {
  in.ReadU32(counts.FirstPackageCount);
  in.ReadU32(counts.PackageCount);
  in.ReadU32(counts.OtherCount);
}

void WriteCounts(CArchiveOut& out, const SListCounts& counts) {
  out.WriteU32(counts.FirstPackageCount);
  out.WriteU32(counts.PackageCount);
  out.WriteU32(counts.OtherCount);
}

bool ParseServerList(const uint8_t* data, size_t size, SServerList& list, std::string& error, int form) {
  CArchiveIn in(data, size);
  SListCounts counts;
  ReadCounts(in, counts);
  if (in.Failed()) {
    error = "the file list is shorter than its counts (" + std::to_string(size) + " bytes)";
    return false;
  }
  const uint64_t total = counts.Total();
  // Dividing avoids a product that could overflow, and the test precedes the allocation. A form 1
  // entry takes at least 46 bytes, so 100 bytes after the counts allow two entries and a count of
  // three is refused.
  if (total > in.Remaining() / (form == 2 ? kMinServerEntrySize2 : kMinServerEntrySize)) {
    error = "the file list counts " + std::to_string(total) + " entries, more than its " +
            std::to_string(size) + " bytes can hold";
    return false;
  }
  std::vector<SAssetFileInfo> files(static_cast<size_t>(total));
  for (size_t i = 0; i < files.size(); ++i) {
    if (!ReadServerEntry(in, files[i], form)) {
      error = "the file list ends inside entry " + std::to_string(i) + " of " +
              std::to_string(total);
      return false;
    }
    if (!IsDigestText(files[i].ServerMD5)) {
      error = "the digest of " + PrintableEntryName(files[i].Name) + " (entry " + std::to_string(i) +
              ") is not 32 hexadecimal digits";
      return false;
    }
  }
  // The output is touched only after every entry has passed, so a failed parse leaves the caller's
  // list as it was. Bytes after the last entry are not examined.
  list.Counts = counts;
  list.Files = std::move(files);
  return true;
}

std::vector<uint8_t> SerializeServerList(const SServerList& list, int form) {
  std::vector<uint8_t> bytes;
  CArchiveOut out(bytes);
  // The counts are written as they stand and must add up to the number of files, because a reader
  // learns the number of entries from them alone.
  WriteCounts(out, list.Counts);
  for (const SAssetFileInfo& entry : list.Files) WriteServerEntry(out, entry, form);
  out.Close();
  return bytes;
}

}  // namespace AssetArchive
