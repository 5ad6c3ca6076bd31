#include "CoreBase/AssetArchive/InstalledDigests.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "CoreBase/AssetArchive/FileList.h"
#include "CoreBase/AssetArchive/RepairScan.h"
#include "CoreBase/Foundation/MD5Checksum.h"
#include "CoreBase/Foundation/MultiMD5.h"
#include "Platform/System/ClientTree.h"
#include "Platform/System/File.h"
#include "Platform/System/Thread.h"

namespace AssetArchive {

namespace {

// Hands out the spans, in list order. Under the digests' lock.
class CSpans {
 public:
  explicit CSpans(const CFileList& list) : list_(list) {}

  // The next span's entries; false when none is left.
  bool Take(std::vector<size_t>& span) {
    span.clear();
    uint64_t bytes = 0;
    for (; next_ < list_.Size(); ++next_) {
      const SAssetFileInfo& entry = list_.Entry(next_);
      if (!RepairChecks(entry)) continue;
      const bool large = entry.FileSize > kLaneFileMax;
      // A large file goes alone; small ones while the buffer holds them.
      if (!span.empty() && (large || bytes + entry.FileSize > kDigestBufferBytes)) break;
      span.push_back(next_);
      bytes += entry.FileSize;
      if (large) {
        ++next_;
        break;
      }
    }
    return !span.empty();
  }

 private:
  const CFileList& list_;
  size_t next_ = 0;
};

// One thread's reading and digesting.
class CDigestWorker {
 public:
  CDigestWorker(const CFileList& list, const Platform::ClientTree& tree) : list_(list), tree_(tree) {
    own_.reset(new (std::nothrow) uint8_t[kDigestBufferBytes]);
    // Without its buffer the thread still judges, through a small one: the
    // repair must end all the same.
    buffer_ = own_ ? own_.get() : fallback_;
    capacity_ = own_ ? kDigestBufferBytes : sizeof fallback_;
  }
  CDigestWorker(const CDigestWorker&) = delete;
  CDigestWorker& operator=(const CDigestWorker&) = delete;

  // Judges the span's entries into `verdicts`, in the span's order.
  void Judge(const std::vector<size_t>& span, std::vector<SDigestVerdict>& verdicts) {
    verdicts.assign(span.size(), {});
    used_ = 0;
    for (size_t k = 0; k < span.size(); ++k) {
      verdicts[k].Index = span[k];
      Platform::File file;
      const std::string path = tree_.Root() + list_.Entry(span[k]).Name;
      if (!tree_.OpenFile(file, path, Platform::FileAccess::Read, Platform::FileDisposition::OpenExisting)) {
        verdicts[k].Intact = Matches(span[k], nullptr);
        continue;
      }
      const int64_t size = file.Size();
      if (size >= 0 && static_cast<uint64_t>(size) <= capacity_ - used_) {
        // Read whole; digested with the span's other small files.
        const size_t read = file.Read(buffer_ + used_, static_cast<size_t>(size));
        pending_.push_back({k, {buffer_ + used_, read}});
        used_ += read;
        continue;
      }
      // Too large for what is left of the buffer: the files read so far are
      // digested first, then this one streams through the whole buffer.
      DigestPending(span, verdicts);
      uint8_t digest[16];
      StreamDigest(file, digest);
      verdicts[k].Intact = Matches(span[k], digest);
    }
    DigestPending(span, verdicts);
  }

 private:
  struct SPending {
    size_t Slot;  // in the span
    MultiMD5::SMessage Message;
  };

  void DigestPending(const std::vector<size_t>& span, std::vector<SDigestVerdict>& verdicts) {
    if (pending_.empty()) return;
    messages_.clear();
    for (const SPending& p : pending_) messages_.push_back(p.Message);
    digests_.assign(messages_.size(), {});
    MultiMD5::DigestMany(messages_, digests_);
    for (size_t m = 0; m < pending_.size(); ++m) {
      const size_t slot = pending_[m].Slot;
      verdicts[slot].Intact = Matches(span[slot], digests_[m].bytes);
    }
    pending_.clear();
    used_ = 0;
  }

  void StreamDigest(Platform::File& file, uint8_t digest[16]) {
    CMD5Checksum md5;
    for (;;) {
      const size_t n = file.Read(buffer_, capacity_);
      md5.Update(buffer_, n);
      if (n < capacity_) break;
    }
    md5.Final(digest);
  }

  // The entry's digest text against the installed copy's (`digest` null:
  // no copy could be read, whose text is all zeros).
  bool Matches(size_t index, const uint8_t* digest) const {
    char text[kMD5TextSize] = {};
    if (digest != nullptr) FormatMD5Text(digest, text);
    static_assert(sizeof text == kDigestFieldSize);
    return std::memcmp(text, list_.Entry(index).ServerMD5, kDigestFieldSize) == 0;
  }

  const CFileList& list_;
  const Platform::ClientTree& tree_;
  std::unique_ptr<uint8_t[]> own_;
  uint8_t fallback_[64 << 10];
  uint8_t* buffer_ = nullptr;
  size_t capacity_ = 0;
  size_t used_ = 0;  // bytes of the buffer holding pending files
  std::vector<SPending> pending_;
  std::vector<MultiMD5::SMessage> messages_;
  std::vector<MultiMD5::SDigest> digests_;
};

size_t DigestThreads(size_t threads) {
  const size_t wanted = threads > 0 ? threads : std::thread::hardware_concurrency();
  return std::clamp<size_t>(wanted, 1, kMaxDigestThreads);
}

}  // namespace

bool DigestInstalledFiles(const CFileList& list, const Platform::ClientTree& tree, size_t threads,
                          const std::function<bool()>& stopped,
                          const std::function<void(std::span<const SDigestVerdict>)>& judged) {
  std::mutex mutex;  // guards spans, stop and exhausted, and orders the callbacks
  CSpans spans(list);
  bool stop = false;
  bool exhausted = false;  // every span was taken (and is judged once the threads end)
  auto work = [&]() -> uint32_t {
    CDigestWorker worker(list, tree);
    std::vector<size_t> span;
    std::vector<SDigestVerdict> verdicts;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        stop = stop || (stopped && stopped());
        if (stop) return 0;
        if (!spans.Take(span)) {
          exhausted = true;
          return 0;
        }
      }
      worker.Judge(span, verdicts);
      std::lock_guard<std::mutex> lock(mutex);
      if (judged) judged(verdicts);
    }
  };
  // The helpers end with the spans (or the stop) and are joined here; one
  // that cannot start leaves its share to the others.
  std::vector<std::unique_ptr<Platform::Thread>> helpers;
  for (size_t t = 1; t < DigestThreads(threads); ++t) {
    auto helper = std::make_unique<Platform::Thread>();
    if (helper->Start(work, "AssetDigest")) helpers.push_back(std::move(helper));
  }
  work();
  for (auto& helper : helpers) helper->Join();
  return exhausted;
}

}  // namespace AssetArchive
