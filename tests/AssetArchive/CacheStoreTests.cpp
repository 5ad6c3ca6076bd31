// The cache store on its own: no manager and no list, only the entry it is
// handed, the client folder, a reporter and the two callbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "CoreBase/AssetArchive/CacheStore.h"
#include "CoreBase/Source/PathMng.h"
#include "tests/AssetArchive/AssetTestUtil.h"
#include "tests/Support/TempDir.h"

namespace {

using namespace AssetArchive;

class CacheStoreTest : public ::testing::Test {
 protected:
  CacheStoreTest() {
    paths_.Init(root_.String().c_str());
    reporter_.SetCallback([this](const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      errors_.push_back(text);
    });
  }

  // An entry of its own, Busy as a fetched one is when its store stage
  // runs; its stored bytes go to `stored`.
  static SAssetFileInfo Entry(const std::string& name, const std::string& content, uint8_t code,
                              std::vector<uint8_t>& stored) {
    SAssetFileInfo entry = AssetTest::MakeEntry(name, content, code, stored);
    SetBusy(entry, true);
    return entry;
  }

  static SharedBuffer Buffer(const uint8_t* data, size_t size) {
    SharedBuffer b = CByteBuffer::Allocate(size);
    if (size > 0) std::memcpy(b->Data(), data, size);
    return b;
  }

  static bool Installed(const SAssetFileInfo& entry) {
    return std::memcmp(entry.LocalMD5, entry.ServerMD5, kDigestFieldSize) == 0;
  }

  std::vector<std::string> Errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

  std::mutex mutex_;
  std::vector<std::string> errors_;  // under mutex_
  TestSupport::TempDir root_{"cachestore"};
  CPathMng paths_;
  CReporter reporter_;
  std::set<std::string> refused_;  // names the check refuses
  uint64_t released_ = 0;          // bytes handed back to the download side
  CCacheStore store_{paths_, reporter_,
                     [this](const std::string& name, const char* source) {
                       if (!refused_.contains(name)) return true;
                       reporter_.ReportError("%s names %s, refused", source, name.c_str());
                       return false;
                     },
                     [this](uint32_t bytes) { released_ += bytes; }};
};

// A large file's pieces hold the download thread's backlog: every one of
// them is taken and handed back, also when the file is not written.
TEST_F(CacheStoreTest, EveryPieceIsReleasedWhateverBecomesOfTheFile) {
  const std::string content = AssetTest::TextOf(300000, 7);
  struct {
    const char* name;
    bool busy;       // handed over by the download thread
    bool refused;    // the name check says no
    bool stored;
    size_t errors;
  } cases[] = {
      {"Data\\kept.dat", true, false, true, 0},
      {"Data\\not-busy.dat", false, false, false, 0},
      {"Data\\refused.dat", true, true, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> stored;
    SAssetFileInfo entry = Entry(c.name, content, COMPRESSION_ZLIB, stored);
    SetBusy(entry, c.busy);
    if (c.refused) refused_.insert(c.name);
    released_ = 0;
    const size_t before = Errors().size();
    CPieceStream pieces;
    const size_t third = stored.size() / 3;
    pieces.Push(Buffer(stored.data(), third));
    pieces.Push(Buffer(stored.data() + third, third));
    pieces.Push(Buffer(stored.data() + 2 * third, stored.size() - 2 * third));
    pieces.End(true);
    EXPECT_EQ(store_.StorePieces(entry, pieces), c.stored);
    EXPECT_EQ(released_, stored.size());
    EXPECT_FALSE(IsBusy(entry));
    EXPECT_EQ(Installed(entry), c.stored);
    std::string path = std::string("Cached/") + c.name;
    std::replace(path.begin(), path.end(), '\\', '/');
    EXPECT_EQ(root_.Exists(path), c.stored);
    if (c.stored) {
      EXPECT_EQ(root_.Read(path), content);
    }
    EXPECT_EQ(Errors().size() - before, c.errors);
  }
}

// A store worker other than the first decodes into a buffer of its own
// while it is bound; once the binding ends, its thread is back on the
// store's buffer (never on the one the binding freed).
TEST_F(CacheStoreTest, EachWorkerDecodesIntoItsOwnBuffer) {
  const std::string first = AssetTest::TextOf(100000, 3);
  const std::string second = AssetTest::TextOf(120000, 9);
  std::vector<uint8_t> firstStored;
  std::vector<uint8_t> secondStored;
  SAssetFileInfo a = Entry("a.dat", first, COMPRESSION_ZLIB, firstStored);
  SAssetFileInfo b = Entry("b.dat", second, COMPRESSION_LZMA, secondStored);
  bool ready = false;
  bool storedOwn = false;
  bool sharedUntouched = false;
  bool storedAfter = false;
  std::thread worker([&] {
    {
      const CCacheStore::CWorkerBuffer own(1);
      ready = own.Ready();
      storedOwn = store_.InflateAndSaveFile(a, Buffer(firstStored.data(), firstStored.size()));
      sharedUntouched = store_.DecodeBuffer() == nullptr;
    }
    storedAfter = store_.InflateAndSaveFile(b, Buffer(secondStored.data(), secondStored.size()));
  });
  worker.join();
  ASSERT_TRUE(ready);
  EXPECT_TRUE(storedOwn);
  EXPECT_TRUE(sharedUntouched);
  EXPECT_TRUE(storedAfter);
  ASSERT_NE(store_.DecodeBuffer(), nullptr);
  EXPECT_EQ(std::memcmp(store_.DecodeBuffer(), second.data(), second.size()), 0);
  EXPECT_EQ(root_.Read("Cached/a.dat"), first);
  EXPECT_EQ(root_.Read("Cached/b.dat"), second);
  EXPECT_TRUE(Errors().empty());
}

}  // namespace
