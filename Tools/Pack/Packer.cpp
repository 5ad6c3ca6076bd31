#include "Tools/Pack/Packer.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "CoreBase/AssetArchive/Codec.h"
#include "CoreBase/AssetArchive/ListDigest.h"
#include "CoreBase/Foundation/MD5Checksum.h"
#include "Platform/System/File.h"
#include "Platform/System/Path.h"
#include "Tools/Pack/ArchiveFile.h"

namespace VantorPack {

using namespace AssetArchive;
namespace fs = std::filesystem;

namespace {

// The last byte form 1 addresses: an archive that ends past it, or an entry
// that does not fit 32 bits, takes form 2 (ArchiveFormat.h).
constexpr uint64_t kForm1Max = 0xFFFFFFFFull;

std::string Normalise(std::string name) {
  ToBackslashes(name);
  while (!name.empty() && name.front() == '\\') name.erase(0, 1);
  return name;
}

// Every regular file below `dir`, by name in byte order, '\' separators.
bool CollectFiles(const std::string& dir, std::vector<std::string>& names, std::string& error) {
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string relative = fs::relative(it->path(), dir, ec).generic_string();
    if (relative.find('\\') != std::string::npos) {
      error = "the name " + relative + " holds a backslash, which the archive uses as separator";
      return false;
    }
    names.push_back(Normalise(relative));
  }
  if (ec) {
    error = "cannot read the folder " + dir + ": " + ec.message();
    return false;
  }
  std::sort(names.begin(), names.end());
  return true;
}

// Names that differ only in case are one file on the client's volumes
// (Windows', and case-folding ones here): installing the second would
// overwrite the first while the list vouched for both.
bool CheckCaseOnlyTwins(const std::vector<std::string>& names, std::string& error) {
  std::map<std::string, const std::string*> seen;  // folded key -> the first name
  for (const std::string& name : names) {
    const auto [first, added] = seen.emplace(FoldedFileKey(name), &name);
    if (!added) {
      error = "the names " + *first->second + " and " + name +
              " differ only in case: a client's folder holds one file for both";
      return false;
    }
  }
  return true;
}

// Orders the names into the three groups; false when a named package or
// other file is not in the folder.
bool Group(const SPackOptions& options, const std::vector<std::string>& names,
           std::vector<std::string>& ordered, SListCounts& counts, std::string& error) {
  std::set<std::string> rest(names.begin(), names.end());
  std::vector<std::string> groups[3];
  const std::vector<std::string>* named[2] = {&options.Packages, &options.Others};
  for (int g = 0; g < 2; ++g) {
    for (const std::string& raw : *named[g]) {
      const std::string name = Normalise(raw);
      if (rest.erase(name) == 0) {
        error = "\"" + raw + "\" is not a file of the folder (or is named twice)";
        return false;
      }
      groups[g + 1].push_back(name);
    }
  }
  groups[0].assign(rest.begin(), rest.end());
  std::sort(groups[1].begin(), groups[1].end());
  std::sort(groups[2].begin(), groups[2].end());
  counts = {static_cast<uint32_t>(groups[0].size()), static_cast<uint32_t>(groups[1].size()),
            static_cast<uint32_t>(groups[2].size())};
  for (auto& group : groups) ordered.insert(ordered.end(), group.begin(), group.end());
  return true;
}

// Codes `data` with the chosen codec, or keeps it as is when coding saves
// too little. The entry's code, properties and packed size are set.
std::vector<uint8_t> Encode(const std::vector<uint8_t>& data, uint8_t codec, int level,
                            CZlibCoder& zlib, SAssetFileInfo& entry) {
  std::vector<uint8_t> coded;
  bool ok = false;
  if (!data.empty() && codec == COMPRESSION_ZLIB) {
    ok = zlib.Encode(data.data(), data.size(), coded);
  } else if (!data.empty() && codec == COMPRESSION_LZMA) {
    ok = EncodeLzma(data.data(), data.size(), level < 0 ? 6 : level, coded, entry.LzmaProps);
  }
  const size_t worthIt = data.size() - (data.size() >> kMinSavingShift);
  if (!ok || coded.size() >= worthIt) {
    entry.Compression = COMPRESSION_STORED;
    std::memset(entry.LzmaProps, 0, kLzmaPropsSize);
    entry.PackedSize = data.size();
    return data;
  }
  entry.Compression = codec;
  entry.PackedSize = coded.size();
  return coded;
}

// Appends `bytes` at the archive's end.
bool Append(Platform::File& out, uint64_t& offset, const uint8_t* bytes, size_t size, std::string& error) {
  if (out.Write(bytes, size) != size) {
    error = "cannot write the archive";
    return false;
  }
  offset += size;
  return true;
}

bool Append(Platform::File& out, uint64_t& offset, const std::vector<uint8_t>& bytes, std::string& error) {
  return Append(out, offset, bytes.data(), bytes.size(), error);
}

// Pieces a large file is read in: large enough that the coder, not the
// reads, sets the pace.
constexpr size_t kReadPiece = 4u << 20;

// Hands `path`'s bytes to `take` in pieces; false when the file cannot be
// read whole or `take` refuses.
bool ReadInPieces(const std::string& path, uint64_t size,
                  const std::function<bool(const uint8_t*, size_t, bool last)>& take) {
  Platform::File in;
  if (!in.Open(path, Platform::FileAccess::Read, Platform::FileDisposition::OpenExisting, true)) return false;
  std::unique_ptr<uint8_t[]> piece(new uint8_t[kReadPiece]);
  for (uint64_t done = 0; done < size;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadPiece, size - done));
    if (in.Read(piece.get(), want) != want) return false;
    done += want;
    if (!take(piece.get(), want, done == size)) return false;
  }
  return true;
}

