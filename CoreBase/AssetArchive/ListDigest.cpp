// The stored list's digest in the archive header.
#include "CoreBase/AssetArchive/ListDigest.h"

#include <cstring>

#include "CoreBase/Foundation/MD5Checksum.h"

namespace AssetArchive {

namespace {

void DigestOf(const uint8_t* data, size_t size, uint8_t out[16]) {
  CMD5Checksum md5;
  md5.Update(data, size);
  md5.Final(out);
}

// Each byte gives two lowercase digits, high half first, so 0x0A becomes "0a" and eight bytes
// always give 16 characters.
std::string Hex(const uint8_t* bytes, size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}

}  // namespace

void WriteListDigest(SArchiveHeader& header, const uint8_t* storedList, size_t size) {
  // Without this magic CarriesListDigest returns false, and ListMatchesHeader would skip the
  // comparison.
  std::memcpy(header.Reserved1, kArchiveMagic1, sizeof kArchiveMagic1);
  uint8_t digest[16];
  DigestOf(storedList, size, digest);
  // Only the first 8 of the 16 MD5 bytes are kept; they fill Reserved1[8] to Reserved1[15],
  // directly behind the magic.
  std::memcpy(header.Reserved1 + kListDigestOffset, digest, kListDigestSize);
}

bool CarriesListDigest(const SArchiveHeader& header) {
  return std::memcmp(header.Reserved1, kArchiveMagic1, sizeof kArchiveMagic1) == 0 ||
         std::memcmp(header.Reserved1, kArchiveMagic2, sizeof kArchiveMagic2) == 0;
}

bool ListMatchesHeader(const SArchiveHeader& header, const uint8_t* storedList, size_t size,
                       std::string& why) {
  // Must come before the comparison: without a magic, the bytes at kListDigestOffset are no
  // digest, and comparing them would refuse the list.
  if (!CarriesListDigest(header)) return true;
  uint8_t digest[16];
  DigestOf(storedList, size, digest);
  const uint8_t* carried = header.Reserved1 + kListDigestOffset;
  if (std::memcmp(digest, carried, kListDigestSize) == 0) return true;
  // Set only on a mismatch; on success `why` keeps whatever the caller had in it.
  why = "its MD5 begins " + Hex(digest, kListDigestSize) + ", the archive header announces " +
        Hex(carried, kListDigestSize);
  return false;
}

}  // namespace AssetArchive
