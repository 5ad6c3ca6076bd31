// The update pass end to end: vantor-pack builds the archive, the real nginx
// serves it, a manager hosted on the test's thread installs and updates a
// client folder. nginx's access log tells exactly which ranges were fetched.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "Tools/Pack/ArchiveFile.h"
#include "tests/AssetArchive/AssetTestUtil.h"
#include "tests/Support/NginxServer.h"
#include "tests/Support/TempDir.h"
#include "tests/Sync/SyncTestUtil.h"

namespace SyncTest {
namespace {

using TestSupport::NginxServer;
using TestSupport::TempDir;

class UpdatePassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTree(source_.Path(), SmallTree());
    ASSERT_NO_FATAL_FAILURE(PackTree(source_.Path(), served_ / "client.vpk", "1.2.3.4"));
    nginx_ = std::make_unique<NginxServer>(served_.Path());
  }

  std::string Url() const { return nginx_->Url("/client.vpk"); }

  // Runs one pass with a fresh manager; `check` looks at it afterwards.
  void RunPass(const std::function<void(CHostedManager&)>& check = {},
               uint32_t maxRange = kDefaultMaxRangeBytes) {
    CHostedManager host(client_.Path());
    host.Manager.Source().SetMaxRangeBytes(maxRange);
    ASSERT_TRUE(host.Manager.Init(Url(), true));
    ASSERT_TRUE(host.PumpUntilFinished());
    EXPECT_EQ(host.Finishes(), std::vector<bool>{true});
    EXPECT_TRUE(host.FinishedInsideUpdate());
    EXPECT_EQ(host.Errors(), std::vector<std::string>{});
    if (check) check(host);
  }

  // The ranges asked for since the last call.
  std::vector<SRange> NewRanges() {
    std::vector<std::string> headers;
    const auto log = nginx_->AccessLog();
    for (size_t i = seen_; i < log.size(); ++i) headers.push_back(log[i].range);
    seen_ = log.size();
    const std::vector<SRange> ranges = ParseRanges(headers);
    EXPECT_EQ(ranges.size(), headers.size()) << "a request without a byte range";
    return ranges;
  }

  // The ranges of the named entries of the list in `host`.
  static std::set<std::pair<uint64_t, uint64_t>> EntryRanges(CHostedManager& host,
                                                             const std::vector<std::string>& names) {
    std::set<std::pair<uint64_t, uint64_t>> out;
    for (const SAssetFileInfo& e : host.Manager.List().Files()) {
      const bool wanted = names.empty() || std::find(names.begin(), names.end(), e.Name) != names.end();
      if (wanted && e.PackedSize > 0) out.insert({e.Offset, uint64_t{e.Offset} + e.PackedSize - 1});
    }
    return out;
  }

  static std::set<std::pair<uint64_t, uint64_t>> AsSet(const std::vector<SRange>& ranges) {
    std::set<std::pair<uint64_t, uint64_t>> out;
    for (const SRange& r : ranges) out.insert({r.First, r.Last});
    return out;
  }

  // Touching ranges joined: what the bytes asked for cover.
  static std::set<std::pair<uint64_t, uint64_t>> Covered(std::set<std::pair<uint64_t, uint64_t>> ranges) {
    std::set<std::pair<uint64_t, uint64_t>> out;
    for (const auto& r : ranges) {
      if (!out.empty() && std::prev(out.end())->second + 1 >= r.first) {
        auto last = *std::prev(out.end());
        out.erase(std::prev(out.end()));
        out.insert({last.first, std::max(last.second, r.second)});
      } else {
        out.insert(r);
      }
    }
    return out;
  }

