// Receive buffers are recycled: the same memory serves transfer after
// transfer, and a buffer may outlive the pool's owner.
#include <gtest/gtest.h>

#include "CoreBase/AssetArchive/BufferPool.h"

namespace {

using namespace AssetArchive;

TEST(BufferPool, SlabsAreGivenOutAgainUpToTheIdleLimit) {
  auto pool = CBufferPool::Create(1024, 2);
  SharedBuffer a = pool->Acquire(1000), b = pool->Acquire(10), c = pool->Acquire(1024);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->Size(), 1000u);
  EXPECT_EQ(b->Size(), 10u);
  const uint8_t* second = b->Data();
  a.reset();
  b.reset();
  c.reset();
  EXPECT_EQ(pool->IdleCount(), 2u);  // the third slab was freed
  SharedBuffer again = pool->Acquire(5);  // the slab released last
  EXPECT_EQ(again->Data(), second);
  EXPECT_EQ(pool->IdleCount(), 1u);
  EXPECT_EQ(again->Size(), 5u);
}

TEST(BufferPool, TheLargestLargeBufferIsKeptUntilReleased) {
  auto pool = CBufferPool::Create(1024, 2);
  SharedBuffer big = pool->Acquire(50000);
  ASSERT_TRUE(big);
  const uint8_t* memory = big->Data();
  big.reset();
  EXPECT_EQ(pool->IdleLargeCapacity(), 50000u);
  SharedBuffer smaller = pool->Acquire(20000);  // served by the kept one
  EXPECT_EQ(smaller->Data(), memory);
  EXPECT_EQ(smaller->Size(), 20000u);
  SharedBuffer other = pool->Acquire(30000);  // a fresh one meanwhile
  smaller.reset();
  other.reset();  // smaller than the kept one: freed
  EXPECT_EQ(pool->IdleLargeCapacity(), 50000u);
  // A larger request replaces the kept buffer instead of holding both.
  SharedBuffer larger = pool->Acquire(60000);
  EXPECT_EQ(pool->IdleLargeCapacity(), 0u);
  larger.reset();
  EXPECT_EQ(pool->IdleLargeCapacity(), 60000u);
  pool->ReleaseLarge();
  EXPECT_EQ(pool->IdleLargeCapacity(), 0u);
}

TEST(BufferPool, ABufferOutlivesThePoolsOwner) {
  SharedBuffer held;
  {
    auto pool = CBufferPool::Create(64, 1);
    held = pool->Acquire(64);
  }
  ASSERT_TRUE(held);
  held->Data()[63] = 7;  // the memory is still the buffer's
  held.reset();          // and goes back to a pool that is still alive
}

}  // namespace
