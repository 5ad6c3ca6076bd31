/*
 * Computes MD5 digests of memory and files and renders them as lowercase hex text. Input of any
 * length goes through Update, which completes a partly filled block first, hands whole 64-byte
 * blocks straight to Transform and keeps the remainder for the next call. Final pads through that
 * same path and reads the digest out of the chaining words. The free functions run this sequence
 * on a local object, so only the per-thread read buffer and the static text of GetClientFileMD5
 * outlive a call.
 */
#include "CoreBase/Source/MD5Checksum.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CoreBase/Source/PathMng.h"
#include "Platform/System/File.h"

// The step functions and constants of RFC 1321, written so that the compiler
// keeps all four chaining words in registers: F and G in their
// one-operation-shorter forms, each round fully unrolled.
namespace {

// s must lie in 1..31, since a shift by 32 is undefined for a 32-bit value; the rounds use 4 to
// 23.
inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }
// A bitwise choice: where x has a 1 the result is z ^ (y ^ z) = y, where it has a 0 it is z.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
// The same choice with z as the selector: a 1 bit takes x, a 0 bit takes y.
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// The copy through memcpy lets p have any alignment, which Transform needs because it also reads
// directly from the caller's data.
inline uint32_t LoadLE(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline void StoreLE(uint8_t* p, uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  std::memcpy(p, &v, 4);
}

// Expands to two statements, so it must not be the unbraced body of an if or a loop.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
  a += f(b, c, d) + (x) + (t);           \
  a = Rotl(a, s) + b

}  // namespace

CMD5Checksum::CMD5Checksum() : buffer_{}, count_{0, 0}, state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

