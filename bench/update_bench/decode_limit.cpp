// The decode limit of an archive: every entry decoded once, on one thread,
// from memory, with the launcher's own decoder (the archive is read whole
// first; stored entries need no decoding). Prints seconds and MB/s.
// With --digest every file's bytes (decoded, or stored as they are) also go
// through the MD5 the installer checks them with: the decode-and-digest limit.
// With --isal or --zlib only the zlib entries are decoded, with that
// inflater: ISA-L's, which the launcher uses, or zlib's own, for the ratio.
//   update_bench_decode <archive> [--digest | --isal | --zlib]
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CoreBase/AssetArchive/Codec.h"
#include "CoreBase/Foundation/MD5Checksum.h"
#include "Platform/System/File.h"
#include "Tools/Pack/ArchiveFile.h"

int main(int argc, char** argv) {
  const std::string flag = argc == 3 ? argv[2] : "";
  const bool digest = flag == "--digest";
  const bool zlibOnly = flag == "--isal" || flag == "--zlib";
  const auto inflater = flag == "--zlib" ? AssetArchive::EInflater::Zlib : AssetArchive::EInflater::Isal;
  if (argc != 2 && !digest && !zlibOnly) {
    std::fprintf(stderr, "usage: update_bench_decode <archive> [--digest | --isal | --zlib]\n");
    return 2;
  }
  VantorPack::CArchiveFile archive;
  std::string error;
  if (!archive.Open(argv[1], error)) {
    std::fprintf(stderr, "update_bench_decode: %s\n", error.c_str());
    return 1;
  }
  std::vector<uint8_t> bytes;
  if (!Platform::ReadWholeFile(argv[1], bytes)) {
    std::fprintf(stderr, "update_bench_decode: cannot read %s\n", argv[1]);
    return 1;
  }
  const auto& files = archive.List().Files;
  size_t largest = 0;
  for (const auto& e : files) largest = std::max<size_t>(largest, e.FileSize);
  std::unique_ptr<uint8_t[]> out(new uint8_t[largest > 0 ? largest : 1]);
  uint64_t decoded = 0, packed = 0;
  size_t entries = 0;
  uint8_t sum[16];
  const auto start = std::chrono::steady_clock::now();
  for (const auto& e : files) {
    if (uint64_t{e.Offset} + e.PackedSize > bytes.size()) return 1;
    if (zlibOnly && e.Compression != AssetArchive::COMPRESSION_ZLIB) continue;
    packed += e.PackedSize;
    ++entries;
    const uint8_t* fileBytes = bytes.data() + e.Offset;
    if (e.Compression != AssetArchive::COMPRESSION_STORED) {
      const AssetArchive::SDecodeResult r =
          AssetArchive::DecodeData(e.Compression, fileBytes, e.PackedSize, e.LzmaProps, out.get(), e.FileSize,
                                   inflater);
      if (!r.Succeeded(e.FileSize)) {
        std::fprintf(stderr, "update_bench_decode: %s does not decode\n", e.Name.c_str());
        return 1;
      }
      fileBytes = out.get();
      decoded += e.FileSize;
    }
    if (digest) {
      CMD5Checksum md5;
      md5.Update(fileBytes, e.FileSize);
      md5.Final(sum);
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const char* what = digest ? "decode+digest" : flag == "--zlib" ? "zlib-entries(zlib)"
                    : zlibOnly ? "zlib-entries(isal)" : "decode";
  std::printf("%s %.3f s  %zu entries  %.1f MB packed  %.1f MB decoded  %.1f MB/s\n", what, seconds, entries,
              packed / 1e6, decoded / 1e6, decoded / 1e6 / seconds);
  return 0;
}
