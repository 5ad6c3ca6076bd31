// Log calls per second into a running log system, beside spdlog's
// asynchronous logger writing the same lines. Run from the build folder:
//   bin/log_bench --benchmark_min_time=2
// Counters: calls/s (items_per_second), and for our log system the entries
// dropped at the buffer limit (a writer that keeps up drops none).
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "CoreBase/Source/LogSystem.h"

namespace fs = std::filesystem;

namespace {

const fs::path kDir = fs::temp_directory_path() / "vantor-log-bench";
// ~120 bytes, with two arguments, like the launcher's own progress lines.
constexpr const char* kFormat =
    "下载文件完成：Data\\Textures\\Environment\\Desert\\rock_%04d.dds，大小 %d 字节，耗时正常";

std::atomic<long> g_dropped{0};

void StartOurs(const benchmark::State&) {
  fs::remove_all(kDir);
  fs::create_directories(kDir);
  fs::path exe = kDir / "Launcher";
  std::string cfg = "[ErrorLog]\nOutLogCondition=2\nOutDebugString=0\n";
  FILE* f = std::fopen((kDir / "Launcher.cfg").c_str(), "w");
  std::fwrite(cfg.data(), 1, cfg.size(), f);
  std::fclose(f);
  InitLogSystem(exe.string());
  g_dropped = 0;
}

void StopOurs(const benchmark::State&) {
  ReleaseLogSystem();
  fs::remove_all(kDir);
}

void BM_VantorLog(benchmark::State& state) {
  long dropped = 0;
  int i = 0;
  for (auto _ : state) {
    if (LOG_INFO(kFormat, i & 1023, i) != LOG_QUEUED) ++dropped;
    ++i;
  }
  g_dropped += dropped;
  state.SetItemsProcessed(state.iterations());
  state.counters["dropped"] = benchmark::Counter(static_cast<double>(dropped));
}
BENCHMARK(BM_VantorLog)->Setup(StartOurs)->Teardown(StopOurs)->Threads(1)->UseRealTime();
BENCHMARK(BM_VantorLog)->Setup(StartOurs)->Teardown(StopOurs)->Threads(2)->UseRealTime();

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

void BM_SpdlogAsync(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    g_spd->info(
        "下载文件完成：Data\\Textures\\Environment\\Desert\\rock_{:04d}.dds，大小 {} 字节，耗时正常",
        i & 1023, i);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpdlogAsync)->Setup(StartSpd)->Teardown(StopSpd)->Threads(1)->UseRealTime();
BENCHMARK(BM_SpdlogAsync)->Setup(StartSpd)->Teardown(StopSpd)->Threads(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
