#pragma once
// A resource archive on local disk, read the way the launcher reads it over
// HTTP: the header, the list it points to, and each entry's stored bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "CoreBase/AssetArchive/ArchiveFormat.h"
#include "Platform/System/File.h"

namespace VantorPack {

class CArchiveFile {
 public:
  // Opens the archive and reads its header and list; false with `error`.
  bool Open(const std::string& path, std::string& error);

  const AssetArchive::SArchiveHeader& Header() const { return header_; }
  const AssetArchive::SServerList& List() const { return list_; }
  // The list's bytes as stored (before decoding): what a signature covers.
  const std::vector<uint8_t>& StoredList() const { return storedList_; }

  // The stored bytes of an entry; false when the archive does not hold them.
  bool ReadStored(const AssetArchive::SAssetFileInfo& entry, std::vector<uint8_t>& out);
  // The entry's file as installed: its stored bytes decoded. False with
  // `error` when they do not decode to exactly FileSize bytes.
  bool ReadDecoded(const AssetArchive::SAssetFileInfo& entry, std::vector<uint8_t>& out,
                   std::string& error);
  // The digest text (36-byte field) of the entry's file as installed, its
  // stored bytes read and decoded piece by piece: a few pieces of memory
  // whatever its size. False with `error` as ReadDecoded.
  bool DigestDecoded(const AssetArchive::SAssetFileInfo& entry, char out[AssetArchive::kDigestFieldSize],
                     std::string& error);

 private:
  bool ReadAt(uint64_t offset, uint64_t size, std::vector<uint8_t>& out);

  Platform::File file_;
  int64_t size_ = 0;
  AssetArchive::SArchiveHeader header_{};
  AssetArchive::SServerList list_;
  std::vector<uint8_t> storedList_;
};

// Decodes `stored` by `code` into exactly `size` bytes (code 0: taken as is
// when it holds at least `size` bytes). False with `error` otherwise.
bool DecodeStored(uint8_t code, const uint8_t props[AssetArchive::kLzmaPropsSize],
                  const std::vector<uint8_t>& stored, uint64_t size, std::vector<uint8_t>& out,
                  std::string& error);

// The digest text of `data` in a 36-byte field (an empty buffer included).
void DigestText(const std::vector<uint8_t>& data, char out[AssetArchive::kDigestFieldSize]);

}  // namespace VantorPack
