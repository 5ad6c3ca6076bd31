#pragma once
// Builds a resource archive from a client folder: the header, every file
// (stored, or zlib- or LZMA-coded), and the file list in three groups.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CoreBase/AssetArchive/ArchiveFormat.h"

struct libdeflate_compressor;

namespace VantorPack {

// libdeflate codes only whole buffers: an entry it codes is held together
// with libdeflate_zlib_compress_bound bytes of output, about twice its size.
// 64 MiB caps that at about 128 MiB a packing thread; larger entries keep
// zlib's encoder, which (unlike libdeflate) can be fed piece by piece.
constexpr uint64_t kDeflateMaxInput = 64ull << 20;

// A file above this is never held whole: it is read, digested and coded
// piece by piece (zlib's or LZMA's streamed coder), so packing a file of
// any size takes the memory of a few pieces and the coder's own.
constexpr uint64_t kWholeFileMax = 64ull << 20;

struct SPackOptions {
  std::string SourceDir;
  std::string ArchivePath;
  uint32_t VersionHigh = 0;  // major * 65536 + minor
  uint32_t VersionLow = 0;   // build * 65536 + revision
  uint8_t FileCodec = AssetArchive::COMPRESSION_ZLIB;
  uint8_t ListCodec = AssetArchive::COMPRESSION_ZLIB;
  int Level = -1;  // the codec's default
  // Largest zlib entry coded by libdeflate (see kDeflateMaxInput).
  uint64_t DeflateMaxInput = kDeflateMaxInput;
  // Largest file read and coded whole (see kWholeFileMax).
  uint64_t WholeFileMax = kWholeFileMax;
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

// zlib coding for one packing thread: libdeflate for an entry of at most
// `maxWhole` bytes, zlib's encoder above it; either writes a standard zlib
// stream. The same level number serves both (0-9, -1: 6): libdeflate's
// levels 1-9 match zlib's in speed and size within a few percent, and 0
// stores in both. A libdeflate compressor is not thread-safe, so each
// thread owns its coder; it is not copied.
class CZlibCoder {
 public:
  CZlibCoder(int level, uint64_t maxWhole);
  ~CZlibCoder();
  CZlibCoder(const CZlibCoder&) = delete;
  CZlibCoder& operator=(const CZlibCoder&) = delete;

  bool Encode(const uint8_t* src, size_t size, std::vector<uint8_t>& out);

 private:
  struct SFree {
    void operator()(libdeflate_compressor* compressor) const;
  };
  int level_;
  uint64_t maxWhole_;
  // Null when libdeflate could not allocate it: zlib codes everything then.
  std::unique_ptr<libdeflate_compressor, SFree> compressor_;
};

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
