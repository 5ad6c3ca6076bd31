// A publication whose file list or entries lie past the archive's end (a
// damaged or cut-short upload, or a hostile server): the server would answer
// those ranges with 416, which the launcher retries as any rejected status.
// The archive's complete length, as the header's answer gives it, stops that
// before a request: the pass reports the damage once and ends, and the client
// installed from the last publication stays as it was.
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/AssetArchive/AssetTestUtil.h"
#include "tests/Support/FaultServer.h"
#include "tests/Support/TempDir.h"
#include "tests/Sync/SyncTestUtil.h"

namespace SyncTest {
namespace {

using TestSupport::Fault;
using TestSupport::TempDir;
using SFiles = std::vector<std::pair<std::string, std::string>>;  // name ('\'), content

// An archive of stored files laid out as header, list, then the files' bytes
// in list order, so that cutting it short takes files, not the list.
struct SBuiltArchive {
  std::string Bytes;
  std::vector<SAssetFileInfo> Entries;
  SArchiveHeader Header{};
};

SBuiltArchive BuildArchive(const SFiles& files, uint32_t version) {
  SBuiltArchive out;
  std::string data;
  for (const auto& [name, content] : files) {
    std::vector<uint8_t> stored;
    out.Entries.push_back(AssetTest::MakeEntry(name, content, COMPRESSION_STORED, stored));
    data += content;
  }
  const SListCounts counts{static_cast<uint32_t>(files.size()), 0, 0};
  // Form 1 holds every offset in four bytes: the list's size does not depend on them.
  const size_t listSize = AssetTest::ServerListBytes(counts, out.Entries).size();
  uint64_t offset = kArchiveHeaderSize + listSize;
  for (SAssetFileInfo& e : out.Entries) {
    e.Offset = offset;
    offset += e.PackedSize;
  }
  const std::vector<uint8_t> list = AssetTest::ServerListBytes(counts, out.Entries);
  out.Header.VersionHigh = version << 16;
  out.Header.ListOffset = static_cast<uint32_t>(kArchiveHeaderSize);
  out.Header.ListSize = out.Header.ListPackedSize = static_cast<uint32_t>(list.size());
  out.Header.ListCompression = COMPRESSION_STORED;
  out.Bytes = std::string(reinterpret_cast<const char*>(&out.Header), sizeof out.Header) +
              std::string(list.begin(), list.end()) + data;
  return out;
}

const SFiles kFirst = {{"Data\\a.dat", "a, first publication"},
                       {"Data\\b.dat", "b, in both publications"},
                       {"Data\\c.dat", std::string(5000, 'c')}};
const SFiles kSecond = {{"Data\\a.dat", "a, second publication"},
                        {"Data\\b.dat", "b, in both publications"},
                        {"Data\\c.dat", std::string(6000, 'C')}};

struct SEndCase {
  const char* Name;
  // What the server publishes second, made of the sound second archive.
  std::function<std::string(const SBuiltArchive& second)> Publish;
  Fault Answers;  // how the server answers every request of the second pass
  // The errors the second pass reports (the served address is given).
  std::function<std::vector<std::string>(const SBuiltArchive& second, const std::string& url)> Errors;
  bool Ends;  // the end marker comes through (else the pass stops at the list)
  std::map<std::string, std::string> Installed;  // after the second pass, by '/' name
};

void PrintTo(const SEndCase& c, std::ostream* os) { *os << c.Name; }

std::string CutBeforeLastFile(const SBuiltArchive& second) {
  return second.Bytes.substr(0, second.Entries.back().Offset);
}

std::string ListPastTheEnd(const SBuiltArchive& second) {
  SArchiveHeader header = second.Header;
  header.ListOffset = static_cast<uint32_t>(second.Bytes.size());
  return std::string(reinterpret_cast<const char*>(&header), sizeof header) +
         second.Bytes.substr(kArchiveHeaderSize);
}

const SEndCase kCases[] = {
    {"LastFilePastTheEnd", CutBeforeLastFile, Fault::Serve(),
     [](const SBuiltArchive& second, const std::string&) {
       const SAssetFileInfo& c = second.Entries.back();
       return std::vector<std::string>{"The file list from the server stores Data\\c.dat in " +
                                       std::to_string(c.PackedSize) + " bytes at offset " + std::to_string(c.Offset) +
                                       ", past the end of the resource archive (" + std::to_string(c.Offset) +
                                       " bytes); the entry is refused"};
     },
     true,
     {{"Data/a.dat", "a, second publication"},
      {"Data/b.dat", "b, in both publications"},
      {"Data/c.dat", std::string(5000, 'c')}}},
    {"ListPastTheEnd", ListPastTheEnd, Fault::Serve(),
     [](const SBuiltArchive& second, const std::string& url) {
       const size_t size = second.Bytes.size();
       return std::vector<std::string>{"The file list is stored in " + std::to_string(second.Header.ListPackedSize) +
                                       " bytes at offset " + std::to_string(size) +
                                       ", past the end of the resource archive " + url + " (" + std::to_string(size) +
                                       " bytes): the archive header is damaged; the list is not fetched"};
     },
     false,
     {{"Data/a.dat", "a, first publication"},
      {"Data/b.dat", "b, in both publications"},
      {"Data/c.dat", std::string(5000, 'c')}}},
    // "*": the length is not known, and the archive is taken as it always was.
    {"LengthNotGiven", [](const SBuiltArchive& second) { return second.Bytes; }, Fault::UnknownLength(),
     [](const SBuiltArchive&, const std::string&) { return std::vector<std::string>{}; }, true,
     {{"Data/a.dat", "a, second publication"},
      {"Data/b.dat", "b, in both publications"},
      {"Data/c.dat", std::string(6000, 'C')}}},
};

class ArchiveEndTest : public ::testing::TestWithParam<SEndCase> {
 protected:
  // One pass with a fresh manager, to its end marker or its stop.
  void RunPass(const std::function<void(CHostedManager&)>& check) {
    CHostedManager host(client_.Path());
    host.Manager.Source().SetMaxRangeBytes(0);  // a request per file
    ASSERT_TRUE(host.Manager.Init(Url(), true));
    ASSERT_TRUE(host.PumpUntilFinished());
    check(host);
  }

