#pragma once
// MD5 of many independent messages at once. One message cannot be split (each
// block depends on the one before), but the small files of an install can be
// digested side by side: 8 messages in the 32-bit lanes of an AVX2 register,
// 16 with AVX-512. A lane that finishes its message takes the next one, so
// messages of unequal lengths keep the lanes busy. Without AVX2, and for the
// last few long messages that would leave most lanes idle, OpenSSL's
// single-stream MD5 does the work.
//
// Stateless: any thread may call DigestMany at any time.
#include <cstddef>
#include <cstdint>
#include <span>

namespace MultiMD5 {

struct SMessage {
  const void* data = nullptr;  // may be null when size is 0
  size_t size = 0;
};

struct SDigest {
  uint8_t bytes[16] = {};
};

enum class EKernel {
  OpenSSL,  // one message after another
  Avx2,     // 8 lanes
  Avx512,   // 16 lanes
};

// Whether this processor (and its operating system) runs the kernel.
bool KernelSupported(EKernel kernel);
// The widest supported kernel; what DigestMany uses.
EKernel BestKernel();
// Messages digested side by side by the kernel (1 for OpenSSL).
size_t LaneCount(EKernel kernel);

// digests[i] receives the MD5 of messages[i]. Only the first
// min(messages.size(), digests.size()) messages are digested.
void DigestMany(std::span<const SMessage> messages, std::span<SDigest> digests);
// The same with a chosen kernel (tests and benchmarks compare them); a kernel
// the processor does not support falls back to OpenSSL.
void DigestManyWith(EKernel kernel, std::span<const SMessage> messages, std::span<SDigest> digests);

}  // namespace MultiMD5
