#pragma once
// The digests of the installed files a repair checks, taken side by side:
// the checks of a repair (RepairScan.h) and of the read-only check
// (ClientCheck.h) both judge their files here, so they give the same
// verdicts.
//
// The list is cut into spans of neighbouring entries, which the threads take
// in turn. The small files of a span are read whole into the thread's buffer
// and digested together (several at once in vector lanes, MultiMD5.h); a
// large file is a span of its own, read through the same buffer and digested
// as one stream. Memory stays bounded: one buffer per thread, whatever the
// sizes the list announces or the disk holds.
//
// Threads: DigestInstalledFiles works on the calling thread and on helper
// threads that it starts and joins before it returns. It only reads the list;
// the entries it has judged may change meanwhile (a damaged one is fetched
// and stored), the others must not. The callbacks are called with the
// digests' lock held: one call at a time, on any of those threads.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace Platform {
class ClientTree;
}

namespace AssetArchive {

class CFileList;

// The buffer each thread reads and digests through.
constexpr size_t kDigestBufferBytes = 8u << 20;
// Files up to this size (on disk) are digested with others in vector lanes;
// larger ones alone, as one stream. The lanes pay off only while most of
// them are busy: a span must hold several files as long as its longest, so
// it takes files of at most an eighth of the buffer (with spans of 4 MiB
// the repair of the bench tree spent a third more processor time).
constexpr uint64_t kLaneFileMax = kDigestBufferBytes / 8;
// More digest threads than this gain nothing: the disk sets the pace.
constexpr size_t kMaxDigestThreads = 4;

// The judgement of one installed file.
struct SDigestVerdict {
  size_t Index = 0;     // the entry's index in the list
  bool Intact = false;  // its installed copy has the digest the server announces
};

// Judges every entry a repair checks (RepairChecks) against its installed
// copy in the client tree `tree`: intact when the copy's digest text equals
// the entry's ServerMD5 in all 36 bytes (a missing or unreadable copy, and
// whatever is not a regular file - a link, a FIFO, which is never waited on -
// has a text of zeros). Each span's verdicts, in list order, go to
// `judged` once every digest of the span is final. `threads`: 0 for one per
// processor (at most kMaxDigestThreads). `stopped` is asked before each
// span; once it says true no further span is begun. True when every entry
// was judged, false when stopped first.
bool DigestInstalledFiles(const CFileList& list, const Platform::ClientTree& tree, size_t threads,
                          const std::function<bool()>& stopped,
                          const std::function<void(std::span<const SDigestVerdict>)>& judged);

}  // namespace AssetArchive
