// The local list AssetArchive.aidlt, as ReadAidlt reads it: whatever the file
// holds, the list keeps its shape, a damaged file zeroes the header, and a
// list that read whole is written back and read again unchanged.
#include "tests/fuzz/ListFuzzSupport.h"

using namespace AssetArchive;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const CPathMng paths;
  static CAssetArchiveManager manager(paths);
  static CAssetArchiveManager reread(paths);
  CArchiveIn in(data, size);
  const bool damaged = !manager.ReadLocalList(in);
  Fuzz::CheckListShape(manager);
  SArchiveHeader zero;
  zero.Clear();
  if (damaged) {
    FUZZ_CHECK(manager.Header == zero);
    return 0;
  }
  Fuzz::CheckLocalRoundTrip(manager, reread);
  return 0;
}
