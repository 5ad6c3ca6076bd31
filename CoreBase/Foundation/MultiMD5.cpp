#include "CoreBase/Foundation/MultiMD5.h"

// The plain digest calls, as in MD5Checksum.cpp: OpenSSL 3 only marks them
// deprecated. MD5_CTX's fields are public; a lane handed over to OpenSSL
// mid-message carries its chaining words and length into one.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VANTOR_MULTI_MD5_X86 1
#endif

namespace MultiMD5 {
namespace {

constexpr size_t kMaxLanes = 16;
constexpr size_t kBlock = 64;
constexpr uint32_t kInit[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

[[maybe_unused]] constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Which message word step i adds: in order, then 1+5j, 5+3j and 7j (mod 16).
[[maybe_unused]] constexpr std::array<uint8_t, 64> kWordOf = [] {
  std::array<uint8_t, 64> order{};
  for (int j = 0; j < 16; ++j) {
    order[j] = static_cast<uint8_t>(j);
    order[16 + j] = static_cast<uint8_t>((1 + 5 * j) % 16);
    order[32 + j] = static_cast<uint8_t>((5 + 3 * j) % 16);
    order[48 + j] = static_cast<uint8_t>((7 * j) % 16);
  }
  return order;
}();

using BlocksFn = void (*)(uint32_t (*state)[kMaxLanes], const uint8_t* const* blocks, size_t count);

#ifdef VANTOR_MULTI_MD5_X86

namespace Avx2 {
#define KERNEL_TARGET __attribute__((target("avx2")))
using V = __m256i;
constexpr size_t kLanes = 8;
KERNEL_TARGET inline V Add(V x, V y) { return _mm256_add_epi32(x, y); }
KERNEL_TARGET inline V Set1(uint32_t k) { return _mm256_set1_epi32(static_cast<int>(k)); }
template <int S>
KERNEL_TARGET inline V Rotl(V x) {
  return _mm256_or_si256(_mm256_slli_epi32(x, S), _mm256_srli_epi32(x, 32 - S));
}
KERNEL_TARGET inline V F(V b, V c, V d) { return _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d))); }
KERNEL_TARGET inline V G(V b, V c, V d) { return _mm256_xor_si256(c, _mm256_and_si256(d, _mm256_xor_si256(b, c))); }
KERNEL_TARGET inline V H(V b, V c, V d) { return _mm256_xor_si256(b, _mm256_xor_si256(c, d)); }
KERNEL_TARGET inline V I(V b, V c, V d) {
  return _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, _mm256_set1_epi32(-1))));
}
KERNEL_TARGET inline V LoadRow(const uint32_t* row) { return _mm256_loadu_si256(reinterpret_cast<const V*>(row)); }
KERNEL_TARGET inline void StoreRow(uint32_t* row, V x) { _mm256_storeu_si256(reinterpret_cast<V*>(row), x); }

// Eight 32-byte rows (one per lane) turned into eight vectors that each hold
// one word of every lane.
KERNEL_TARGET inline void Transpose8(const uint8_t* const* p, size_t offset, V* out) {
  V r[8];
  for (int j = 0; j < 8; ++j) r[j] = _mm256_loadu_si256(reinterpret_cast<const V*>(p[j] + offset));
  V t[8], u[8];
  for (int j = 0; j < 8; j += 2) {
    t[j] = _mm256_unpacklo_epi32(r[j], r[j + 1]);
    t[j + 1] = _mm256_unpackhi_epi32(r[j], r[j + 1]);
  }
  for (int j = 0; j < 8; j += 4) {
    u[j] = _mm256_unpacklo_epi64(t[j], t[j + 2]);
    u[j + 1] = _mm256_unpackhi_epi64(t[j], t[j + 2]);
    u[j + 2] = _mm256_unpacklo_epi64(t[j + 1], t[j + 3]);
    u[j + 3] = _mm256_unpackhi_epi64(t[j + 1], t[j + 3]);
  }
  for (int j = 0; j < 4; ++j) {
    out[j] = _mm256_permute2x128_si256(u[j], u[j + 4], 0x20);
    out[j + 4] = _mm256_permute2x128_si256(u[j], u[j + 4], 0x31);
  }
}
KERNEL_TARGET inline void LoadWords(const uint8_t* const* p, V* w) {
  Transpose8(p, 0, w);
  Transpose8(p, 32, w + 8);
}
#include "CoreBase/Foundation/MultiMD5Rounds.inc"
#undef KERNEL_TARGET
}  // namespace Avx2

