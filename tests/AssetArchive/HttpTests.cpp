// Range transfers against the real nginx and against the fault-injecting
// server: chunks and progress, keep-alive, retries and their notices, the
// game client's reports, resuming a broken range, and shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "CoreBase/Foundation/LogSystem.h"
#include "CoreBase/Foundation/MD5Checksum.h"
#include "Platform/System/File.h"
#include "CoreBase/AssetArchive/ListDigest.h"
#include "tests/AssetArchive/AssetTestUtil.h"
#include "tests/Support/FaultServer.h"
#include "tests/Support/Net.h"
#include "tests/Support/NginxServer.h"
#include "tests/Support/Wait.h"

namespace {

using namespace AssetArchive;
using AssetTest::ManagerTest;
using TestSupport::Fault;

std::string AsString(const SharedBuffer& b) {
  return b ? std::string(reinterpret_cast<const char*>(b->Data()), b->Size()) : std::string();
}

// Records what a transfer tells its progress target.
struct ProgressRecorder : BatchDownloadInfo {
  ProgressRecorder() {
    ProgressCallback = [this](uint32_t, uint32_t, int32_t, uint32_t current) { seen.push_back(current); };
  }
  std::vector<uint32_t> seen;
};

// A range source of its own, reporting into the same record as the manager
// (whose store and merge a test may use on the fetched bytes).
class RangeTest : public ManagerTest {
 protected:
  RangeTest() {
    auto record = [this](const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      errors_.push_back(text);
    };
    reporter_.SetCallback(record);
    manager_.SetCallbacks({}, {}, record);
  }

  std::vector<std::string> Errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }
  void ClearErrors() {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.clear();
  }
  void SetLauncher(bool launcher) {
    range_.SetPolicy(launcher ? SFetchPolicy::Launcher() : SFetchPolicy::GameClient());
  }
  void SetStallTimeout(uint32_t seconds) { range_.SetHttpOptions(SHttpOptions{.StallTimeoutSeconds = seconds}); }

  SharedBuffer Fetch(uint32_t offset, uint32_t size, BatchDownloadInfo* progress = nullptr) {
    return range_.Fetch("a.arc", offset, size, 0, progress);
  }

  // Errors that are not retry notices.
  std::vector<std::string> Failures() {
    std::vector<std::string> out;
    for (const std::string& e : Errors()) {
      if (!e.empty()) out.push_back(e);
    }
    return out;
  }
  size_t Notices() { return Errors().size() - Failures().size(); }

  // Launcher mode, no address answering: a fetch retries without end, with a
  // notice every third failure and nothing else, until the source shuts down.
  void ExpectLauncherRetriesUntilShutdown();

  std::mutex mutex_;
  std::vector<std::string> errors_;
  CReporter reporter_;
  Platform::Event exit_{true, false, "range-test-exit"};
  std::shared_ptr<CBufferPool> buffers_ = CBufferPool::Create(kDefaultMaxRangeBytes, 4);
  CRangeSource range_{reporter_, exit_, buffers_};
};

// A transfer on a thread of its own, for the cases that end only when the
// source is told to stop. The exit event is set before the join, so a
// failing test never hangs here.
class BackgroundFetch {
 public:
  BackgroundFetch(CRangeSource& source, Platform::Event& exit, uint32_t offset, uint32_t size, int speedClass = 0,
                  BatchDownloadInfo* progress = nullptr)
      : source_(source), exit_(exit), thread_([this, offset, size, speedClass, progress] {
          result_ = source_.Fetch("a.arc", offset, size, speedClass, progress);
          done_ = true;
        }) {}
  ~BackgroundFetch() {
    exit_.Set();
    thread_.join();
  }
  bool Done() const { return done_; }
  SharedBuffer Result() const { return done_ ? result_ : nullptr; }

