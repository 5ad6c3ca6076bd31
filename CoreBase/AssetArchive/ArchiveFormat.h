#pragma once
// The resource archive and its lists: the 48-byte archive header, the server
// file list inside the archive, the local list AssetArchive.aidlt and the
// download journal. The launcher and the packer both read and write them
// through these functions only.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "CoreBase/AssetArchive/ArchiveStream.h"

namespace AssetArchive {

static_assert(std::endian::native == std::endian::little,
              "the archive header is kept as its raw little-endian bytes");

enum : uint8_t {
  COMPRESSION_STORED = 0,  // as is: stored size equals decoded size
  COMPRESSION_ZLIB = 1,    // a zlib stream
  COMPRESSION_LZMA = 2,    // raw LZMA; its 5 property bytes are kept beside it
};

constexpr size_t kArchiveHeaderSize = 48;
constexpr size_t kLzmaPropsSize = 5;
constexpr size_t kDigestTextSize = 32;   // what the server list stores
constexpr size_t kDigestFieldSize = 36;  // what the local formats store
// More entries than this in a local list means the file is damaged.
constexpr uint64_t kMaxLocalEntries = 100000;
// The largest decoded server list taken: room for kMaxLocalEntries entries
// with names of 600 bytes. The decoded size comes from the archive header and
// is allocated before the first byte is decoded, so it is held to this.
constexpr uint32_t kMaxListSize = 64u << 20;
// The largest stored list fetched: its bytes are allocated before the first
// one arrives, so the header's word for them is held to this. A coded list
// is never much larger than its decoded bytes (the coders add a little to
// data they cannot shrink, and a list is text); a stored one is them.
constexpr uint32_t kMaxStoredListSize = kMaxListSize + kMaxListSize / 16;

constexpr const char* kAidltName = "AssetArchive.aidlt";
constexpr const char* kJournalName = "DownloadFileList.bin";
constexpr const char* kCachedDirName = "Cached\\";
constexpr const char* kTempSuffix = ".temp";  // the local list while it is written
// Inside the cache folder: each file is written here, under its own name,
// before it is renamed into its place in the cache. No entry may name this
// folder, so no entry's file can be another's half-written one (with a
// suffix, "x" and "x.temp" shared a path).
constexpr const char* kWritingDirName = "~Writing\\";

// The archive header, kept byte for byte: two headers are the same list only
// when all 48 bytes are equal.
//
// Two forms share its 48 bytes. Form 1 holds the list's place in the named
// 32-bit fields, and its list's entries 32-bit sizes and offsets: archives
// under 4 GiB. Form 2 (first 8 bytes "VNTRPAK2") reaches past 4 GiB: the
// list's offset is 48 bits (its low half in ListOffset, bits 32-47 in
// Reserved2[0..1]), its stored size sits in Reserved2[2..5], and its
// entries' sizes and offsets are 64-bit. ListPackedSize then holds
// 0xFFFFFFFF: a reader that knows only form 1 takes that for the stored
// list's size, which is over its bound, and stops before it fetches
// anything. Read the list's place through the functions below, never
// through ListOffset and ListPackedSize.
struct SArchiveHeader {
  uint8_t Reserved1[16];  // not interpreted but for the form; part of the comparison
  uint32_t VersionHigh;   // major * 65536 + minor
  uint32_t VersionLow;    // build * 65536 + revision
  uint32_t ListOffset;
  uint32_t ListSize;        // decoded
  uint32_t ListPackedSize;  // stored
  uint8_t ListCompression;
  uint8_t ListLzmaProps[kLzmaPropsSize];
  uint8_t Reserved2[6];  // form 1: not interpreted; part of the comparison

