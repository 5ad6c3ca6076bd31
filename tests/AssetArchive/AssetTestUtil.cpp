/*
 * Builds the inputs of the archive suites and holds the test fixture's bodies. Entry, list and
 * text builders work in memory, while the archive helpers run the packer as a child process and
 * then read or patch the file on disk. RewriteInFormTwo gets header and list through
 * ReadArchiveHead, so the bounds checks there cover both. The fixture collects error reports under
 * one mutex.
 */
#include "CoreBase/AssetArchive/ListDigest.h"
#include "tests/AssetArchive/AssetTestUtil.h"

#include <cstring>
#include <random>

#include "CoreBase/Foundation/MD5Checksum.h"
#include "Platform/System/File.h"
#include "tests/Support/ChildProcess.h"

namespace AssetTest {

SAssetFileInfo MakeEntry(const std::string& name, const std::string& content, uint8_t code,
                         std::vector<uint8_t>& stored) {
  SAssetFileInfo e;
  e.Name = name;
  e.FileSize = static_cast<uint32_t>(content.size());
  e.Compression = code;
  const auto* bytes = reinterpret_cast<const uint8_t*>(content.data());
  if (code == COMPRESSION_ZLIB) {
    EXPECT_TRUE(EncodeZlib(bytes, content.size(), 6, stored));
  } else if (code == COMPRESSION_LZMA) {
    EXPECT_TRUE(EncodeLzma(bytes, content.size(), 6, stored, e.LzmaProps));
  } else {
    // Any code other than zlib or LZMA lands here: the bytes are copied as they are, yet the entry
    // keeps the code it was given.
    stored.assign(bytes, bytes + content.size());
  }
  e.PackedSize = static_cast<uint32_t>(stored.size());
  // The digest covers the plain content, not the stored bytes, so it can be compared only after
  // decoding.
  GetMD5Text(e.ServerMD5, content.c_str(), content.size());
  return e;
}

std::vector<uint8_t> ServerListBytes(const SListCounts& counts,
                                     const std::vector<SAssetFileInfo>& files) {
  SServerList list;
  list.Counts = counts;
  list.Files = files;
  return SerializeServerList(list);
}

std::string TextOf(size_t size, unsigned seed) {
  std::string text;
  for (unsigned i = 0; text.size() < size; ++i) text += "line " + std::to_string(i * seed) + "\n";
  text.resize(size);
  return text;
}

std::string NoiseOf(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string noise(size, '\0');
  for (char& c : noise) c = static_cast<char>(gen());
  return noise;
}

int RunPack(const std::vector<std::string>& args) {
  TestSupport::ChildOptions options;
  options.args.push_back(std::string(VANTOR_BIN_DIR) + "/vantor-pack");
  options.args.insert(options.args.end(), args.begin(), args.end());
  const TestSupport::RunResult r = TestSupport::RunChild(options);
  // Marks the test failed without ending it, so the caller still gets the exit code.
  if (r.exitCode != 0) ADD_FAILURE() << "vantor-pack failed: " << r.err << r.out;
  return r.exitCode;
}

bool ReadArchiveHead(const std::string& path, SArchiveHeader& header, std::vector<uint8_t>& list) {
  std::vector<uint8_t> bytes;
  if (!Platform::ReadWholeFile(path, bytes) || bytes.size() < sizeof header) return false;
  std::memcpy(&header, bytes.data(), sizeof header);
  const uint64_t start = ListStart(header), size = ListStoredSize(header);
  // The first test keeps the subtraction from wrapping, and no sum is formed that could overflow:
  // in 100 bytes, a list at 90 of size 20 fails as 20 > 10.
  if (start > bytes.size() || size > bytes.size() - start) return false;
  list.assign(bytes.begin() + static_cast<ptrdiff_t>(start), bytes.begin() + static_cast<ptrdiff_t>(start + size));
  return true;
}

bool RewriteInFormTwo(const std::string& path) {
  std::vector<uint8_t> bytes, stored;
  SArchiveHeader header{};
  SServerList list;
  std::string why;
  // The order matters: the first call fills the header and list that the later conditions read.
  if (!ReadArchiveHead(path, header, stored) || HeaderForm(header) != 1 ||
      header.ListCompression != COMPRESSION_STORED || !Platform::ReadWholeFile(path, bytes) ||
      !ParseServerList(stored.data(), stored.size(), list, why, 1)) {
    return false;
  }
  const std::vector<uint8_t> wide = SerializeServerList(list, 2);
  // Drops the old list and whatever follows it, so the wider one starts at the same offset and the
  // file data before it stays put.
  bytes.resize(header.ListOffset);
  bytes.insert(bytes.end(), wide.begin(), wide.end());
  header.ListSize = static_cast<uint32_t>(wide.size());
  WriteListDigest(header, wide.data(), wide.size());  // as the packer does: the list changed
  SetListPlace(header, 2, header.ListOffset, static_cast<uint32_t>(wide.size()));
  std::memcpy(bytes.data(), &header, sizeof header);
  return Platform::WriteWholeFile(path, bytes.data(), bytes.size());
}

ManagerTest::ManagerTest() {
  paths_.Init(root_.String().c_str());
  manager_.SetCallbacks({}, {}, [this](const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(text);
  });
}

std::vector<std::string> ManagerTest::Errors() {
  // The copy is made before the lock is released, so callers can walk it while new reports arrive.
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}

void ManagerTest::ClearErrors() {
  std::lock_guard<std::mutex> lock(mutex_);
  errors_.clear();
}

void ManagerTest::LoadFiles(const std::vector<SAssetFileInfo>& files) {
  CFileList& list = manager_.List();
  // A failed assert leaves only this function; the calling test runs on.
  ASSERT_TRUE(list.Assign(list.Header(), files));
  for (size_t i = 0; i < files.size(); ++i) SetBusy(list.MutableEntry(i), true);
}

}  // namespace AssetTest
