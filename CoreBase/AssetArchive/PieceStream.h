#pragma once
// The pieces of one large file on their way from the download thread to the
// store worker that writes it. A file larger than a receive slab travels in
// slabs, so that it is written while it arrives and never held whole, and
// the store workers go on with other files meanwhile.
//
// One producer (the download thread: Push, then End exactly once) and one
// consumer (a store worker: Pop until it returns null). Thread-safe.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "CoreBase/AssetArchive/Codec.h"

namespace AssetArchive {

class CPieceStream {
 public:
  void Push(SharedBuffer piece) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pieces_.push_back(std::move(piece));
    }
    changed_.notify_one();
  }

  // No piece follows. `complete`: every byte of the file was pushed.
  void End(bool complete) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
      complete_ = complete;
    }
    changed_.notify_one();
  }

  // The next piece, waiting for it; null once the stream has ended.
  SharedBuffer Pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !pieces_.empty() || ended_; });
    if (pieces_.empty()) return nullptr;
    SharedBuffer piece = std::move(pieces_.front());
    pieces_.pop_front();
    return piece;
  }

  // After Pop returned null: whether the file arrived whole.
  bool Complete() {
    std::lock_guard<std::mutex> lock(mutex_);
    return complete_;
  }

 private:
  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::deque<SharedBuffer> pieces_;
  bool ended_ = false;
  bool complete_ = false;
};

}  // namespace AssetArchive
