#include "CoreBase/AssetArchive/Codec.h"

#include <isa-l/igzip_lib.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>

namespace AssetArchive {

std::shared_ptr<CByteBuffer> CByteBuffer::Allocate(size_t size) {
  auto buffer = std::make_shared<CByteBuffer>();
  buffer->data_.reset(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
  if (!buffer->data_) return nullptr;
  buffer->size_ = size;
  return buffer;
}

namespace {

SDecodeResult DecodeZlib(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t dstSize) {
  if (srcSize > ULONG_MAX || dstSize > ULONG_MAX) return {Z_BUF_ERROR, 0};
  uLongf length = dstSize;
  const int rc = ::uncompress(dst, &length, src, srcSize);
  return {rc == Z_OK ? 0 : rc, rc == Z_OK ? static_cast<size_t>(length) : 0};
}

// ISA-L's state holds its tables and 64 KiB of history: it lives on the
// heap, not on a worker's stack. Null when the memory cannot be had.
std::unique_ptr<inflate_state> StartIsal() {
  std::unique_ptr<inflate_state> state(new (std::nothrow) inflate_state);
  if (!state) return nullptr;
  isal_inflate_init(state.get());
  state->crc_flag = ISAL_ZLIB;  // header and Adler-32 checked, as zlib does
  return state;
}

// zlib refuses a header announcing a window over 32 KiB; ISA-L would take
// it. Refused here too, so that both accept the same streams.
bool WindowAllowed(const uint8_t* src, size_t size) { return size == 0 || (src[0] >> 4) <= 7; }

// ISA-L counts in 32 bits: a larger buffer is handed over in steps.
uint32_t IsalStep(size_t& left) {
  const size_t step = std::min<size_t>(left, UINT32_MAX);
  left -= step;
  return static_cast<uint32_t>(step);
}

// The same verdicts as zlib's uncompress, with its numbers: more data than
// `dstSize` is Z_BUF_ERROR, damaged or cut data Z_DATA_ERROR, and nothing
// counts as decoded unless all of it is good.
SDecodeResult DecodeIsal(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t dstSize) {
  if (!WindowAllowed(src, srcSize)) return {Z_DATA_ERROR, 0};
  const std::unique_ptr<inflate_state> s = StartIsal();
  if (!s) return {Z_MEM_ERROR, 0};
  // An empty result still gets a byte of room, so that data beyond an
  // announced 0 is seen rather than left unread.
  uint8_t spare = 0;
  const bool empty = dstSize == 0;
  size_t inLeft = srcSize;
  size_t outLeft = empty ? 1 : dstSize;
  s->next_in = const_cast<uint8_t*>(src);
  s->next_out = empty ? &spare : dst;
  s->avail_in = 0;
  s->avail_out = 0;
  for (;;) {
    if (s->avail_in == 0) s->avail_in = IsalStep(inLeft);
    if (s->avail_out == 0) s->avail_out = IsalStep(outLeft);
    const uint32_t inBefore = s->avail_in;
    const uint32_t outBefore = s->avail_out;
    if (isal_inflate(s.get()) != ISAL_DECOMP_OK) return {Z_DATA_ERROR, 0};
    const size_t made = (empty ? 1 : dstSize) - outLeft - s->avail_out;
    if (s->block_state == ISAL_BLOCK_FINISH) return empty && made > 0 ? SDecodeResult{Z_DATA_ERROR, 0}
                                                                        : SDecodeResult{0, made};
    if (s->avail_in != inBefore || s->avail_out != outBefore) continue;
    // Stuck: with the room used up the data is longer than announced,
    // otherwise it ended early.
    const bool full = !empty && s->avail_out == 0 && outLeft == 0;
    return {full ? Z_BUF_ERROR : Z_DATA_ERROR, 0};
  }
}

// Owns an lzma_stream for one call.
struct LzmaStream {
  lzma_stream strm = LZMA_STREAM_INIT;
  ~LzmaStream() { lzma_end(&strm); }
};

// Sets up a raw LZMA decoder for exactly `dstSize` bytes.
lzma_ret StartLzma(lzma_stream& strm, const uint8_t props[kLzmaPropsSize], size_t dstSize) {
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_ret rc = lzma_properties_decode(&filters[0], nullptr, props, kLzmaPropsSize);
  if (rc != LZMA_OK) return rc;
  // The size ends the stream; an end marker right there is allowed as well.
  auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
  // The dictionary size comes from the server. A decoder never looks further
  // back than the bytes it has produced, so a larger dictionary only costs
  // memory: up to 4 GiB per decode for a hostile list. Over the bound no
  // writer of ours reaches it is refused (the lists refuse such an entry
  // before it is fetched; this holds for every caller).
  if (options->dict_size > kMaxLzmaDictSize) {
    free(filters[0].options);
    return LZMA_OPTIONS_ERROR;
  }
  const size_t dictCap = std::max<size_t>(dstSize, LZMA_DICT_SIZE_MIN);
  if (options->dict_size > dictCap) options->dict_size = static_cast<uint32_t>(dictCap);
  lzma_set_ext_size(*options, dstSize);
  options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  rc = lzma_raw_decoder(&strm, filters);
  free(filters[0].options);
  return rc;
}

SDecodeResult DecodeLzma(const uint8_t* src, size_t srcSize, const uint8_t props[kLzmaPropsSize],
                         uint8_t* dst, size_t dstSize) {
  LzmaStream s;
  const lzma_ret started = StartLzma(s.strm, props, dstSize);
  if (started != LZMA_OK) return {static_cast<int>(started), 0};
  s.strm.next_in = src;
  s.strm.avail_in = srcSize;
  s.strm.next_out = dst;
  s.strm.avail_out = dstSize;
  const lzma_ret rc = lzma_code(&s.strm, LZMA_FINISH);
  const size_t length = dstSize - s.strm.avail_out;
  return {rc == LZMA_STREAM_END ? 0 : static_cast<int>(rc), length};
}

}  // namespace

SDecodeResult DecodeData(uint8_t code, const uint8_t* src, size_t srcSize,
                         const uint8_t props[kLzmaPropsSize], uint8_t* dst, size_t dstSize,
                         EInflater inflater) {
  switch (code) {
    case COMPRESSION_ZLIB:
      return inflater == EInflater::Isal ? DecodeIsal(src, srcSize, dst, dstSize)
                                         : DecodeZlib(src, srcSize, dst, dstSize);
    case COMPRESSION_LZMA: return DecodeLzma(src, srcSize, props, dst, dstSize);
    default: return {-1, 0};
  }
}

struct CChunkDecoder::State {
  z_stream zlib{};
  bool zlibStarted = false;
  std::unique_ptr<inflate_state> isal;
  bool headerSeen = false;  // a byte was fed to `isal`
  LzmaStream lzma;
  ~State() {
    if (zlibStarted) inflateEnd(&zlib);
  }
};

CChunkDecoder::CChunkDecoder(uint8_t code, const uint8_t* src, size_t srcSize,
                             const uint8_t props[kLzmaPropsSize], size_t dstSize, bool complete,
                             EInflater inflater)
    : state_(new (std::nothrow) State), code_(code), dstSize_(dstSize) {
  if (!state_) {
    error_ = -1;
    return;
  }
  if (code == COMPRESSION_ZLIB && inflater == EInflater::Isal) {
    state_->isal = StartIsal();
    error_ = state_->isal ? 0 : Z_MEM_ERROR;
  } else if (code == COMPRESSION_ZLIB) {
    error_ = inflateInit(&state_->zlib);
    state_->zlibStarted = error_ == Z_OK;
  } else if (code == COMPRESSION_LZMA) {
    error_ = static_cast<int>(StartLzma(state_->lzma.strm, props, dstSize));
  } else {
    error_ = -1;
  }
  Feed(src, srcSize, complete);
}

CChunkDecoder::~CChunkDecoder() = default;

void CChunkDecoder::Feed(const uint8_t* src, size_t size, bool last) {
  complete_ = last;
  if (error_ != 0) return;
  if (code_ == COMPRESSION_ZLIB) {
    if (size > UINT_MAX) {
      error_ = Z_BUF_ERROR;
      return;
    }
    if (state_->isal) {
      // The header's first byte is the first byte fed.
      if (!state_->headerSeen && !WindowAllowed(src, size)) error_ = Z_DATA_ERROR;
      state_->headerSeen = state_->headerSeen || size > 0;
      state_->isal->next_in = const_cast<uint8_t*>(src);
      state_->isal->avail_in = static_cast<uint32_t>(size);
      return;
    }
    state_->zlib.next_in = const_cast<Bytef*>(src);
    state_->zlib.avail_in = static_cast<uInt>(size);
  } else {
    state_->lzma.strm.next_in = src;
    state_->lzma.strm.avail_in = size;
  }
}

size_t CChunkDecoder::Next(uint8_t* dst, size_t capacity) {
  if (error_ != 0 || ended_) return 0;
  // Never more than the announced size: a longer result is an error.
  const size_t room = std::min({capacity, dstSize_ - produced_, size_t{UINT_MAX}});
  const size_t made = code_ != COMPRESSION_ZLIB ? NextLzma(dst, room)
                      : state_->isal          ? NextIsal(dst, room)
                                              : NextZlib(dst, room);
  produced_ += made;
  return error_ != 0 ? 0 : made;
}

size_t CChunkDecoder::NextZlib(uint8_t* dst, size_t room) {
  z_stream& z = state_->zlib;
  z.next_out = dst;
  z.avail_out = static_cast<uInt>(room);
  const int rc = inflate(&z, Z_NO_FLUSH);
  const size_t made = room - z.avail_out;
  if (rc == Z_STREAM_END) {
    ended_ = true;
  } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
    error_ = rc;
  } else if (made == 0 && (complete_ || z.avail_in > 0)) {
    // No progress: the data ended early or holds more than announced.
    error_ = Z_BUF_ERROR;
  }
  return made;
}

// The zlib path's verdicts and numbers, so a log reads the same whichever
// inflater ran.
size_t CChunkDecoder::NextIsal(uint8_t* dst, size_t room) {
  inflate_state& z = *state_->isal;
  z.next_out = dst;
  z.avail_out = static_cast<uint32_t>(room);
  // Like inflate, it returns once the input is used up or the room is full.
  const int rc = isal_inflate(&z);
  const size_t made = room - z.avail_out;
  if (rc == ISAL_NEED_DICT) {
    error_ = Z_NEED_DICT;
  } else if (rc != ISAL_DECOMP_OK) {
    error_ = Z_DATA_ERROR;
  } else if (z.block_state == ISAL_BLOCK_FINISH) {
    ended_ = true;
  } else if (made == 0 && (complete_ || z.avail_in > 0)) {
    error_ = Z_BUF_ERROR;
  }
  return made;
}

size_t CChunkDecoder::NextLzma(uint8_t* dst, size_t room) {
  lzma_stream& z = state_->lzma.strm;
  z.next_out = dst;
  z.avail_out = room;
  const lzma_ret rc = lzma_code(&z, complete_ ? LZMA_FINISH : LZMA_RUN);
  const size_t made = room - z.avail_out;
  if (rc == LZMA_STREAM_END) {
    ended_ = true;
  } else if ((rc != LZMA_OK && rc != LZMA_BUF_ERROR) || (made == 0 && (complete_ || z.avail_in > 0))) {
    error_ = rc == LZMA_OK ? static_cast<int>(LZMA_BUF_ERROR) : static_cast<int>(rc);
  }
  return made;
}

bool EncodeZlib(const uint8_t* src, size_t size, int level, std::vector<uint8_t>& out) {
  uLongf length = ::compressBound(size);
  out.resize(length);
  if (::compress2(out.data(), &length, src, size, level) != Z_OK) return false;
  out.resize(length);
  return true;
}

namespace {

// The raw LZMA coder the packer writes: no end marker (the list carries the
// size), a dictionary no larger than the data. Its properties go to `props`.
lzma_ret StartLzmaEncoder(lzma_stream& strm, int preset, uint64_t size, uint8_t props[kLzmaPropsSize]) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, static_cast<uint32_t>(preset))) return LZMA_OPTIONS_ERROR;
  options.ext_flags = 0;
  // A dictionary larger than the data buys nothing and costs the decoder memory.
  const uint32_t minDict = LZMA_DICT_SIZE_MIN;
  if (size < options.dict_size) options.dict_size = size < minDict ? minDict : static_cast<uint32_t>(size);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  const lzma_ret rc = lzma_properties_encode(&filters[0], props);
  return rc != LZMA_OK ? rc : lzma_raw_encoder(&strm, filters);
}

}  // namespace