 private:
  CRangeSource& source_;
  Platform::Event& exit_;
  SharedBuffer result_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class NginxRangeTest : public RangeTest {
 protected:
  void SetUp() override {
    source_.Write("big.bin", AssetTest::NoiseOf(700000));
    source_.Write("Data/text.txt", AssetTest::TextOf(200000));
    source_.Write("Data/Maps/b.dat", AssetTest::TextOf(3000, 4));
    ASSERT_EQ(AssetTest::RunPack({"build", source_.String(), served_.String() + "/a.arc", "--quiet"}), 0);
    ASSERT_TRUE(Platform::ReadWholeFile(served_.String() + "/a.arc", archive_));
    nginx_ = std::make_unique<TestSupport::NginxServer>(served_.Path());
    ASSERT_TRUE(range_.ParseUrl(nginx_->Url("/a.arc")));
  }

  std::string Slice(size_t offset, size_t size) const {
    return std::string(reinterpret_cast<const char*>(archive_.data()) + offset, size);
  }

  TestSupport::TempDir source_{"range-src"};
  TestSupport::TempDir served_{"range-www"};
  std::vector<uint8_t> archive_;
  std::unique_ptr<TestSupport::NginxServer> nginx_;
};

// An address with a blank (and letters outside ASCII) reaches the file.
TEST_F(NginxRangeTest, AnAddressThatNeedsEscapingReachesTheFile) {
  std::filesystem::create_directories(served_ / "dir with space");
  std::filesystem::copy_file(served_ / "a.arc", served_ / "dir with space" / "\xE6\x96\x87 b.arc");
  ASSERT_TRUE(range_.ParseUrl(nginx_->Url("/dir with space/\xE6\x96\x87 b.arc")));
  SetLauncher(false);  // reports a failure at once instead of retrying
  EXPECT_EQ(AsString(Fetch(0, 48)), Slice(0, 48));
  EXPECT_TRUE(Errors().empty());
  const auto log = nginx_->AccessLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/dir%20with%20space/%E6%96%87%20b.arc");
}

TEST_F(NginxRangeTest, HeaderChunksAndEmptyRangeOnOneConnection) {
  EXPECT_EQ(AsString(Fetch(0, 48)), Slice(0, 48));
  ProgressRecorder progress;
  const uint32_t size = kReadChunkSize + 1;
  EXPECT_EQ(AsString(Fetch(48, size, &progress)), Slice(48, size));
  EXPECT_EQ(progress.seen, (std::vector<uint32_t>{kReadChunkSize, size}));
  EXPECT_EQ(progress.CurrentFileBytes, size);
  const SharedBuffer empty = Fetch(100, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->Size(), 0u);

  const auto log = nginx_->AccessLog();
  ASSERT_EQ(log.size(), 2u);  // nothing for the empty range
  EXPECT_EQ(log[0].range, "bytes=0-47");
  EXPECT_EQ(log[0].status, 206);
  EXPECT_EQ(log[1].range, "bytes=48-" + std::to_string(48 + size - 1));
  EXPECT_EQ(log[0].connection, log[1].connection);  // kept alive
  EXPECT_FALSE(range_.InHttpCall());
  EXPECT_TRUE(Errors().empty());
}

// The launcher's road: header, list, every file, stored and merged.
TEST_F(NginxRangeTest, ArchiveFetchedRangeByRangeInstallsTheTree) {
  const SharedBuffer head = Fetch(0, 48);
  ASSERT_NE(head, nullptr);
  SArchiveHeader header;
  std::memcpy(&header, head->Data(), sizeof header);
  CFileList& files = manager_.List();
  files.SetHeader(header);
  const SharedBuffer list = Fetch(header.ListOffset, header.ListPackedSize);
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(files.UpdateFilesInPackageInfo(list->Data(), list->Size()));
  ASSERT_EQ(files.Size(), 3u);
  for (size_t i = 0; i < files.Size(); ++i) {
    SAssetFileInfo& e = files.MutableEntry(i);
    SetBusy(e, true);
    const SharedBuffer data = range_.Fetch(e.Name.c_str(), e.Offset, e.PackedSize, 0, &manager_);
    ASSERT_NE(data, nullptr) << e.Name;
    EXPECT_TRUE(manager_.Store().InflateAndSaveFile(e, data)) << e.Name;
  }
  manager_.MergeAidlt();
  for (const char* name : {"big.bin", "Data/text.txt", "Data/Maps/b.dat"}) {
    EXPECT_EQ(root_.Read(name), source_.Read(name)) << name;
  }
  EXPECT_EQ(nginx_->CountRequests([](const auto& e) { return e.status == 206; }), 5u);
  EXPECT_TRUE(Errors().empty());
}

class FaultRangeTest : public RangeTest {
 protected:
  FaultRangeTest() : content_(AssetTest::NoiseOf(2000000, 7)) {
    server_.ServeAny(content_);
    EXPECT_TRUE(range_.ParseUrl(server_.Url("/a.arc")));
  }

  std::string Slice(size_t offset, size_t size) const { return content_.substr(offset, size); }
  std::vector<std::string> Ranges() const {
    std::vector<std::string> ranges;
    for (const auto& r : server_.Requests()) ranges.push_back(r.Header("Range"));
    return ranges;
  }

  std::string content_;
  TestSupport::FaultServer server_;
};

TEST_F(FaultRangeTest, RequestCarriesTheRangeAndAsksPastEveryCache) {
  ASSERT_EQ(AsString(Fetch(10, 20)), Slice(10, 20));
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/a.arc");
  EXPECT_EQ(requests[0].Header("Range"), "bytes=10-29");
  EXPECT_EQ(requests[0].Header("Accept"), "*/*");
  EXPECT_EQ(requests[0].Header("Cache-Control"), "no-cache");
  EXPECT_EQ(requests[0].Header("User-Agent"), "VantorClient");
}

// The stored list's size comes from a header no key vouched for: it is held
// to the bound before anything is allocated or asked for.
TEST_F(FaultRangeTest, AStoredListOverTheBoundIsNeitherAllocatedNorFetched) {
  SetLauncher(false);  // a transfer that went out anyway fails at once, not retried
  for (const uint32_t stored : {kMaxStoredListSize + 1, 0xFFFFFFFFu}) {
    SCOPED_TRACE(stored);
    ClearErrors();
    SArchiveHeader header{};
    header.ListOffset = 48;
    header.ListSize = 100;
    header.ListPackedSize = stored;
    header.ListCompression = COMPRESSION_ZLIB;
    CArchiveVerifier verifier(reporter_, exit_, range_);
    EXPECT_EQ(verifier.FetchList(header), nullptr);
    const std::vector<std::string> failures = Failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "The file list is stored in " + std::to_string(stored) + " bytes, over the limit of " +
                               std::to_string(kMaxStoredListSize) + "; it is not fetched");
  }
  EXPECT_TRUE(server_.Requests().empty());
}

// A header of form 2 places the list past 4 GiB: the list is asked for at
// its 48-bit offset; one that names form 2 without its marker is refused.
TEST_F(FaultRangeTest, AFormTwoListIsAskedForPastFourGiB) {
  SetLauncher(false);
  SArchiveHeader header{};
  header.ListSize = 100;
  header.ListCompression = COMPRESSION_ZLIB;
  SetListPlace(header, 2, (5ull << 30) + 7, 100);
  CArchiveVerifier verifier(reporter_, exit_, range_);
  EXPECT_TRUE(verifier.AcceptForm(header));
  server_.Script({Fault::Status(404)});
  EXPECT_EQ(verifier.FetchList(header), nullptr);
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Range"), "bytes=5368709127-5368709226");

  ClearErrors();
  header.ListPackedSize = 100;  // where form 2 keeps its marker
  EXPECT_FALSE(verifier.AcceptForm(header));
  EXPECT_EQ(Failures(), std::vector<std::string>{"The resource archive " + server_.Url("/a.arc") +
                                                 " cannot be read: the archive header names format version 2 but "
                                                 "lacks its marker (100 where 4294967295 belongs): the header is "
                                                 "damaged"});
}

