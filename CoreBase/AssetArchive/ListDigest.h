#pragma once
// The stored list's digest in the archive header. The packer writes its
// magic into the header's first 8 bytes and the first 8 bytes of the MD5 of
// the stored list (as the archive holds it, before decoding) into the next
// 8, so that a changed list always changes the header. The reader holds a
// fetched list to them before it decodes a byte of it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "CoreBase/AssetArchive/ArchiveFormat.h"

namespace AssetArchive {

// The first bytes of a form-1 header the packer wrote (form 2 has its own,
// kArchiveMagic2).
constexpr char kArchiveMagic1[8] = {'V', 'N', 'T', 'R', 'P', 'A', 'C', 'K'};
constexpr size_t kListDigestOffset = 8;  // within the header
constexpr size_t kListDigestSize = 8;

// Packer: the magic of form 1 and the digest of `storedList` (the form's
// place setting may put the magic of form 2 over it afterwards).
void WriteListDigest(SArchiveHeader& header, const uint8_t* storedList, size_t size);
// True when `header` carries a list digest (it begins with either magic);
// headers of other writers do not, and their lists are taken unchecked.
bool CarriesListDigest(const SArchiveHeader& header);
// True when the header carries no digest or the stored list's matches it;
// false with the reason in `why`.
bool ListMatchesHeader(const SArchiveHeader& header, const uint8_t* storedList, size_t size,
                       std::string& why);

}  // namespace AssetArchive
