// The local list AssetArchive.aidlt, as ReadAidlt reads it: whatever the file
// holds, the list keeps its shape, a damaged file zeroes the header, and a
// list that read whole is written back and read again unchanged.
#include "tests/fuzz/ListFuzzSupport.h"

using namespace AssetArchive;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const CReporter reporter;
  static CFileList list(reporter);
  static CFileList reread(reporter);
  CArchiveIn in(data, size);
  const bool damaged = !list.ReadLocalList(in);
  Fuzz::CheckListShape(list);
  SArchiveHeader zero;
  zero.Clear();
  if (damaged) {
    FUZZ_CHECK(list.Header() == zero);
    return 0;
  }
  Fuzz::CheckLocalRoundTrip(list, reread);
  return 0;
}
