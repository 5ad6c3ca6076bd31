// GetMD5Text throughput beside OpenSSL's MD5() on the same buffers.
//   bin/md5_bench
#include <benchmark/benchmark.h>
#include <openssl/md5.h>

#include <cstring>
#include <random>
#include <vector>

#include "CoreBase/Source/MD5Checksum.h"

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

BENCHMARK(BM_GetMD5Text)->Arg(64 << 10)->Arg(4 << 20)->Arg(256 << 20);
BENCHMARK(BM_OpenSSL_MD5)->Arg(64 << 10)->Arg(4 << 20)->Arg(256 << 20);

}  // namespace

BENCHMARK_MAIN();