namespace Avx512 {
#define KERNEL_TARGET __attribute__((target("avx512f")))
using V = __m512i;
constexpr size_t kLanes = 16;
KERNEL_TARGET inline V Add(V x, V y) { return _mm512_add_epi32(x, y); }
KERNEL_TARGET inline V Set1(uint32_t k) { return _mm512_set1_epi32(static_cast<int>(k)); }
template <int S>
KERNEL_TARGET inline V Rotl(V x) {
  // The masked form: the plain one leaves GCC 12 warning about its undefined source.
  return _mm512_mask_rol_epi32(x, 0xFFFF, x, S);
}
// Round functions as truth tables of (b, c, d) = (0xF0, 0xCC, 0xAA).
KERNEL_TARGET inline V F(V b, V c, V d) { return _mm512_ternarylogic_epi32(b, c, d, 0xCA); }
KERNEL_TARGET inline V G(V b, V c, V d) { return _mm512_ternarylogic_epi32(b, c, d, 0xE4); }
KERNEL_TARGET inline V H(V b, V c, V d) { return _mm512_ternarylogic_epi32(b, c, d, 0x96); }
KERNEL_TARGET inline V I(V b, V c, V d) { return _mm512_ternarylogic_epi32(b, c, d, 0x39); }
KERNEL_TARGET inline V LoadRow(const uint32_t* row) { return _mm512_loadu_si512(row); }
KERNEL_TARGET inline void StoreRow(uint32_t* row, V x) { _mm512_storeu_si512(row, x); }
// Lanes 0-7 and 8-15 transposed as two AVX2 halves, then joined.
KERNEL_TARGET inline void LoadWords(const uint8_t* const* p, V* w) {
  __m256i low[16], high[16];
  Avx2::LoadWords(p, low);
  Avx2::LoadWords(p + 8, high);
  for (int i = 0; i < 16; ++i) {
    const V joined = _mm512_castsi256_si512(low[i]);  // upper half replaced below
    w[i] = _mm512_mask_inserti64x4(joined, 0xFF, joined, high[i], 1);  // masked: see Rotl
  }
}
#include "CoreBase/Foundation/MultiMD5Rounds.inc"
#undef KERNEL_TARGET
}  // namespace Avx512

#endif  // VANTOR_MULTI_MD5_X86

void WriteDigest(const uint32_t words[4], SDigest& digest) {
  for (int k = 0; k < 4; ++k) {
    for (int byte = 0; byte < 4; ++byte) digest.bytes[4 * k + byte] = static_cast<uint8_t>(words[k] >> (8 * byte));
  }
}

// The rest of a message after `done` bytes (a multiple of 64) whose chaining
// words are `words`; done == 0 with the initial words is the whole message.
void OpenSslFinish(const uint32_t words[4], const uint8_t* data, size_t done, size_t size, SDigest& digest) {
  MD5_CTX context;
  MD5_Init(&context);
  context.A = words[0], context.B = words[1], context.C = words[2], context.D = words[3];
  const uint64_t bits = static_cast<uint64_t>(done) * 8;
  context.Nl = static_cast<MD5_LONG>(bits);
  context.Nh = static_cast<MD5_LONG>(bits >> 32);
  if (size > done) MD5_Update(&context, data + done, size - done);
  MD5_Final(digest.bytes, &context);
}

// One lane of the multi-buffer loop: it runs through its message's whole
// blocks in place, then through a copy of the last partial block with the
// padding and the bit length (one or two blocks).
struct SLane {
  static constexpr size_t kIdle = SIZE_MAX;
  size_t message = kIdle;
  const uint8_t* next = nullptr;  // the block the kernel reads next
  size_t blocks = 0;              // blocks left in the current run
  bool inTail = false;
  size_t tailBlocks = 0;
  uint8_t tail[2 * kBlock] = {};
};

void StartLane(SLane& lane, size_t index, const SMessage& message) {
  const auto* data = static_cast<const uint8_t*>(message.data);
  const size_t whole = message.size / kBlock, rest = message.size % kBlock;
  lane.message = index;
  lane.tailBlocks = rest < kBlock - 8 ? 1 : 2;
  const size_t tailSize = lane.tailBlocks * kBlock;
  std::memset(lane.tail, 0, tailSize);
  if (rest > 0) std::memcpy(lane.tail, data + whole * kBlock, rest);
  lane.tail[rest] = 0x80;
  const uint64_t bits = static_cast<uint64_t>(message.size) * 8;
  for (int byte = 0; byte < 8; ++byte) lane.tail[tailSize - 8 + byte] = static_cast<uint8_t>(bits >> (8 * byte));
  lane.inTail = whole == 0;
  lane.next = lane.inTail ? lane.tail : data;
  lane.blocks = lane.inTail ? lane.tailBlocks : whole;
}

