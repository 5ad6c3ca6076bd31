#include "Tools/Pack/Packer.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "CoreBase/AssetArchive/Codec.h"
#include "CoreBase/Foundation/MD5Checksum.h"
#include "Platform/System/File.h"
#include "Platform/System/Path.h"
#include "Tools/Pack/ArchiveFile.h"

namespace VantorPack {

using namespace AssetArchive;
namespace fs = std::filesystem;

namespace {

constexpr char kMagic[8] = {'V', 'N', 'T', 'R', 'P', 'A', 'C', 'K'};
constexpr uint64_t kMaxArchiveSize = 0xFFFFFFFFull;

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
    entry.PackedSize = static_cast<uint32_t>(data.size());
    return data;
  }
  entry.Compression = codec;
  entry.PackedSize = static_cast<uint32_t>(coded.size());
  return coded;
}

// Appends `bytes` at the archive's end; false when the archive would pass
// what 32-bit offsets can address.
bool Append(Platform::File& out, uint64_t& offset, const std::vector<uint8_t>& bytes,
            std::string& error) {
  if (offset + bytes.size() > kMaxArchiveSize) {
    error = "the archive would exceed 4 GiB, beyond what its 32-bit offsets address";
    return false;
  }
  if (out.Write(bytes.data(), bytes.size()) != bytes.size()) {
    error = "cannot write the archive";
    return false;
  }
  offset += bytes.size();
  return true;
}

bool PackFile(const SPackOptions& options, const std::string& name, CZlibCoder& zlib,
              Platform::File& out, uint64_t& offset, SAssetFileInfo& entry, SPackProgress& progress,
              std::string& error) {
  std::vector<uint8_t> data;
  const std::string path = options.SourceDir + "/" + Platform::ToNativePath(name);
  if (!Platform::ReadWholeFile(path, data)) {
    error = "cannot read " + path;
    return false;
  }
  if (data.size() > 0xFFFFFFFFull) {
    error = name + " is 4 GiB or larger";
    return false;
  }
  entry.Name = name;
  entry.FileSize = static_cast<uint32_t>(data.size());
  entry.Offset = static_cast<uint32_t>(offset);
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
  std::memcpy(header.Reserved1, kMagic, sizeof kMagic);
  CMD5Checksum md5;
  md5.Update(storedList.data(), storedList.size());
  uint8_t digest[16];
  md5.Final(digest);
  std::memcpy(header.Reserved1 + sizeof kMagic, digest, 8);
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
  if (!CollectFiles(options.SourceDir, names, error) ||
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
    const std::vector<uint8_t> raw = SerializeServerList(list);
    SAssetFileInfo listEntry;
    const std::vector<uint8_t> storedList =
        Encode(raw, options.ListCodec, options.Level, zlib, listEntry);
    header.ListOffset = static_cast<uint32_t>(offset);
    header.ListSize = static_cast<uint32_t>(raw.size());
    header.ListPackedSize = listEntry.PackedSize;
    header.ListCompression = listEntry.Compression;
    std::memcpy(header.ListLzmaProps, listEntry.LzmaProps, kLzmaPropsSize);
    FillHeader(options, storedList, header);
    ok = Append(out, offset, storedList, error) && out.Seek(0, Platform::SeekOrigin::Begin) == 0 &&
         out.Write(&header, sizeof header) == sizeof header;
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
