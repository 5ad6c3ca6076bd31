#pragma once
// Serialisation in the MFC archive encoding the resource formats are written
// in: little-endian integers and length-prefixed strings. Every layout of the
// downloader and of the packer goes through these two classes.
//
// Both are used by one thread at a time and own no file: the caller keeps the
// Platform::File open for the archive's life.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {
class File;
}

namespace AssetArchive {

// Files are read and written through a buffer of this size.
constexpr size_t kArchiveBufferSize = 4096;

// Every number in our files is little-endian, whatever the processor.
template <class T>
T FromLittleEndian(const uint8_t* bytes) {
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(bytes[i]) << (8 * i));
  return value;
}

template <class T>
void ToLittleEndian(T value, uint8_t* bytes) {
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Reads fields front to back from memory or from a file. A read past the end
// (a string included whose length is more than the bytes left) fails, sets
// Failed() and makes every later read fail too, so a record can be read
// whole and tested once. Nothing is allocated for a length the input cannot
// hold.
class CArchiveIn {
 public:
  CArchiveIn(const uint8_t* data, size_t size);
  // Reads from the file's current position to its end.
  explicit CArchiveIn(Platform::File& file);
  CArchiveIn(const CArchiveIn&) = delete;
  CArchiveIn& operator=(const CArchiveIn&) = delete;

  bool Read(void* out, size_t size);
  bool ReadU8(uint8_t& value);
  bool ReadU16(uint16_t& value);
  bool ReadU32(uint32_t& value);
  bool ReadU64(uint64_t& value);
  // A string in the narrow form, or in the wide form (UTF-16) converted to
  // the ANSI character set.
  bool ReadString(std::string& out);

  bool Failed() const { return failed_; }
  // Bytes not read yet.
  uint64_t Remaining() const { return (size_ - pos_) + fileRemaining_; }
  bool AtEnd() const { return Remaining() == 0; }

 private:
  bool Fail();
  bool Refill();
  bool ReadLength(uint64_t& length, bool& wide);

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  Platform::File* file_ = nullptr;
  std::vector<uint8_t> buffer_;
  uint64_t fileRemaining_ = 0;
  bool failed_ = false;
};

// Writes fields to memory or, through the buffer, to a file. A failed write
// sets Failed(); Close() hands the rest to the file and tells whether every
// byte got there.
class CArchiveOut {
 public:
  explicit CArchiveOut(std::vector<uint8_t>& sink);
  explicit CArchiveOut(Platform::File& file);
  ~CArchiveOut();
  CArchiveOut(const CArchiveOut&) = delete;
  CArchiveOut& operator=(const CArchiveOut&) = delete;

  void Write(const void* data, size_t size);
  void WriteU8(uint8_t value) { Write(&value, 1); }
  void WriteU16(uint16_t value);
  void WriteU32(uint32_t value);
  void WriteU64(uint64_t value);
  // The narrow form with the shortest length prefix.
  void WriteString(std::string_view text);

  bool Close();
  bool Failed() const { return failed_; }

 private:
  void FlushBuffer();

  std::vector<uint8_t>* sink_ = nullptr;
  Platform::File* file_ = nullptr;
  std::vector<uint8_t> buffer_;
  bool failed_ = false;
};

}  // namespace AssetArchive