// A batch through a vector kernel. Messages go in longest first, so that the
// long ones overlap the many short ones instead of running alone at the end;
// once nothing is queued and fewer than minLanes lanes are busy, the lanes
// still inside their message go on in OpenSSL, which digests one stream
// faster than a nearly empty vector does.
void DigestLanes(BlocksFn blocksFn, size_t lanes, size_t minLanes, std::span<const SMessage> messages,
                 std::span<SDigest> digests) {
  std::vector<size_t> order(messages.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t x, size_t y) { return messages[x].size > messages[y].size; });
  std::array<SLane, kMaxLanes> lane;
  alignas(64) uint32_t state[4][kMaxLanes] = {};
  const uint8_t* pointers[kMaxLanes] = {};
  size_t queued = 0;
  for (;;) {
    size_t active = 0;
    for (size_t l = 0; l < lanes; ++l) {
      if (lane[l].message == SLane::kIdle && queued < order.size()) {
        StartLane(lane[l], order[queued], messages[order[queued]]);
        ++queued;
        for (int k = 0; k < 4; ++k) state[k][l] = kInit[k];
      }
      if (lane[l].message != SLane::kIdle) ++active;
    }
    if (active > 0 && active < minLanes && queued == order.size()) {
      for (size_t l = 0; l < lanes; ++l) {
        if (lane[l].message == SLane::kIdle || lane[l].inTail) continue;
        const SMessage& message = messages[lane[l].message];
        const auto* data = static_cast<const uint8_t*>(message.data);
        const uint32_t words[4] = {state[0][l], state[1][l], state[2][l], state[3][l]};
        OpenSslFinish(words, data, static_cast<size_t>(lane[l].next - data), message.size,
                      digests[lane[l].message]);
        lane[l].message = SLane::kIdle;
        --active;
      }
    }
    if (active == 0) return;
    // Idle lanes read a busy lane's blocks; their results are never used.
    size_t run = SIZE_MAX;
    const uint8_t* busy = nullptr;
    for (size_t l = 0; l < lanes; ++l) {
      if (lane[l].message == SLane::kIdle) continue;
      run = std::min(run, lane[l].blocks);
      busy = lane[l].next;
    }
    for (size_t l = 0; l < lanes; ++l) pointers[l] = lane[l].message == SLane::kIdle ? busy : lane[l].next;
    blocksFn(state, pointers, run);
    for (size_t l = 0; l < lanes; ++l) {
      SLane& current = lane[l];
      if (current.message == SLane::kIdle) continue;
      current.next += run * kBlock;
      current.blocks -= run;
      if (current.blocks > 0) continue;
      if (!current.inTail) {
        current.inTail = true;
        current.next = current.tail;
        current.blocks = current.tailBlocks;
        continue;
      }
      const uint32_t words[4] = {state[0][l], state[1][l], state[2][l], state[3][l]};
      WriteDigest(words, digests[current.message]);
      current.message = SLane::kIdle;
    }
  }
}

}  // namespace

bool KernelSupported(EKernel kernel) {
  switch (kernel) {
    case EKernel::OpenSSL:
      return true;
#ifdef VANTOR_MULTI_MD5_X86
    case EKernel::Avx2:
      return __builtin_cpu_supports("avx2");
    case EKernel::Avx512:
      return __builtin_cpu_supports("avx512f");
#else
    case EKernel::Avx2:
    case EKernel::Avx512:
      return false;
#endif
  }
  return false;
}

EKernel BestKernel() {
  static const EKernel best = KernelSupported(EKernel::Avx512) ? EKernel::Avx512
                              : KernelSupported(EKernel::Avx2) ? EKernel::Avx2
                                                               : EKernel::OpenSSL;
  return best;
}

size_t LaneCount(EKernel kernel) {
  switch (kernel) {
    case EKernel::Avx2:
      return 8;
    case EKernel::Avx512:
      return 16;
    case EKernel::OpenSSL:
      break;
  }
  return 1;
}

void DigestManyWith(EKernel kernel, std::span<const SMessage> messages, std::span<SDigest> digests) {
  messages = messages.first(std::min(messages.size(), digests.size()));
  if (!KernelSupported(kernel)) kernel = EKernel::OpenSSL;
#ifdef VANTOR_MULTI_MD5_X86
  // A vector round costs about what three OpenSSL blocks do (AVX2), five
  // with AVX-512: below that many busy lanes the rest goes to OpenSSL.
  if (kernel == EKernel::Avx2) return DigestLanes(&Avx2::Blocks, 8, 3, messages, digests);
  if (kernel == EKernel::Avx512) return DigestLanes(&Avx512::Blocks, 16, 5, messages, digests);
#endif
  for (size_t i = 0; i < messages.size(); ++i) {
    OpenSslFinish(kInit, static_cast<const uint8_t*>(messages[i].data), 0, messages[i].size, digests[i]);
  }
}

void DigestMany(std::span<const SMessage> messages, std::span<SDigest> digests) {
  DigestManyWith(BestKernel(), messages, digests);
}

}  // namespace MultiMD5