// With a key required, the signature file is asked for at the archive's
// address as requested plus ".sig", before any byte of the list; a missing
// one stops the pass with the signature named, and a shutdown is no failure.
TEST_F(FaultRangeTest, TheVerifierAsksForTheSignatureFirstAndNamesItsFailure) {
  CArchiveVerifier verifier(reporter_, exit_, range_);
  verifier.RequireKey(SPublicKey{});
  SArchiveHeader header{};
  header.ListOffset = 48;
  header.ListPackedSize = 100;
  server_.Script({Fault::Status(404)});
  EXPECT_EQ(verifier.FetchSignedList(header), nullptr);
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/a.arc.sig");
  const std::vector<std::string> failures = Failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].rfind("Signature check failed for the resource archive " + server_.Url("/a.arc") + ": ", 0),
            0u)
      << failures[0];

  ClearErrors();
  exit_.Set();
  EXPECT_EQ(verifier.FetchSignedList(header), nullptr);
  EXPECT_TRUE(Errors().empty());
}

// A broken range is continued where it broke; the bytes that arrived are
// not asked for again.
TEST_F(FaultRangeTest, LauncherContinuesABrokenRange) {
  SetStallTimeout(1);
  struct {
    const char* what;
    Fault fault;
  } cases[] = {{"dropped", Fault::DropAfter(100000)}, {"stalled", Fault::StallAfter(100000)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = server_.RequestCount();
    server_.Script({c.fault});
    ProgressRecorder progress;
    EXPECT_EQ(AsString(Fetch(1000, 1000000, &progress)), Slice(1000, 1000000));
    EXPECT_EQ(progress.CurrentFileBytes, 1000000u);
    const auto ranges = Ranges();
    ASSERT_EQ(ranges.size(), before + 2);
    EXPECT_EQ(ranges[before], "bytes=1000-1000999");
    EXPECT_EQ(ranges[before + 1], "bytes=101000-1000999");
  }
  EXPECT_TRUE(Errors().empty());  // single failures give no notice
}

// Replies the launcher retries and then reads right; the game client
// reports each at once.
TEST_F(FaultRangeTest, FailedRepliesRetriedByTheLauncherReportedByTheGameClient) {
  SetStallTimeout(1);
  const std::string url = server_.Url("/a.arc");
  struct {
    const char* what;
    Fault fault;
    uint32_t offset;
    std::string gameClientError;
  } cases[] = {
      {"500", Fault::Status(500, "busy"), 100, "打开文件" + url + "失败(StatusCode=500)"},
      {"200 at an offset", Fault::FullBodyForRange(), 100, "打开文件" + url + "失败(StatusCode=200)"},
      {"shifted range", Fault::WrongContentRange(), 100, "打开文件" + url + "失败(StatusCode=206)"},
      {"dropped", Fault::DropAfter(10), 100, "接收文件a.arc数据失败,Error = 18("},
      {"stall before the reply", Fault::Stall(), 100, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetLauncher(true);
    server_.Script({c.fault});
    EXPECT_EQ(AsString(Fetch(c.offset, 5000)), Slice(c.offset, 5000));
    EXPECT_TRUE(Errors().empty());
    if (c.gameClientError.empty()) continue;
    SetLauncher(false);
    server_.Script({c.fault});
    EXPECT_EQ(Fetch(c.offset, 5000), nullptr);
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0].rfind(c.gameClientError, 0), 0u) << Errors()[0];
    EXPECT_TRUE(range_.InHttpCall());  // left set when a transfer gives up
    ClearErrors();
  }
}

// Every request after the first carries the first answer's validator as
// If-Range (a strong ETag, else the date). An archive replaced in between
// ends the transfer at once, reported once, in both modes and whether the
// server honours If-Range (200) or ignores it (206 naming the new object).
TEST_F(FaultRangeTest, TheFirstAnswersValidatorGoesWithEveryLaterRequest) {
  const std::string date = "Tue, 15 Nov 1994 12:45:26 GMT";
  struct {
    const char* what;
    std::string etag;
    std::string ifRange;  // expected on the later requests
  } validators[] = {{"strong tag", "\"5f-a1\"", "\"5f-a1\""}, {"weak tag", "W/\"5f-a1\"", date}, {"none", "", ""}};
  for (const auto& v : validators) {
    SCOPED_TRACE(v.what);
    CReporter silent;
    CRangeSource source(silent, exit_, buffers_);
    ASSERT_TRUE(source.ParseUrl(server_.Url("/a.arc")));
    server_.SetValidators(v.etag, v.etag.empty() ? "" : date);
    const size_t before = server_.RequestCount();
    ASSERT_NE(source.Fetch("a.arc", 0, 48, 0, nullptr), nullptr);
    ASSERT_EQ(AsString(source.Fetch("a.arc", 5000, 100, 0, nullptr)), Slice(5000, 100));
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_FALSE(requests[before].HasHeader("If-Range"));
    EXPECT_EQ(requests[before + 1].Header("If-Range"), v.ifRange);
    EXPECT_EQ(requests[before + 1].HasHeader("If-Range"), !v.ifRange.empty());
  }
  for (const bool launcher : {true, false}) {
    for (const bool honoured : {true, false}) {
      SCOPED_TRACE(std::string(launcher ? "launcher" : "game client") + (honoured ? ", 200" : ", 206"));
      std::vector<std::string> errors;
      CReporter reporter;
      reporter.SetCallback([&](const std::string& text) { errors.push_back(text); });
      CRangeSource source(reporter, exit_, buffers_);
      ASSERT_TRUE(source.ParseUrl(server_.Url("/a.arc")));
      source.SetPolicy(launcher ? SFetchPolicy::Launcher() : SFetchPolicy::GameClient());
      server_.SetValidators("\"v1\"", date, honoured);
      ASSERT_NE(source.Fetch("a.arc", 0, 48, 0, nullptr), nullptr);
      server_.SetValidators("\"v2\"", date, honoured);  // the archive is replaced
      const size_t before = server_.RequestCount();
      EXPECT_EQ(source.Fetch("a.arc", 5000, 100, 0, nullptr), nullptr);
      EXPECT_EQ(source.Fetch("a.arc", 6000, 100, 0, nullptr), nullptr);
      EXPECT_EQ(server_.RequestCount(), before + 2);  // no retries
      EXPECT_TRUE(source.HasArchiveChanged());
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0], "The resource archive " + server_.Url("/a.arc") +
                               " was replaced on the server during this pass (it was \"v1\", it is now "
                               "\"v2\"); the pass stops, and the next one starts from the new archive");
      // A new pass takes the archive as it is now.
      source.BeginPass();
      EXPECT_FALSE(source.HasArchiveChanged());
      ASSERT_NE(source.Fetch("a.arc", 0, 48, 0, nullptr), nullptr);
      EXPECT_EQ(AsString(source.Fetch("a.arc", 5000, 100, 0, nullptr)), Slice(5000, 100));
      EXPECT_EQ(errors.size(), 1u);
    }
  }
  server_.SetValidators("", "");
}