// p must hold count * 64 readable bytes. The chaining words stay in locals across all blocks and
// are written back once at the end.
void CMD5Checksum::Transform(const uint8_t* p, size_t count) {
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (; count > 0; --count, p += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLE(p + 4 * i);
    const uint32_t aa = a, bb = b, cc = c, dd = d;

    // Each step changes only its first argument. The names rotate from line to line instead of the
    // values being moved, so the order of the lines matters.
    MD5_STEP(F, a, b, c, d, x[0], 0xd76aa478, 7);
    MD5_STEP(F, d, a, b, c, x[1], 0xe8c7b756, 12);
    MD5_STEP(F, c, d, a, b, x[2], 0x242070db, 17);
    MD5_STEP(F, b, c, d, a, x[3], 0xc1bdceee, 22);
    MD5_STEP(F, a, b, c, d, x[4], 0xf57c0faf, 7);
    MD5_STEP(F, d, a, b, c, x[5], 0x4787c62a, 12);
    MD5_STEP(F, c, d, a, b, x[6], 0xa8304613, 17);
    MD5_STEP(F, b, c, d, a, x[7], 0xfd469501, 22);
    MD5_STEP(F, a, b, c, d, x[8], 0x698098d8, 7);
    MD5_STEP(F, d, a, b, c, x[9], 0x8b44f7af, 12);
    MD5_STEP(F, c, d, a, b, x[10], 0xffff5bb1, 17);
    MD5_STEP(F, b, c, d, a, x[11], 0x895cd7be, 22);
    MD5_STEP(F, a, b, c, d, x[12], 0x6b901122, 7);
    MD5_STEP(F, d, a, b, c, x[13], 0xfd987193, 12);
    MD5_STEP(F, c, d, a, b, x[14], 0xa679438e, 17);
    MD5_STEP(F, b, c, d, a, x[15], 0x49b40821, 22);

    // The second round takes the words in steps of 5 modulo 16, starting at 1: 1, 6, 11, 0 and so
    // on.
    MD5_STEP(G, a, b, c, d, x[1], 0xf61e2562, 5);
    MD5_STEP(G, d, a, b, c, x[6], 0xc040b340, 9);
    MD5_STEP(G, c, d, a, b, x[11], 0x265e5a51, 14);
    MD5_STEP(G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
    MD5_STEP(G, a, b, c, d, x[5], 0xd62f105d, 5);
    MD5_STEP(G, d, a, b, c, x[10], 0x02441453, 9);
    MD5_STEP(G, c, d, a, b, x[15], 0xd8a1e681, 14);
    MD5_STEP(G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
    MD5_STEP(G, a, b, c, d, x[9], 0x21e1cde6, 5);
    MD5_STEP(G, d, a, b, c, x[14], 0xc33707d6, 9);
    MD5_STEP(G, c, d, a, b, x[3], 0xf4d50d87, 14);
    MD5_STEP(G, b, c, d, a, x[8], 0x455a14ed, 20);
    MD5_STEP(G, a, b, c, d, x[13], 0xa9e3e905, 5);
    MD5_STEP(G, d, a, b, c, x[2], 0xfcefa3f8, 9);
    MD5_STEP(G, c, d, a, b, x[7], 0x676f02d9, 14);
    MD5_STEP(G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

    // Here the word index starts at 5 and advances by 3 modulo 16.
    MD5_STEP(H, a, b, c, d, x[5], 0xfffa3942, 4);
    MD5_STEP(H, d, a, b, c, x[8], 0x8771f681, 11);
    MD5_STEP(H, c, d, a, b, x[11], 0x6d9d6122, 16);
    MD5_STEP(H, b, c, d, a, x[14], 0xfde5380c, 23);
    MD5_STEP(H, a, b, c, d, x[1], 0xa4beea44, 4);
    MD5_STEP(H, d, a, b, c, x[4], 0x4bdecfa9, 11);
    MD5_STEP(H, c, d, a, b, x[7], 0xf6bb4b60, 16);
    MD5_STEP(H, b, c, d, a, x[10], 0xbebfbc70, 23);
    MD5_STEP(H, a, b, c, d, x[13], 0x289b7ec6, 4);
    MD5_STEP(H, d, a, b, c, x[0], 0xeaa127fa, 11);
    MD5_STEP(H, c, d, a, b, x[3], 0xd4ef3085, 16);
    MD5_STEP(H, b, c, d, a, x[6], 0x04881d05, 23);
    MD5_STEP(H, a, b, c, d, x[9], 0xd9d4d039, 4);
    MD5_STEP(H, d, a, b, c, x[12], 0xe6db99e5, 11);
    MD5_STEP(H, c, d, a, b, x[15], 0x1fa27cf8, 16);
    MD5_STEP(H, b, c, d, a, x[2], 0xc4ac5665, 23);

    // Here the word index starts at 0 and advances by 7 modulo 16.
    MD5_STEP(I, a, b, c, d, x[0], 0xf4292244, 6);
    MD5_STEP(I, d, a, b, c, x[7], 0x432aff97, 10);
    MD5_STEP(I, c, d, a, b, x[14], 0xab9423a7, 15);
    MD5_STEP(I, b, c, d, a, x[5], 0xfc93a039, 21);
    MD5_STEP(I, a, b, c, d, x[12], 0x655b59c3, 6);
    MD5_STEP(I, d, a, b, c, x[3], 0x8f0ccc92, 10);
    MD5_STEP(I, c, d, a, b, x[10], 0xffeff47d, 15);
    MD5_STEP(I, b, c, d, a, x[1], 0x85845dd1, 21);
    MD5_STEP(I, a, b, c, d, x[8], 0x6fa87e4f, 6);
    MD5_STEP(I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    MD5_STEP(I, c, d, a, b, x[6], 0xa3014314, 15);
    MD5_STEP(I, b, c, d, a, x[13], 0x4e0811a1, 21);
    MD5_STEP(I, a, b, c, d, x[4], 0xf7537e82, 6);
    MD5_STEP(I, d, a, b, c, x[11], 0xbd3af235, 10);
    MD5_STEP(I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    MD5_STEP(I, b, c, d, a, x[9], 0xeb86d391, 21);

    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  state_[0] = a;
  state_[1] = b;
  state_[2] = c;
  state_[3] = d;
}

#undef MD5_STEP

void CMD5Checksum::Update(const void* data, size_t length) {
  if (length == 0) return;  // data may be null then
  const auto* in = static_cast<const uint8_t*>(data);
  // The fill level of buffer_ is not stored but derived from the bit count, so it must be read
  // before the count is advanced.
  size_t index = (count_[0] >> 3) & 0x3F;
  // The sum wraps modulo 2^64, which is the length MD5 appends.
  const uint64_t bits = (static_cast<uint64_t>(count_[1]) << 32 | count_[0]) +
                        (static_cast<uint64_t>(length) << 3);
  count_[0] = static_cast<uint32_t>(bits);
  count_[1] = static_cast<uint32_t>(bits >> 32);

  if (index != 0) {
    // With 10 bytes waiting and 200 arriving, 54 complete the block, 128 are digested in place as
    // two blocks and 18 are kept.
    size_t take = 64 - index;
    if (length < take) {
      std::memcpy(buffer_ + index, in, length);
      return;
    }
    std::memcpy(buffer_ + index, in, take);
    Transform(buffer_, 1);
    in += take;
    length -= take;
  }
  if (length >= 64) {
    Transform(in, length / 64);
    in += length & ~static_cast<size_t>(63);
    length &= 63;
  }
  // May copy nothing; old bytes then remain in buffer_ but are not read, because the count gives a
  // fill level of 0.
  std::memcpy(buffer_, in, length);
}

void CMD5Checksum::Final(uint8_t digest[16]) {
  uint8_t bits[8];
  // The length must be saved before padding, since the Update calls below advance count_ too.
  StoreLE(bits, count_[0]);
  StoreLE(bits + 4, count_[1]);
  size_t index = (count_[0] >> 3) & 0x3F;
  // Pads to 56 modulo 64, leaving room for the 8 length bytes, and always by at least one byte.
  // With 3 bytes waiting it adds 53; with 56 waiting it adds 64 and spills into another block.
  size_t padLen = index < 56 ? 56 - index : 120 - index;
  static const uint8_t kPadding[64] = {0x80};
  Update(kPadding, padLen);
  Update(bits, 8);
  // Nothing resets the state afterwards, so a further message needs a new object.
  for (int i = 0; i < 4; ++i) StoreLE(digest + 4 * i, state_[i]);
}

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
  // Cleared before anything can fail, which also leaves the bytes behind the text's NUL zero on
  // success.
  std::memset(out, 0, kMD5TextSize);
  Platform::File file;
  if (path == nullptr || !file.Open(path, Platform::FileAccess::Read,
                                    Platform::FileDisposition::OpenExisting, true)) {
    return false;
  }
  // Chunks of 1 MiB: large enough that the digest, not the reads, sets the pace.
  // The buffer is kept per thread and not zero-filled: a repair scan digests
  // thousands of files one after another.
  constexpr size_t kChunk = 1 << 20;
  thread_local std::unique_ptr<uint8_t[]> chunk(new uint8_t[kChunk]);
  CMD5Checksum md5;
  for (;;) {
    size_t n = file.Read(chunk.get(), kChunk);
    if (n == 0) break;
    md5.Update(chunk.get(), n);
    // A short read is taken as the end of the file; a file of an exact multiple of 1 MiB ends
    // through the zero-byte read above.
    if (n < kChunk) break;
  }
  uint8_t digest[16];
  md5.Final(digest);
  FormatMD5Text(digest, out);
  return true;
}

const char* GetClientFileMD5(const char* relativePath) {
  static char s_digest[kMD5TextSize];
  std::memset(s_digest, 0, sizeof s_digest);
  const CPathMng* paths = CPathMng::Instance();
  // The two parts are joined as they are, with no separator added. Without a path manager the
  // relative path stands alone, and a null one counts as empty.
  std::string full = (paths != nullptr ? paths->RootPath() : std::string()) +
                     (relativePath != nullptr ? relativePath : "");
  // The result can be ignored because a failure leaves the buffer all zero, which is what the
  // caller then sees.
  GetFileMD5Text(full.c_str(), s_digest);
  return s_digest;
}