bool IsAllZero(const uint8_t* data, size_t size) {
  return size == 0 || (data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0);
}

// A file too large to hold: read, digested and coded piece by piece, the
// coded bytes written as they come. When coding saves too little the file
// is read once more and written as is over them.
bool PackLargeFile(const SPackOptions& options, const std::string& path, uint64_t size, Platform::File& out,
                   uint64_t& offset, SAssetFileInfo& entry, std::string& error) {
  const uint64_t start = offset;
  auto md5 = std::make_unique<CMD5Checksum>();
  // zlib at level 0 never saves what storing costs (it writes stored
  // blocks): the file is stored without the coder's pass.
  bool coded = options.FileCodec == COMPRESSION_LZMA || (options.FileCodec == COMPRESSION_ZLIB && options.Level != 0);
  if (coded) {
    CStreamEncoder encoder(options.FileCodec, options.Level, size, [&](const uint8_t* data, size_t n) {
      return Append(out, offset, data, n, error);
    });
    coded = ReadInPieces(path, size, [&](const uint8_t* data, size_t n, bool last) {
      md5->Update(data, n);
      return encoder.Feed(data, n, last);
    });
    if (!error.empty()) return false;  // the archive could not be written
    std::memcpy(entry.LzmaProps, encoder.Props(), kLzmaPropsSize);
  }
  const uint64_t worthIt = size - (size >> kMinSavingShift);
  if (coded && offset - start < worthIt) {
    entry.Compression = options.FileCodec;
    entry.PackedSize = offset - start;
  } else {
    // Stored, over whatever the coder wrote (the archive is cut to its end
    // at last). A coding that failed half way digested only part.
    if (!coded) md5 = std::make_unique<CMD5Checksum>();
    const bool digested = coded;
    // Where the coder wrote nothing, a piece of zeros is passed over: the
    // archive keeps a hole there (cut to its length at last), which reads
    // as zeros and costs neither the write nor the disk.
    const bool untouched = offset == start;
    entry.Compression = COMPRESSION_STORED;
    std::memset(entry.LzmaProps, 0, kLzmaPropsSize);
    offset = start;
    if (out.Seek(static_cast<int64_t>(start), Platform::SeekOrigin::Begin) < 0) {
      error = "cannot write the archive";
      return false;
    }
    const bool read = ReadInPieces(path, size, [&](const uint8_t* data, size_t n, bool) {
      if (!digested) md5->Update(data, n);
      if (!untouched || !IsAllZero(data, n)) return Append(out, offset, data, n, error);
      if (out.Seek(static_cast<int64_t>(n), Platform::SeekOrigin::Current) < 0) {
        error = "cannot write the archive";
        return false;
      }
      offset += n;
      return true;
    });
    if (!error.empty()) return false;
    if (!read) {
      error = "cannot read " + path;
      return false;
    }
    entry.PackedSize = size;
  }
  uint8_t digest[16];
  md5->Final(digest);
  std::memset(entry.ServerMD5, 0, kDigestFieldSize);
  FormatMD5Text(digest, entry.ServerMD5);
  return true;
}

