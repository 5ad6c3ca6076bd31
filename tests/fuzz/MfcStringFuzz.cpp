// The MFC archive strings every list and journal is made of, read the two
// ways the downloader reads them: from memory and from a file through the
// 4096-byte archive buffer. Both ways must read the same strings and stop at
// the same place; a string read in the narrow form is written back to bytes
// that read as the same string.
#include <vector>

#include "CoreBase/AssetArchive/ArchiveStream.h"
#include "Platform/System/Text.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace AssetArchive;

namespace {

void CheckWriteBack(const std::string& text) {
  std::vector<uint8_t> bytes;
  CArchiveOut out(bytes);
  out.WriteString(text);
  FUZZ_CHECK(out.Close());
  CArchiveIn in(bytes.data(), bytes.size());
  std::string again;
  FUZZ_CHECK(in.ReadString(again));
  FUZZ_CHECK(in.AtEnd());
  FUZZ_CHECK(again == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fuzz::MemoryFile memory;
  static const bool charsetSet = (Platform::SetAnsiCharset("UTF-8"), true);
  (void)charsetSet;
  Platform::File file;
  memory.Load(data, size, file);

  CArchiveIn fromMemory(data, size);
  CArchiveIn fromFile(file);
  FUZZ_CHECK(fromFile.Remaining() == size);
  for (;;) {
    std::string a, b;
    const bool gotA = fromMemory.ReadString(a);
    const bool gotB = fromFile.ReadString(b);
    FUZZ_CHECK(gotA == gotB);
    FUZZ_CHECK(fromMemory.Failed() == fromFile.Failed());
    FUZZ_CHECK(fromMemory.Remaining() == fromFile.Remaining());
    if (!gotA) break;
    FUZZ_CHECK(a == b);
    CheckWriteBack(a);
  }
  // A failed reader stays failed.
  uint8_t byte = 0;
  FUZZ_CHECK(!fromMemory.ReadU8(byte) && !fromFile.ReadU8(byte));
  return 0;
}
