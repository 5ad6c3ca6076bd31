// Extraction of the runtime-components archive through 7-Zip's real library,
// on archives the 7z command makes at test time.
#include <gtest/gtest.h>

#include <filesystem>

#include "Launcher/Runtime/DXArchiveExtract.h"
#include "tests/DX/DXTestSupport.h"
#include "tests/Support/TempDir.h"

namespace fs = std::filesystem;
using namespace DXTest;
using namespace SevenZip;

namespace {

// Runs one extraction from memory. The return value tells success, and the caller's state receives
// the status and the byte counts.
bool Extract(const std::string& archive, const fs::path& folder, SDXInstallState& state,
             uint64_t maxUnpacked = MaxDXUnpackedBytes(kDefaultMaxDXArchiveMB)) {
  // The stage is begun here because ExtractDXArchive is handed a state that is already in its
  // extracting stage.
  state.BeginStage(DX_STATUS_EXTRACTING);
  return ExtractDXArchive(reinterpret_cast<const uint8_t*>(archive.data()),
                          static_cast<uint32_t>(archive.size()), folder.wstring() + L"/", state, maxUnpacked);
}

uintmax_t BytesBelow(const fs::path& folder) {
  uintmax_t bytes = 0;
  // Iterating over a missing folder would throw, and a failed extraction may not have created it.
  if (!fs::exists(folder)) return 0;
  for (const auto& item : fs::recursive_directory_iterator(folder))
    if (item.is_regular_file()) bytes += item.file_size();
  return bytes;
}

}  // namespace

TEST(DXExtract, WritesTopLevelItemsReplacingOldCopiesAndReportsProgress) {
  TestSupport::TempDir dir;
  const std::map<std::string, std::string> files = {
      {"dsetup.so", std::string(300000, 'd') + "end"}, {"readme.txt", "runtime"}, {"empty.bin", ""},
      {"\xF0\x9F\x98\x80 \xC3\xBC.txt", "a name beyond 16 bits"}};
  const std::string archive = Make7z(files);
  dir.Write("DXComponents/dsetup.so", "an older copy that is longer than nothing at all");
  SDXInstallState state;
  LogCapture log;
  // The output folder and its missing parents are created.
  ASSERT_TRUE(Extract(archive, dir / "DXComponents", state)) << log.Text();
  EXPECT_EQ(state.Status, DX_STATUS_DONE);
  for (const auto& [name, content] : files) EXPECT_EQ(dir.Read("DXComponents/" + name), content) << name;
  size_t unpacked = 0;
  for (const auto& [name, content] : files) unpacked += content.size();
  // Progress counts unpacked bytes, not archive bytes: 300003 + 7 + 0 + 21 = 300031 for these four
  // items.
  EXPECT_EQ(state.Total, unpacked);
  EXPECT_EQ(state.Done, state.Total);

  // A state of its own keeps the counts and status of the first run out of this one.
  SDXInstallState nested;
  ASSERT_TRUE(Extract(archive, dir / "a/b/c", nested));
  EXPECT_EQ(dir.Read("a/b/c/readme.txt"), "runtime");
}

TEST(DXExtract, ArchiveSignatureAtMost8MiBIn) {
  const std::string archive = Make7z({{"dsetup.so", "program"}});
  struct Case {
    // Bytes of filler before the archive, and so the offset of its signature: 0x800000 is exactly
    // 8 MiB and still found, one byte more is not.
    size_t padding;
    int32_t status;
  } cases[] = {{0x800000, DX_STATUS_DONE}, {0x800001, DX_STATUS_EXTRACT_FAILED}};
  for (const Case& c : cases) {
    TestSupport::TempDir dir;
    SDXInstallState state;
    LogCapture log;
    // The result is dropped because the status checked below tells the two outcomes apart.
    Extract(std::string(c.padding, 'x') + archive, dir / "out", state);
    EXPECT_EQ(state.Status, c.status) << c.padding;
    if (c.status == DX_STATUS_DONE) {
      EXPECT_EQ(dir.Read("out/dsetup.so"), "program");
    } else {
      // A signature too far in is reported with the same text as data that is no archive at all.
      EXPECT_NE(log.Text().find("解压dx组件----加载内存数据失败"), std::string::npos);
    }
  }
}

