// The download journal DownloadFileList.bin as MergeAidlt reads it, from the
// file through the archive buffer: records up to the end or the first one cut
// short, names that would leave the client root refused. The same bytes read
// from memory give the same records, and the records written back read the
// same again.
#include <cstring>

#include "tests/fuzz/ListFuzzSupport.h"

using namespace AssetArchive;
using Records = std::vector<CAssetArchiveManager::SJournalRecord>;

namespace {

bool SameRecords(const Records& a, const Records& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].Name != b[i].Name || std::memcmp(a[i].Digest, b[i].Digest, kDigestFieldSize) != 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fuzz::MemoryFile memory;
  static const CPathMng paths;
  static CAssetArchiveManager manager(paths);
  Platform::File file;
  memory.Load(data, size, file);

  CArchiveIn fromFile(file);
  const Records records = manager.ReadJournal(fromFile);
  FUZZ_CHECK(fromFile.Failed() || fromFile.AtEnd());
  for (const auto& r : records) FUZZ_CHECK(IsAcceptableEntryName(r.Name));

  CArchiveIn fromMemory(data, size);
  FUZZ_CHECK(SameRecords(manager.ReadJournal(fromMemory), records));

  std::vector<uint8_t> bytes;
  {
    CArchiveOut out(bytes);
    for (const auto& r : records) WriteJournalRecord(out, r.Name, r.Digest);
    FUZZ_CHECK(out.Close());
  }
  CArchiveIn again(bytes.data(), bytes.size());
  FUZZ_CHECK(SameRecords(manager.ReadJournal(again), records));
  FUZZ_CHECK(again.AtEnd());
  return 0;
}