// A server that answers ranges wrongly is retried as before; the operator
// finds its status in the log, once a minute per status.
TEST_F(FaultRangeTest, RejectedStatusesAreLoggedOnceAMinuteEach) {
  TestSupport::TempDir launcher("range-log");
  InitLogSystem((launcher / "VantorLauncher").string(), SLogSettings{1, 0});
  server_.Script({Fault::Status(416), Fault::FullBodyForRange(), Fault::Status(416), Fault::Status(302),
                  Fault::FullBodyForRange(), Fault::Status(302), Fault::Status(416)});
  EXPECT_EQ(AsString(Fetch(100, 5000)), Slice(100, 5000));
  ReleaseLogSystem();
  EXPECT_EQ(server_.RequestCount(), 8u);
  EXPECT_EQ(Failures(), std::vector<std::string>{});
  std::string log;
  for (const auto& file : std::filesystem::directory_iterator(launcher / "Log")) log += TestSupport::ReadFile(file.path());
  for (const int status : {416, 200, 302}) {
    const std::string line = "The resource server " + server_.Url("/a.arc") + " answers a range with status " +
                             std::to_string(status) + " instead of 206; the request is repeated";
    size_t lines = 0;
    for (size_t p = log.find(line); p != std::string::npos; p = log.find(line, p + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << status << "\n" << log;
  }
}

TEST_F(FaultRangeTest, WholeObjectAnswerIsTakenForARangeAtOffsetZero) {
  for (bool launcher : {true, false}) {
    SetLauncher(launcher);
    server_.Script({Fault::FullBodyForRange()});
    EXPECT_EQ(AsString(Fetch(0, 4096)), Slice(0, 4096));
  }
  EXPECT_EQ(server_.RequestCount(), 2u);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(FaultRangeTest, BodyEndingEarlyFailsInBothModes) {
  struct {
    Fault fault;
    const char* error;
  } cases[] = {{Fault::EmptyBody(206), "接收文件a.arc数据失败"}};
  for (bool launcher : {true, false}) {
    for (const auto& c : cases) {
      ClearErrors();
      SetLauncher(launcher);
      server_.Script({c.fault});
      EXPECT_EQ(Fetch(0, 1000), nullptr);
      EXPECT_EQ(Errors(), std::vector<std::string>{c.error});
    }
  }
}

// Every third consecutive failure of a kind is a notice (an empty text) in
// the launcher; the game client sends a request three times in all, then
// reports.
TEST_F(FaultRangeTest, LauncherRetriesRequestsThatGetNoReply) {
  server_.Script({Fault::CloseBeforeHeaders(), Fault::CloseBeforeHeaders(), Fault::CloseBeforeHeaders(),
                  Fault::CloseBeforeHeaders(), Fault::CloseBeforeHeaders()});
  EXPECT_EQ(AsString(Fetch(0, 100)), Slice(0, 100));
  EXPECT_EQ(server_.RequestCount(), 6u);
  EXPECT_EQ(Errors(), std::vector<std::string>{""});
}

TEST_F(FaultRangeTest, GameClientSendsARequestThreeTimes) {
  SetLauncher(false);
  server_.SetDefault(Fault::CloseBeforeHeaders());
  EXPECT_EQ(Fetch(0, 100), nullptr);
  EXPECT_EQ(server_.RequestCount(), 3u);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0].rfind("打开文件" + server_.Url("/a.arc") + "失败,Error = 52(", 0), 0u) << Errors()[0];
}

void RangeTest::ExpectLauncherRetriesUntilShutdown() {
  ClearErrors();
  SetLauncher(true);
  BackgroundFetch fetch(range_, exit_, 0, 48);
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return Notices() >= 3; }));
  EXPECT_FALSE(fetch.Done());
  exit_.Set();
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return fetch.Done(); }));
  EXPECT_EQ(fetch.Result(), nullptr);
  EXPECT_TRUE(Failures().empty());
}

TEST_F(RangeTest, UnreachableServerInBothModes) {
  const std::string url = "http://127.0.0.1:" + std::to_string(TestSupport::FreePort()) + "/a.arc";
  ASSERT_TRUE(range_.ParseUrl(url));
  SetLauncher(false);
  EXPECT_EQ(Fetch(0, 48), nullptr);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0].rfind("打开文件" + url + "失败,Error = 7(", 0), 0u) << Errors()[0];

  // The launcher retries without end, with a notice every third failure and
  // nothing else, until the manager shuts down.
  ExpectLauncherRetriesUntilShutdown();
}

// Two addresses: the fault server and a mirror serving the same bytes.
class MirrorRangeTest : public FaultRangeTest {
 protected:
  MirrorRangeTest() {
    mirror_.ServeAny(content_);
    std::string why;
    EXPECT_TRUE(range_.AddMirror(mirror_.Url("/a.arc"), why)) << why;
  }
  static std::vector<std::string> RangesOf(const TestSupport::FaultServer& server) {
    std::vector<std::string> ranges;
    for (const auto& r : server.Requests()) ranges.push_back(r.Header("Range"));
    return ranges;
  }

  TestSupport::FaultServer mirror_;
};