TEST(DXExtract, BadArchivesFailWithTheirLogText) {
  const std::string plain = Make7z({{"dsetup.so", "program-bytes-0123456789"}, {"zz", "x"}});
  // Buffers that cannot be opened share one log text. Damage inside an item shows only while
  // unpacking and has its own text, as does a refused item name. The names put into the header are
  // five bytes long, like the "ab/zz" they replace.
  struct Case {
    const char* name;
    std::string archive;
    const char* logText;
  } cases[] = {
      {"empty buffer", std::string(), "解压dx组件----加载内存数据失败"},
      {"not an archive", std::string(4096, 'q'), "解压dx组件----加载内存数据失败"},
      {"cut short", plain.substr(0, plain.size() / 2), "解压dx组件----加载内存数据失败"},
      {"damaged item data", DamageData(plain, "program-bytes"), "解压dx组件----文件数据损坏"},
      {"item named ../zz", RenameInHeader(Make7z({{"ab/zz", "escaped"}}), "ab/zz", "../zz"),
       "解压dx组件----压缩包内文件名不安全(../zz)"},
      // Control bytes of a name reach the log escaped, never raw.
      {"item named /ESC BEL zz", RenameInHeader(Make7z({{"ab/zz", "escaped"}}), "ab/zz", "/\x1b\x07zz"),
       "解压dx组件----压缩包内文件名不安全(/\\x1B\\x07zz)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSupport::TempDir dir;
    SDXInstallState state;
    LogCapture log;
    // The target is one level below "out", so an item that got away with "../zz" would land at
    // "out/zz", which is checked below.
    EXPECT_FALSE(Extract(c.archive, dir / "out" / "DXComponents", state));
    EXPECT_EQ(state.Status, DX_STATUS_EXTRACT_FAILED);
    const std::string text = log.Text();
    EXPECT_NE(text.find(c.logText), std::string::npos) << text;
    // Holds for each case, not just the one with control bytes in its name.
    EXPECT_EQ(text.find_first_of("\x07\x1b"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(dir / "out" / "zz"));
  }
}

// Folder items become folders and files land in their folders, whichever
// the archive lists first; a folder item where a file already lies fails.
TEST(DXExtract, SubfoldersAreMadeAndTheirFilesWritten) {
  TestSupport::TempDir dir;
  SDXInstallState state;
  LogCapture log;
  const std::string archive =
      Make7z({{"sub/inner.txt", "inner"}, {"sub/deeper/core/dsetup.so", "program"}, {"top.txt", "top"}},
             {"sub", "top.txt"});
  ASSERT_TRUE(Extract(archive, dir / "out", state)) << log.Text();
  EXPECT_EQ(state.Status, DX_STATUS_DONE);
  // This folder holds no file directly, only another folder, and must exist all the same.
  EXPECT_TRUE(fs::is_directory(dir / "out" / "sub" / "deeper"));
  EXPECT_EQ(dir.Read("out/sub/inner.txt"), "inner");
  EXPECT_EQ(dir.Read("out/sub/deeper/core/dsetup.so"), "program");
  EXPECT_EQ(dir.Read("out/top.txt"), "top");

  // The archive needs "sub" as a folder, but the name is already taken by a file.
  dir.Write("blocked/sub", "a file where the folder goes");
  SDXInstallState blocked;
  EXPECT_FALSE(Extract(archive, dir / "blocked", blocked));
  EXPECT_EQ(blocked.Status, DX_STATUS_EXTRACT_FAILED);
  // The file in the way must be neither removed nor overwritten.
  EXPECT_EQ(dir.Read("blocked/sub"), "a file where the folder goes");
  const std::string text = log.Text();
  EXPECT_NE(text.find("解压dx组件----创建目录失败("), std::string::npos) << text;
}

// The unpacked total is capped at MaxDXArchiveMB x kDXUnpackedFactor: a
// small archive that unpacks to more stops with a clear error and leaves
// (far) less than the cap on disk. The cap here is 1 MiB x 4.
TEST(DXExtract, ArchiveThatUnpacksBeyondTheCapStops) {
  const uint64_t cap = MaxDXUnpackedBytes(1);
  ASSERT_EQ(cap, uint64_t{4} << 20);
  // The cap applies to the sum of all items: two files of 3 MiB each fit the 4 MiB alone but make
  // 6 MiB together. The runs of one repeated byte compress to very little, so the size of the
  // archive gives no hint of what it unpacks to.
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    bool extracted;
  } cases[] = {
      {"within the cap", {{"dsetup.so", std::string(3 << 20, '\0')}}, true},
      {"one bomb", {{"dsetup.so", std::string(16 << 20, '\0')}}, false},
      {"many files, each within it", {{"a", std::string(3 << 20, 'a')}, {"b", std::string(3 << 20, 'b')}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string archive = Make7z(c.files);
    TestSupport::TempDir dir;
    SDXInstallState state;
    LogCapture log;
    EXPECT_EQ(Extract(archive, dir / "out", state, cap), c.extracted);
    const std::string text = log.Text();
    // Checked for the successful case too. A stopped extraction may leave files behind, but never
    // more than the cap.
    EXPECT_LE(BytesBelow(dir / "out"), cap);
    if (c.extracted) continue;
    EXPECT_EQ(state.Status, DX_STATUS_EXTRACT_FAILED);
    EXPECT_NE(text.find("解压dx组件----解压后的总大小超过上限4194304字节（MaxDXArchiveMB × 4）"), std::string::npos)
        << text;
  }
}

TEST(DXExtract, BufInStreamReadsAtTheEndAndRefusesPastIt) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  Com::ComPtr<CBufInStream> stream = Com::MakeObject<CBufInStream>(bytes, 5);
  uint8_t out[8] = {};
  // A value no read here can produce, so a count that was not written would be noticed.
  uint32_t processed = 99;
  uint64_t position = 0;

  // Two back from the end of five bytes is position 3, so the next read finds 4 and 5 and returns
  // a short count without an error.
  ASSERT_EQ(stream->Seek(-2, STREAM_SEEK_END, &position), S_OK);
  EXPECT_EQ(position, 3u);
  EXPECT_EQ(stream->Read(out, 8, &processed), S_OK);
  EXPECT_EQ(processed, 2u);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(stream->Read(out, 8, &processed), S_OK);  // at the end: nothing, no error
  EXPECT_EQ(processed, 0u);
  EXPECT_EQ(stream->Read(out, 0, &processed), S_OK);

  // The position was 5, the end, and moves to 8. Seek accepts that, and it is the next Read that
  // fails and sets the count to 0.
  ASSERT_EQ(stream->Seek(3, STREAM_SEEK_CUR, &position), S_OK);  // no range check
  EXPECT_EQ(position, 8u);
  processed = 99;
  EXPECT_EQ(stream->Read(out, 1, &processed), E_FAIL);
  EXPECT_EQ(processed, 0u);
  // Origins 0 to 2 are set, current and end; 3 is none of them.
  EXPECT_EQ(stream->Seek(0, 3, &position), STG_E_INVALIDFUNCTION);

  // Both the new position and the count of bytes read are optional, so null is accepted for
  // either.
  ASSERT_EQ(stream->Seek(1, STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(stream->Read(out, 2, nullptr), S_OK);
  EXPECT_EQ(out[0], 2);
}

TEST(DXExtract, ObjectsAnswerOnlyIUnknownAndTheirOwnInterface) {
  const uint8_t byte = 0;
  Com::ComPtr<CBufInStream> stream = Com::MakeObject<CBufInStream>(&byte, 1);
  Com::ComPtr<COutFileStream> out = Com::MakeObject<COutFileStream>();
  // The sequential interfaces are bases of the stream interfaces, yet a query for them is refused:
  // an object names only IUnknown and its full stream interface.
  struct Case {
    IUnknown* object;
    GUID iid;
    HRESULT expected;
  } cases[] = {
      {stream.Get(), IID_IUnknown, S_OK},
      {stream.Get(), IID_IInStream, S_OK},
      {stream.Get(), IID_ISequentialInStream, E_NOINTERFACE},
      {out.Get(), IID_IOutStream, S_OK},
      {out.Get(), IID_ISequentialOutStream, E_NOINTERFACE},
      {out.Get(), IID_IInStream, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    // Starts non-null, so the null expected after a refusal must have been written by
    // QueryInterface.
    void* answer = reinterpret_cast<void*>(1);
    EXPECT_EQ(c.object->QueryInterface(c.iid, &answer), c.expected);
    if (c.expected == S_OK) {
      ASSERT_NE(answer, nullptr);
      // Release returns the count that remains, here the one reference held by the ComPtr. A
      // higher number would mean that the query added more than one.
      EXPECT_EQ(static_cast<IUnknown*>(answer)->Release(), 1u);  // the reference it added
    } else {
      EXPECT_EQ(answer, nullptr);
    }
  }
}

TEST(DXExtract, OutFileStreamWritesSeeksAndSetsSize) {
  TestSupport::TempDir dir;
  Com::ComPtr<COutFileStream> out = Com::MakeObject<COutFileStream>();
  ASSERT_TRUE(out->Create((dir / "f").string()));
  uint32_t processed = 0;
  uint64_t position = 0;
  EXPECT_EQ(out->Write("abcdef", 6, &processed), S_OK);
  EXPECT_EQ(processed, 6u);
  EXPECT_EQ(out->Seek(0, 3, &position), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(out->Seek(-2, STREAM_SEEK_END, &position), S_OK);
  EXPECT_EQ(position, 4u);
  // Cuts the file to "abc" while the position stays at 4. The write that follows lands at offset 4
  // and leaves a gap at offset 3, which reads as a zero byte.
  EXPECT_EQ(out->SetSize(3), S_OK);
  EXPECT_EQ(out->Write("Z", 1, &processed), S_OK);  // the position stays where it was
  EXPECT_EQ(out->Close(), S_OK);
  // The length is given because the zero byte inside would otherwise end the expected text after
  // "abc".
  EXPECT_EQ(dir.Read("f"), std::string("abc\0Z", 5));

  Com::ComPtr<COutFileStream> missing = Com::MakeObject<COutFileStream>();
  EXPECT_FALSE(missing->Create((dir / "no/such/folder/f").string()));
  // With no file open the write fails and resets the count, which still held 1 from the last
  // successful write.
  EXPECT_TRUE(Failed(missing->Write("x", 1, &processed)));
  EXPECT_EQ(processed, 0u);
}
