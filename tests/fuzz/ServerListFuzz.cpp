// The server file list as the download thread takes it: the archive header
// (the input's first 48 bytes, either form) says how the rest is coded, and
// UpdateFilesInPackageInfo decodes and parses it. An accepted list keeps its
// shape and survives being stored as the local list; a stored list parses
// back to what was serialised.
#include <algorithm>
#include <set>
#include <string>

#include "tests/fuzz/ListFuzzSupport.h"

using namespace AssetArchive;

namespace {

void CheckServerListRoundTrip(const uint8_t* data, size_t size, int form) {
  SServerList list;
  std::string error;
  if (!ParseServerList(data, size, list, error, form)) {
    FUZZ_CHECK(!error.empty());
    return;
  }
  FUZZ_CHECK(list.Files.size() == list.Counts.Total());
  const std::vector<uint8_t> bytes = SerializeServerList(list, form);
  SServerList again;
  FUZZ_CHECK(ParseServerList(bytes.data(), bytes.size(), again, error, form));
  FUZZ_CHECK(again.Files.size() == list.Files.size());
  for (size_t i = 0; i < list.Files.size(); ++i) FUZZ_CHECK(Fuzz::SameEntry(again.Files[i], list.Files[i]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kArchiveHeaderSize) return -1;  // not an input of this target
  static const CReporter reporter;
  static CFileList stored(reporter);
  static CFileList list(reporter);
  // Each input starts from an empty list (no digests to carry over).
  SArchiveHeader header;
  std::memcpy(&header, data, kArchiveHeaderSize);
  FUZZ_CHECK(list.Assign(header, {}));
  data += kArchiveHeaderSize;
  size -= kArchiveHeaderSize;
  if (header.ListCompression == COMPRESSION_STORED) CheckServerListRoundTrip(data, size, HeaderForm(header));
  if (!list.UpdateFilesInPackageInfo(data, size)) {
    FUZZ_CHECK(list.Size() == 0 && list.Counts().Total() == 0);  // unchanged
    return 0;
  }
  Fuzz::CheckListShape(list);
  FUZZ_CHECK(std::all_of(list.Files().begin(), list.Files().end(), [](const SAssetFileInfo& e) {
    return IsAcceptableEntryName(e.Name) && e.Name.find('/') == std::string::npos && IsDigestText(e.ServerMD5);
  }));
  // No two entries are one file where case is not told apart.
  std::set<std::string> keys;
  for (const SAssetFileInfo& e : list.Files()) FUZZ_CHECK(keys.insert(FoldedFileKey(e.Name)).second);
  Fuzz::CheckLocalRoundTrip(list, stored);
  return 0;
}
