// GetMD5Text throughput beside OpenSSL's MD5() on the same buffers, and the
// multi-buffer digest (MultiMD5) beside OpenSSL on a tree of small files.
//   bin/md5_bench
//   bin/md5_bench --benchmark_filter=TreeFiles
#include <benchmark/benchmark.h>
#include <openssl/md5.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <random>
#include <vector>

#include "CoreBase/Foundation/MD5Checksum.h"
#include "CoreBase/Foundation/MultiMD5.h"

namespace {

const std::vector<uint8_t>& Buffer(size_t size) {
  static std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(size_t{256} << 20);
    std::mt19937_64 rng(7);
    for (size_t i = 0; i + 8 <= d.size(); i += 8) {
      uint64_t v = rng();
      std::memcpy(&d[i], &v, 8);
    }
    return d;
  }();
  (void)size;
  return data;
}

void BM_GetMD5Text(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const auto& data = Buffer(size);
  char out[kMD5TextSize];
  for (auto _ : state) {
    GetMD5Text(out, data.data(), size);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_OpenSSL_MD5(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const auto& data = Buffer(size);
  unsigned char out[MD5_DIGEST_LENGTH];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  for (auto _ : state) {
    MD5(data.data(), size, out);
    benchmark::DoNotOptimize(out);
  }
#pragma GCC diagnostic pop
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// The install's size mix: 20,000 files spread 1 KiB..1 MiB (log-uniform, so
// every size band holds as many files), cut at random offsets from the
// 256 MiB buffer so that they do not sit in the cache.
const std::vector<MultiMD5::SMessage>& TreeFiles() {
  static const std::vector<MultiMD5::SMessage> files = [] {
    const auto& data = Buffer(0);
    std::mt19937_64 rng(8);
    std::uniform_real_distribution<double> exponent(10.0, 20.0);
    std::vector<MultiMD5::SMessage> out;
    for (int i = 0; i < 20000; ++i) {
      const auto size = static_cast<size_t>(std::exp2(exponent(rng)));
      out.push_back({data.data() + rng() % (data.size() - size), size});
    }
    return out;
  }();
  return files;
}

int64_t TreeBytes() {
  int64_t total = 0;
  for (const auto& file : TreeFiles()) total += static_cast<int64_t>(file.size);
  return total;
}

void BM_TreeFiles_OpenSSL(benchmark::State& state) {
  const auto& files = TreeFiles();
  unsigned char out[MD5_DIGEST_LENGTH];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  for (auto _ : state) {
    for (const auto& file : files) {
      MD5(static_cast<const unsigned char*>(file.data), file.size, out);
      benchmark::DoNotOptimize(out);
    }
  }
#pragma GCC diagnostic pop
  state.SetBytesProcessed(state.iterations() * TreeBytes());
}

// The argument: how many files go into one DigestMany call (a store worker's
// batch, or the whole tree).
void BM_TreeFiles_DigestMany(benchmark::State& state, MultiMD5::EKernel kernel) {
  if (!MultiMD5::KernelSupported(kernel)) {
    state.SkipWithError("kernel not supported by this processor");
    return;
  }
  const auto& files = TreeFiles();
  const auto batch = static_cast<size_t>(state.range(0));
  std::vector<MultiMD5::SDigest> digests(files.size());
  for (auto _ : state) {
    for (size_t first = 0; first < files.size(); first += batch) {
      const size_t count = std::min(batch, files.size() - first);
      MultiMD5::DigestManyWith(kernel, std::span(files).subspan(first, count),
                               std::span(digests).subspan(first, count));
    }
    benchmark::DoNotOptimize(digests.data());
  }
  state.SetBytesProcessed(state.iterations() * TreeBytes());
}

BENCHMARK(BM_TreeFiles_OpenSSL)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TreeFiles_DigestMany, Avx2, MultiMD5::EKernel::Avx2)
    ->ArgName("batch")->Arg(64)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TreeFiles_DigestMany, Avx512, MultiMD5::EKernel::Avx512)
    ->ArgName("batch")->Arg(64)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetMD5Text)->Arg(64 << 10)->Arg(4 << 20)->Arg(256 << 20);
BENCHMARK(BM_OpenSSL_MD5)->Arg(64 << 10)->Arg(4 << 20)->Arg(256 << 20);

}  // namespace

BENCHMARK_MAIN();
