// The fault matrix: version 1 of a client is installed, then the update to
// version 2 runs against the fault server playing one kind of fault on the
// file requests. Each cell must either end with the tree byte for byte as
// version 2, or stop with a clear error and every file still whole (as
// version 1 or version 2 has it); a clean pass afterwards ends current. The
// same faults with the launcher quitting during the pass: the shutdown must
// be prompt (its time is printed; the test holds it only to a generous
// bound) and leave every file whole.
//
// Random offsets come from VANTOR_FAULT_SEED (default: a random one; it is
// printed).
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>

#include "tests/AssetArchive/AssetTestUtil.h"
#include "tests/Support/FaultServer.h"
#include "tests/Support/TempDir.h"
#include "tests/Support/Wait.h"
#include "tests/Sync/SyncTestUtil.h"

namespace SyncTest {
namespace {

using std::chrono::milliseconds;
using TestSupport::Fault;
using TestSupport::TempDir;
using namespace std::chrono_literals;

uint64_t FaultSeed() {
  static const uint64_t seed = [] {
    const char* text = std::getenv("VANTOR_FAULT_SEED");
    const uint64_t value = text && *text ? std::strtoull(text, nullptr, 10) : std::random_device{}();
    std::printf("fault matrix: VANTOR_FAULT_SEED=%" PRIu64 "\n", value);
    return value;
  }();
  return seed;
}

// How the server misbehaves during the update.
enum class EServed {
  Faults,         // the script's faults, then normal answers
  Damaged,        // a changed file's stored bytes differ from its digest
  AnotherVersion  // a third version is published once the first file request arrives
};

struct SCell {
  const char* Name;
  EServed Served = EServed::Faults;
  // The faults for the requests after the header and the list.
  std::function<std::vector<Fault>(std::mt19937_64&)> Faults = [](std::mt19937_64&) { return std::vector<Fault>{}; };
  // The launcher repeats such requests until they are answered: the pass
  // must end current. (A body that ends cleanly short of its range fails
  // its file at once: the pass stops with the reason.)
  bool MustFinish = false;
};

size_t Between(std::mt19937_64& gen, size_t low, size_t high) {
  return std::uniform_int_distribution<size_t>(low, high)(gen);
}

const SCell kCells[] = {
    {"ResetAtRandomOffsets", EServed::Faults,
     [](std::mt19937_64& gen) {
       return std::vector<Fault>{Fault::DropAfter(Between(gen, 0, 60000)), Fault::DropAfter(Between(gen, 1, 60000)),
                                 Fault::Serve(), Fault::DropAfter(Between(gen, 1, 300000))};
     }, true},
    {"ServerErrorBurst", EServed::Faults,
     [](std::mt19937_64&) {
       return std::vector<Fault>{Fault::Status(500, "busy"), Fault::Status(503, "later"), Fault::Status(502),
                                 Fault::Status(500), Fault::Status(504), Fault::Status(503)};
     }, true},
    // 30 s silences; the read time-out is set to a second, so each one ends
    // the request after a second and the request is made again.
    {"StallsBeforeAndAfterHeaders", EServed::Faults,
     [](std::mt19937_64& gen) {
       return std::vector<Fault>{Fault::Stall(30s), Fault::StallAfter(Between(gen, 1, 60000), 30s)};
     }, true},
    {"ShortBodies", EServed::Faults,
     [](std::mt19937_64& gen) {
       return std::vector<Fault>{Fault::ShortBody(Between(gen, 1, 1000)), Fault::EmptyBody(206), Fault::ShortBody(0)};
     }},
    {"WrongContentRange", EServed::Faults,
     [](std::mt19937_64&) { return std::vector<Fault>{Fault::WrongContentRange(), Fault::WrongContentRange()}; }, true},
    {"BodyLongerThanAsked", EServed::Faults,
     [](std::mt19937_64& gen) {
       return std::vector<Fault>{Fault::LongBody(Between(gen, 1, 4096)), Fault::Serve(), Fault::LongBody(1)};
     }, true},
    {"BytesDifferFromTheDigest", EServed::Damaged},
    {"AnotherVersionHalfWay", EServed::AnotherVersion},
};

std::vector<STreeFile> VersionTree(unsigned version) {
  std::vector<STreeFile> tree = SmallTree();
  if (version == 1) return tree;
  for (size_t i = 0; i < tree.size(); i += 2) tree[i].Content = AssetTest::TextOf(tree[i].Content.size() + 4000, 40 + version);
  tree.push_back({"Data/Added/v" + std::to_string(version) + ".dat", AssetTest::NoiseOf(150000, version)});
  return tree;
}

// Every installed file (the cache folder, which a stopped pass may leave for
// the next one, aside) is byte for byte as one of the versions has it.
::testing::AssertionResult EveryFileWhole(const fs::path& client, const std::vector<fs::path>& versions) {
  for (auto item = fs::recursive_directory_iterator(client); item != fs::recursive_directory_iterator(); ++item) {
    if (item->path().filename() == "Cached") {
      item.disable_recursion_pending();
      continue;
    }
    if (!item->is_regular_file() || item->path().filename() == kAidltName) continue;
    const fs::path relative = fs::relative(item->path(), client);
    if (relative.filename().string().ends_with(".temp")) return ::testing::AssertionFailure() << relative << " is left";
    const std::string bytes = TestSupport::ReadFile(item->path());
    const bool whole = std::any_of(versions.begin(), versions.end(), [&](const fs::path& source) {
      return fs::is_regular_file(source / relative) && TestSupport::ReadFile(source / relative) == bytes;
    });
    if (!whole) return ::testing::AssertionFailure() << relative << " is no version's file";
  }
  return ::testing::AssertionSuccess();
}

class FaultMatrixTest : public ::testing::TestWithParam<std::tuple<SCell, bool>> {
 protected:
  void SetUp() override {
    for (unsigned v = 1; v <= 3; ++v) {
      WriteTree(Source(v), VersionTree(v));
      ASSERT_NO_FATAL_FAILURE(PackTree(Source(v), packs_ / Pack(v), "1.0.0." + std::to_string(v)));
    }
    Publish(1);
    CHostedManager host(client_.Path());
    ASSERT_TRUE(host.Manager.Init(Url(), true));
    ASSERT_TRUE(host.PumpUntilFinished());
    ASSERT_TRUE(TreeMatches(Source(1), client_.Path()));
  }