bool PackFile(const SPackOptions& options, const std::string& name, CZlibCoder& zlib,
              Platform::File& out, uint64_t& offset, SAssetFileInfo& entry, SPackProgress& progress,
              std::string& error) {
  const std::string path = options.SourceDir + "/" + Platform::ToNativePath(name);
  // Judged by its size before a byte is read.
  const int64_t size = Platform::FileSize(path);
  if (size < 0) {
    error = "cannot read " + path;
    return false;
  }
  if (offset + static_cast<uint64_t>(size) > kMaxForm2Offset) {
    error = name + " would end the archive past 256 TiB, beyond what its 48-bit offsets address";
    return false;
  }
  entry.Name = name;
  entry.FileSize = static_cast<uint64_t>(size);
  entry.Offset = offset;
  const uint64_t before = offset;
  if (entry.FileSize > options.WholeFileMax) {
    if (!PackLargeFile(options, path, entry.FileSize, out, offset, entry, error)) return false;
    progress.BytesRead += entry.FileSize;
    progress.BytesWritten += offset - before;
    return true;
  }
  std::vector<uint8_t> data;
  if (!Platform::ReadWholeFile(path, data) || data.size() != entry.FileSize) {
    error = "cannot read " + path;
    return false;
  }
  DigestText(data, entry.ServerMD5);
  const std::vector<uint8_t> stored = Encode(data, options.FileCodec, options.Level, zlib, entry);
  progress.BytesRead += data.size();
  progress.BytesWritten += stored.size();
  return Append(out, offset, stored, error);
}

void FillHeader(const SPackOptions& options, const std::vector<uint8_t>& storedList,
                SArchiveHeader& header) {
  // The reserved bytes carry a digest of the list, so that a changed list
  // always changes the header, even when the version was not raised.
  WriteListDigest(header, storedList.data(), storedList.size());
  header.VersionHigh = options.VersionHigh;
  header.VersionLow = options.VersionLow;
}

}  // namespace

void CZlibCoder::SFree::operator()(libdeflate_compressor* compressor) const {
  libdeflate_free_compressor(compressor);
}

CZlibCoder::CZlibCoder(int level, uint64_t maxWhole)
    : level_(level < 0 ? 6 : level),
      maxWhole_(maxWhole),
      compressor_(maxWhole > 0 ? libdeflate_alloc_compressor(level_) : nullptr) {}

CZlibCoder::~CZlibCoder() = default;

bool CZlibCoder::Encode(const uint8_t* src, size_t size, std::vector<uint8_t>& out) {
  if (!compressor_ || size > maxWhole_) return EncodeZlib(src, size, level_, out);
  out.resize(libdeflate_zlib_compress_bound(compressor_.get(), size));
  const size_t length =
      libdeflate_zlib_compress(compressor_.get(), src, size, out.data(), out.size());
  out.resize(length);
  return length > 0;
}