// A range cut off by an address that then stops answering ends on the
// other address, byte for byte, with no notice: the player is not told of
// a failure another address covers.
TEST_F(MirrorRangeTest, AnAddressThatDiesIsSetAsideAndTheRangeEndsOnTheOther) {
  server_.Script({Fault::Serve(), Fault::DropAfter(300000)});  // the header check, then the range breaks
  server_.SetDefault(Fault::CloseBeforeHeaders());
  range_.BeginPass();
  EXPECT_EQ(AsString(Fetch(1000, 900000)), Slice(1000, 900000));
  EXPECT_TRUE(Errors().empty());
  // The range went on from where it broke, on the mirror once it was
  // checked (it had the smaller share).
  EXPECT_EQ(RangesOf(mirror_), (std::vector<std::string>{"bytes=0-47", "bytes=301000-900999"}));
  EXPECT_EQ(server_.RequestCount(), 2u);

  // The dead address has the smaller share now: it is asked until it has
  // failed kMirrorFailuresToSetAside times in a row, then set aside.
  EXPECT_EQ(AsString(Fetch(5, 10)), Slice(5, 10));
  EXPECT_EQ(server_.RequestCount(), 1u + kMirrorFailuresToSetAside);
  EXPECT_EQ(RangesOf(mirror_).size(), 3u);
  // Further ranges go to the mirror alone (the back-off is far longer than
  // these requests take).
  EXPECT_EQ(AsString(Fetch(20, 10)), Slice(20, 10));
  EXPECT_EQ(server_.RequestCount(), 1u + kMirrorFailuresToSetAside);
  EXPECT_EQ(RangesOf(mirror_).size(), 4u);
  EXPECT_TRUE(Errors().empty());
}

// Each download thread marks its own transfer inside the HTTP client: one
// thread's range ending says nothing of another's, which a quit must still
// wait for.
TEST_F(MirrorRangeTest, OneRangeEndingLeavesTheStalledOneInsideTheHttpCall) {
  mirror_.Script({Fault::Serve()});  // its header check; then its range stalls
  mirror_.SetDefault(Fault::Stall());
  range_.BeginPass();
  ASSERT_EQ(AsString(Fetch(0, 48)), Slice(0, 48));  // the configured address
  EXPECT_FALSE(range_.InHttpCall());
  {
    BackgroundFetch stalled(range_, exit_, 1000, 5000);  // the mirror has the smaller share
    ASSERT_TRUE(mirror_.WaitForRequests(2));
    EXPECT_TRUE(range_.InHttpCall());
    EXPECT_EQ(AsString(Fetch(100, 10)), Slice(100, 10));  // ends on the configured address meanwhile
    EXPECT_TRUE(range_.InHttpCall());
    EXPECT_FALSE(stalled.Done());
    mirror_.ReleaseStalls();  // the stalled range fails over and ends
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return stalled.Done(); }));
    EXPECT_EQ(AsString(stalled.Result()), Slice(1000, 5000));
  }
  EXPECT_FALSE(range_.InHttpCall());
  const std::vector<std::string> asked = RangesOf(mirror_);
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(asked[1], "bytes=1000-5999");  // the range that stalled was the mirror's
}

// The pass's header is the answer every address was held to. An address
// that answers its header check with one header and the header's own
// request with another would make the pass take a header no mirror serves,
// and every honest mirror would be dropped.
TEST_F(MirrorRangeTest, ThePassTakesTheHeaderItCheckedNotASecondAnswer) {
  std::string forged = content_;
  forged[20] = static_cast<char>(forged[20] ^ 1);
  std::atomic<int> headerAnswers{0};
  server_.SetHandler([&, forged](const TestSupport::HttpRequest& request) {
    unsigned long long first = 0, last = 0;
    EXPECT_EQ(std::sscanf(request.Header("Range").c_str(), "bytes=%llu-%llu", &first, &last), 2);
    const std::string& from = first == 0 && ++headerAnswers > 1 ? forged : content_;
    return TestSupport::HttpResponse{
        206,
        {{"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                               std::to_string(content_.size())}},
        from.substr(first, last - first + 1)};
  });
  range_.BeginPass();
  EXPECT_EQ(AsString(Fetch(0, 48)), Slice(0, 48));
  EXPECT_EQ(AsString(Fetch(1000, 10)), Slice(1000, 10));  // the mirror, checked against it
  EXPECT_EQ(RangesOf(mirror_), (std::vector<std::string>{"bytes=0-47", "bytes=1000-1009"}));
  EXPECT_TRUE(Errors().empty());
}

// The header carries the first 8 bytes of the stored list's MD5: a list
// that does not match is the answer of the address that gave it, which is
// dropped for the pass; the list comes from another, and only when none is
// left does the pass hear of it.
TEST_F(MirrorRangeTest, AListThatDoesNotMatchItsHeaderIsAskedOfAnotherAddress) {
  constexpr uint32_t kListAt = 100000, kListSize = 30000;
  SArchiveHeader header{};
  WriteListDigest(header, reinterpret_cast<const uint8_t*>(content_.data()) + kListAt, kListSize);
  SetListPlace(header, 1, kListAt, kListSize);
  std::string lying = content_;
  lying[kListAt + 7] = static_cast<char>(lying[kListAt + 7] ^ 1);
  CArchiveVerifier verifier(reporter_, exit_, range_);

  server_.ServeAny(lying);  // the configured address lies, the mirror does not
  range_.BeginPass();
  EXPECT_EQ(AsString(verifier.FetchList(header)), Slice(kListAt, kListSize));
  EXPECT_EQ(RangesOf(mirror_), (std::vector<std::string>{"bytes=0-47", "bytes=100000-129999"}));
  EXPECT_TRUE(Errors().empty());

  mirror_.ServeAny(lying);  // both lie: the pass hears it once
  SetLauncher(false);
  range_.BeginPass();
  EXPECT_EQ(verifier.FetchList(header), nullptr);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0].rfind("The file list of the resource archive " + server_.Url("/a.arc") +
                                  " does not match its archive header: its MD5 begins ",
                              0),
            0u)
      << Errors()[0];
}

// A mirror whose header differs serves another publication: it is asked
// for nothing but its header, and every byte comes from the other address.
TEST_F(MirrorRangeTest, AMirrorOfAnotherPublicationIsDroppedForThePass) {
  std::string other = content_;
  other[20] = static_cast<char>(other[20] ^ 1);
  mirror_.ServeAny(other);
  range_.BeginPass();
  for (uint32_t offset : {0u, 48u, 200000u, 400000u}) {
    EXPECT_EQ(AsString(Fetch(offset, 100000)), Slice(offset, 100000)) << offset;
  }
  EXPECT_EQ(RangesOf(mirror_), std::vector<std::string>{"bytes=0-47"});
  EXPECT_TRUE(Errors().empty());
  // A new pass checks it again.
  range_.BeginPass();
  EXPECT_EQ(AsString(Fetch(0, 10)), Slice(0, 10));
  EXPECT_EQ(AsString(Fetch(10, 10)), Slice(10, 10));
  EXPECT_EQ(RangesOf(mirror_), (std::vector<std::string>{"bytes=0-47", "bytes=0-47"}));
}

