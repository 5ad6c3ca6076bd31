// Log calls per second into a running log system, beside spdlog's
// asynchronous logger writing the same lines. Run from the build folder:
//   bin/log_bench
//
// Two shapes of load:
// - Burst: 1000 calls (below the log system's 1024-entry buffer) spread over
//   1 or 2 threads, then a pause in which the writers drain. The time of the
//   burst alone counts. Every call must be queued (dropped=0): this is the
//   figure to compare.
// - Sustained: calls as fast as the threads can make them. On two cores the
//   writer competes with the callers; what it cannot take in time is dropped
//   at the buffer limit (the "dropped" counter), so calls/s there is not a
//   like-for-like figure with spdlog, whose queue makes callers wait.
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CoreBase/Foundation/LogSystem.h"

namespace fs = std::filesystem;

namespace {

const fs::path kDir = fs::temp_directory_path() / "vantor-log-bench";
// ~120 bytes, with two arguments, like the launcher's own progress lines.
constexpr const char* kFormat =
    "下载文件完成：Data\\Textures\\Environment\\Desert\\rock_%04d.dds，大小 %d 字节，耗时正常";
constexpr int kBurst = 1000;

void StartOurs(const benchmark::State&) {
  fs::remove_all(kDir);
  fs::create_directories(kDir);
  InitLogSystem((kDir / "Launcher").string(), SLogSettings{2, 0});
}

void StopOurs(const benchmark::State&) {
  ReleaseLogSystem();
  fs::remove_all(kDir);
}

std::shared_ptr<spdlog::logger> g_spd;

void StartSpd(const benchmark::State&) {
  fs::remove_all(kDir);
  fs::create_directories(kDir);
  spdlog::init_thread_pool(8192, 1);
  g_spd = spdlog::create_async<spdlog::sinks::basic_file_sink_mt>("bench",
                                                                  (kDir / "spd.log").string());
  g_spd->set_pattern("[%Y-%m-%d %H:%M:%S] [0x60010000] [2] [0] [Info] %v\t%s\t%#");
}

void StopSpd(const benchmark::State&) {
  g_spd->flush();
  g_spd.reset();
  spdlog::drop_all();
  spdlog::shutdown();
  fs::remove_all(kDir);
}

int OursCall(int i) { return LOG_INFO(kFormat, i & 1023, i) == LOG_QUEUED ? 0 : 1; }

int SpdCall(int i) {
  g_spd->info("下载文件完成：Data\\Textures\\Environment\\Desert\\rock_{:04d}.dds，大小 {} 字节，耗时正常",
              i & 1023, i);
  return 0;
}

// One iteration: `threads` threads make kBurst calls together; the burst's
// wall time is the iteration's time. Then the writers get a rest.
void RunBursts(benchmark::State& state, int (*call)(int)) {
  const int threads = static_cast<int>(state.range(0));
  long dropped = 0;
  for (auto _ : state) {
    std::atomic<long> burstDropped{0};
    std::barrier start(threads + 1);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        start.arrive_and_wait();
        long d = 0;
        for (int i = t; i < kBurst; i += threads) d += call(i);
        burstDropped += d;
      });
    }
    const auto begin = std::chrono::steady_clock::now();
    start.arrive_and_wait();
    for (auto& w : workers) w.join();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    dropped += burstDropped;
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
  state.counters["dropped"] = benchmark::Counter(static_cast<double>(dropped));
}

void BM_VantorLog_Burst(benchmark::State& state) { RunBursts(state, &OursCall); }
void BM_SpdlogAsync_Burst(benchmark::State& state) { RunBursts(state, &SpdCall); }
BENCHMARK(BM_VantorLog_Burst)->Setup(StartOurs)->Teardown(StopOurs)->Arg(1)->Arg(2)->UseManualTime();
BENCHMARK(BM_SpdlogAsync_Burst)->Setup(StartSpd)->Teardown(StopSpd)->Arg(1)->Arg(2)->UseManualTime();

void BM_VantorLog_Sustained(benchmark::State& state) {
  long dropped = 0;
  int i = 0;
  for (auto _ : state) dropped += OursCall(i++);
  state.SetItemsProcessed(state.iterations());
  state.counters["dropped"] = benchmark::Counter(static_cast<double>(dropped));
}
void BM_SpdlogAsync_Sustained(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) SpdCall(i++);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VantorLog_Sustained)->Setup(StartOurs)->Teardown(StopOurs)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_SpdlogAsync_Sustained)->Setup(StartSpd)->Teardown(StopSpd)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
