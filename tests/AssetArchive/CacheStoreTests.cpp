// The cache store on its own: no manager and no list, only the entry it is
// handed, the client folder, a reporter and the two callbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "CoreBase/AssetArchive/CacheStore.h"
#include "CoreBase/Foundation/PathMng.h"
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

// The files of one range are digested together. Each is written and marked
// stored only when its own digest matches: lanes of unequal lengths, decoded
// files filling the decode buffer more than once, a large file in pieces
// between them, and a body that does not match its list entry.
TEST_F(CacheStoreTest, ARangeIsDigestedTogetherAndEachFileStandsByItsOwnDigest) {
  struct File {
    std::string name;
    std::string content;
    uint8_t code;
  };
  std::vector<File> files;
  const uint8_t codes[] = {COMPRESSION_ZLIB, COMPRESSION_STORED, COMPRESSION_LZMA};
  for (unsigned i = 0; i < 30; ++i) {
    files.push_back({"r/small" + std::to_string(i) + ".dat", AssetTest::TextOf(i * 997 % 20000, i), codes[i % 3]});
  }
  for (unsigned i = 0; i < 3; ++i) {  // 4.5 MiB decoded: more than one decode buffer
    files.push_back({"r/big" + std::to_string(i) + ".dat", AssetTest::TextOf(1536 * 1024 + i, 40 + i),
                     COMPRESSION_ZLIB});
  }
  files.insert(files.begin() + 20, {"r/huge.dat", AssetTest::TextOf(kDecodeBufferSize + 5, 50), COMPRESSION_ZLIB});
  const size_t damaged = 7, refused = 12;
  refused_.insert(files[refused].name);
  std::vector<std::vector<uint8_t>> stored(files.size());
  std::vector<SAssetFileInfo> entries;
  std::vector<CCacheStore::SFetchedFile> fetched;
  for (size_t i = 0; i < files.size(); ++i) {
    entries.push_back(Entry(files[i].name, files[i].content, files[i].code, stored[i]));
  }
  // The list announces another body for this one.
  entries[damaged].ServerMD5[0] = entries[damaged].ServerMD5[0] == '0' ? '1' : '0';
  for (size_t i = 0; i < files.size(); ++i) fetched.push_back({&entries[i], stored[i].data(), stored[i].size()});

  EXPECT_FALSE(store_.InflateAndSaveFiles(fetched));

  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_FALSE(IsBusy(entries[i])) << files[i].name;
    const bool good = i != damaged && i != refused;
    EXPECT_EQ(Installed(entries[i]), good) << files[i].name;
    const std::string path = "Cached/" + files[i].name;
    if (good) {
      EXPECT_TRUE(root_.Read(path) == files[i].content) << files[i].name;
    } else {
      EXPECT_FALSE(root_.Exists(path)) << files[i].name;
    }
  }
  const auto errors = Errors();
  const auto reported = [&](const std::string& text) {
    return std::any_of(errors.begin(), errors.end(), [&](const std::string& e) { return e.find(text) != e.npos; });
  };
  EXPECT_EQ(errors.size(), 2u);
  EXPECT_TRUE(reported(files[damaged].name + " does not match the file list"));
  EXPECT_TRUE(reported("names " + files[refused].name + ", refused"));
}

}  // namespace

// A range holds the bytes of the entries it was laid out from; an entry
// whose bytes do not lie wholly inside it (a list that disagrees with the
// range) is not taken from it: nothing before or past the range is read.
TEST_F(CacheStoreTest, AnEntryIsTakenFromARangeOnlyWhenItLiesWhollyInside) {
  const uint64_t base = 1000;
  const std::string range = "0123456789abcdefghij";  // 20 bytes at archive offset 1000
  const struct {
    const char* name;
    uint64_t offset, packed;
    bool inside;
  } cases[] = {
      {"first.dat", 1000, 5, true},
      {"last.dat", 1015, 5, true},
      {"whole.dat", 1000, 20, true},
      {"empty-at-end.dat", 1020, 0, true},
      {"before.dat", 999, 5, false},
      {"one-past.dat", 1016, 5, false},
      {"past-the-end.dat", 1021, 0, false},
      {"wraps.dat", 1010, ~uint64_t{0} - 5, false},  // 1010 + it wraps to 1004
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SAssetFileInfo entry;
    entry.Name = c.name;
    entry.Offset = c.offset;
    entry.PackedSize = c.packed;
    const size_t before = Errors().size();
    const CCacheStore::SFetchedFile file =
        store_.TakeFromRange(entry, base, reinterpret_cast<const uint8_t*>(range.data()), range.size());
    EXPECT_EQ(file.Entry, &entry);
    if (c.inside) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.Data), file.Size),
                range.substr(c.offset - base, c.packed));
      EXPECT_EQ(Errors().size(), before);
    } else {
      EXPECT_EQ(file.Data, nullptr);
      ASSERT_EQ(Errors().size(), before + 1);
      EXPECT_EQ(Errors().back(), "File " + std::string(c.name) + " is stored in " + std::to_string(c.packed) +
                                     " bytes at offset " + std::to_string(c.offset) +
                                     ", outside the 20 bytes fetched at offset 1000; it is not stored");
    }
  }
}