  bool operator==(const SArchiveHeader& other) const {
    return std::memcmp(this, &other, sizeof *this) == 0;
  }
  void Clear() { std::memset(this, 0, sizeof *this); }
};
static_assert(sizeof(SArchiveHeader) == kArchiveHeaderSize);
static_assert(offsetof(SArchiveHeader, VersionHigh) == 16);
static_assert(offsetof(SArchiveHeader, ListCompression) == 36);
static_assert(offsetof(SArchiveHeader, ListLzmaProps) == 37);
static_assert(offsetof(SArchiveHeader, Reserved2) == 42);

// The first bytes of a form-2 header (form 1 leaves them to the packer,
// which writes "VNTRPACK").
constexpr char kArchiveMagic2[8] = {'V', 'N', 'T', 'R', 'P', 'A', 'K', '2'};
constexpr uint32_t kForm2Marker = 0xFFFFFFFFu;  // ListPackedSize of form 2
// Form 2's list offset has 48 bits.
constexpr uint64_t kMaxForm2Offset = (uint64_t{1} << 48) - 1;

// 1 or 2 (see SArchiveHeader).
int HeaderForm(const SArchiveHeader& header);
// Form 2 with anything but the marker where form 1 keeps the stored list's
// size is damaged (a reader of form 1 would fetch by it): false with the
// reason. Form 1 is taken as it always was.
bool CheckHeaderForm(const SArchiveHeader& header, std::string& why);
uint64_t ListStart(const SArchiveHeader& header);
uint32_t ListStoredSize(const SArchiveHeader& header);
// The `size` bytes at `offset` lie within an archive of `length` bytes
// (figures from outside: no sum that could wrap).
constexpr bool LiesWithin(uint64_t offset, uint64_t size, uint64_t length) {
  return offset <= length && size <= length - offset;
}
// The end of the largest archive taken: 2^48 bytes (256 TiB), what form 2's
// list offset addresses and what the packer writes at most. A list entry
// whose bytes end past it, or that decodes to more, is refused when its list
// is read, so that no sum of an entry's offset and sizes (nor the sum of a
// run of neighbouring entries) can wrap, whatever the archive's length.
constexpr uint64_t kMaxArchiveEnd = uint64_t{1} << 48;
// The largest LZMA dictionary an entry may name. A decoder allocates it
// whole, per store worker; the packer's largest preset (9) uses 64 MiB.
constexpr uint32_t kMaxLzmaDictSize = 64u << 20;
// The dictionary size of LZMA properties (bytes 1-4, little-endian).
uint32_t LzmaDictSize(const uint8_t props[kLzmaPropsSize]);
// Sets the form and the list's place; form 1 needs `offset` below 4 GiB,
// form 2 below 2^48.
void SetListPlace(SArchiveHeader& header, int form, uint64_t offset, uint32_t storedSize);

// One file of the list. A new entry is all zero.
struct SAssetFileInfo {
  std::string Name;  // relative to the client root, '\' separators
  // 64-bit in memory; 32-bit in the lists of form 1 (see SArchiveHeader).
  uint64_t FileSize = 0;
  uint64_t PackedSize = 0;  // the byte range to fetch
  uint8_t Compression = COMPRESSION_STORED;
  uint8_t LzmaProps[kLzmaPropsSize] = {};
  uint64_t Offset = 0;  // start of the byte range
  char ServerMD5[kDigestFieldSize] = {};
  char LocalMD5[kDigestFieldSize] = {};  // all zero: nothing installed
  // A task is fetching or storing the file. Handed between the download and
  // a store worker: accessed through IsBusy/SetBusy only. Never stored.
  bool Busy = false;
};

// Where the entry's bytes end in the archive (Offset + PackedSize); false
// when that sum does not fit 64 bits.
bool EntryEnd(const SAssetFileInfo& entry, uint64_t& end);
// Why a list may not hold the entry as its sizes and coding stand, as the
// rest of a sentence that begins with the list ("stores Data\a in N bytes
// at offset M, past ..."); empty when it may. Checked for every list read (server and
// local), after which EntryEnd never fails.
std::string EntrySizeFault(const SAssetFileInfo& entry);
// The first kDigestTextSize characters are hexadecimal digits. Lower case
// is what the digests are written in; capitals are taken too, as servers
// have written them.
bool IsDigestText(const char* text);
// A 36-byte digest field of the local formats: the digest text and four
// zero bytes, or 36 zero bytes (no digest).
bool IsDigestField(const char* field);

bool IsBusy(const SAssetFileInfo& entry);
void SetBusy(SAssetFileInfo& entry, bool busy);
// Sets the entry busy when it is not; false when another task has it.
bool TryClaim(SAssetFileInfo& entry);
// The installed copy differs from what the server announces.
bool NeedsFetching(const SAssetFileInfo& entry);

// The three groups of a list: first package, package archives, other files.
struct SListCounts {
  uint32_t FirstPackageCount = 0;
  uint32_t PackageCount = 0;
  uint32_t OtherCount = 0;

