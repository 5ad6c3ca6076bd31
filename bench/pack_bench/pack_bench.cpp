// The packer's two zlib coders on the same in-memory files at the same
// level: zlib's encoder and libdeflate. Prints the time and the coded size
// of each, and checks that every stream decodes back to its file.
//   pack_bench [level 0-9, default 6] [MiB of files, default 64]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "CoreBase/AssetArchive/Codec.h"
#include "Tools/Pack/Packer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Text lines, as scripts and tables are.
Bytes Text(size_t size, std::mt19937& gen) {
  static const char* const kWords[] = {"model", "texture", "sound", "level", "npc",   "item",
                                       "quest", "skill",   "map",   "zone",  "spawn", "= "};
  std::string text;
  while (text.size() < size) {
    text += kWords[gen() % 12];
    text += gen() % 5 == 0 ? "\n" : " ";
    if (gen() % 7 == 0) text += std::to_string(gen() % 10000);
  }
  return Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

// Fixed-size records with a few varying fields, as meshes and tables are.
Bytes Records(size_t size, std::mt19937& gen) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) {
    out[i] = i % 32 < 8 ? static_cast<uint8_t>(gen() % 16) : static_cast<uint8_t>(i % 32);
  }
  return out;
}

// Bytes that do not compress, as already compressed media are.
Bytes Noise(size_t size, std::mt19937& gen) {
  Bytes out(size);
  for (uint8_t& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

std::vector<Bytes> Files(size_t totalMiB) {
  std::mt19937 gen(7);
  std::vector<Bytes> files;
  size_t total = 0;
  for (int i = 0; total < totalMiB << 20; ++i) {
    const size_t size = (size_t{16} << 10) << (gen() % 8);  // 16 KiB .. 2 MiB
    files.push_back(i % 3 == 0   ? Text(size, gen)
                    : i % 3 == 1 ? Records(size, gen)
                                 : Noise(size, gen));
    total += size;
  }
  return files;
}

bool Run(const char* name, int level, uint64_t maxWhole, const std::vector<Bytes>& files) {
  VantorPack::CZlibCoder coder(level, maxWhole);
  uint64_t in = 0, out = 0;
  std::vector<Bytes> coded(files.size());
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < files.size(); ++i) {
    if (!coder.Encode(files[i].data(), files[i].size(), coded[i])) return false;
    in += files[i].size();
    out += coded[i].size();
  }
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  for (size_t i = 0; i < files.size(); ++i) {
    Bytes back(files[i].size());
    const auto r = AssetArchive::DecodeData(AssetArchive::COMPRESSION_ZLIB, coded[i].data(),
                                            coded[i].size(), nullptr, back.data(), back.size());
    if (!r.Succeeded(back.size()) || back != files[i]) return false;
  }
  std::printf("%-10s level %d  %8.3f s  %7.1f MB/s  %12llu -> %12llu bytes (%.2f %%)\n", name,
              level, seconds.count(), static_cast<double>(in) / 1e6 / seconds.count(),
              static_cast<unsigned long long>(in), static_cast<unsigned long long>(out),
              100.0 * static_cast<double>(out) / static_cast<double>(in));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int level = argc > 1 ? std::atoi(argv[1]) : 6;
  const size_t mib = argc > 2 ? static_cast<size_t>(std::atoi(argv[2])) : 64;
  if (level < 0 || level > 9 || mib == 0) {
    std::fprintf(stderr, "usage: pack_bench [level 0-9] [MiB of files]\n");
    return 2;
  }
  const std::vector<Bytes> files = Files(mib);
  std::printf("%zu files, %zu MiB or more\n", files.size(), mib);
  if (!Run("zlib", level, 0, files) ||
      !Run("libdeflate", level, VantorPack::kDeflateMaxInput, files)) {
    std::fprintf(stderr, "pack_bench: a coder failed or its stream did not decode back\n");
    return 1;
  }
  return 0;
}