  fs::path Source(unsigned v) const { return sources_ / ("v" + std::to_string(v)); }
  static std::string Pack(unsigned v) { return "v" + std::to_string(v) + ".vpk"; }
  std::string Url() const { return server_.Url("/client.vpk"); }

  void Publish(unsigned v, bool damaged = false) {
    std::string bytes = TestSupport::ReadFile(packs_ / Pack(v));
    if (damaged) {
      // Within a file that version 2 changed, stored whole (noise does not
      // compress): its bytes arrive and decode, but digest otherwise.
      const size_t at = bytes.find(AssetTest::NoiseOf(150000, v).substr(0, 64));
      ASSERT_NE(at, std::string::npos);
      bytes[at + 1000] ^= 0x5A;
    }
    server_.Serve("/client.vpk", std::move(bytes));
    server_.SetValidators("\"v" + std::to_string(v) + (damaged ? "-damaged" : "") + "\"", "");
  }

  // Pumps the manager as the launcher's dialog does until `done`.
  static bool PumpUntil(CHostedManager& host, const std::function<bool()>& done) {
    return TestSupport::WaitUntil([&] {
      host.Manager.Update(0.01f);
      return done();
    }, 120s);
  }

  // Starts the update to version 2 under the cell's faults; with `holdAfter`
  // every request after the faults hangs.
  void StartFaultedUpdate(CHostedManager& host, const SCell& cell, bool holdAfter) {
    std::mt19937_64 gen(FaultSeed());
    faults_ = cell.Faults(gen);
    Publish(2, cell.Served == EServed::Damaged);
    std::vector<Fault> script{Fault::Serve(), Fault::Serve()};
    if (cell.Served == EServed::AnotherVersion) script.push_back(Fault::Stall());
    script.insert(script.end(), faults_.begin(), faults_.end());
    server_.Script(script);
    if (holdAfter) server_.SetDefault(Fault::Stall());
    host.Manager.Source().SetMaxRangeBytes(0);  // a request per file: the faults meet several files
    host.Manager.Source().SetHttpOptions(AssetArchive::SHttpOptions{.StallTimeoutSeconds = 1});
    ASSERT_TRUE(host.Manager.Init(Url(), true));
    if (cell.Served == EServed::AnotherVersion) {
      ASSERT_TRUE(PumpUntil(host, [&] { return server_.RequestCount() >= 3; }));
      Publish(3);
      server_.ReleaseStalls();
    }
  }

