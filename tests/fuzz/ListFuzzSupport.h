#pragma once
// Checks the list fuzz targets share: the invariants a list read from
// outside input must keep, and the comparison of two lists.
#include <cstring>

#include "CoreBase/AssetArchive/AssetArchiveManager.h"
#include "CoreBase/AssetArchive/FileList.h"
#include "CoreBase/Foundation/PathMng.h"
#include "tests/fuzz/FuzzSupport.h"

namespace Fuzz {

inline bool SameEntry(const AssetArchive::SAssetFileInfo& a, const AssetArchive::SAssetFileInfo& b) {
  using namespace AssetArchive;
  return a.Name == b.Name && a.FileSize == b.FileSize && a.PackedSize == b.PackedSize &&
         a.Compression == b.Compression &&
         std::memcmp(a.LzmaProps, b.LzmaProps, kLzmaPropsSize) == 0 && a.Offset == b.Offset &&
         std::memcmp(a.ServerMD5, b.ServerMD5, kDigestFieldSize) == 0 &&
         std::memcmp(a.LocalMD5, b.LocalMD5, kDigestFieldSize) == 0;
}

// What every user of the list relies on: one entry per counted index, and
// an index map and package folders that point only at entries there are.
inline void CheckListShape(const AssetArchive::CFileList& m) {
  FUZZ_CHECK(m.Size() == m.Counts().Total());
  FUZZ_CHECK(m.NameIndex().size() <= m.Size());
  for (const auto& [name, index] : m.NameIndex()) {
    FUZZ_CHECK(index < m.Size());
    FUZZ_CHECK(m.Entry(index).Name == name);
    FUZZ_CHECK(AssetArchive::IsAcceptableEntryName(name));
  }
  FUZZ_CHECK(m.PackageDirs().size() <= m.Counts().PackageCount);
  // Every entry's sums stay far from wrapping and its digests are digests.
  for (const AssetArchive::SAssetFileInfo& e : m.Files()) {
    FUZZ_CHECK(AssetArchive::EntrySizeFault(e).empty());
    FUZZ_CHECK(AssetArchive::IsDigestField(e.ServerMD5) && AssetArchive::IsDigestField(e.LocalMD5));
  }
}

// Writes the list in the local layout and reads it into `other`:
// what SaveAidlt writes, ReadAidlt must read back unchanged.
inline void CheckLocalRoundTrip(const AssetArchive::CFileList& m, AssetArchive::CFileList& other) {
  using namespace AssetArchive;
  std::vector<uint8_t> bytes;
  {
    CArchiveOut out(bytes);
    m.WriteLocalList(out);
    FUZZ_CHECK(out.Close());
  }
  CArchiveIn in(bytes.data(), bytes.size());
  FUZZ_CHECK(other.ReadLocalList(in));
  FUZZ_CHECK(in.AtEnd());
  FUZZ_CHECK(other.Header() == m.Header());
  FUZZ_CHECK(other.SkipPackageDirFiles() == m.SkipPackageDirFiles());
  FUZZ_CHECK(other.Counts().FirstPackageCount == m.Counts().FirstPackageCount);
  FUZZ_CHECK(other.Counts().PackageCount == m.Counts().PackageCount);
  FUZZ_CHECK(other.Counts().OtherCount == m.Counts().OtherCount);
  FUZZ_CHECK(other.Size() == m.Size());
  for (size_t i = 0; i < m.Size(); ++i) FUZZ_CHECK(SameEntry(other.Entry(i), m.Entry(i)));
  FUZZ_CHECK(other.NameIndex() == m.NameIndex());
  FUZZ_CHECK(other.PackageDirs() == m.PackageDirs());
}

}  // namespace Fuzz
