#pragma once
// MD5 (RFC 1321). The context is OpenSSL's: its assembly transform digests
// faster than portable code, and every installed file passes through here.
#include <cstddef>
#include <cstdint>
#include <string>

class CMD5Checksum {
 public:
  CMD5Checksum();
  virtual ~CMD5Checksum() = default;
  void Update(const void* data, size_t length);
  // Pads, encodes the length and writes the 16 digest bytes.
  void Final(uint8_t digest[16]);

 private:
  // OpenSSL's MD5 context (block buffer, bit count, chaining words), kept
  // opaque so that callers need no OpenSSL header.
  alignas(8) unsigned char context_[96];
};

constexpr size_t kMD5TextSize = 36;

// Digest of a buffer as 32 lowercase hex characters and a NUL in a 36-byte
// field; the three bytes behind the NUL are not written.
void GetMD5Text(char out[kMD5TextSize], const void* data, size_t length);
// 16 digest bytes -> the 33 bytes of text (32 characters + NUL).
void FormatMD5Text(const uint8_t digest[16], char out[33]);

// Digest text of root (the client folder, ending in a separator) +
// relativePath in a process-wide 36-byte buffer
// (overwritten by the next call: one thread may call it at a time), or
// 36 zero bytes when the file is missing or unreadable. The file is read in
// chunks, so memory stays bounded and files of 4 GiB and more are digested
// correctly.
const char* GetClientFileMD5(const std::string& root, const char* relativePath);
// The same for any path, into the caller's buffer. False when unreadable
// (the buffer is then all zero).
bool GetFileMD5Text(const char* path, char out[kMD5TextSize]);
