/*
 * Reads a packed archive from disk and hands back its list, its entries' stored bytes and their
 * decoded contents or digests. Opening works as a chain: the header says where the list lies, the
 * list is read, decoded and parsed, and the entries it yields are what callers pass back to the
 * readers. Those readers depend on the file handle and size that opening sets, so it must succeed
 * first. They also move one shared file position, so calls on the same object must not overlap.
 */
#include "Tools/Pack/ArchiveFile.h"

#include <algorithm>
#include <cstring>

#include "CoreBase/AssetArchive/Codec.h"
#include "CoreBase/Foundation/MD5Checksum.h"

namespace VantorPack {

using namespace AssetArchive;

// The codec is checked before `out` is sized, so an unknown code leaves `out` alone. After a
// failed decode `out` still has `size` bytes, and they must not be used.
bool DecodeStored(uint8_t code, const uint8_t props[kLzmaPropsSize],
                  const std::vector<uint8_t>& stored, uint64_t size, std::vector<uint8_t>& out,
                  std::string& error) {
  if (code == COMPRESSION_STORED) {
    if (stored.size() < size) {
      error = "stored with fewer bytes than its size";
      return false;
    }
    // Surplus bytes are dropped: with 120 stored and a size of 100, the first 100 are taken.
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
  // data() of an empty vector may be null, so a real address goes with the length 0.
  static const uint8_t kNothing = 0;
  std::memset(out, 0, kDigestFieldSize);
  GetMD5Text(out, data.empty() ? &kNothing : data.data(), data.size());
}

bool CArchiveFile::ReadAt(uint64_t offset, uint64_t size, std::vector<uint8_t>& out) {
  // The room left is found by subtraction because offset + size could wrap around. In a file of
  // 100 bytes, offset 90 with size 20 fails, as 20 > 10.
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
  // An alias of the member, so StoredList() keeps the bytes as read while `bytes` is reused for
  // the decoded list.
  std::vector<uint8_t>& stored = storedList_;
  if (!ReadAt(ListStart(header_), ListStoredSize(header_), stored)) {
    error = "the list lies beyond the end of the archive";
    return false;
  }
  // A list stored as is gives its own length as the target, so it is taken whole; ListSize counts
  // only for a coded one.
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

// Holds one input and one output piece of 4 MiB instead of the whole entry. Range and codec are
// checked before any byte is read.
bool CArchiveFile::DigestDecoded(const SAssetFileInfo& entry, char out[kDigestFieldSize], std::string& error) {
  constexpr size_t kPiece = 4u << 20;
  const bool stored = entry.Compression == COMPRESSION_STORED;
  if (!stored && entry.Compression != COMPRESSION_ZLIB && entry.Compression != COMPRESSION_LZMA) {
    error = "unknown compression code " + std::to_string(entry.Compression);
    return false;
  }
  // Stored: the file is the first FileSize bytes.
  const uint64_t toRead = stored ? entry.FileSize : entry.PackedSize;
  if ((stored && entry.PackedSize < entry.FileSize) || entry.Offset > static_cast<uint64_t>(size_) ||
      toRead > static_cast<uint64_t>(size_) - entry.Offset ||
      file_.Seek(static_cast<int64_t>(entry.Offset), Platform::SeekOrigin::Begin) < 0) {
    error = "its bytes lie beyond the end of the archive";
    return false;
  }
  CChunkDecoder decoder(entry.Compression, nullptr, 0, entry.LzmaProps, entry.FileSize, false);
  std::vector<uint8_t> piece(kPiece), decoded(stored ? 0 : kPiece);
  CMD5Checksum md5;
  // The second condition gives a coded entry with a PackedSize of 0 one pass, so the decoder still
  // gets its end-of-input flag. An entry of 10 MiB takes passes of 4, 4 and 2 MiB, the flag set on
  // the last.
  for (uint64_t done = 0; done < toRead || (done == 0 && !stored);) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, toRead - done));
    if (file_.Read(piece.data(), n) != n) {
      error = "its bytes cannot be read";
      return false;
    }
    done += n;
    if (stored) {
      md5.Update(piece.data(), n);
      continue;
    }
    decoder.Feed(piece.data(), n, done == toRead);
    // One piece of input can yield many pieces of output, so the decoder is drained before it is
    // fed again.
    for (size_t made; (made = decoder.Next(decoded.data(), decoded.size())) > 0;) md5.Update(decoded.data(), made);
    if (done == toRead) break;
  }
  if (!stored && !decoder.Result().Succeeded(entry.FileSize)) {
    error = "decodes to " + std::to_string(decoder.Result().Length) + " of " + std::to_string(entry.FileSize) +
            " bytes (error " + std::to_string(decoder.Result().Error) + ")";
    return false;
  }
  uint8_t digest[16];
  md5.Final(digest);
  std::memset(out, 0, kDigestFieldSize);
  FormatMD5Text(digest, out);
  return true;
}

}  // namespace VantorPack
