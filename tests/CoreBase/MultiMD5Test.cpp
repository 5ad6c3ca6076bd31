/*
 * Runs the multi-buffer MD5 kernels over batches of messages and compares each digest with a known
 * answer or with GetMD5Text on the same bytes. The parameterised fixture repeats its tests per
 * kernel and skips those the processor lacks. Messages only point at their bytes, so each test
 * keeps its buffer alive until the digests have been compared. A last plain test covers kernel
 * choice and lane counts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CoreBase/Foundation/MD5Checksum.h"
#include "CoreBase/Foundation/MultiMD5.h"

namespace {

using MultiMD5::EKernel;
using MultiMD5::SDigest;
using MultiMD5::SMessage;

std::string Text(const SDigest& digest) {
  char text[33];
  FormatMD5Text(digest.bytes, text);
  return text;
}

// The reference: the single-stream OpenSSL digest behind GetMD5Text.
std::string Reference(const SMessage& message) {
  char out[kMD5TextSize];
  GetMD5Text(out, message.data, message.size);
  return out;
}

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// Besides the skip message, this supplies the suffix of the generated test names. GoogleTest
// accepts only letters, digits and underscores there, so a new kernel needs its own case before it
// joins the instantiation list; the "?" fallback would be rejected.
const char* Name(EKernel kernel) {
  switch (kernel) {
    case EKernel::OpenSSL:
      return "OpenSSL";
    case EKernel::Avx2:
      return "Avx2";
    case EKernel::Avx512:
      return "Avx512";
  }
  return "?";
}

class MultiMD5Kernel : public testing::TestWithParam<EKernel> {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so a kernel's instructions are not
    // executed on a processor without them.
    if (!MultiMD5::KernelSupported(GetParam())) GTEST_SKIP() << Name(GetParam()) << " not on this processor";
  }
  std::vector<SDigest> Digest(const std::vector<SMessage>& messages) {
    // Results are matched by position: digest i belongs to message i, whatever order the lanes
    // finish in.
    std::vector<SDigest> digests(messages.size());
    MultiMD5::DigestManyWith(GetParam(), messages, digests);
    return digests;
  }
};

TEST_P(MultiMD5Kernel, Rfc1321VectorsSideBySide) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  std::vector<SMessage> messages;
  // Seven messages are fewer than the eight lanes of Avx2 or the sixteen of Avx512, so this batch
  // cannot fill either kernel.
  for (const auto& c : cases) messages.push_back({c.first, std::strlen(c.first)});
  const auto digests = Digest(messages);
  for (size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(Text(digests[i]), cases[i].second) << cases[i].first;
}

// Every length 0..1024 (every padding case, one and two final blocks), at odd
// addresses, in batches of sizes around the lane counts and one batch of all:
// lanes hold messages of unequal lengths and are refilled as they finish.
TEST_P(MultiMD5Kernel, EveryLengthUpTo1024MatchesOpenSSL) {
  constexpr size_t kMaxLength = 1024;
  const auto bytes = RandomBytes(kMaxLength * 2 + 64, 11);
  std::vector<SMessage> all;
  std::mt19937 rng(12);
  for (size_t length = 0; length <= kMaxLength; ++length) {
    // The start offset is at most 63 and the length at most 1024, so a message ends by byte 1087,
    // well inside the 2112-byte buffer.
    all.push_back({bytes.data() + rng() % 64, length});
  }
  // Without the shuffle, neighbours in a batch would differ by just one byte in length and lanes
  // would finish almost together.
  std::shuffle(all.begin(), all.end(), rng);
  for (size_t batch : {size_t{1}, size_t{2}, size_t{7}, size_t{8}, size_t{9}, size_t{16}, size_t{17}, size_t{100},
                       all.size()}) {
    for (size_t first = 0; first < all.size(); first += batch) {
      // The last batch may be short. With 1025 messages and batches of 100, the final one starts
      // at 1000 and holds 25.
      const std::vector<SMessage> messages(all.begin() + first,
                                           all.begin() + std::min(all.size(), first + batch));
      const auto digests = Digest(messages);
      for (size_t i = 0; i < messages.size(); ++i) {
        // An assertion rather than an expectation, so a broken kernel stops at the first mismatch
        // instead of reporting thousands.
        ASSERT_EQ(Text(digests[i]), Reference(messages[i])) << "length " << messages[i].size << ", batch " << batch;
      }
    }
  }
}

// Long messages among many short ones: the long ones outlast the queue and
// are finished by OpenSSL from the middle of the message.
TEST_P(MultiMD5Kernel, LongMessagesAmongShortOnesMatchOpenSSL) {
  const auto bytes = RandomBytes((size_t{3} << 20) + 1000, 13);
  std::vector<SMessage> messages = {{bytes.data() + 1, (size_t{3} << 20) + 7}, {bytes.data(), size_t{1} << 20}};
  // Lengths run from 100 to 20263 bytes and the start moves by 3 each time, which varies the
  // alignment as well.
  for (size_t i = 0; i < 40; ++i) messages.push_back({bytes.data() + 3 * i, 100 + 517 * i});
  // This long message is queued last, behind the short ones. Its size is a multiple of 64, so the
  // padding needs a block of its own.
  messages.push_back({bytes.data() + 5, (size_t{2} << 20) + 64});
  const auto digests = Digest(messages);
  for (size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(Text(digests[i]), Reference(messages[i])) << i;
}

TEST_P(MultiMD5Kernel, EmptyMessagesNeedNoBufferAndOnlyGivenDigestsAreWritten) {
  const std::vector<SMessage> messages(20, SMessage{nullptr, 0});
  std::vector<SDigest> digests(12);
  for (SDigest& d : digests) std::memset(d.bytes, 0x5A, sizeof d.bytes);
  // There are 20 messages but room for 10 digests: the output span sets how many may be written.
  // The 0x5A fill shows whether the entry just past it was touched.
  MultiMD5::DigestManyWith(GetParam(), messages, std::span(digests).first(10));
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(Text(digests[i]), "d41d8cd98f00b204e9800998ecf8427e") << i;
  std::string untouched;
  for (int i = 0; i < 16; ++i) untouched += "5a";
  EXPECT_EQ(Text(digests[10]), untouched) << "a digest beyond the given span was written";
}

// The generator turns the parameter into a readable suffix, so a test can be filtered by kernel,
// for example with *Avx2.
INSTANTIATE_TEST_SUITE_P(Kernels, MultiMD5Kernel, testing::Values(EKernel::OpenSSL, EKernel::Avx2, EKernel::Avx512),
                         [](const testing::TestParamInfo<EKernel>& info) { return std::string(Name(info.param)); });

TEST(MultiMD5, DigestManyUsesTheWidestSupportedKernel) {
  const EKernel best = MultiMD5::BestKernel();
  EXPECT_TRUE(MultiMD5::KernelSupported(best));
  // Only Avx512 has a fixed expectation, as the widest kernel. On other processors the test asks
  // no more than that the choice is supported.
  if (MultiMD5::KernelSupported(EKernel::Avx512)) {
    EXPECT_EQ(best, EKernel::Avx512);
  }
  // MD5 works on 32-bit words, so a 256-bit register holds 8 lanes and a 512-bit register 16. The
  // batch sizes 7 to 9, 16 and 17 above are chosen around these counts.
  EXPECT_EQ(MultiMD5::LaneCount(EKernel::Avx2), 8u);
  EXPECT_EQ(MultiMD5::LaneCount(EKernel::Avx512), 16u);
}

}  // namespace
