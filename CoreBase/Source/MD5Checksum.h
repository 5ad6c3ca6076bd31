#pragma once
// MD5 (RFC 1321).
#include <cstddef>
#include <cstdint>

class CMD5Checksum {
 public:
  CMD5Checksum();
  virtual ~CMD5Checksum() = default;
  void Update(const void* data, size_t length);
  // Pads, encodes the length and writes the 16 digest bytes.
  void Final(uint8_t digest[16]);

 private:
  void Transform(const uint8_t* blocks, size_t count);

  uint8_t buffer_[64];
  uint32_t count_[2];  // message length in bits, low word first
  uint32_t state_[4];
};

constexpr size_t kMD5TextSize = 36;

// Digest of a buffer as 32 lowercase hex characters and a NUL in a 36-byte
// field; the three bytes behind the NUL are not written.
void GetMD5Text(char out[kMD5TextSize], const void* data, size_t length);
// 16 digest bytes -> the 33 bytes of text (32 characters + NUL).
void FormatMD5Text(const uint8_t digest[16], char out[33]);

// Digest text of RootPath() + relativePath in a process-wide 36-byte buffer
// (overwritten by the next call; the download thread is its only caller), or
// 36 zero bytes when the file is missing or unreadable. The file is read in
// chunks, so memory stays bounded and files of 4 GiB and more are digested
// correctly.
const char* GetClientFileMD5(const char* relativePath);
// The same for any path, into the caller's buffer. False when unreadable
// (the buffer is then all zero).
bool GetFileMD5Text(const char* path, char out[kMD5TextSize]);
