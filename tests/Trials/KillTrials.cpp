// Random-kill trials. A program that updates a client folder (vantor-sync,
// or the launcher in console mode) is killed with SIGKILL at a random moment
// of its pass and started again, until a run ends by itself. The moments are
// spread uniformly over the length of a measured uncut run, so they fall in
// every phase: start-up, the header and list, fetching, storing, the merge
// and the list's save. After every kill AssetArchive.aidlt must read back;
// after every trial the run must have exited 0 and the client folder must
// hold exactly the served archive's tree, with no cache folder and no ".temp"
// file.
//
// Trials alternate between two versions of a generated tree (every tenth
// starts from an empty folder), so most are updates over an installed tree.
// VANTOR_TRIALS sets the number of trials (default 5), VANTOR_TRIALS_SEED the
// seed (default: a random one); the seed is printed, and with it the tree
// and the sequence of kill moments are repeated.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/AssetArchive/AssetTestUtil.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/Env.h"
#include "tests/Support/FaultServer.h"
#include "tests/Support/NginxServer.h"
#include "tests/Support/TempDir.h"
#include "tests/Sync/SyncTestUtil.h"
#include "tests/Launcher/LauncherTestSupport.h"

namespace SyncTest {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using TestSupport::ChildOptions;
using TestSupport::ChildProcess;
using TestSupport::TempDir;

// A run that is killed this often without ever ending has stopped making
// progress: that is a failure of its own.
constexpr unsigned kMaxRunsPerTrial = 60;
// An uncut run ends well within this, whatever the machine.
constexpr milliseconds kRunLimit{300000};

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (*end != '\0') {
    ADD_FAILURE() << name << " is not a number: " << text;
    return fallback;
  }
  return value;
}

// The tree's names and sizes follow the seed alone; `variant` changes the
// contents of every third file and of one large file, so an update from one
// variant to the other fetches, stores and merges a part of the tree.
std::vector<STreeFile> GeneratedTree(uint64_t seed, unsigned variant) {
  std::mt19937_64 gen(seed);
  std::vector<STreeFile> tree;
  for (unsigned i = 0; i < 120; ++i) {
    const size_t size = gen() % 160000;
    const unsigned contentSeed = i + 1 + (i % 3 == 0 ? variant * 100000u : 0u);
    const std::string name =
        "Data/Set" + std::to_string(i % 7) + "/Sub" + std::to_string(i % 3) + "/file" + std::to_string(i) + ".dat";
    tree.push_back({name, i % 2 ? AssetTest::NoiseOf(size, contentSeed) : AssetTest::TextOf(size, contentSeed)});
  }
  tree.push_back({"Data/empty.dat", ""});
  tree.push_back({"Data/big-changing.pak", AssetTest::TextOf(8u << 20, 7 + variant)});
  tree.push_back({"Data/big-steady.pak", AssetTest::TextOf(6u << 20, 5)});
  tree.push_back({"System/VantorClient.exe", AssetTest::NoiseOf(1u << 20, 3)});
  return tree;
}

// One seed for the whole run, so that both programs' trials repeat with it.
uint64_t TrialSeed() {
  static const uint64_t seed = EnvNumber("VANTOR_TRIALS_SEED", std::random_device{}());
  return seed;
}

struct STally {
  unsigned Trials = 0, Kills = 0, Passed = 0;
};

class KillTrials : public ::testing::Test {
 protected:
  void SetUp() override {
    std::printf("kill trials: VANTOR_TRIALS_SEED=%" PRIu64 " VANTOR_TRIALS=%" PRIu64 "\n", seed_, trials_);
    std::fflush(stdout);
    for (unsigned v = 0; v < 2; ++v) {
      WriteTree(sources_[v].Path(), GeneratedTree(seed_, v));
      ASSERT_NO_FATAL_FAILURE(
          PackTree(sources_[v].Path(), packs_ / ("v" + std::to_string(v) + ".vpk"), "1.0.0." + std::to_string(v + 1)));
    }
    nginx_ = std::make_unique<TestSupport::NginxServer>(served_.Path());
  }

  // Puts a version into place as an operator publishes one: renamed over
  // the served file while no run is under way.
  void Publish(unsigned version) {
    const fs::path next = served_ / "client.vpk.next";
    fs::copy_file(packs_ / ("v" + std::to_string(version) + ".vpk"), next, fs::copy_options::overwrite_existing);
    fs::rename(next, served_ / "client.vpk");
  }

  std::string Url() const { return nginx_->Url("/client.vpk"); }

  // One run to its end, timed; the run must succeed.
  milliseconds TimedRun(const ChildOptions& options) {
    const Clock::time_point start = Clock::now();
    ChildProcess child(options);
    EXPECT_TRUE(child.Wait(kRunLimit));
    EXPECT_EQ(child.ExitCode(), 0) << child.Stdout() << child.Stderr();
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  }

