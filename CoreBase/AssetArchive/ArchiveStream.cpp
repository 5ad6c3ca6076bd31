/*
 * Turns typed fields into bytes and back. On the way in, Read copies from a window (data_, pos_,
 * size_) over either the caller's memory or the latest block of the file, which Refill replaces
 * once it is used up. The integer and string readers all go through Read and share its lasting
 * failure flag. On the way out, Write appends to the caller's vector or gathers blocks for the
 * file, so a file error shows only at a flush and the final result is known after Close.
 */
#include "CoreBase/AssetArchive/ArchiveStream.h"

#include <algorithm>
#include <cstring>

#include "Platform/System/File.h"
#include "Platform/System/Text.h"

namespace AssetArchive {

namespace {

// Length prefixes: a byte below 0xFF, else 0xFF and a 16-bit length below
// 0xFFFE, else 0xFFFF and a 32-bit length below 0xFFFFFFFF, else all ones and
// a 64-bit length. 0xFFFE in the 16-bit place marks the wide form.
constexpr uint8_t kByteEscape = 0xFF;
constexpr uint16_t kWordEscape = 0xFFFF;
constexpr uint16_t kWideMarker = 0xFFFE;
constexpr uint32_t kDwordEscape = 0xFFFFFFFFu;

template <class T>
bool ReadLittleEndian(CArchiveIn& in, T& value) {
  uint8_t bytes[sizeof(T)];
  if (!in.Read(bytes, sizeof(T))) {
    // Callers that test Failed() only once per record see zero here, not a stale value.
    value = 0;
    return false;
  }
  value = FromLittleEndian<T>(bytes);
  return true;
}

}  // namespace

CArchiveIn::CArchiveIn(const uint8_t* data, size_t size) : data_(data), size_(size) {}

CArchiveIn::CArchiveIn(Platform::File& file) : file_(&file), buffer_(kArchiveBufferSize) {
  const int64_t size = file.Size();
  const int64_t pos = file.Tell();
  // A negative position, or one at or past the end, gives zero instead of wrapping to a huge
  // unsigned count.
  fileRemaining_ = (size > pos && pos >= 0) ? static_cast<uint64_t>(size - pos) : 0;
  data_ = buffer_.data();
}

bool CArchiveIn::Fail() {
  failed_ = true;
  return false;
}

// Overwrites the block, so it may run only when pos_ has reached size_. A memory reader has no
// file and stops here.
bool CArchiveIn::Refill() {
  if (file_ == nullptr || fileRemaining_ == 0) return false;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), fileRemaining_));
  const size_t got = file_->Read(buffer_.data(), want);
  if (got == 0) {
    fileRemaining_ = 0;  // the file shrank under us: treat as its end
    return false;
  }
  // A short read is fine: only what arrived is counted, and the loop in Read asks again.
  fileRemaining_ -= got;
  size_ = got;
  pos_ = 0;
  return true;
}

bool CArchiveIn::Read(void* out, size_t size) {
  if (failed_) return false;
  if (size > Remaining()) return Fail();
  auto* dst = static_cast<uint8_t*>(out);
  while (size > 0) {
    // With 6 bytes left in the block and 10 wanted, one pass copies 6, then a refill supplies the
    // other 4.
    if (pos_ == size_ && !Refill()) return Fail();
    const size_t n = std::min(size, size_ - pos_);
    std::memcpy(dst, data_ + pos_, n);
    pos_ += n;
    dst += n;
    size -= n;
  }
  return true;
}

bool CArchiveIn::ReadU8(uint8_t& value) { return ReadLittleEndian(*this, value); }
bool CArchiveIn::ReadU16(uint16_t& value) { return ReadLittleEndian(*this, value); }
bool CArchiveIn::ReadU32(uint32_t& value) { return ReadLittleEndian(*this, value); }
bool CArchiveIn::ReadU64(uint64_t& value) { return ReadLittleEndian(*this, value); }