// A mirror with the same header over fewer bytes (a copy cut short) is not
// the pass's publication either: the lengths the answers give differ.
TEST_F(MirrorRangeTest, AMirrorOfAnotherLengthIsDroppedForThePass) {
  mirror_.ServeAny(content_.substr(0, content_.size() - 1000));
  range_.BeginPass();
  for (uint32_t offset : {0u, 48u, 200000u, 400000u}) {
    EXPECT_EQ(AsString(Fetch(offset, 100000)), Slice(offset, 100000)) << offset;
  }
  EXPECT_EQ(RangesOf(mirror_), std::vector<std::string>{"bytes=0-47"});
  EXPECT_EQ(range_.ArchiveLength(), content_.size());
  EXPECT_TRUE(Errors().empty());
}

// Once the pass's first answer told the archive's length, a range past it is
// refused before a request: the server would answer 416, which the launcher
// would retry for ever. A server that does not tell the length ("*") keeps
// every range asked for, as before.
TEST_F(FaultRangeTest, ARangePastTheArchivesEndIsNotAskedFor) {
  const uint32_t size = static_cast<uint32_t>(content_.size());
  SetLauncher(true);
  range_.BeginPass();
  ASSERT_EQ(AsString(Fetch(0, 48)), Slice(0, 48));
  EXPECT_EQ(range_.ArchiveLength(), content_.size());
  // Partly past the end, and wholly (the server would answer 416).
  for (const uint32_t offset : {size - 10, size}) {
    SCOPED_TRACE(offset);
    ClearErrors();
    {
      BackgroundFetch fetch(range_, exit_, offset, 20);
      ASSERT_TRUE(TestSupport::WaitUntil([&] { return fetch.Done(); }));
      EXPECT_EQ(fetch.Result(), nullptr);
    }
    exit_.Reset();
    EXPECT_EQ(Failures(), std::vector<std::string>{"a.arc is stored in 20 bytes at offset " + std::to_string(offset) +
                                                   ", past the end of the resource archive " + server_.Url("/a.arc") +
                                                   " (" + std::to_string(size) + " bytes); it is not fetched"});
    EXPECT_EQ(Ranges(), std::vector<std::string>{"bytes=0-47"});
  }

  ClearErrors();
  range_.BeginPass();
  server_.Script({Fault::UnknownLength()});
  ASSERT_EQ(AsString(Fetch(0, 48)), Slice(0, 48));
  EXPECT_EQ(range_.ArchiveLength(), std::nullopt);
  EXPECT_EQ(AsString(Fetch(size - 10, 10)), Slice(size - 10, 10));
  EXPECT_TRUE(Errors().empty());
}

// Every address dead: the usual failure and its text (game client), the
// usual notices and nothing else (launcher).
TEST_F(RangeTest, EveryMirrorDeadFailsAsOneDeadAddressDoes) {
  const std::string first = "http://127.0.0.1:" + std::to_string(TestSupport::FreePort()) + "/a.arc";
  const std::string second = "http://127.0.0.1:" + std::to_string(TestSupport::FreePort()) + "/a.arc";
  ASSERT_TRUE(range_.ParseUrl(first));
  std::string why;
  ASSERT_TRUE(range_.AddMirror(second, why)) << why;
  SetLauncher(false);
  range_.BeginPass();
  EXPECT_EQ(Fetch(0, 48), nullptr);
  ASSERT_EQ(Errors().size(), 1u);
  const bool named = Errors()[0].rfind("打开文件" + first + "失败,Error = 7(", 0) == 0 ||
                     Errors()[0].rfind("打开文件" + second + "失败,Error = 7(", 0) == 0;
  EXPECT_TRUE(named) << Errors()[0];

  ExpectLauncherRetriesUntilShutdown();
}

TEST(ParseUrl, AMirrorIsRefusedAsTheAddressIs) {
  const CReporter reporter;
  Platform::Event exit(true, false);
  CRangeSource source(reporter, exit, CBufferPool::Create(1024, 1));
  ASSERT_TRUE(source.ParseUrl("http://main/a.arc"));
  std::string why;
  EXPECT_FALSE(source.AddMirror("ftp://mirror/a.arc", why));
  EXPECT_FALSE(why.empty());
  EXPECT_TRUE(source.AddMirror("http://mirror:81/a.arc", why));
  EXPECT_EQ(source.AddressCount(), 2u);
  // The configured address can be set again; the mirrors stay.
  ASSERT_TRUE(source.ParseUrl("http://other/a.arc"));
  EXPECT_EQ(source.AddressCount(), 2u);
  EXPECT_EQ(source.Url(), "http://other/a.arc");
}

// An address is taken once, however it is spelt: a second download thread
// on it would only split its line. vantor-sync's --mirror and the
// launcher's mirror list both add through AddMirror.
TEST(ParseUrl, AnAddressNamedTwiceIsTakenOnce) {
  const struct {
    const char* mirror;
    size_t addresses;
  } cases[] = {
      {"http://mirror:81/a.arc", 2},    // the mirror already there
      {"http://MIRROR:81/a.arc", 2},    // host names have no case
      {"http://main/a.arc", 2},         // the configured address
      {"HTTP://main:80/a.arc", 2},      // with its default port written out
      {"http://main/a.arc#part", 2},    // a fragment is not part of a request
      {"http://main:81/a.arc", 3},      // another port
      {"https://main/a.arc", 3},        // another scheme
      {"http://main/A.arc", 3},         // objects keep their case
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mirror);
    const CReporter reporter;
    Platform::Event exit(true, false);
    CRangeSource source(reporter, exit, CBufferPool::Create(1024, 1));
    ASSERT_TRUE(source.ParseUrl("http://main/a.arc"));
    std::string why;
    ASSERT_TRUE(source.AddMirror("http://mirror:81/a.arc", why));
    EXPECT_TRUE(source.AddMirror(c.mirror, why)) << why;
    EXPECT_EQ(source.AddressCount(), c.addresses);
  }
  // Mirrors come before the configured address (the launcher adds them
  // before Init): one that names it goes once the address is set.
  const CReporter reporter;
  Platform::Event exit(true, false);
  CRangeSource source(reporter, exit, CBufferPool::Create(1024, 1));
  std::string why;
  ASSERT_TRUE(source.AddMirror("http://Main/a.arc", why));
  ASSERT_TRUE(source.AddMirror("http://mirror/a.arc", why));
  ASSERT_TRUE(source.ParseUrl("http://main:80/a.arc"));
  EXPECT_EQ(source.AddressCount(), 2u);
}

