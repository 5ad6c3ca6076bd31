// The digests of a repair and of the check, taken side by side: small files
// together in vector lanes, large ones alone as one stream. Every file is
// judged on its own digest, whatever became of its neighbours in the span.
#include "CoreBase/AssetArchive/InstalledDigests.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "tests/AssetArchive/AssetTestUtil.h"

namespace AssetTest {
namespace {

enum class EDamage { None, Flipped, Grown, Missing, Folder };

struct SInstalled {
  std::string name;
  size_t size;
  EDamage damage;
  bool checked = true;  // a repair checks the entry
};

class InstalledDigestsTest : public ManagerTest {
 protected:
  // Lists `files` as installed and puts their copies, damaged as told, in
  // the client folder.
  void Install(const std::vector<SInstalled>& files) {
    std::vector<SAssetFileInfo> entries;
    for (size_t i = 0; i < files.size(); ++i) {
      const SInstalled& f = files[i];
      std::string content = NoiseOf(f.size, static_cast<unsigned>(i + 1));
      std::vector<uint8_t> stored;
      SAssetFileInfo e = MakeEntry(f.name, content, COMPRESSION_STORED, stored);
      // Not current: the update pass's, never checked.
      if (f.checked || f.name.ends_with(".7z")) std::memcpy(e.LocalMD5, e.ServerMD5, kDigestFieldSize);
      entries.push_back(e);
      switch (f.damage) {
        case EDamage::Flipped: content.back() ^= 1; break;
        // Longer on disk than what is left of a thread's buffer: it streams
        // in the middle of a span of small files.
        case EDamage::Grown: content += NoiseOf(kDigestBufferBytes, 99); break;
        default: break;
      }
      std::string path = f.name;
      std::replace(path.begin(), path.end(), '\\', '/');
      if (f.damage == EDamage::Folder) {
        std::filesystem::create_directories(RootPath(path) / "inside");
      } else if (f.damage != EDamage::Missing) {
        TestSupport::WriteFile(RootPath(path), content);
      }
    }
    CFileList& list = manager_.List();
    ASSERT_TRUE(list.Assign(list.Header(), entries));
  }
};

TEST_F(InstalledDigestsTest, EachFileIsJudgedOnItsOwnDigest) {
  std::vector<SInstalled> files = {
      {"small.dat", 3000, EDamage::None},
      {"small-flipped.dat", 5000, EDamage::Flipped},
      {"small-grown.dat", 2000, EDamage::Grown},
      {"small-after.dat", 7000, EDamage::None},
      {"empty.dat", 0, EDamage::None},
      {"missing.dat", 4000, EDamage::Missing},
      {"folder.dat", 1000, EDamage::Folder},
      {"pack.7z", 1000, EDamage::Flipped, false},
      {"not-current.dat", 1000, EDamage::Flipped, false},
      {"large.dat", kLaneFileMax + 1, EDamage::None},
      {"huge.dat", 2 * kDigestBufferBytes + 17, EDamage::None},
      {"huge-flipped.dat", kDigestBufferBytes + 3, EDamage::Flipped},
  };
  // Enough small files after them to fill every lane, one damaged among them.
  for (int i = 0; i < 40; ++i) {
    files.push_back({"lanes\\" + std::to_string(i) + ".dat", 64u * 1024 + 97u * i,
                     i == 21 ? EDamage::Flipped : EDamage::None});
  }
  ASSERT_NO_FATAL_FAILURE(Install(files));

  std::map<size_t, bool> expected;  // index -> intact
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i].checked) expected[i] = files[i].damage == EDamage::None;
  }
  for (size_t threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    std::map<size_t, bool> judged;
    size_t twice = 0;
    const bool whole = DigestInstalledFiles(manager_.List(), paths_.Tree(), threads, nullptr,
                                            [&](std::span<const SDigestVerdict> verdicts) {
                                              for (const SDigestVerdict& v : verdicts) {
                                                twice += judged.contains(v.Index);
                                                judged[v.Index] = v.Intact;
                                              }
                                            });
    EXPECT_TRUE(whole);
    EXPECT_EQ(twice, 0u);
    EXPECT_EQ(judged, expected);
  }

  // The check lists the same files, in list order.
  std::vector<size_t> faults;
  for (const SInstalledFault& f : CheckInstalledFiles(manager_.List(), paths_.Tree(), nullptr)) faults.push_back(f.Index);
  std::vector<size_t> damaged;
  for (const auto& [index, intact] : expected) {
    if (!intact) damaged.push_back(index);
  }
  EXPECT_EQ(faults, damaged);
}

// Once asked to stop, no further span is begun and the digests say that
// not every file was judged.
TEST_F(InstalledDigestsTest, AStopEndsTheDigestsAfterTheSpanUnderWay) {
  std::vector<SInstalled> files;
  for (int i = 0; i < 8; ++i) files.push_back({"big" + std::to_string(i) + ".dat", kLaneFileMax + 1, EDamage::None});
  ASSERT_NO_FATAL_FAILURE(Install(files));
  std::set<size_t> judged;
  const bool whole = DigestInstalledFiles(
      manager_.List(), paths_.Tree(), 1, [&] { return !judged.empty(); },
      [&](std::span<const SDigestVerdict> verdicts) {
        for (const SDigestVerdict& v : verdicts) judged.insert(v.Index);
      });
  EXPECT_FALSE(whole);
  EXPECT_EQ(judged, std::set<size_t>{0});
}

}  // namespace
}  // namespace AssetTest