  std::string Url() const { return server_.Url("/client.vpk"); }

  TempDir client_{"end-client"};
  TestSupport::FaultServer server_;
};

TEST_P(ArchiveEndTest, ThePassReportsTheDamageOnceEndsAndKeepsTheInstalledClient) {
  const SEndCase& c = GetParam();
  server_.Serve("/client.vpk", BuildArchive(kFirst, 1).Bytes);
  ASSERT_NO_FATAL_FAILURE(RunPass([](CHostedManager& host) {
    EXPECT_EQ(host.Finishes(), std::vector<bool>{true});
    EXPECT_EQ(host.Errors(), std::vector<std::string>{});
  }));

  const SBuiltArchive second = BuildArchive(kSecond, 2);
  const std::string published = c.Publish(second);
  server_.Serve("/client.vpk", published);
  server_.SetDefault(c.Answers);
  const size_t before = server_.RequestCount();
  ASSERT_NO_FATAL_FAILURE(RunPass([&](CHostedManager& host) {
    EXPECT_EQ(host.Errors(), c.Errors(second, Url()));
    EXPECT_EQ(host.Finishes(), c.Ends ? std::vector<bool>{true} : std::vector<bool>{});
    EXPECT_EQ(host.Manager.HasPassStopped(), !c.Ends);
    if (c.Ends) {
      // The entry of a file kept from the first publication still vouches for it.
      for (const SAssetFileInfo& e : host.Manager.List().Files()) EXPECT_FALSE(NeedsFetching(e)) << e.Name;
    }
  }));
  // Nothing was asked for past the end: no request of the pass was answered 416.
  std::vector<std::string> asked;
  const auto requests = server_.Requests();
  for (size_t i = before; i < requests.size(); ++i) asked.push_back(requests[i].Header("Range"));
  for (const SRange& r : ParseRanges(asked)) EXPECT_LT(r.First, published.size()) << r.First << "-" << r.Last;
  EXPECT_EQ(ParseRanges(asked).size(), asked.size());

  for (const auto& [name, content] : c.Installed) EXPECT_EQ(client_.Read(name), content) << name;
  EXPECT_TRUE(AidltReadsBack(client_.Path()));
}

INSTANTIATE_TEST_SUITE_P(Publications, ArchiveEndTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace SyncTest