// A server that never answers holds a transfer only until shutdown, not
// until the stall time-out.
TEST_F(FaultRangeTest, ShutdownEndsAStalledTransfer) {
  SetStallTimeout(3600);
  server_.SetDefault(Fault::StallAfter(1000));
  BackgroundFetch fetch(range_, exit_, 0, 100000);
  ASSERT_TRUE(server_.WaitForRequests(1));
  exit_.Set();
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return fetch.Done(); }));
  EXPECT_EQ(fetch.Result(), nullptr);
  EXPECT_TRUE(Errors().empty());
}

// The game client's throttle: reads wait for the budget that Update refills.
TEST_F(FaultRangeTest, ByteBudgetHoldsReadsUntilRefilled) {
  {
    // All ones as the rate: never held back, whatever the budget says. (Set,
    // the stop makes a budget that waits give up instead of hanging.)
    CByteBudget empty(kUnlimited, 0);
    Platform::Event stopped(true, true);
    EXPECT_EQ(empty.Take(3000, stopped), 3000u);
  }
  EXPECT_EQ(AsString(Fetch(0, 3000)), Slice(0, 3000));

  range_.SetSpeedLimit(8000);  // class 2: 1000 bytes a period
  SetLauncher(false);
  {
    BackgroundFetch fetch(range_, exit_, 0, 3500, 2);
    ASSERT_TRUE(TestSupport::WaitUntil(
        [&] { return range_.Budget().Rate() == 1000u && range_.Budget().Left() == 0; }));
    EXPECT_FALSE(fetch.Done());  // 1000 of 3500 bytes, and nothing refills
    int refills = 0;
    ASSERT_TRUE(TestSupport::WaitUntil([&] {
      if (range_.Budget().Left() == 0 && !fetch.Done()) {
        range_.UpdateBudget(1.0f);
        ++refills;
      }
      return fetch.Done();
    }));
    EXPECT_EQ(refills, 3);
    EXPECT_EQ(AsString(fetch.Result()), Slice(0, 3500));
  }
}

// The player's pause: no request starts while paused.
TEST_F(FaultRangeTest, NoRequestStartsWhilePaused) {
  range_.Pause().Pause();
  BackgroundFetch fetch(range_, exit_, 0, 1500000);
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return range_.Pause().Waiting() == 1; }));
  EXPECT_EQ(server_.RequestCount(), 0u);
  EXPECT_FALSE(fetch.Done());
  range_.Pause().Resume();
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return fetch.Done(); }));
  EXPECT_EQ(AsString(fetch.Result()), Slice(0, 1500000));
  EXPECT_EQ(Ranges(), std::vector<std::string>{"bytes=0-1499999"});
  EXPECT_TRUE(Errors().empty());
}

// A pause that outlasts its hold closes the open reply's connection; the
// resumed request asks for exactly the bytes that had not arrived, so the
// ranges the server sent do not overlap.
TEST_F(FaultRangeTest, APauseMidRangeResumesWhereItStopped) {
  range_.Pause().SetHold(std::chrono::milliseconds(0));
  server_.Script({Fault::StallAfter(kReadChunkSize)});
  ProgressRecorder progress;
  BackgroundFetch fetch(range_, exit_, 0, 1500000, 0, &progress);
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return progress.CurrentFileBytes == kReadChunkSize; }));
  range_.Pause().Pause();
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return range_.Pause().Waiting() == 1; }));
  EXPECT_EQ(server_.RequestCount(), 1u);
  range_.Pause().Resume();
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return fetch.Done(); }));
  EXPECT_EQ(AsString(fetch.Result()), Slice(0, 1500000));
  EXPECT_EQ(Ranges(), (std::vector<std::string>{"bytes=0-1499999", "bytes=524288-1499999"}));
  EXPECT_EQ(server_.ConnectionCount(), 2u);
  EXPECT_TRUE(Errors().empty());
}

// Shutting down while paused ends the transfer instead of waiting for a
// resume that never comes.
TEST_F(FaultRangeTest, ShutdownEndsAPausedTransfer) {
  range_.Pause().Pause();
  BackgroundFetch fetch(range_, exit_, 0, 100000);
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return range_.Pause().Waiting() == 1; }));
  exit_.Set();
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return fetch.Done(); }));
  EXPECT_EQ(fetch.Result(), nullptr);
  EXPECT_EQ(server_.RequestCount(), 0u);
  EXPECT_TRUE(Errors().empty());
}