bool EncodeLzma(const uint8_t* src, size_t size, int preset, std::vector<uint8_t>& out,
                uint8_t props[kLzmaPropsSize]) {
  LzmaStream s;
  if (StartLzmaEncoder(s.strm, preset, size, props) != LZMA_OK) return false;
  out.resize(size + size / 2 + 4096);
  s.strm.next_in = src;
  s.strm.avail_in = size;
  s.strm.next_out = out.data();
  s.strm.avail_out = out.size();
  const lzma_ret rc = lzma_code(&s.strm, LZMA_FINISH);
  if (rc != LZMA_STREAM_END) return false;
  out.resize(out.size() - s.strm.avail_out);
  return true;
}

struct CStreamEncoder::SState {
  explicit SState(uint8_t c, Sink s) : code(c), sink(std::move(s)) {}
  ~SState() {
    if (zlibStarted) deflateEnd(&zlib);
  }
  uint8_t code;
  Sink sink;
  z_stream zlib{};
  bool zlibStarted = false;
  LzmaStream lzma;
  // Coded bytes wait here until the sink takes them.
  uint8_t out[1 << 18];
};

CStreamEncoder::CStreamEncoder(uint8_t code, int level, uint64_t size, Sink sink)
    : state_(std::make_unique<SState>(code, std::move(sink))) {
  if (code == COMPRESSION_ZLIB) {
    ok_ = state_->zlibStarted = deflateInit(&state_->zlib, level < 0 ? Z_DEFAULT_COMPRESSION : level) == Z_OK;
  } else if (code == COMPRESSION_LZMA) {
    ok_ = StartLzmaEncoder(state_->lzma.strm, level < 0 ? 6 : level, size, props_) == LZMA_OK;
  }
}

