/*
 * Recycles receive buffers so that transfers need not allocate each time. Acquire serves requests
 * up to the slab size from a list of idle slabs and larger ones from a single kept block. Wrap
 * attaches a deleter that brings the storage back when the last reference goes. One mutex guards
 * both stores, and a failed allocation gives null.
 */
#include "CoreBase/AssetArchive/BufferPool.h"

#include <new>

namespace AssetArchive {

std::shared_ptr<CBufferPool> CBufferPool::Create(size_t slabSize, size_t maxIdle) {
  return std::shared_ptr<CBufferPool>(new CBufferPool(slabSize, maxIdle));
}

std::unique_ptr<uint8_t[]> CBufferPool::TakeSlab() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      std::unique_ptr<uint8_t[]> slab = std::move(idle_.back());
      idle_.pop_back();
      return slab;
    }
  }
  // Allocated outside the lock, so other threads are not held up meanwhile.
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[slabSize_]);
}

void CBufferPool::Return(std::unique_ptr<uint8_t[]> slab) {
  std::lock_guard<std::mutex> lock(mutex_);
  // With maxIdle_ slabs already kept, the slab is freed with the parameter.
  if (idle_.size() < maxIdle_) idle_.push_back(std::move(slab));
}

size_t CBufferPool::IdleCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return idle_.size();
}

SharedBuffer CBufferPool::Acquire(size_t size) {
  if (size == 0) return CByteBuffer::Allocate(0);
  if (size > slabSize_) return AcquireLarge(size);
  std::unique_ptr<uint8_t[]> slab = TakeSlab();
  if (!slab) return nullptr;
  return Wrap(slab.release(), size, slabSize_);
}

SharedBuffer CBufferPool::AcquireLarge(size_t size) {
  std::unique_ptr<uint8_t[]> data;
  size_t capacity = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // With 300 bytes kept, a request for 200 takes that block and its capacity stays 300; a
    // request for 500 frees it and allocates 500.
    if (idleLargeCapacity_ >= size) {
      data = std::move(idleLarge_);
      capacity = idleLargeCapacity_;
      idleLargeCapacity_ = 0;
    } else {
      // Too small to serve: it goes before the new one is had, so the two
      // are never held at once.
      idleLarge_.reset();
      idleLargeCapacity_ = 0;
    }
  }
  if (!data) {
    data.reset(new (std::nothrow) uint8_t[size]);
    capacity = size;
  }
  if (!data) return nullptr;
  return Wrap(data.release(), size, capacity);
}

SharedBuffer CBufferPool::Wrap(uint8_t* data, size_t size, size_t capacity) {
  // Needs a pool owned by a shared_ptr, which Create provides. The deleter's copy keeps the pool
  // alive until its last buffer is gone.
  std::shared_ptr<CBufferPool> pool = shared_from_this();
  auto* buffer = new (std::nothrow) CByteBuffer(data, size);
  if (buffer == nullptr) {
    delete[] data;
    return nullptr;
  }
  return SharedBuffer(buffer, [pool, capacity](CByteBuffer* b) {
    // Capacity tells the two kinds apart: a large block's is above slabSize_, as AcquireLarge
    // serves only bigger requests.
    if (capacity == pool->slabSize_) {
      pool->Return(b->ReleaseStorage());
    } else {
      pool->ReturnLarge(b->ReleaseStorage(), capacity);
    }
    delete b;
  });
}

void CBufferPool::ReturnLarge(std::unique_ptr<uint8_t[]> data, size_t capacity) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (capacity <= idleLargeCapacity_) return;  // freed: the kept one serves more
  idleLarge_ = std::move(data);
  idleLargeCapacity_ = capacity;
}

size_t CBufferPool::IdleLargeCapacity() {
  std::lock_guard<std::mutex> lock(mutex_);
  return idleLargeCapacity_;
}

void CBufferPool::ReleaseLarge() {
  // Declared before the lock, so it is destroyed after the unlock and the memory is freed outside
  // the mutex.
  std::unique_ptr<uint8_t[]> freed;
  std::lock_guard<std::mutex> lock(mutex_);
  freed = std::move(idleLarge_);
  idleLargeCapacity_ = 0;
}

}  // namespace AssetArchive