  // The file requests of a pass ask for exactly the bytes of the named
  // entries, nothing twice, each request whole entries and, when it holds
  // more than one, no more than `maxRange` bytes. Returns how many entries
  // the largest request held.
  static size_t CheckFileRanges(CHostedManager& host, const std::vector<SRange>& files,
                                const std::vector<std::string>& names, uint32_t maxRange) {
    const auto entries = EntryRanges(host, names);
    uint64_t asked = 0, wanted = 0;
    for (const SRange& r : files) asked += r.Last - r.First + 1;
    for (const auto& e : entries) wanted += e.second - e.first + 1;
    EXPECT_EQ(asked, wanted) << "a byte asked for twice or one not wanted";
    EXPECT_EQ(Covered(AsSet(files)), Covered(entries));
    size_t most = 0;
    for (const SRange& r : files) {
      size_t held = 0;
      bool startsAtEntry = false, endsAtEntry = false;
      for (const auto& e : entries) {
        if (e.first >= r.First && e.second <= r.Last) ++held;
        startsAtEntry |= e.first == r.First;
        endsAtEntry |= e.second == r.Last;
      }
      EXPECT_TRUE(startsAtEntry && endsAtEntry) << r.First << "-" << r.Last;
      if (held > 1) {
        EXPECT_LE(r.Last - r.First + 1, maxRange);
      }
      most = std::max(most, held);
    }
    return most;
  }

  // The entry of `name` in the served archive.
  SAssetFileInfo ServedEntry(const std::string& name) const {
    VantorPack::CArchiveFile reader;
    std::string error;
    EXPECT_TRUE(reader.Open((served_ / "client.vpk").string(), error)) << error;
    for (const SAssetFileInfo& e : reader.List().Files) {
      if (e.Name == name) return e;
    }
    ADD_FAILURE() << name << " is not in the archive";
    return {};
  }

  TempDir source_{"sync-source"};
  TempDir served_{"sync-served"};
  TempDir client_{"sync-client"};
  std::unique_ptr<NginxServer> nginx_;
  size_t seen_ = 0;
};

TEST_F(UpdatePassTest, EmptyFolderBecomesThePackedTree) {
  // Neighbouring files travel together; with no room for a second file,
  // each file is one request.
  for (const uint32_t maxRange : {kDefaultMaxRangeBytes, 0u}) {
    SCOPED_TRACE(maxRange);
    std::filesystem::remove_all(client_.Path());
    RunPass([&](CHostedManager& host) {
      const SArchiveHeader& h = host.Manager.List().Header();
      const std::vector<SRange> ranges = NewRanges();
      ASSERT_GE(ranges.size(), 2u);
      EXPECT_EQ(ranges[0].First, 0u);
      EXPECT_EQ(ranges[0].Last, 47u);
      EXPECT_EQ(ranges[1].First, h.ListOffset);
      EXPECT_EQ(ranges[1].Last, uint64_t{h.ListOffset} + h.ListPackedSize - 1);
      const std::vector<SRange> files(ranges.begin() + 2, ranges.end());
      const size_t most = CheckFileRanges(host, files, {}, maxRange);
      if (maxRange == 0) {
        EXPECT_EQ(most, 1u);  // the empty file needs no request at all
        EXPECT_EQ(files.size(), SmallTree().size() - 1);
      } else {
        EXPECT_GT(most, 1u);
      }
      EXPECT_EQ(host.Manager.GetArchiveVersion(), std::make_pair((1u << 16) | 2u, (3u << 16) | 4u));
      EXPECT_GE(host.Manager.GetMeasuredRate(), 0);
      // Progress names real entries and never goes back; the last report
      // has every stored byte done.
      const std::vector<SProgress> progress = host.Progress();
      uint32_t done = 0;
      for (const SProgress& p : progress) {
        EXPECT_GE(p.Done, done);
        done = p.Done;
        EXPECT_TRUE(p.Current >= -1 && p.Current < static_cast<int32_t>(host.Manager.List().Size()));
      }
      uint32_t total = 0;
      for (const SAssetFileInfo& e : host.Manager.List().Files()) total += e.PackedSize;
      EXPECT_EQ(progress.back().Total, total);
      EXPECT_EQ(progress.back().Done, total);
    }, maxRange);
    EXPECT_TRUE(TreeMatches(source_.Path(), client_.Path()));
  }
}