  uint64_t Total() const {
    return uint64_t{FirstPackageCount} + PackageCount + OtherCount;
  }
  // Group of entry `index`: 0 first package, 1 package, 2 other.
  int GroupOf(uint64_t index) const;
  // Counts one more entry in group `group` (0, 1 or 2, as GroupOf gives).
  void Add(int group);
};

// A name from a server list or a journal may name a file under the client
// root: relative, no drive letter, no ".." component, not empty, not a
// folder (a trailing separator or "."), no NUL byte. Anything else would let
// the list write outside the client root or over a folder of it. No control
// character either (bytes 1-31 and 127): Windows refuses them in file names,
// and a name that carries them would act on the terminal it is reported to.
bool IsFileUnderRoot(std::string_view name);
// Nor may it name what the updater itself keeps in the client folder or,
// since the cache mirrors the client's names, in the cache folder: the
// cache folder, the local list (and its ".temp"), the journal, the folder
// files are written in. Compared as the client's paths are on the system
// it was made for and on case-folding volumes here: case folded as Unicode
// folds it (FoldNameCase: "AſſetArchive.aidlt" is the local list), '\' and
// '/' alike, trailing dots and blanks of a name ignored.
bool IsAcceptableEntryName(std::string_view name);
// The updater's own name that `name` would reach, or null when none.
const char* ReservedEntryName(std::string_view name);
// The file an acceptable name reaches, as a key: empty and "." components
// left out, so that "a\.\b", "a\\b" and "a\b" compare equal.
std::string EntryFileKey(std::string_view name);
// The file key as a case-folding volume sees it (FoldNameCase): two names
// with the same folded key are one file there.
std::string FoldedFileKey(std::string_view name);
// A name fit for a message: control bytes (NUL included) written as \xNN
// (Platform::EscapeOutsideText).
std::string PrintableEntryName(std::string_view name);
// Turns '/' into '\'.
void ToBackslashes(std::string& name);
// Equal without regard to case, by the rules of the ANSI character set:
// only single-byte letters fold; in a double-byte set (GBK and the like) the
// byte after a lead byte is never folded.
bool AnsiEqualsNoCase(std::string_view a, std::string_view b);
// The name without its extension (the package folder of a package archive).
std::string RemoveExtension(std::string_view name);

// Server list entry (inside the archive). The property bytes travel only
// with code 2, the digest as its 32 characters; '/' in names is read as '\'.
// `form` is the archive header's: its sizes and offset are 32-bit in form
// 1 (an entry whose values do not fit is the writer's fault: the packer
// chooses form 2 for it), 64-bit in form 2.
bool ReadServerEntry(CArchiveIn& in, SAssetFileInfo& entry, int form = 1);
void WriteServerEntry(CArchiveOut& out, const SAssetFileInfo& entry, int form = 1);
// Local list entry: every field always, both 36-byte digest fields; sizes
// and offset as in the server list of the same form.
bool ReadLocalEntry(CArchiveIn& in, SAssetFileInfo& entry, int form = 1);
void WriteLocalEntry(CArchiveOut& out, const SAssetFileInfo& entry, int form = 1);
// Form 1 can hold the entry: sizes and offset below 4 GiB.
bool FitsForm1(const SAssetFileInfo& entry);
// Journal record: a name and the 36-byte digest it was stored with.
bool ReadJournalRecord(CArchiveIn& in, std::string& name, char digest[kDigestFieldSize]);
void WriteJournalRecord(CArchiveOut& out, std::string_view name,
                        const char digest[kDigestFieldSize]);

void ReadCounts(CArchiveIn& in, SListCounts& counts);
void WriteCounts(CArchiveOut& out, const SListCounts& counts);
// A local list of form 2 writes these three words where form 1 has the
// counts (then the counts): a reader of form 1 finds more entries than it
// takes and reads the list as damaged, so it fetches the header again and
// refuses it, instead of reading 64-bit entries as 32-bit ones.
constexpr uint32_t kForm2CountGuard = 0xFFFFFFFFu;

// The smallest number of bytes one server entry takes (empty name, no
// property bytes): the bound a list's count is checked against.
constexpr size_t kMinServerEntrySize = 1 + 4 + 4 + 1 + 4 + kDigestTextSize;
constexpr size_t kMinServerEntrySize2 = 1 + 8 + 8 + 1 + 8 + kDigestTextSize;  // form 2

// A decoded server list. Parsing fails with a reason, never reads past the
// buffer and allocates nothing for counts the buffer cannot hold.
struct SServerList {
  SListCounts Counts;
  std::vector<SAssetFileInfo> Files;
};
// `form` is the archive header's (HeaderForm).
bool ParseServerList(const uint8_t* data, size_t size, SServerList& list, std::string& error, int form = 1);
std::vector<uint8_t> SerializeServerList(const SServerList& list, int form = 1);

}  // namespace AssetArchive