TEST(ParseUrl, SplitsHostPortAndObject) {
  struct {
    const char* url;
    bool ok;
    const char* host;
    uint16_t port;
    const char* object;
  } cases[] = {
      {"http://res.example.com/client/a.arc", true, "res.example.com", 80, "/client/a.arc"},
      {"HTTP://10.0.0.1:8080/a.arc?v=2", true, "10.0.0.1", 8080, "/a.arc?v=2"},
      {"http://host", true, "host", 80, "/"},
      {"https://host/x", true, "host", 443, "/x"},
      {"http://[::1]:81/x", true, "[::1]", 81, "/x"},
      {"ftp://host/x", false, "", 0, ""},
      {"host/x", false, "", 0, ""},
      {"http://:80/x", false, "", 0, ""},
      {"http://host:99999/x", false, "", 0, ""},
      {"http://host:/x", false, "", 0, ""},
      {"http://user:pw@host/x", false, "", 0, ""},
      // The object is escaped as an address parser does; escapes already
      // there stay, the fragment is not sent.
      {"http://host/dir with space/a b.arc", true, "host", 80, "/dir%20with%20space/a%20b.arc"},
      {"http://host/a%20b.arc?v=%7e", true, "host", 80, "/a%20b.arc?v=%7e"},
      {"http://host/100%.arc?v=1 2", true, "host", 80, "/100%25.arc?v=1%202"},
      {"http://host/\xD6\xD0\xCE\xC4.arc", true, "host", 80, "/%D6%D0%CE%C4.arc"},
      {"http://host/a\"<>\\^`{|}[].arc", true, "host", 80, "/a%22%3C%3E%5C%5E%60%7B%7C%7D%5B%5D.arc"},
      {"http://host/a.arc#part two", true, "host", 80, "/a.arc"},
      {"http://host/~a-b_c.d!$&'()*+,;=:@/x", true, "host", 80, "/~a-b_c.d!$&'()*+,;=:@/x"},
      // What no request can be made of is refused at once.
      {"http://bad host/x", false, "", 0, ""},
      {"http://ho\x01st/x", false, "", 0, ""},
  };
  const CReporter reporter;
  Platform::Event exit(true, false);
  for (const auto& c : cases) {
    CRangeSource source(reporter, exit, CBufferPool::Create(1024, 1));
    EXPECT_EQ(source.ParseUrl(c.url), c.ok) << c.url;
    EXPECT_EQ(source.Url(), c.url);
    if (!c.ok) continue;
    EXPECT_EQ(source.ServerName(), c.host) << c.url;
    EXPECT_EQ(source.Port(), c.port) << c.url;
    EXPECT_EQ(source.ObjectPath(), c.object) << c.url;
  }
}

TEST(SpeedClass, RatesFollowTheSpeedLimit) {
  for (int c : {0, 1, 2}) EXPECT_EQ(CRangeSource::GetSpeedClassRate(c, kUnlimited), kUnlimited);
  EXPECT_EQ(CRangeSource::GetSpeedClassRate(0, 800), kUnlimited);
  EXPECT_EQ(CRangeSource::GetSpeedClassRate(1, 800), 400u);
  EXPECT_EQ(CRangeSource::GetSpeedClassRate(2, 800), 100u);
}

}  // namespace

namespace {

// A hostile list of form 2 whose second entry's size wraps its end past
// 2^64, served with the archive's length withheld ("bytes 0-47/*"), so that
// no past-the-end check can see it. Joined with the first entry it would
// make a range of a few bytes that the store reads far past. The entry is
// refused when the list is read; the first file is installed as usual.
class WithheldLengthPassTest : public ManagerTest {
 protected:
  WithheldLengthPassTest() {
    manager_.SetCallbacks({}, [this](bool success) { finishes_.push_back(success); },
                          [this](const std::string& text) {
                            std::lock_guard<std::mutex> lock(mutex_);
                            errors_.push_back(text);
                          });
  }
  ~WithheldLengthPassTest() override { manager_.Shutdown(); }

  std::vector<std::string> Reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

  std::mutex mutex_;
  std::vector<std::string> errors_;
  std::vector<bool> finishes_;  // the finished callback runs inside Update, on the test's thread
  TestSupport::FaultServer server_;
};

TEST_F(WithheldLengthPassTest, AnEntryWhoseEndWrapsIsRefusedAndNothingIsReadPastTheRange) {
  const std::string a = "the first file, a few dozen bytes long\n";
  std::vector<uint8_t> stored;
  SAssetFileInfo first = AssetTest::MakeEntry("Data\\a.dat", a, COMPRESSION_STORED, stored);
  SAssetFileInfo wraps = AssetTest::MakeEntry("Data\\b.dat", std::string(64 << 20, 'b'), COMPRESSION_STORED, stored);
  SServerList list;
  list.Counts = {2, 0, 0};
  list.Files = {first, wraps};
  const size_t listSize = SerializeServerList(list, 2).size();  // the offsets' values do not change its size
  list.Files[0].Offset = kArchiveHeaderSize + listSize;
  list.Files[1].Offset = list.Files[0].Offset + a.size();
  list.Files[1].PackedSize = ~uint64_t{0} - 4;  // its end wraps to 5 bytes before its start
  const std::vector<uint8_t> listBytes = SerializeServerList(list, 2);
  SArchiveHeader header{};
  header.VersionHigh = 1 << 16;
  header.ListSize = static_cast<uint32_t>(listBytes.size());
  header.ListCompression = COMPRESSION_STORED;
  SetListPlace(header, 2, kArchiveHeaderSize, static_cast<uint32_t>(listBytes.size()));
  // The packer's mark of the stored list: the first 8 bytes of its MD5.
  CMD5Checksum md5;
  md5.Update(listBytes.data(), listBytes.size());
  uint8_t digest[16];
  md5.Final(digest);
  std::memcpy(header.Reserved1 + sizeof kArchiveMagic2, digest, 8);
  const std::string archive = std::string(reinterpret_cast<const char*>(&header), sizeof header) +
                              std::string(listBytes.begin(), listBytes.end()) + a + std::string(100, 'b');
  server_.Serve("/client.vpk", archive);
  server_.SetDefault(Fault::UnknownLength());

  ASSERT_TRUE(manager_.Init(server_.Url("/client.vpk"), true));
  ASSERT_TRUE(TestSupport::WaitUntil([&] {
    manager_.Update(0.01f);
    return !finishes_.empty() || manager_.HasPassStopped();
  }));
  EXPECT_EQ(finishes_, std::vector<bool>{true});
  EXPECT_EQ(Reports(), std::vector<std::string>{
                           "The file list from the server stores Data\\b.dat in 18446744073709551611 bytes at offset " +
                           std::to_string(list.Files[1].Offset) +
                           ", past the 281474976710656 bytes a resource archive may hold; the entry is refused"});
  EXPECT_EQ(TestSupport::ReadFile(RootPath("Data/a.dat")), a);
  EXPECT_FALSE(std::filesystem::exists(RootPath("Data/b.dat")));
}

}  // namespace