bool CArchiveIn::ReadLength(uint64_t& length, bool& wide) {
  wide = false;
  uint8_t b = 0;
  if (!ReadU8(b)) return false;
  if (b < kByteEscape) return length = b, true;
  uint16_t w = 0;
  if (!ReadU16(w)) return false;
  // After the marker the prefix starts again from its byte form: FF FE FF 03 means three UTF-16
  // units, six bytes. A second 0xFFFE is then an ordinary length.
  if (w == kWideMarker) {
    wide = true;
    if (!ReadU8(b)) return false;
    if (b < kByteEscape) return length = b, true;
    if (!ReadU16(w)) return false;
  }
  if (w < kWordEscape) return length = w, true;
  uint32_t d = 0;
  if (!ReadU32(d)) return false;
  if (d < kDwordEscape) return length = d, true;
  return ReadU64(length);
}

bool CArchiveIn::ReadString(std::string& out) {
  out.clear();
  uint64_t length = 0;
  bool wide = false;
  if (!ReadLength(length, wide)) return false;
  const uint64_t bytes = wide ? length * 2 : length;
  // The doubling above can wrap: a length of 2^63 would give 0 bytes and pass as an empty string
  // without the first test.
  if ((wide && length > UINT64_MAX / 2) || bytes > Remaining()) return Fail();
  std::string raw(static_cast<size_t>(bytes), '\0');
  if (!Read(raw.data(), raw.size())) return false;
  if (!wide) {
    out = std::move(raw);
    return true;
  }
  const std::string charset = Platform::AnsiCharset();
  auto converted = Platform::ConvertCharset(raw, "UTF-16LE", charset.c_str());
  if (!converted) return Fail();
  out = std::move(*converted);
  return true;
}

CArchiveOut::CArchiveOut(std::vector<uint8_t>& sink) : sink_(&sink) {}

CArchiveOut::CArchiveOut(Platform::File& file) : file_(&file) {
  buffer_.reserve(kArchiveBufferSize);
}

// A failure in this last flush goes unreported, and the file must still be open; call Close first
// to learn the result.
CArchiveOut::~CArchiveOut() { FlushBuffer(); }

void CArchiveOut::FlushBuffer() {
  if (file_ == nullptr || buffer_.empty()) return;
  if (!failed_ && file_->Write(buffer_.data(), buffer_.size()) != buffer_.size()) failed_ = true;
  // Cleared even after a failure, since Write would loop forever on a full buffer.
  buffer_.clear();
}

void CArchiveOut::Write(const void* data, size_t size) {
  const auto* src = static_cast<const uint8_t*>(data);
  if (sink_ != nullptr) {
    sink_->insert(sink_->end(), src, src + size);
    return;
  }
  while (size > 0) {
    const size_t n = std::min(size, kArchiveBufferSize - buffer_.size());
    buffer_.insert(buffer_.end(), src, src + n);
    src += n;
    size -= n;
    if (buffer_.size() == kArchiveBufferSize) FlushBuffer();
  }
}

void CArchiveOut::WriteU16(uint16_t value) {
  uint8_t bytes[2];
  ToLittleEndian(value, bytes);
  Write(bytes, sizeof bytes);
}

void CArchiveOut::WriteU32(uint32_t value) {
  uint8_t bytes[4];
  ToLittleEndian(value, bytes);
  Write(bytes, sizeof bytes);
}

void CArchiveOut::WriteU64(uint64_t value) {
  uint8_t bytes[8];
  ToLittleEndian(value, bytes);
  Write(bytes, sizeof bytes);
}

void CArchiveOut::WriteString(std::string_view text) {
  const uint64_t n = text.size();
  if (n < kByteEscape) {
    WriteU8(static_cast<uint8_t>(n));
  } else if (n < kWideMarker) {
    WriteU8(kByteEscape);
    WriteU16(static_cast<uint16_t>(n));
  } else if (n < kDwordEscape) {
    WriteU8(kByteEscape);
    WriteU16(kWordEscape);
    WriteU32(static_cast<uint32_t>(n));
  } else {
    WriteU8(kByteEscape);
    WriteU16(kWordEscape);
    WriteU32(kDwordEscape);
    WriteU64(n);
  }
  Write(text.data(), text.size());
}

bool CArchiveOut::Close() {
  FlushBuffer();
  return !failed_;
}

}  // namespace AssetArchive