  // A pass quit or stopped early leaves faults unplayed: the clean pass gets none.
  void CleanPassEndsAt(unsigned version) {
    server_.ClearScript();
    server_.SetDefault(Fault::Serve());
    server_.ReleaseStalls();
    CHostedManager host(client_.Path());
    ASSERT_TRUE(host.Manager.Init(Url(), true));
    ASSERT_TRUE(host.PumpUntilFinished());
    EXPECT_EQ(host.Finishes(), std::vector<bool>{true});
    EXPECT_TRUE(TreeMatches(Source(version), client_.Path()));
  }

  static std::vector<std::string> Reports(CHostedManager& host) {
    std::vector<std::string> texts = host.Errors();
    std::erase(texts, std::string());  // retry notices
    return texts;
  }

  TempDir sources_{"matrix-sources"};
  TempDir packs_{"matrix-packs"};
  TempDir client_{"matrix-client"};
  TestSupport::FaultServer server_;
  std::vector<Fault> faults_;
};

TEST_P(FaultMatrixTest, UpdateEndsCurrentOrStopsWithTheTreeWhole) {
  const auto& [cell, quit] = GetParam();
  const unsigned target = cell.Served == EServed::AnotherVersion ? 3 : 2;
  {
    CHostedManager host(client_.Path());
    ASSERT_NO_FATAL_FAILURE(StartFaultedUpdate(host, cell, quit));
    if (quit) {
      // Quit once the faults are played and the pass hangs on the next request.
      const size_t hanging = 2 + faults_.size() + 1 + (cell.Served == EServed::AnotherVersion ? 1 : 0);
      ASSERT_TRUE(PumpUntil(host, [&] { return server_.RequestCount() >= hanging || host.Manager.HasPassStopped(); }));
      const auto start = std::chrono::steady_clock::now();
      host.Manager.Shutdown();
      const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
      std::printf("fault matrix %s: quit returned in %lld ms\n", cell.Name, static_cast<long long>(took.count()));
      RecordProperty("QuitMilliseconds", static_cast<int>(took.count()));
      EXPECT_LT(took, 20s) << "the shutdown hangs";
    } else {
      ASSERT_TRUE(host.PumpUntilFinished());
      const std::vector<bool> finishes = host.Finishes();
      const bool current = finishes == std::vector<bool>{true} && TreeMatches(Source(target), client_.Path());
      if (!current) {
        EXPECT_FALSE(Reports(host).empty()) << "the pass stopped short without a reason";
        for (const std::string& text : Reports(host)) std::printf("fault matrix %s: %s\n", cell.Name, text.c_str());
      }
      if (cell.Served == EServed::Damaged) {
        EXPECT_FALSE(current) << "a file whose bytes differ from the list was installed";
      }
      if (cell.MustFinish) {
        EXPECT_TRUE(current) << "a launcher pass outlasts passing faults";
      }
    }
  }
  EXPECT_TRUE(EveryFileWhole(client_.Path(), {Source(1), Source(2), Source(3)}));
  EXPECT_TRUE(AidltReadsBack(client_.Path()));
  Publish(target);
  CleanPassEndsAt(target);
}

INSTANTIATE_TEST_SUITE_P(Cells, FaultMatrixTest, ::testing::Combine(::testing::ValuesIn(kCells), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).Name) +
                                  (std::get<1>(info.param) ? "_Quit" : "_Finish");
                         });

}  // namespace
}  // namespace SyncTest
