// Writes the benchmark's client tree: 20,000 files of 1-64 KiB, 500 of
// 1 MiB and 4 of 100 MiB (about 1.5 GiB), half compressible text, half
// random bytes, in nested folders. The same seed gives the same tree.
//   update_bench_gen <folder> [--touch PERCENT SEED]
// --touch rewrites PERCENT per cent of the small files with new content
// (an incremental update) and prints their names.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct SRandom {
  // Must not be zero: shifts and XORs of zero give zero, so all later numbers would be zero too.
  uint64_t state;
  uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

const char* kWords[] = {"actor",  "bridge", "canyon", "delta",  "engine", "falcon", "garden", "harbor",
                        "island", "jungle", "kernel", "lantern", "meadow", "nectar", "orbit",  "pepper",
                        "quartz", "river",  "saddle", "timber", "uplink", "valley", "willow", "xenon",
                        "yonder", "zephyr", "=",      "{",      "}",      "0.25",   "1024",   "true"};

// One number drives each step: its low five bits pick one of the 32 words, the bits from 8 up
// choose a line break about once in nine. The last word can overshoot by up to 7 bytes, hence the
// spare room in reserve() and the final cut.
std::string Text(SRandom& rng, size_t size) {
  std::string out;
  out.reserve(size + 16);
  while (out.size() < size) {
    const uint64_t r = rng.Next();
    out += kWords[r % 32];
    out += (r >> 8) % 9 == 0 ? '\n' : ' ';
  }
  out.resize(size);
  return out;
}

std::string Noise(SRandom& rng, size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    const uint64_t r = rng.Next();
    // Low byte first, stopping early in the last block: for size 1029 the block at 1024 gives five
    // bytes.
    for (size_t k = 0; k < 8 && i + k < size; ++k) out[i + k] = static_cast<char>(r >> (8 * k));
  }
  return out;
}

void Write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  // Opening for output empties an existing file, so nothing of the old content stays behind a
  // shorter new one.
  std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
}

// 50 files to a group, ten groups to a set: 1234 becomes Data/Set2/Group4/file1234.dat. --touch
// relies on this mapping to hit the files of the full run.
fs::path SmallName(const fs::path& root, int i) {
  return root / ("Data/Set" + std::to_string(i / 500)) / ("Group" + std::to_string(i / 50 % 10)) /
         ("file" + std::to_string(i) + ".dat");
}

std::string Content(SRandom& rng, int i, size_t size) { return i % 2 == 0 ? Text(rng, size) : Noise(rng, size); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 5 && std::string(argv[2]) == "--touch")) {
    std::fprintf(stderr, "usage: update_bench_gen <folder> [--touch PERCENT SEED]\n");
    return 2;
  }
  const fs::path root = argv[1];
  if (argc == 5) {
    const int percent = std::atoi(argv[3]);
    SRandom rng{0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(std::atoll(argv[4]))};
    // 5 per cent gives a step of 20: files 0, 20, 40 and so on, 1000 in all.
    const int step = 100 / (percent > 0 ? percent : 1);
    for (int i = 0; i < 20000; i += step) {
      Write(SmallName(root, i), Content(rng, i, 1024 + rng.Next() % (63 * 1024)));
      std::printf("%s\n", SmallName(root, i).string().c_str());
    }
    return 0;
  }
  SRandom rng{0x2545F4914F6CDD1Dull};
  // The size, 1024 to 65535 bytes, is drawn before the content. The three loops share one
  // generator, so changing a count or their order alters the files that follow.
  for (int i = 0; i < 20000; ++i) Write(SmallName(root, i), Content(rng, i, 1024 + rng.Next() % (63 * 1024)));
  for (int i = 0; i < 500; ++i) {
    Write(root / ("Media/Pack" + std::to_string(i / 100)) / ("chunk" + std::to_string(i) + ".bin"),
          Content(rng, i, 1u << 20));
  }
  for (int i = 0; i < 4; ++i) {
    Write(root / ("Maps/world" + std::to_string(i) + ".map"), Content(rng, i, 100u << 20));
  }
  return 0;
}
