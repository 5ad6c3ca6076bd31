#include "CoreBase/Foundation/MD5Checksum.h"

// The MD5 calls are the plain digest, not a cipher suite: OpenSSL 3 only
// marks them deprecated in favour of its provider interface, which costs a
// lookup and an allocation per digest.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Platform/System/File.h"

CMD5Checksum::CMD5Checksum() {
  static_assert(sizeof(MD5_CTX) <= sizeof context_ && alignof(MD5_CTX) <= 8);
  MD5_Init(reinterpret_cast<MD5_CTX*>(context_));
}

void CMD5Checksum::Update(const void* data, size_t length) {
  if (length == 0) return;  // data may be null then
  MD5_Update(reinterpret_cast<MD5_CTX*>(context_), data, length);
}

void CMD5Checksum::Final(uint8_t digest[16]) { MD5_Final(digest, reinterpret_cast<MD5_CTX*>(context_)); }

void FormatMD5Text(const uint8_t digest[16], char out[33]) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  out[32] = '\0';
}

void GetMD5Text(char out[kMD5TextSize], const void* data, size_t length) {
  CMD5Checksum md5;
  md5.Update(data, length);
  uint8_t digest[16];
  md5.Final(digest);
  FormatMD5Text(digest, out);
}

bool GetFileMD5Text(const char* path, char out[kMD5TextSize]) {
  std::memset(out, 0, kMD5TextSize);
  Platform::File file;
  if (path == nullptr || !file.Open(path, Platform::FileAccess::Read,
                                    Platform::FileDisposition::OpenExisting, true)) {
    return false;
  }
  // Chunks of 1 MiB: large enough that the digest, not the reads, sets the pace.
  // The buffer is kept per thread and not zero-filled: a caller may digest
  // thousands of files one after another (the packer does).
  constexpr size_t kChunk = 1 << 20;
  thread_local std::unique_ptr<uint8_t[]> chunk(new uint8_t[kChunk]);
  CMD5Checksum md5;
  for (;;) {
    size_t n = file.Read(chunk.get(), kChunk);
    if (n == 0) break;
    md5.Update(chunk.get(), n);
    if (n < kChunk) break;
  }
  uint8_t digest[16];
  md5.Final(digest);
  FormatMD5Text(digest, out);
  return true;
}

const char* GetClientFileMD5(const std::string& root, const char* relativePath) {
  static char s_digest[kMD5TextSize];
  std::memset(s_digest, 0, sizeof s_digest);
  const std::string full = root + (relativePath != nullptr ? relativePath : "");
  GetFileMD5Text(full.c_str(), s_digest);
  return s_digest;
}
