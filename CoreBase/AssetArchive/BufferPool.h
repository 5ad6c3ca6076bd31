#pragma once
// Recycled receive buffers. Every fresh allocation of a large buffer costs a
// page fault per 4 KiB on first touch (and the kernel's zeroing); a pass
// that fetches a gigabyte into fresh buffers spends more time faulting than
// copying. Slabs handed back are given out again, so a whole pass touches
// only the few megabytes that are in flight at once.
//
// Thread-safe. A buffer keeps its pool alive: buffers may be released after
// the pool's owner is gone (a task still held somewhere).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "CoreBase/AssetArchive/Codec.h"

namespace AssetArchive {

class CBufferPool : public std::enable_shared_from_this<CBufferPool> {
 public:
  // Buffers of up to `slabSize` bytes are slabs of that size; at most
  // `maxIdle` released slabs are kept for reuse, the rest are freed. Of the
  // larger buffers the largest one released is kept (one file at a time
  // travels in such a buffer), until ReleaseLarge.
  static std::shared_ptr<CBufferPool> Create(size_t slabSize, size_t maxIdle);

  // A buffer of exactly `size` bytes (Size()), a recycled slab when it fits
  // one. Null when the memory cannot be had.
  SharedBuffer Acquire(size_t size);

  size_t SlabSize() const { return slabSize_; }
  size_t IdleCount();
  size_t IdleLargeCapacity();
  // Frees the kept large buffer (at the end of a pass: it may be far larger
  // than anything the next pass needs).
  void ReleaseLarge();

 private:
  CBufferPool(size_t slabSize, size_t maxIdle) : slabSize_(slabSize), maxIdle_(maxIdle) {}
  std::unique_ptr<uint8_t[]> TakeSlab();
  void Return(std::unique_ptr<uint8_t[]> slab);
  SharedBuffer AcquireLarge(size_t size);
  void ReturnLarge(std::unique_ptr<uint8_t[]> data, size_t capacity);
  SharedBuffer Wrap(uint8_t* data, size_t size, size_t capacity);

  const size_t slabSize_;
  const size_t maxIdle_;
  std::mutex mutex_;  // guards idle_
  std::vector<std::unique_ptr<uint8_t[]>> idle_;
  std::unique_ptr<uint8_t[]> idleLarge_;  // guarded by mutex_
  size_t idleLargeCapacity_ = 0;
};

}  // namespace AssetArchive
