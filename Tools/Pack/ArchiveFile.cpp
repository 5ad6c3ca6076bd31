#include "Tools/Pack/ArchiveFile.h"

#include <cstring>

#include "CoreBase/AssetArchive/Codec.h"
#include "CoreBase/Foundation/MD5Checksum.h"

namespace VantorPack {

using namespace AssetArchive;

bool DecodeStored(uint8_t code, const uint8_t props[kLzmaPropsSize],
                  const std::vector<uint8_t>& stored, uint64_t size, std::vector<uint8_t>& out,
                  std::string& error) {
  if (code == COMPRESSION_STORED) {
    if (stored.size() < size) {
      error = "stored with fewer bytes than its size";
      return false;
    }
    out.assign(stored.begin(), stored.begin() + size);
    return true;
  }
  if (code != COMPRESSION_ZLIB && code != COMPRESSION_LZMA) {
    error = "unknown compression code " + std::to_string(code);
    return false;
  }
  out.resize(size);
  const SDecodeResult r = DecodeData(code, stored.data(), stored.size(), props, out.data(), size);
  if (!r.Succeeded(size)) {
    error = "decodes to " + std::to_string(r.Length) + " of " + std::to_string(size) +
            " bytes (error " + std::to_string(r.Error) + ")";
    return false;
  }
  return true;
}

void DigestText(const std::vector<uint8_t>& data, char out[kDigestFieldSize]) {
  static const uint8_t kNothing = 0;
  std::memset(out, 0, kDigestFieldSize);
  GetMD5Text(out, data.empty() ? &kNothing : data.data(), data.size());
}

bool CArchiveFile::ReadAt(uint64_t offset, uint64_t size, std::vector<uint8_t>& out) {
  if (offset > static_cast<uint64_t>(size_) || size > static_cast<uint64_t>(size_) - offset) return false;
  out.resize(size);
  if (file_.Seek(static_cast<int64_t>(offset), Platform::SeekOrigin::Begin) < 0) return false;
  return file_.Read(out.data(), size) == size;
}

bool CArchiveFile::Open(const std::string& path, std::string& error) {
  if (!file_.Open(path, Platform::FileAccess::Read, Platform::FileDisposition::OpenExisting)) {
    error = "cannot open " + path;
    return false;
  }
  size_ = file_.Size();
  std::vector<uint8_t> bytes;
  if (!ReadAt(0, kArchiveHeaderSize, bytes)) {
    error = "shorter than an archive header";
    return false;
  }
  std::memcpy(&header_, bytes.data(), kArchiveHeaderSize);
  std::string why;
  if (!CheckHeaderForm(header_, why)) {
    error = why;
    return false;
  }
  std::vector<uint8_t>& stored = storedList_;
  if (!ReadAt(ListStart(header_), ListStoredSize(header_), stored)) {
    error = "the list lies beyond the end of the archive";
    return false;
  }
  if (!DecodeStored(header_.ListCompression, header_.ListLzmaProps, stored,
                    header_.ListCompression == COMPRESSION_STORED
                        ? stored.size()
                        : header_.ListSize,
                    bytes, why)) {
    error = "the list " + why;
    return false;
  }
  if (!ParseServerList(bytes.data(), bytes.size(), list_, why, HeaderForm(header_))) {
    error = why;
    return false;
  }
  return true;
}

bool CArchiveFile::ReadStored(const SAssetFileInfo& entry, std::vector<uint8_t>& out) {
  return ReadAt(entry.Offset, entry.PackedSize, out);
}

bool CArchiveFile::ReadDecoded(const SAssetFileInfo& entry, std::vector<uint8_t>& out,
                               std::string& error) {
  std::vector<uint8_t> stored;
  if (!ReadStored(entry, stored)) {
    error = "its bytes lie beyond the end of the archive";
    return false;
  }
  return DecodeStored(entry.Compression, entry.LzmaProps, stored, entry.FileSize, out, error);
}

}  // namespace VantorPack