// The launcher's timer shows the version while the download thread takes
// the new header: the read is unordered with that write (a race the thread
// sanitizer reports) and sees either version whole.
TEST_F(UpdatePassTest, TheVersionIsReadWhileTheHeaderIsTaken) {
  CHostedManager host(client_.Path());
  ASSERT_TRUE(host.Manager.Init(Url(), true));
  const std::pair<uint32_t, uint32_t> packed = {(1u << 16) | 2u, (3u << 16) | 4u};
  const auto seen = host.Manager.GetArchiveVersion();
  EXPECT_TRUE(seen == std::make_pair(0u, 0u) || seen == packed) << seen.first << "." << seen.second;
  ASSERT_TRUE(host.PumpUntilFinished());
  EXPECT_EQ(host.Manager.GetArchiveVersion(), packed);
  EXPECT_EQ(host.Errors(), std::vector<std::string>{});
}

TEST_F(UpdatePassTest, NewVersionFetchesOnlyChangedAndAddedFiles) {
  RunPass();
  NewRanges();
  source_.Write("Data/Config/game.ini", "changed settings\n");
  source_.Write("Data/Maps/new.map", std::string(100000, 'n'));
  PackTree(source_.Path(), served_ / "client.vpk", "1.2.3.5");
  RunPass([&](CHostedManager& host) {
    const std::vector<SRange> ranges = NewRanges();
    ASSERT_GE(ranges.size(), 3u);  // header, list, the two files
    CheckFileRanges(host, std::vector<SRange>(ranges.begin() + 2, ranges.end()),
                    {"Data\\Config\\game.ini", "Data\\Maps\\new.map"}, kDefaultMaxRangeBytes);
  });
  EXPECT_TRUE(TreeMatches(source_.Path(), client_.Path()));
}

TEST_F(UpdatePassTest, UnchangedHeaderQueuesTheEntriesStillDiffering) {
  RunPass();
  NewRanges();
  const std::vector<std::string> pending = {"Texture\\ui.tex", "Media\\Sound\\a.wav"};
  {  // as if an earlier run had saved the list and stopped before these
    CPathMng paths;
    paths.Init(client_.String().c_str());
    CAssetArchiveManager manager(paths);
    ASSERT_TRUE(manager.ReadAidlt());
    for (const std::string& name : pending) {
      std::memset(EntryNamed(manager, name).LocalMD5, 0, kDigestFieldSize);
    }
    ASSERT_TRUE(manager.SaveAidlt());
  }
  client_.Write("Texture/ui.tex", "half written");
  std::filesystem::remove(client_ / "Media/Sound/a.wav");
  RunPass([&](CHostedManager& host) {
    const std::vector<SRange> ranges = NewRanges();
    ASSERT_GE(ranges.size(), 2u);  // the header and the two files; no list
    EXPECT_EQ(ranges[0].Last, 47u);
    CheckFileRanges(host, std::vector<SRange>(ranges.begin() + 1, ranges.end()), pending,
                    kDefaultMaxRangeBytes);
  });
  EXPECT_TRUE(TreeMatches(source_.Path(), client_.Path()));
}

// A joined request takes only the entries that still need fetching when it
// runs: one that became current in the meantime splits it.
TEST_F(UpdatePassTest, AJoinedRequestSkipsAnEntryThatBecameCurrent) {
  RunPass();
  CHostedManager host(client_.Path());
  ASSERT_TRUE(host.Manager.Init(Url(), true));
  ASSERT_TRUE(host.PumpUntilFinished(1));  // nothing to fetch
  NewRanges();
  const std::vector<SAssetFileInfo>& files = host.Manager.List().Files();
  size_t first = 0;
  auto follows = [&](size_t i) { return files[i + 1].Offset == files[i].Offset + files[i].PackedSize; };
  while (first + 2 < files.size() &&
         !(files[first + 1].PackedSize > 0 && files[first + 2].PackedSize > 0 && follows(first) &&
           follows(first + 1))) {
    ++first;
  }
  ASSERT_LT(first + 2, files.size()) << "no three neighbouring files";
  const std::vector<std::string> outdated = {files[first].Name, files[first + 2].Name};
  for (size_t i : {first, first + 2}) std::memset(host.Manager.List().MutableEntry(i).LocalMD5, 0, kDigestFieldSize);
  auto run = std::static_pointer_cast<SArchiveFileTask>(MakeFileTask(
      static_cast<int32_t>(first), false));
  run->FileCount = 3;
  host.Manager.Pipeline().PushTask(run);
  host.Manager.Pipeline().PushTask(MakeEndMarker());
  ASSERT_TRUE(host.PumpUntilFinished(2));
  const std::vector<SRange> ranges = NewRanges();
  EXPECT_EQ(ranges.size(), files[first].PackedSize > 0 ? 2u : 1u);
  CheckFileRanges(host, ranges, outdated, kDefaultMaxRangeBytes);
  EXPECT_EQ(host.Errors(), std::vector<std::string>{});
  EXPECT_TRUE(TreeMatches(source_.Path(), client_.Path()));
}

