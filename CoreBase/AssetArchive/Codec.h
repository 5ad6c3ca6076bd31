#pragma once
// Decoding and encoding of list and file data by compression code. The
// launcher decodes with these; the packer encodes with them, so what one
// writes the other reads.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "CoreBase/AssetArchive/ArchiveFormat.h"

namespace AssetArchive {

// A byte buffer of a fixed length whose memory is not touched until it is
// written, so a size announced by a server costs nothing until bytes arrive.
class CByteBuffer {
 public:
  // Null when the memory cannot be had.
  static std::shared_ptr<CByteBuffer> Allocate(size_t size);
  CByteBuffer() = default;
  // Takes over `data`, of which the first `size` bytes are this buffer.
  CByteBuffer(uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Hands the storage back to the caller; the buffer is empty afterwards.
  std::unique_ptr<uint8_t[]> ReleaseStorage() {
    size_ = 0;
    return std::move(data_);
  }
  uint8_t* Data() { return data_.get(); }
  const uint8_t* Data() const { return data_.get(); }
  size_t Size() const { return size_; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
};
using SharedBuffer = std::shared_ptr<CByteBuffer>;

// Result of a decode: the error number (0 when it succeeded) and the number
// of bytes it produced. A decode is good when error is 0 and length is the
// size asked for. Code 1 reports zlib's numbers whichever inflater ran (-5:
// more data than announced, or a cut stream in pieces; -3: damaged or cut;
// 2: needs a preset dictionary, in pieces), so the logs read the same.
struct SDecodeResult {
  int Error = 0;
  size_t Length = 0;
  bool Succeeded(size_t expected) const { return Error == 0 && Length == expected; }
};

// Which inflater decodes code 1. ISA-L's is the fast one every caller uses;
// zlib's own stays as the reference it is tested and measured against.
enum class EInflater { Isal, Zlib };

// Decodes `src` (code 1: zlib in one call; code 2: raw LZMA with the 5
// property bytes, ending at `dstSize` whether or not an end marker follows)
// into exactly `dstSize` bytes at `dst`. Code 0 and unknown codes are not
// decodes; callers handle them (Error is -1 for them).
SDecodeResult DecodeData(uint8_t code, const uint8_t* src, size_t srcSize,
                         const uint8_t props[kLzmaPropsSize], uint8_t* dst, size_t dstSize,
                         EInflater inflater = EInflater::Isal);

// Decodes one entry piece by piece, with the same rules as DecodeData: the
// result must be exactly `dstSize` bytes. The input may arrive in pieces
// too (Feed); used for files too large to hold whole in memory.
class CChunkDecoder {
 public:
  // `src` (may be empty) is the first input; `complete`: no more follows.
  CChunkDecoder(uint8_t code, const uint8_t* src, size_t srcSize,
                const uint8_t props[kLzmaPropsSize], size_t dstSize, bool complete = true,
                EInflater inflater = EInflater::Isal);
  ~CChunkDecoder();
  CChunkDecoder(const CChunkDecoder&) = delete;
  CChunkDecoder& operator=(const CChunkDecoder&) = delete;

  // The next input, once Next has used up the previous one; `last` when
  // nothing follows it.
  void Feed(const uint8_t* src, size_t size, bool last);
  // Decodes up to `capacity` further bytes into `dst`. 0 when the data has
  // ended or failed (Result tells which) or the input is used up (Feed more).
  size_t Next(uint8_t* dst, size_t capacity);
  // The error (0: none) and the bytes produced so far. Succeeded(dstSize)
  // once Next has returned 0 after a good decode of the last input.
  SDecodeResult Result() const { return {error_, produced_}; }

 private:
  struct State;
  size_t NextZlib(uint8_t* dst, size_t room);
  size_t NextIsal(uint8_t* dst, size_t room);
  size_t NextLzma(uint8_t* dst, size_t room);

  std::unique_ptr<State> state_;
  uint8_t code_;
  size_t dstSize_;
  size_t produced_ = 0;
  int error_ = 0;
  bool ended_ = false;
  bool complete_ = true;  // no input follows what was fed
};

// Encoders for the packer. zlib at the given level (0-9); raw LZMA without
// end marker at the given preset (0-9), its properties written to `props`.
bool EncodeZlib(const uint8_t* src, size_t size, int level, std::vector<uint8_t>& out);
bool EncodeLzma(const uint8_t* src, size_t size, int preset, std::vector<uint8_t>& out,
                uint8_t props[kLzmaPropsSize]);

// The same coders fed piece by piece, for files too large to hold: memory
// stays the coder's own (zlib about 256 KiB, LZMA at preset 6 about
// 100 MiB) whatever the file's size. `size` is the whole input's (LZMA
// sizes its dictionary by it). Single-threaded; one file per coder.
class CStreamEncoder {
 public:
  // Where coded bytes go; false stops the coding.
  using Sink = std::function<bool(const uint8_t* data, size_t size)>;
  CStreamEncoder(uint8_t code, int level, uint64_t size, Sink sink);
  ~CStreamEncoder();
  CStreamEncoder(const CStreamEncoder&) = delete;
  CStreamEncoder& operator=(const CStreamEncoder&) = delete;

  // Codes the next input; `last` when nothing follows. False when the coder
  // or the sink failed (every later call fails too).
  bool Feed(const uint8_t* src, size_t size, bool last);
  // LZMA's properties (zero for zlib), once constructed.
  const uint8_t* Props() const { return props_; }

 private:
  struct SState;
  bool Drain(bool last);
  std::unique_ptr<SState> state_;
  uint8_t props_[kLzmaPropsSize] = {};
  bool ok_ = false;
};

}  // namespace AssetArchive
