#pragma once
// The three queues between the downloader's threads. All three are safe for
// concurrent use; nothing else guards a task while it travels.
#include <oneapi/tbb/concurrent_priority_queue.h>
#include <oneapi/tbb/concurrent_queue.h>

#include "CoreBase/AssetArchive/Tasks.h"

namespace AssetArchive {

// The queue's top is its "largest" element: a task ranks above another when
// its Priority is smaller. Tasks of equal priority come out in no
// particular order.
struct STaskRank {
  bool operator()(const TaskPtr& a, const TaskPtr& b) const { return a->Priority > b->Priority; }
};

// First stages, smallest Priority first (download thread pops).
using CTaskQueue = tbb::concurrent_priority_queue<TaskPtr, STaskRank>;
// Store stages, first in first out, with a blocking pop (store workers). No
// capacity is set: the download thread limits the bytes it holds there.
using CStoreQueue = tbb::concurrent_bounded_queue<TaskPtr>;
// Finished tasks, first in first out, popped without waiting (host's thread).
using CFinishedQueue = tbb::concurrent_queue<TaskPtr>;

}  // namespace AssetArchive
