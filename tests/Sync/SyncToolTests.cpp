// vantor-sync as operators run it: install, repair, the texts and exit
// status of its failures, and plain progress lines when not on a terminal.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "CoreBase/AssetArchive/ListDigest.h"
#include "tests/AssetArchive/AssetTestUtil.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/FaultServer.h"
#include "tests/Support/NginxServer.h"
#include "tests/Support/TempDir.h"
#include "tests/Support/TestCa.h"
#include "CoreBase/Foundation/ProgressLine.h"
#include "tests/Support/Wait.h"
#include "tests/Sync/SyncTestUtil.h"
#include "Platform/System/Sync.h"

namespace SyncTest {
namespace {

using TestSupport::TempDir;

// Over https, with the operator's CA given (the other tests here use plain
// http).
TEST(SyncToolTest, InstallsAndRepairsAFolder) {
  TempDir source("sync-source"), served("sync-served"), client("sync-client");
  WriteTree(source.Path(), SmallTree());
  PackTree(source.Path(), served / "client.vpk", "3.1.0.7");
  TestSupport::NginxServer nginx(served.Path(), {.https = true});
  const std::string url = nginx.Url("/client.vpk");
  const std::string ca = TestSupport::SharedTestCa().CaFile().string();

  TestSupport::RunResult r = RunSync({url, client.String(), "--ca-file", ca});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(TreeMatches(source.Path(), client.Path()));
  EXPECT_NE(r.out.find("update ["), std::string::npos) << r.out;  // a plain progress line
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
  EXPECT_NE(r.out.find("archive version 3.1.0.7"), std::string::npos) << r.out;

  client.Write("Data/Maps/town.map", "damaged");
  r = RunSync({url, client.String(), "--repair", "--ca-file", ca});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(TreeMatches(source.Path(), client.Path()));
  // The repair's last line tells the files and bytes it checked.
  EXPECT_NE(r.out.find("9/9 files  2.3 MiB/2.3 MiB checked"), std::string::npos) << r.out;
}

// An archive of stored files whose list names them as given (hostile
// names included: the packer would refuse them).
std::string ArchiveNaming(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<SAssetFileInfo> entries;
  std::string data;
  for (const auto& [name, content] : files) {
    std::vector<uint8_t> stored;
    SAssetFileInfo e = AssetTest::MakeEntry(name, content, COMPRESSION_STORED, stored);
    e.Offset = static_cast<uint32_t>(kArchiveHeaderSize + data.size());
    data += content;
    entries.push_back(e);
  }
  const std::vector<uint8_t> list =
      AssetTest::ServerListBytes({static_cast<uint32_t>(entries.size()), 0, 0}, entries);
  SArchiveHeader header{};
  header.VersionHigh = 1u << 16;
  header.ListOffset = static_cast<uint32_t>(kArchiveHeaderSize + data.size());
  header.ListSize = header.ListPackedSize = static_cast<uint32_t>(list.size());
  header.ListCompression = COMPRESSION_STORED;
  return std::string(reinterpret_cast<const char*>(&header), sizeof header) + data +
         std::string(list.begin(), list.end());
}

// A pass that reported an error does not end as current: an entry the
// launcher refuses (a name that leaves the client folder) is counted in
// the last line, and the exit status is 1.
TEST(SyncToolTest, RefusedEntriesMakeTheRunFail) {
  TempDir served("sync-served"), client("sync-client");
  TestSupport::WriteFile(served / "client.vpk",
                         ArchiveNaming({{"good.dat", "good"}, {"..\\evil.dat", "evil"}, {"/abs.dat", "abs"}}));
  TestSupport::NginxServer nginx(served.Path());
  const TestSupport::RunResult r = RunSync({nginx.Url("/client.vpk"), client.String()});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_EQ(client.Read("good.dat"), "good");
  EXPECT_FALSE(std::filesystem::exists(client.Path().parent_path() / "evil.dat"));
  EXPECT_NE(r.err.find("\"..\\evil.dat\", which is not a file under the client folder"), std::string::npos) << r.err;
  std::string last = r.err.substr(0, r.err.find_last_not_of('\n') + 1);
  last = last.substr(last.rfind('\n') + 1);
  EXPECT_EQ(last, "vantor-sync: 2 entries were refused or failed (see the errors above)");
}

// A folder where a file goes, or a file where a folder of its path goes:
// the run names the path and fails, leaves what is there, and the file is
// fetched again (not taken as current) once the way is clear.
TEST(SyncToolTest, AFolderOrAFileInTheWayFailsTheRunUntilCleared) {
  TempDir served("sync-served"), client("sync-client");
  TestSupport::WriteFile(served / "client.vpk",
                         ArchiveNaming({{"Data\\a.dat", "a"}, {"Blocked\\b.dat", "b"}, {"c.dat", "c"}}));
  TestSupport::NginxServer nginx(served.Path());
  client.Write("Data/a.dat/keep.txt", "the player's");
  client.Write("Blocked", "the player's too");
  const std::vector<std::string> args = {nginx.Url("/client.vpk"), client.String()};
  TestSupport::RunResult r = RunSync(args);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  const std::string root = client.String() + "/";
  EXPECT_NE(r.err.find("Installing " + root + "Data\\a.dat failed: a folder of that name is in the way"),
            std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Installing " + root + "Blocked\\b.dat failed: a part of that path is a file"),
            std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the update pass ended in failure"), std::string::npos) << r.err;
  EXPECT_EQ(client.Read("Data/a.dat/keep.txt"), "the player's");
  EXPECT_EQ(client.Read("c.dat"), "c");

  std::filesystem::remove_all(client.Path() / "Data/a.dat");
  std::filesystem::remove(client.Path() / "Blocked");
  r = RunSync(args);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(client.Read("Data/a.dat"), "a");
  EXPECT_EQ(client.Read("Blocked/b.dat"), "b");
}

// Every file under `dir` with its bytes and modification time.
std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>> Snapshot(const fs::path& dir) {
  std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(e.path(), dir).string();
    files[name] = {e.is_regular_file() ? TestSupport::ReadFile(e.path()) : std::string("<dir>"),
                   fs::last_write_time(e.path())};
  }
  return files;
}

// The listing lines of a check's output (those naming a file).
std::vector<std::string> ListedFiles(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    for (const char* why : {"missing ", "wrong size ", "damaged ", "not current "}) {
      if (line.rfind(why, 0) == 0) lines.push_back(line);
    }
  }
  return lines;
}

// The repair's preview: the same digests as a repair, nothing fetched (no
// request reaches the server), nothing in the client changed, and exactly
// the files a repair would fetch listed with their sizes.
TEST(SyncToolTest, CheckListsWhatARepairWouldFetchAndChangesNothing) {
  TempDir source("sync-source"), served("sync-served"), client("sync-client");
  WriteTree(source.Path(), SmallTree());
  PackTree(source.Path(), served / "client.vpk", "2.0.0.1");
  TestSupport::NginxServer nginx(served.Path());
  const std::string url = nginx.Url("/client.vpk");
  ASSERT_EQ(RunSync({url, client.String()}).exitCode, 0);

  std::map<std::string, uint32_t> packed;
  {
    CPathMng paths;
    paths.Init(client.String().c_str());
    CAssetArchiveManager manager(paths);
    ASSERT_TRUE(manager.ReadAidlt());
    for (const SAssetFileInfo& e : manager.List().Files()) packed[e.Name] = e.PackedSize;
  }
  auto line = [&](const std::string& why, const std::string& name, const std::string& sizes) {
    char head[16];
    std::snprintf(head, sizeof head, "%-11s ", why.c_str());
    return head + name + "  " + sizes + ", fetch " + std::to_string(packed.at(name)) + " bytes";
  };
  const auto flip = [&] {
    std::string ui = client.Read("Texture/ui.tex");
    ui[600000] ^= 0x20;
    client.Write("Texture/ui.tex", ui);
  };
  const auto remove = [&] { fs::remove(client / "Media/Sound/a.wav"); };
  const auto shorten = [&] { fs::resize_file(client / "Data/Maps/desert.map", 100); };
  const std::string flipped = line("damaged", "Texture\\ui.tex", "1200000 bytes");
  const std::string missing = line("missing", "Media\\Sound\\a.wav", "5000 bytes");
  const std::string shortened = line("wrong size", "Data\\Maps\\desert.map", "90000 bytes (installed 100)");
  const struct {
    const char* name;
    std::vector<std::function<void()>> damage;
    std::vector<std::string> listed;  // in list order
  } cases[] = {
      {"whole", {}, {}},
      {"missing", {remove}, {missing}},
      {"damaged", {flip}, {flipped}},
      {"wrong size", {shorten}, {shortened}},
      {"all three", {flip, remove, shorten}, {shortened, missing, flipped}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& damage : c.damage) damage();
    const auto before = Snapshot(client.Path());
    const size_t requests = nginx.AccessLog().size();
    const TestSupport::RunResult r = RunSync({url, client.String(), "--check"});
    EXPECT_EQ(r.exitCode, c.listed.empty() ? 0 : 1) << r.out << r.err;
    EXPECT_EQ(ListedFiles(r.out), c.listed) << r.out;
    EXPECT_EQ(r.out.rfind("check [", 0), 0u) << r.out;  // the progress line, plain
    if (c.listed.empty()) {
      EXPECT_NE(r.out.find("vantor-sync: checked 9 files (2.3 MiB): the client is whole"), std::string::npos) << r.out;
    } else {
      uint64_t fetch = 0;
      for (const std::string& l : c.listed) fetch += std::stoull(l.substr(l.rfind("fetch ") + 6));
      EXPECT_NE(r.out.find("a repair would fetch " + CProgressLine::FormatBytes(fetch) + " (" +
                           std::to_string(fetch) + " bytes)"), std::string::npos) << r.out;
    }
    EXPECT_TRUE(Snapshot(client.Path()) == before) << "the check changed the client";
    EXPECT_EQ(nginx.AccessLog().size(), requests) << "the check asked the server";
    // Put the client back for the next case.
    ASSERT_EQ(RunSync({url, client.String(), "--repair"}).exitCode, 0);
    ASSERT_TRUE(TreeMatches(source.Path(), client.Path()));
    ASSERT_EQ(RunSync({url, client.String(), "--check"}).exitCode, 0);
  }

  // A file the publication does not hold (one an older publication dropped)
  // is named apart: an update leaves it, and a repair fetches nothing for it.
  client.Write("Data/Maps/dropped.map", "from an older publication");
  {
    const TestSupport::RunResult r = RunSync({url, client.String(), "--check"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(ListedFiles(r.out), std::vector<std::string>{}) << r.out;
    EXPECT_NE(r.out.find("\nnot in this publication  Data/Maps/dropped.map  25 bytes, left as it is\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("AssetArchive.aidlt"), std::string::npos) << r.out;  // the updater's own files are not
  }
  fs::remove(client.Path() / "Data/Maps/dropped.map");

  // An entry the update has not fetched yet is listed as not current: the
  // update that runs before a repair fetches it.
  {
    CPathMng paths;
    paths.Init(client.String().c_str());
    CAssetArchiveManager manager(paths);
    ASSERT_TRUE(manager.ReadAidlt());
    std::memset(EntryNamed(manager, "Data\\Config\\game.ini").LocalMD5, 0, kDigestFieldSize);
    ASSERT_TRUE(manager.SaveAidlt());
  }
  const size_t requests = nginx.AccessLog().size();
  TestSupport::RunResult r = RunSync({url, client.String(), "--check"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_EQ(ListedFiles(r.out), std::vector<std::string>{line("not current", "Data\\Config\\game.ini", "2000 bytes")})
      << r.out;
  EXPECT_EQ(nginx.AccessLog().size(), requests);

  // A list that does not read is nothing to check against: its reason
  // alone, no entry counted as refused.
  client.Write("AssetArchive.aidlt", "not a list");
  r = RunSync({url, client.String(), "--check"});
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("AssetArchive.aidlt"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("refused or failed"), std::string::npos) << r.err;
  EXPECT_EQ(ListedFiles(r.out), std::vector<std::string>{}) << r.out;
}

// One updater per client folder: a second one (here vantor-sync beside an
// updater that holds the folder) is refused before it fetches or merges
// anything. A folder that cannot be written is told once, with the system's
// reason, before anything is fetched.
TEST(SyncToolTest, OneUpdaterPerFolderAndAnUnwritableFolderIsToldFirst) {
  TempDir source("sync-source"), served("sync-served"), client("sync-client"), disk("sync-disk");
  WriteTree(source.Path(), SmallTree());
  PackTree(source.Path(), served / "client.vpk", "1.0.0.0");
  TestSupport::NginxServer nginx(served.Path());
  const std::string url = nginx.Url("/client.vpk");
  {
    Platform::NamedMutex other;
    ASSERT_TRUE(other.CreateForFolder(client.String())) << other.Error();
    ASSERT_FALSE(other.AlreadyExists());
    const TestSupport::RunResult r = RunSync({url, client.String()});
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("Another updater (a launcher or vantor-sync) is working on the client folder " +
                         client.String() + "/"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(nginx.AccessLog().empty());
  }
  TestSupport::RunResult r = RunSync({url, client.String()});  // the lock went with its holder
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(TreeMatches(source.Path(), client.Path()));

  CSmallDisk readOnly("1m", disk.Path());
  if (!readOnly.Mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << readOnly.Refusal();
  ASSERT_TRUE(readOnly.Remount("ro"));
  const size_t requests = nginx.AccessLog().size();
  r = RunSync({url, disk.String()});
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  const std::string told = "The client folder " + disk.String() + "/ cannot be written (Read-only file system)";
  const size_t at = r.err.find(told);
  EXPECT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(told, at + 1), std::string::npos) << r.err;  // once
  EXPECT_EQ(nginx.AccessLog().size(), requests);
}

TEST(SyncToolTest, FailuresEndWithTheirReason) {
  TempDir source("sync-source"), served("sync-served"), client("sync-client");
  // An archive whose file list does not decode (its header vouching for
  // the damaged list), and one whose list is not the one its header names.
  WriteTree(source.Path(), SmallTree());
  PackTree(source.Path(), served / "bad.vpk", "1.0.0.0");
  std::string bad = TestSupport::ReadFile(served / "bad.vpk");
  AssetArchive::SArchiveHeader header;
  std::memcpy(&header, bad.data(), sizeof header);
  for (size_t i = header.ListOffset; i < header.ListOffset + 16 && i < bad.size(); ++i) bad[i] = '\x5a';
  TestSupport::WriteFile(served / "forged.vpk", bad);
  AssetArchive::WriteListDigest(header, reinterpret_cast<const uint8_t*>(bad.data()) + header.ListOffset,
                                header.ListPackedSize);
  std::memcpy(bad.data(), &header, sizeof header);
  TestSupport::WriteFile(served / "bad.vpk", bad);
  TestSupport::NginxServer nginx(served.Path());  // client.vpk does not exist: a 404
  PackTree(source.Path(), served / "good.vpk", "1.0.0.0");
  TestSupport::NginxServer secure(served.Path(), {.https = true});
  struct SCase {
    std::vector<std::string> args;
    int exitCode;
    std::string text;
  } cases[] = {
      {{"ftp:/nowhere", client.String()}, 2, "解析Http地址失败(ftp:/nowhere)"},
      {{"http://bad host/client.vpk", client.String()}, 2, "解析Http地址失败(http://bad host/client.vpk)"},
      {{nginx.Url("/client.vpk"), client.String(), "--game-client"}, 2, "AssetArchive.aidlt"},
      {{nginx.Url("/client.vpk"), client.String(), "--check"}, 2,
       client.String() + "/ has no file list (AssetArchive.aidlt)"},  // the platform's separator
      {{nginx.Url("/client.vpk"), client.String(), "--check", "--repair"}, 2, "--check goes alone"},
      {{nginx.Url("/client.vpk"), client.String(), "--give-up", "1"}, 1, "giving up"},
      {{nginx.Url("/bad.vpk"), client.String()}, 1, "解压文件列表"},
      {{nginx.Url("/forged.vpk"), client.String()}, 1,
       "The file list of the resource archive " + nginx.Url("/forged.vpk") + " does not match its archive header"},
      {{nginx.Url("/client.vpk")}, 2, "usage: vantor-sync"},
      {{nginx.Url("/client.vpk"), client.String(), "--give-up", "ten"}, 2, "--give-up wants a whole number"},
      {{nginx.Url("/client.vpk"), client.String(), "--max-range", "-1"}, 2, "--max-range wants a whole number"},
      {{nginx.Url("/client.vpk"), client.String(), "--max-range", "268435457"}, 2, "--max-range wants"},
      {{nginx.Url("/client.vpk"), client.String(), "--limit-rate", "fast"}, 2,
       "--limit-rate: a rate is bytes per second"},
      {{nginx.Url("/client.vpk"), client.String(), "--limit-rate", "2G"}, 2, "--limit-rate: a rate"},
      // Without the CA the server's certificate is not trusted.
      {{secure.Url("/good.vpk"), client.String(), "--give-up", "1"}, 1, "giving up"},
      {{secure.Url("/good.vpk"), client.String(), "--ca-file", (served / "none.pem").string()}, 2,
       "--ca-file cannot be used: the CA file " + (served / "none.pem").string() + " cannot be read"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const TestSupport::RunResult r = RunSync(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
  }
}

// A tree with a file of a few hundred KiB that no compression shrinks.
std::vector<STreeFile> TreeWithABigFile() {
  std::vector<STreeFile> files = SmallTree();
  files.push_back({"Data/big.bin", AssetTest::NoiseOf(900000, 11)});
  return files;
}

// A capped run takes longer, not other bytes (bench/update_bench measures
// the rate itself).
TEST(SyncToolTest, ACappedRunInstallsTheSameTree) {
  TempDir source("sync-source"), served("sync-served"), client("sync-client");
  WriteTree(source.Path(), TreeWithABigFile());
  PackTree(source.Path(), served / "client.vpk", "1.0.0.1");
  TestSupport::NginxServer nginx(served.Path());
  const TestSupport::RunResult r = RunSync({nginx.Url("/client.vpk"), client.String(), "--limit-rate", "400K"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(TreeMatches(source.Path(), client.Path()));
}

// SIGUSR1 pauses the run (the progress line says so) and resumes it: while
// paused a broken reply is not asked for again; after the resume the rest
// of it is, from where its bytes stopped, and the tree is complete.
TEST(SyncToolTest, TheToggleSignalPausesAndResumesTheRun) {
  TempDir source("sync-source"), served("sync-served"), client("sync-client");
  WriteTree(source.Path(), TreeWithABigFile());
  PackTree(source.Path(), served / "client.vpk", "1.0.0.2");
  TestSupport::FaultServer server;
  server.Serve("/client.vpk", TestSupport::ReadFile(served / "client.vpk"));
  // The header, the list, then the files' range stalls part-way.
  server.Script({TestSupport::Fault::Serve(), TestSupport::Fault::Serve(), TestSupport::Fault::StallAfter(200000)});
  TestSupport::ChildOptions options;
  options.args = {std::string(VANTOR_BIN_DIR) + "/vantor-sync", server.Url("/client.vpk"), client.String()};
  TestSupport::ChildProcess sync(options);
  ASSERT_TRUE(server.WaitForRequests(3));
  ASSERT_TRUE(sync.Signal(SIGUSR1));
  const auto pausedLines = [&] {
    const std::string out = sync.StdoutSoFar();
    size_t count = 0;
    for (size_t at = out.find("paused - SIGUSR1 resumes"); at != std::string::npos;
         at = out.find("paused - SIGUSR1 resumes", at + 1)) {
      ++count;
    }
    return count;
  };
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return pausedLines() >= 1; })) << sync.StdoutSoFar();
  // The stalled reply ends; a running transfer would ask for its rest at
  // once, a paused one does not while the paused line is drawn twice more.
  server.ReleaseStalls();
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return pausedLines() >= 3; })) << sync.StdoutSoFar();
  EXPECT_EQ(server.RequestCount(), 3u);
  ASSERT_TRUE(sync.Signal(SIGUSR1));
  ASSERT_TRUE(sync.Wait());
  ASSERT_EQ(sync.ExitCode(), 0) << sync.Stdout() << sync.Stderr();
  EXPECT_TRUE(TreeMatches(source.Path(), client.Path()));
  std::vector<std::string> headers;
  for (const auto& request : server.Requests()) headers.push_back(request.Header("Range"));
  const std::vector<SRange> ranges = ParseRanges(headers);
  ASSERT_GE(ranges.size(), 4u);
  EXPECT_GT(ranges[3].First, ranges[2].First);
  EXPECT_LE(ranges[3].First, ranges[2].First + 200000);
  EXPECT_EQ(ranges[3].Last, ranges[2].Last);
}

// A folder of the client made a link to a folder elsewhere (as a player who
// can write the tree could plant for a run as root) is never written
// through: the update and the repair name it as in the way, the folder it
// names keeps what it held, and the run fails until the link is gone.
TEST(SyncToolTest, ALinkInTheTreeIsNeverWrittenThrough) {
  TempDir served("sync-served");
  TestSupport::WriteFile(served / "client.vpk", ArchiveNaming({{"Data\\a.dat", "a"}, {"c.dat", "c"}}));
  TestSupport::NginxServer nginx(served.Path());
  const std::string url = nginx.Url("/client.vpk");
  const struct {
    const char* name;
    bool installFirst;  // the link replaces the installed folder
    std::vector<std::string> extra;
  } cases[] = {
      {"update", false, {}},
      {"repair", true, {"--repair"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir client("sync-client"), outside("sync-outside");
    outside.Write("a.dat", "the outside's");
    if (c.installFirst) {
      ASSERT_EQ(RunSync({url, client.String()}).exitCode, 0);
      fs::remove_all(client / "Data");
    }
    fs::create_directory_symlink(outside.Path(), client / "Data");
    std::vector<std::string> args = {url, client.String()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    TestSupport::RunResult r = RunSync(args);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("Installing " + client.String() + "/Data\\a.dat failed: a part of that path is a link or "
                         "a special file"), std::string::npos) << r.err;
    EXPECT_EQ(outside.Read("a.dat"), "the outside's");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside.Path()), fs::directory_iterator()), 1);
    EXPECT_EQ(client.Read("c.dat"), "c");

    fs::remove(client / "Data");
    r = RunSync(args);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(client.Read("Data/a.dat"), "a");
  }
}

// A FIFO where an installed file goes is never waited on: the check lists
// it as missing and ends, and the repair puts the file in its place. (A run
// held by the FIFO would be killed at the time-out and fail here.)
TEST(SyncToolTest, AFifoInTheTreeHoldsNeitherTheCheckNorTheRepair) {
  TempDir source("sync-source"), served("sync-served"), client("sync-client");
  WriteTree(source.Path(), SmallTree());
  PackTree(source.Path(), served / "client.vpk", "2.0.0.3");
  TestSupport::NginxServer nginx(served.Path());
  const std::string url = nginx.Url("/client.vpk");
  ASSERT_EQ(RunSync({url, client.String()}).exitCode, 0);
  fs::remove(client / "Data/Maps/town.map");
  ASSERT_EQ(::mkfifo((client / "Data/Maps/town.map").c_str(), 0644), 0);

  TestSupport::RunResult r = RunSync({url, client.String(), "--check"});
  ASSERT_FALSE(r.timedOut) << "the check waited on the FIFO";
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  const std::vector<std::string> listed = ListedFiles(r.out);
  ASSERT_EQ(listed.size(), 1u) << r.out;
  EXPECT_EQ(listed[0].rfind("missing     Data\\Maps\\town.map  ", 0), 0u) << listed[0];

  r = RunSync({url, client.String(), "--repair"});
  ASSERT_FALSE(r.timedOut) << "the repair waited on the FIFO";
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(TreeMatches(source.Path(), client.Path()));
}

// A run as root into a client folder of another user is refused before
// anything is written, naming the owner and the option; with the option it
// installs. The check, which writes nothing, is not refused.
TEST(SyncToolTest, AFolderOfAnotherUserIsRefusedUnlessAllowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: only root can give the client folder to another user";
  TempDir source("sync-source"), served("sync-served"), client("sync-client");
  WriteTree(source.Path(), SmallTree());
  PackTree(source.Path(), served / "client.vpk", "2.0.0.4");
  TestSupport::NginxServer nginx(served.Path());
  const std::string url = nginx.Url("/client.vpk");
  ASSERT_EQ(::chown(client.Path().c_str(), 4242, 4242), 0);

  TestSupport::RunResult r = RunSync({url, client.String()});
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("the client folder " + client.String() + " belongs to"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(user id 4242)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--allow-other-owner"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(client.Path()));
  EXPECT_TRUE(nginx.AccessLog().empty());

  r = RunSync({url, client.String(), "--allow-other-owner"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(TreeMatches(source.Path(), client.Path()));
  EXPECT_EQ(RunSync({url, client.String(), "--check"}).exitCode, 0);
}

}  // namespace
}  // namespace SyncTest