TEST_F(UpdatePassTest, NothingToFetchQueuesOnlyTheMarker) {
  RunPass();
  NewRanges();
  RunPass([&](CHostedManager& host) {
    const std::vector<SRange> ranges = NewRanges();
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].Last, 47u);
    const std::vector<SProgress> progress = host.Progress();
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].Total, 0u);
    EXPECT_EQ(progress[0].Done, 0u);
    EXPECT_EQ(progress[0].Current, -1);
  });
  EXPECT_TRUE(TreeMatches(source_.Path(), client_.Path()));
}

// A body that differs from the list's digest (here a stored file, which no
// decoder could notice) is reported and never installed; the next pass
// fetches it again.
TEST_F(UpdatePassTest, ADamagedBodyIsReportedAndFetchedAgain) {
  const SAssetFileInfo exe = ServedEntry("System\\VantorClient.exe");
  ASSERT_EQ(exe.Compression, COMPRESSION_STORED);
  const std::string good = TestSupport::ReadFile(served_ / "client.vpk");
  std::string damaged = good;
  damaged[exe.Offset + 1000] ^= 0x20;
  TestSupport::WriteFile(served_ / "client.vpk", damaged);
  {
    CHostedManager host(client_.Path());
    ASSERT_TRUE(host.Manager.Init(Url(), true));
    ASSERT_TRUE(host.PumpUntilFinished());
    const std::vector<std::string> errors = host.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("File System\\VantorClient.exe does not match the file list", 0), 0u) << errors[0];
    EXPECT_TRUE(NeedsFetching(EntryNamed(host.Manager, "System\\VantorClient.exe")));
  }
  EXPECT_FALSE(client_.Exists("System/VantorClient.exe"));
  EXPECT_EQ(client_.Read("Texture/ui.tex"), source_.Read("Texture/ui.tex"));
  TestSupport::WriteFile(served_ / "client.vpk", good);
  NewRanges();
  RunPass([&](CHostedManager& host) {
    const std::vector<SRange> ranges = NewRanges();
    ASSERT_GE(ranges.size(), 2u);
    CheckFileRanges(host, std::vector<SRange>(ranges.begin() + 1, ranges.end()), {exe.Name},
                    kDefaultMaxRangeBytes);
  });
  EXPECT_TRUE(TreeMatches(source_.Path(), client_.Path()));
}

