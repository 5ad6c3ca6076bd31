#pragma once
// Builds a resource archive from a client folder: the header, every file
// (stored, or zlib- or LZMA-coded), and the file list in three groups.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CoreBase/AssetArchive/ArchiveFormat.h"

namespace VantorPack {

struct SPackOptions {
  std::string SourceDir;
  std::string ArchivePath;
  uint32_t VersionHigh = 0;  // major * 65536 + minor
  uint32_t VersionLow = 0;   // build * 65536 + revision
  uint8_t FileCodec = AssetArchive::COMPRESSION_ZLIB;
  uint8_t ListCodec = AssetArchive::COMPRESSION_ZLIB;
  int Level = -1;  // the codec's default
  // Names relative to SourceDir ('/' or '\'): package archives (group 2)
  // and other files (group 3). Every other file is the first package.
  std::vector<std::string> Packages;
  std::vector<std::string> Others;
};

struct SPackProgress {
  size_t FilesDone = 0;
  size_t FilesTotal = 0;
  uint64_t BytesRead = 0;
  uint64_t BytesWritten = 0;
  const std::string* CurrentName = nullptr;
};

// A file coded by less than this fraction (1/32, about 3 %) is stored:
// decoding it would only cost time.
constexpr uint32_t kMinSavingShift = 5;

// Writes the archive (through a ".temp" file renamed at the end). False
// with `error` when it cannot.
bool BuildArchive(const SPackOptions& options, std::string& error,
                  const std::function<void(const SPackProgress&)>& onProgress = {});

// "a.b.c.d" (missing parts are 0) into the two version fields.
bool ParseVersion(const std::string& text, uint32_t& high, uint32_t& low);

// Reads a manifest: lines "package <name>" or "other <name>"; '#' starts a
// comment. False with `error` on a line it does not understand.
bool ReadManifest(const std::string& path, SPackOptions& options, std::string& error);

}  // namespace VantorPack