  // Runs the trials for one program; `client` is the folder it keeps current.
  void RunTrials(const std::string& program, const ChildOptions& options, const fs::path& client) {
    fs::remove_all(client);
    Publish(0);
    const milliseconds fresh = TimedRun(options);
    Publish(1);
    const milliseconds update = TimedRun(options);
    ASSERT_TRUE(TreeMatches(sources_[1].Path(), client));
    const milliseconds span = std::max({fresh, update, milliseconds{1}});
    std::printf("kill trials %s: uncut install %lld ms, update %lld ms; kills within 0-%lld ms of a start\n",
                program.c_str(), static_cast<long long>(fresh.count()), static_cast<long long>(update.count()),
                static_cast<long long>(span.count()));
    std::fflush(stdout);

    std::mt19937_64 gen(seed_);
    std::uniform_int_distribution<int64_t> moment(0, span.count());
    STally tally;
    unsigned version = 1;
    for (uint64_t trial = 0; trial < trials_; ++trial) {
      if (trial % 10 == 9) fs::remove_all(client);
      version ^= 1;
      Publish(version);
      ++tally.Trials;
      if (RunTrial(options, client, version, gen, moment, tally)) {
        ++tally.Passed;
      } else {
        ADD_FAILURE() << program << ": trial " << trial << " failed (VANTOR_TRIALS_SEED=" << seed_ << ")";
      }
      if (tally.Trials % 10 == 0 && tally.Trials < trials_) {
        std::printf("kill trials %s: %u trials so far, %u kills, %u passed\n", program.c_str(), tally.Trials,
                    tally.Kills, tally.Passed);
        std::fflush(stdout);
      }
    }
    std::printf("kill trials %s: trials %u, kills %u, passed %u (VANTOR_TRIALS_SEED=%" PRIu64 ")\n",
                program.c_str(), tally.Trials, tally.Kills, tally.Passed, seed_);
    std::fflush(stdout);
    EXPECT_EQ(tally.Passed, tally.Trials);
  }

  // Kills runs at random moments until one ends; true when it ended well
  // and the folder holds `version` exactly.
  bool RunTrial(const ChildOptions& options, const fs::path& client, unsigned version, std::mt19937_64& gen,
                std::uniform_int_distribution<int64_t>& moment, STally& tally) {
    for (unsigned run = 0; run < kMaxRunsPerTrial; ++run) {
      ChildProcess child(options);
      const bool last = run + 1 == kMaxRunsPerTrial;
      if (child.Wait(last ? kRunLimit : milliseconds{moment(gen)})) {
        const ::testing::AssertionResult tree = TreeMatches(sources_[version].Path(), client);
        const ::testing::AssertionResult list = AidltReadsBack(client);
        EXPECT_EQ(child.ExitCode(), 0) << child.Stdout() << child.Stderr();
        EXPECT_TRUE(tree) << "after " << run << " kills";
        EXPECT_TRUE(list) << "after " << run << " kills";
        return child.ExitCode() == 0 && tree && list;
      }
      ++tally.Kills;
      const ::testing::AssertionResult list = AidltReadsBack(client);
      EXPECT_TRUE(list) << "after kill " << run + 1;
      if (!list) return false;
    }
    ADD_FAILURE() << "no run ended after " << kMaxRunsPerTrial << " starts";
    return false;
  }

  TestSupport::IsolatedHome home_;
  uint64_t seed_ = TrialSeed();
  uint64_t trials_ = EnvNumber("VANTOR_TRIALS", 5);
  TempDir sources_[2] = {TempDir{"trials-v1"}, TempDir{"trials-v2"}};
  TempDir packs_{"trials-packs"};
  TempDir served_{"trials-served"};
  std::unique_ptr<TestSupport::NginxServer> nginx_;
};

TEST_F(KillTrials, Sync) {
  TempDir client("trials-client");
  const fs::path folder = client / "VantorClient";
  ChildOptions options;
  options.args = {std::string(VANTOR_BIN_DIR) + "/vantor-sync", Url(), folder.string()};
  RunTrials("vantor-sync", options, folder);
}

// The launcher in console mode without --start: it exits once the client is
// current and the runtime components are in place. Console mode reads no
// skin, so the launcher folder has none.
TEST_F(KillTrials, Launcher) {
  LauncherTest::InstallRuntimeModules();
  LauncherTest::CLauncherFolder folder{false};
  TestSupport::FaultServer services;
  services.SetHandler([](const TestSupport::HttpRequest& request) {
    if (request.path == "/server") {
      return TestSupport::HttpResponse{200, {}, R"({"id":"1","name":"Alpha","ip":"127.0.0.1","port":"40000"})"};
    }
    return TestSupport::HttpResponse{200, {}, "ok"};
  });
  const std::string at = "http://127.0.0.1:" + std::to_string(services.Port());
  folder.WriteConfig("[Launcher]\nPlatform=1\nChannel=1\nZoneID=5\nDefaultClientRootPath=Games\\\n"
                     "DownloadURL=" + Url() + "\nQueryServerURL=" + at + "/server\nDXComponentsURL=" + at +
                     "/dx.7z\n[ProcessReport]\nReportURL=" + at + "/report?game=vantor&key=k\n");
  ChildOptions options;
  options.args = {LauncherTest::BinPath("VantorLauncher"), "--console", "--folder", folder.Path().string()};
  RunTrials("VantorLauncher", options, folder.ClientRoot());
}

}  // namespace
}  // namespace SyncTest