// An operator publishes a new archive while players update. The requests
// after the first carry its validator, so the first one after the change
// is answered with 200 and the pass stops at once, as a failure, having
// installed nothing of the new archive against the old list; the next pass
// starts from the new header.
TEST_F(UpdatePassTest, AnArchiveReplacedHalfWayStopsThePass) {
  TempDir next("sync-next"), nextServed("sync-next-served");
  std::vector<STreeFile> tree = SmallTree();
  tree.insert(tree.begin(), {"AAA/first.dat", AssetTest::NoiseOf(7777, 9)});  // every offset moves
  for (STreeFile& f : tree) f.Content += "v2";
  WriteTree(next.Path(), tree);
  ASSERT_NO_FATAL_FAILURE(PackTree(next.Path(), nextServed / "client.vpk", "1.2.4.0"));

  std::mutex mutex;
  std::condition_variable changed;
  bool held = false, released = false;
  size_t before = 0;
  {
    CHostedManager host(client_.Path());
    host.Manager.Source().SetMaxRangeBytes(0);  // a request per file: many would follow the change
    host.OnProgressHook = [&](const SProgress& p) {
      if (p.Current < 0 || p.CurrentBytes == 0) return;
      std::unique_lock lock(mutex);
      if (held) return;
      held = true;  // the first file's bytes are arriving
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    };
    ASSERT_TRUE(host.Manager.Init(Url(), true));
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return held; }));
    }
    before = nginx_->AccessLog().size();
    std::filesystem::rename(nextServed / "client.vpk", served_ / "client.vpk");
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
    ASSERT_TRUE(host.PumpUntilFinished());
    EXPECT_EQ(host.Finishes(), std::vector<bool>{false});
    const std::vector<std::string> errors = host.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("The resource archive " + Url() + " was replaced on the server during this pass", 0),
              0u)
        << errors[0];
  }
  // The request under way when the file was replaced, and the one that
  // found the change: nothing after it.
  const auto log = nginx_->AccessLog();
  ASSERT_GT(log.size(), before);
  EXPECT_LE(log.size() - before, 2u);
  EXPECT_EQ(log.back().status, 200);
  for (const auto& item : std::filesystem::recursive_directory_iterator(client_.Path())) {
    if (!item.is_regular_file() || item.path().filename() == kAidltName) continue;
    const auto relative = std::filesystem::relative(item.path(), client_.Path());
    EXPECT_EQ(TestSupport::ReadFile(item.path()), source_.Read(relative.string())) << relative;
  }
  RunPass();
  EXPECT_TRUE(TreeMatches(next.Path(), client_.Path()));
}

// Whatever moment the power goes, no journal record or list entry may
// claim bytes that are not on the disk: every record follows the data sync
// of its own file, which came after its file was stored, and a sync of the
// folder its rename went into, and of every folder above it up to the cache
// folder; the list is synced before its rename and its folder after; the
// merge syncs the folders its moves changed before the list. Both forms of
// a batch's sync keep the order.
class StoreOrderTest : public UpdatePassTest, public ::testing::WithParamInterface<ESyncForm> {};