bool BuildArchive(const SPackOptions& options, std::string& error,
                  const std::function<void(const SPackProgress&)>& onProgress) {
  std::vector<std::string> names, ordered;
  SServerList list;
  if (!CollectFiles(options.SourceDir, names, error) || !CheckCaseOnlyTwins(names, error) ||
      !Group(options, names, ordered, list.Counts, error)) {
    return false;
  }
  const std::string temp = options.ArchivePath + kTempSuffix;
  Platform::File out;
  if (!out.Open(temp, Platform::FileAccess::Write, Platform::FileDisposition::CreateAlways)) {
    error = "cannot create " + temp;
    return false;
  }
  SArchiveHeader header;
  header.Clear();
  uint64_t offset = 0;
  bool ok = Append(out, offset, std::vector<uint8_t>(kArchiveHeaderSize, 0), error);
  // This thread's coder: the files and the list are coded one after another.
  CZlibCoder zlib(options.Level, options.DeflateMaxInput);
  SPackProgress progress;
  progress.FilesTotal = ordered.size();
  list.Files.resize(ordered.size());
  for (size_t i = 0; ok && i < ordered.size(); ++i) {
    progress.CurrentName = &ordered[i];
    ok = PackFile(options, ordered[i], zlib, out, offset, list.Files[i], progress, error);
    progress.FilesDone = i + 1;
    if (ok && onProgress) onProgress(progress);
  }
  if (ok) {
    // Form 1 whenever it holds the archive, so that every launcher reads
    // what is published for it; form 2 only past 4 GiB.
    const int form = offset <= kForm1Max && std::all_of(list.Files.begin(), list.Files.end(), FitsForm1) ? 1 : 2;
    const std::vector<uint8_t> raw = SerializeServerList(list, form);
    SAssetFileInfo listEntry;
    const std::vector<uint8_t> storedList =
        Encode(raw, options.ListCodec, options.Level, zlib, listEntry);
    if (raw.size() > kMaxListSize) {
      error = "the file list takes " + std::to_string(raw.size()) + " bytes, over the " +
              std::to_string(kMaxListSize) + " a launcher takes";
      ok = false;
    }
    header.ListSize = static_cast<uint32_t>(raw.size());
    header.ListCompression = listEntry.Compression;
    std::memcpy(header.ListLzmaProps, listEntry.LzmaProps, kLzmaPropsSize);
    FillHeader(options, storedList, header);
    SetListPlace(header, form, offset, static_cast<uint32_t>(storedList.size()));
    ok = ok && Append(out, offset, storedList, error) && out.Truncate(static_cast<int64_t>(offset)) &&
         out.Seek(0, Platform::SeekOrigin::Begin) == 0 && out.Write(&header, sizeof header) == sizeof header;
    if (ok) ok = out.Flush();
    if (!ok && error.empty()) error = "cannot write the archive";
  }
  out.Close();
  if (ok && !Platform::RenameReplacing(temp, options.ArchivePath)) {
    error = "cannot rename " + temp + " to " + options.ArchivePath;
    ok = false;
  }
  if (!ok) Platform::RemoveFile(temp);
  return ok;
}

bool ParseVersion(const std::string& text, uint32_t& high, uint32_t& low) {
  uint32_t parts[4] = {};
  std::istringstream in(text);
  std::string part;
  int n = 0;
  while (std::getline(in, part, '.')) {
    if (n == 4 || part.empty() || part.size() > 5 ||
        part.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    parts[n] = static_cast<uint32_t>(std::stoul(part));
    if (parts[n++] > 0xFFFF) return false;
  }
  if (n == 0) return false;
  high = parts[0] << 16 | parts[1];
  low = parts[2] << 16 | parts[3];
  return true;
}

bool ReadManifest(const std::string& path, SPackOptions& options, std::string& error) {
  std::string text;
  if (!Platform::ReadWholeFile(path, text)) {
    error = "cannot read the manifest " + path;
    return false;
  }
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string kind, name;
    if (!(words >> kind)) continue;
    std::getline(words >> std::ws, name);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\r')) name.pop_back();
    if ((kind != "package" && kind != "other") || name.empty()) {
      error =
          path + ":" + std::to_string(number) + ": expected \"package <name>\" or \"other <name>\"";
      return false;
    }
    (kind == "package" ? options.Packages : options.Others).push_back(name);
  }
  return true;
}

}  // namespace VantorPack