CStreamEncoder::~CStreamEncoder() = default;

bool CStreamEncoder::Feed(const uint8_t* src, size_t size, bool last) {
  if (!ok_) return false;
  SState& s = *state_;
  if (s.code == COMPRESSION_ZLIB) {
    // zlib counts its input in 32 bits: a larger piece goes in steps.
    do {
      const size_t step = std::min<size_t>(size, UINT_MAX);
      s.zlib.next_in = const_cast<uint8_t*>(src);
      s.zlib.avail_in = static_cast<uInt>(step);
      src += step;
      size -= step;
      if (!Drain(last && size == 0)) return ok_ = false;
    } while (size > 0);
    return true;
  }
  s.lzma.strm.next_in = src;
  s.lzma.strm.avail_in = size;
  return ok_ = Drain(last);
}

// Codes what was handed in and passes the output on, until the input is
// used up (and, for the last, the stream has ended).
bool CStreamEncoder::Drain(bool last) {
  SState& s = *state_;
  for (;;) {
    size_t made = 0;
    bool ended = false;
    bool inputLeft = false;
    if (s.code == COMPRESSION_ZLIB) {
      s.zlib.next_out = s.out;
      s.zlib.avail_out = sizeof s.out;
      const int rc = deflate(&s.zlib, last ? Z_FINISH : Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return false;
      made = sizeof s.out - s.zlib.avail_out;
      ended = rc == Z_STREAM_END;
      inputLeft = s.zlib.avail_in > 0;
    } else {
      s.lzma.strm.next_out = s.out;
      s.lzma.strm.avail_out = sizeof s.out;
      const lzma_ret rc = lzma_code(&s.lzma.strm, last ? LZMA_FINISH : LZMA_RUN);
      if (rc != LZMA_OK && rc != LZMA_STREAM_END && rc != LZMA_BUF_ERROR) return false;
      made = sizeof s.out - s.lzma.strm.avail_out;
      ended = rc == LZMA_STREAM_END;
      inputLeft = s.lzma.strm.avail_in > 0;
    }
    if (made > 0 && !s.sink(s.out, made)) return false;
    // Not last: done once the input is used up and the output had room to spare.
    if (last ? ended : (!inputLeft && made < sizeof s.out)) return true;
  }
}

}  // namespace AssetArchive