TEST_P(StoreOrderTest, RecordsAndTheListFollowTheSyncsThatCoverThem) {
  struct SEvent {
    EStoreEvent Kind;
    std::string Name;
  };
  std::mutex mutex;
  std::vector<SEvent> events;
  std::string root, cache;
  {
    CHostedManager host(client_.Path());
    host.Manager.Store().Journal().SetSyncForm(GetParam());
    host.Manager.Store().Journal().SetObserver([&](EStoreEvent kind, const std::string& name) {
      std::lock_guard lock(mutex);
      events.push_back({kind, name});
    });
    ASSERT_TRUE(host.Manager.Init(Url(), true));
    ASSERT_TRUE(host.PumpUntilFinished());
    EXPECT_EQ(host.Finishes(), std::vector<bool>{true});
    root = host.Manager.RootPath();
    cache = root + kCachedDirName;
  }
  EXPECT_TRUE(TreeMatches(source_.Path(), client_.Path()));
  std::lock_guard lock(mutex);
  std::map<std::string, size_t> storedAt, dataSyncedAt;  // the event index of each file's store and data sync
  std::map<std::string, std::vector<size_t>> folderSyncs;  // the event indexes of each cache folder's syncs
  const auto folderSyncedBetween = [&](const std::string& folder, size_t after, size_t before) {
    const std::vector<size_t>& at = folderSyncs[folder];
    return std::any_of(at.begin(), at.end(), [&](size_t i) { return i > after && i < before; });
  };
  size_t lastListSync = 0, lastRecord = 0, records = 0;
  bool listSynced = false, rootSynced = false;
  std::vector<EStoreEvent> listSteps;
  for (size_t i = 0; i < events.size(); ++i) {
    const SEvent& e = events[i];
    switch (e.Kind) {
      case EStoreEvent::FileStored: storedAt[e.Name] = i; break;
      case EStoreEvent::FileDataSynced:
        ASSERT_TRUE(storedAt.contains(e.Name)) << e.Name << " synced before it was stored";
        dataSyncedAt[e.Name] = i;
        break;
      case EStoreEvent::CacheFolderSynced: folderSyncs[e.Name].push_back(i); break;
      case EStoreEvent::RecordWritten: {
        ++records;
        lastRecord = i;
        ASSERT_TRUE(storedAt.contains(e.Name)) << e.Name << " journaled before it was stored";
        EXPECT_TRUE(dataSyncedAt.contains(e.Name) && dataSyncedAt[e.Name] > storedAt[e.Name])
            << e.Name << " journaled before its data was synced";
        // The folder it was renamed into, synced after the rename; each
        // folder above, up to the cache folder, synced at all.
        std::string folder = cache + e.Name.substr(0, e.Name.find_last_of('\\') + 1);
        EXPECT_TRUE(folderSyncedBetween(folder, storedAt[e.Name], i)) << e.Name << " journaled before its folder synced";
        while (folder.size() > cache.size()) {
          folder.resize(folder.find_last_of('\\', folder.size() - 2) + 1);
          EXPECT_TRUE(folderSyncedBetween(folder, 0, i)) << folder << " never synced before " << e.Name;
        }
        break;
      }
      case EStoreEvent::JournalSynced:
      case EStoreEvent::FolderSynced: break;
      case EStoreEvent::TreeFolderSynced:
        EXPECT_GT(i, lastRecord) << "the merge ran before the last record";
        rootSynced = rootSynced || e.Name == root;
        break;
      case EStoreEvent::ListSynced:
        listSynced = true;
        lastListSync = i;
        break;
      case EStoreEvent::ListRenamed:
        EXPECT_TRUE(listSynced && lastListSync == i - 1) << "a list renamed before it was synced";
        listSynced = false;
        break;
    }
    const bool listStep = e.Kind == EStoreEvent::ListSynced || e.Kind == EStoreEvent::ListRenamed ||
                          e.Kind == EStoreEvent::FolderSynced || e.Kind == EStoreEvent::TreeFolderSynced;
    // The merge's folder syncs count as one step.
    if (listStep && !(e.Kind == EStoreEvent::TreeFolderSynced && !listSteps.empty() && listSteps.back() == e.Kind)) {
      listSteps.push_back(e.Kind);
    }
  }
  EXPECT_EQ(records, SmallTree().size());
  // A first installation moves whole folders into the client folder.
  EXPECT_TRUE(rootSynced);
  // The list taken from the server, then the merged one.
  const std::vector<EStoreEvent> expected = {
      EStoreEvent::ListSynced, EStoreEvent::ListRenamed, EStoreEvent::FolderSynced, EStoreEvent::TreeFolderSynced,
      EStoreEvent::ListSynced, EStoreEvent::ListRenamed, EStoreEvent::FolderSynced};
  EXPECT_EQ(listSteps, expected);
}

INSTANTIATE_TEST_SUITE_P(SyncForms, StoreOrderTest, ::testing::Values(ESyncForm::PerFile, ESyncForm::FileSystem),
                         [](const ::testing::TestParamInfo<ESyncForm>& info) {
                           return info.param == ESyncForm::PerFile ? std::string("PerFile") : std::string("FileSystem");
                         });

// A fresh installation leaves out first-package files whose folder is a
// package archive's (group 2), and the package archive itself.
TEST_F(UpdatePassTest, PackageFolderFilesAreLeftOut) {
  source_.Write("Data/Maps.7z", "package archive");
  PackTree(source_.Path(), served_ / "client.vpk", "1.2.3.6", {"--package", "Data/Maps.7z"});
  RunPass([&](CHostedManager& host) {
    EXPECT_TRUE(host.Manager.List().SkipPackageDirFiles());
    EXPECT_EQ(host.Manager.List().PackageDirs(), std::vector<std::string>{"Data\\Maps"});
  });
  EXPECT_FALSE(client_.Exists("Data/Maps.7z"));
  EXPECT_FALSE(client_.Exists("Data/Maps/town.map"));
  EXPECT_FALSE(client_.Exists("Data/Maps/desert.map"));
  EXPECT_EQ(client_.Read("Texture/ui.tex"), source_.Read("Texture/ui.tex"));
  EXPECT_EQ(client_.Read("Data/Config/game.ini"), source_.Read("Data/Config/game.ini"));
}

}  // namespace
}  // namespace SyncTest
