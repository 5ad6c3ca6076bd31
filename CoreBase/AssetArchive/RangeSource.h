#pragma once
// The resource archive as a source of byte ranges: its addresses (the one
// configured and any mirrors of it), a kept-alive connection to each with its
// time-outs and If-Range validator, the fetch policy (retry or report;
// throttle or not), the game client's byte budget and the rate measured
// while the list was fetched.
//
// Who calls it: the manager parses the addresses and sets the policy in Init
// (host's thread, before any worker runs); the tasks fetch through it on the
// download threads (the header, the list - through the verifier - and the
// files; one thread, or one per address with mirrors) - and, with mirrors, a
// store worker fetches again from another address a file whose bytes did
// not match the list (Tasks.cpp); Update refills the
// budget on the host's thread; Shutdown closes the connections once the
// download threads have ended. The addresses live here alone: nothing else
// builds a request address or picks the address a range is fetched from.
//
// With mirrors, every address must serve the publication of the pass: before
// its first range it is asked for the 48-byte header, which must equal the
// first header read in the pass (and pass the publication check, when one is
// set); an address that serves another publication is dropped for the pass.
// That first header is the pass's: a fetch of the header's range is
// answered with it, never with another answer of the address that gave it.
// A transfer takes a free usable address for each request, the one whose
// share of the pass's bytes, weighed by its measured rate, is the smallest;
// an address that fails kMirrorFailuresToSetAside times in a row is set
// aside (back in play after a back-off that doubles each time), and its
// ranges go to the others. Only when every address is set aside do failures
// take the usual road (retry notices, reports, texts).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CoreBase/AssetArchive/ArchiveFormat.h"
#include "CoreBase/AssetArchive/BatchDownloadInfo.h"
#include "CoreBase/AssetArchive/BufferPool.h"
#include "CoreBase/AssetArchive/HttpConnection.h"
#include "CoreBase/AssetArchive/PieceStream.h"
#include "CoreBase/AssetArchive/RateCap.h"
#include "CoreBase/AssetArchive/Reporter.h"
#include "Platform/System/Sync.h"

namespace AssetArchive {

constexpr uint32_t kUnlimited = 0xFFFFFFFFu;
// A range is read into its buffer in chunks of at most this many bytes;
// progress is raised once per chunk.
constexpr uint32_t kReadChunkSize = 524288;
// Neighbouring entries of the archive that all need fetching travel in one
// range request of at most this many bytes (an entry larger than this goes
// alone). Each request costs a round trip and a reply on the server; for
// the many small files of a client those, not the bytes, set the pace.
constexpr uint32_t kDefaultMaxRangeBytes = 2u << 20;
// With mirrors: an address whose requests fail this many times in a row
// (no connection, a rejected status, a reset, a stall past the read
// time-out) is set aside and its ranges go to the other addresses.
constexpr uint32_t kMirrorFailuresToSetAside = 3;
// A set-aside address is tried again after this long, twice as long after
// each further setting aside, up to the cap.
constexpr std::chrono::milliseconds kMirrorFirstBackOff{1000};
constexpr std::chrono::milliseconds kMirrorMaxBackOff{60000};
// Transfers shorter than this tell more of the round trip than of the line:
// they do not change an address's measured rate.
constexpr uint32_t kMirrorRateSampleBytes = 64u << 10;

// The entries one range request holds, for progress (see CRangeReceiver):
// Count entries from First (= &Files[FirstIndex]), back to back in the
// archive. No First: the range is one file.
struct SRangeEntries {
  const SAssetFileInfo* First = nullptr;
  int32_t FirstIndex = -1;
  uint32_t Count = 1;
  bool CountDone = false;  // completed entries add to DoneBytes
};

// How transfers meet failures and the speed limit. The launcher retries
// every failed request until it succeeds or the source shuts down (with a
// notice every third failure of a kind) and fetches at full speed; the game
// client reports a failure at once (a request that got no reply is sent
// three times in all) and throttles by the task's speed class.
struct SFetchPolicy {
  bool RetryFailures = true;
  bool ThrottleBySpeedClass = false;

  static SFetchPolicy Launcher() { return {.RetryFailures = true, .ThrottleBySpeedClass = false}; }
  static SFetchPolicy GameClient() {
    return {.RetryFailures = false, .ThrottleBySpeedClass = true};
  }
};

// The game client's throttle: what a transfer may still read in the current
// period of a second. The rate and the budget are atomics shared between
// the download thread (Take, SetRate) and the host's thread (Refill).
class CByteBudget {
 public:
  explicit CByteBudget(uint32_t rate = kUnlimited, uint32_t left = kUnlimited)
      : rate_(rate), left_(left) {}
  // A new rate, with its full budget for a fresh period.
  void SetRate(uint32_t rate);
  // Refills the budget once a second.
  void Refill(float elapsedSeconds);
  // Up to `want` bytes taken from the budget, waiting while it is empty;
  // 0 when `exit` is set meanwhile. An unlimited rate takes all at once.
  size_t Take(size_t want, Platform::Event& exit);
  uint32_t Rate() const { return rate_; }
  uint32_t Left() const { return left_; }

 private:
  std::atomic<uint32_t> rate_;
  std::atomic<uint32_t> left_;
  std::atomic<float> timer_{1.0f};
};

// What a transfer asks of the side that stores its bytes (the manager's
// workers). Any of them may be empty: room is then always granted and
// nothing refuses.
struct SStoreSide {
  // Reserves `bytes` of the store backlog before a receive slab of a large
  // file fills (false when shutting down); the slab's consumer, or the
  // transfer when it gives the slab up, releases them.
  std::function<bool(uint32_t bytes)> WaitForRoom;
  std::function<void(uint32_t bytes)> ReleaseRoom;
  // True when fetched bytes could no longer be stored (the disk is full):
  // the transfer stops.
  std::function<bool()> Refuses;
};

class CRangeReceiver;

// The addresses whose answers gave the bytes of a transfer (their places
// among the source's addresses).
using SServedBy = std::vector<uint32_t>;

class CRangeSource {
 public:
  // `exit` is the manager's shutdown event (manual reset): it ends every
  // transfer and retry wait. `buffers` gives the receive buffers.
  CRangeSource(const CReporter& reporter, Platform::Event& exit,
               std::shared_ptr<CBufferPool> buffers, SStoreSide store = {});
  ~CRangeSource();
  CRangeSource(const CRangeSource&) = delete;
  CRangeSource& operator=(const CRangeSource&) = delete;

  // --- Set-up (host's thread, before Init starts the workers) --------------
  // Takes `url` as the archive's address: its host, port and object, the
  // object escaped as an address parser does; false (with the reason in
  // `why`) when it is not an http or https address a request can be made of.
  // Url() is `url` either way.
  bool ParseUrl(const std::string& url, std::string& why);
  bool ParseUrl(const std::string& url);
  // Adds `url` as a mirror of the archive: an address that serves the same
  // publication (checked every pass), tried after the configured address.
  // False, with the reason in `why`, as ParseUrl (which replaces only the
  // configured address). An address is taken once: a mirror that names an
  // address already there (the configured one included, whenever it is
  // set) in the same or another spelling (the host in capitals, the
  // default port written out) is left out with a warning. The launcher's mirror list and vantor-sync's --mirror
  // both come through here.
  bool AddMirror(const std::string& url, std::string& why);
  size_t AddressCount() const { return addresses_.size(); }
  // Checks that the header `header` (kArchiveHeaderSize bytes), read from a
  // mirror at `requestUrl`, belongs to the pass's publication beyond being
  // equal to the first header read (the signature, when one is required).
  // Download thread; false with the reason in `why`.
  using PublicationCheck =
      std::function<bool(const std::string& requestUrl, const uint8_t* header, std::string& why)>;
  void SetPublicationCheck(PublicationCheck check) { publicationCheck_ = std::move(check); }
  void SetPolicy(const SFetchPolicy& policy) { policy_ = policy; }
  void SetHttpOptions(const SHttpOptions& options) { options_ = options; }
  // The largest range that joins several entries (0: one entry a range).
  void SetMaxRangeBytes(uint32_t bytes) { maxRangeBytes_ = bytes; }
  uint32_t MaxRangeBytes() const { return maxRangeBytes_; }

  // --- The configured address (read by the download threads after set-up) -
  // The mirrors are the source's own: these name the configured address,
  // under which signatures are recorded and messages name the archive.
  const std::string& Url() const;
  const std::string& ServerName() const;
  uint16_t Port() const;
  const std::string& ObjectPath() const;
  // The address as requests are sent: scheme, host, port and escaped object.
  std::string RequestUrl() const;
  // The same of the address whose header is the pass's publication (with
  // mirrors, the first header read in the pass); RequestUrl() until then.
  std::string PublicationRequestUrl() const;
  const SHttpOptions& HttpOptions() const { return options_; }

  // --- Transfers (download threads) ---------------------------------------
  // Opens the connection to the configured address (a transfer opens the
  // one it needs when none is open); false, reported, when it cannot be had.
  bool Connect();
  // Closes every connection (Shutdown, after the download threads have ended).
  void Close();
  // A pass begins: each address's validator is taken afresh from its first
  // answer, the archive counts as unchanged and, with mirrors, every
  // address is checked again and back in play.
  void BeginPass();
  // Fetches the bytes offset .. offset + size - 1 of the archive. `name`
  // serves the messages only. Null on failure (already reported) or when
  // the source is shutting down.
  SharedBuffer Fetch(const char* name, uint64_t offset, uint64_t size, int speedClass,
                     BatchDownloadInfo* progress);
  // The same for a range of several entries, whose progress moves from
  // entry to entry; `doneCredited` tells what it added to the target's
  // DoneBytes for entries completed before the last (also when it fails).
  // `servedBy`, when given, tells the addresses that gave the bytes.
  SharedBuffer FetchRange(const char* name, uint64_t offset, uint64_t size, int speedClass,
                          BatchDownloadInfo* progress, const SRangeEntries& entries,
                          uint64_t& doneCredited, SServedBy* servedBy = nullptr);
  // Fetches one file of `size` (> 0) bytes into receive slabs handed to
  // `pieces` as they fill; false on failure (reported) or shutdown. The
  // caller ends the stream.
  bool FetchPieces(const char* name, uint64_t offset, uint64_t size, int speedClass,
                   BatchDownloadInfo* progress, CPieceStream& pieces);
  // Whether fetched bytes are the ones asked for; false with the reason in
  // `why` when not.
  using BytesCheck = std::function<bool(const uint8_t* data, size_t size, std::string& why)>;
  // Fetches at full speed, with the rate of the transfer kept as the
  // measured rate (the list's transfer measures the line for the game
  // client), and holds the bytes to `check`. With mirrors, bytes that fail
  // it are charged to the addresses that gave them, which are dropped for
  // the pass, and the range is asked of the others. Null when the transfer
  // failed (reported; `why` empty), or when the bytes failed the check and
  // no address is left to ask (the reason in `why`, for the caller to
  // report).
  // Fetched bytes found not to be what the pass's list announces (any
  // thread): with mirrors, while another address is left, the addresses
  // in `servedBy` can be charged with them.
  bool CanRefuse(const SServedBy& servedBy) const;
  // Charges them: each is dropped for the pass (logged with `why`). True
  // when an address is left to ask for the bytes again.
  bool Refuse(const SServedBy& servedBy, const std::string& why);
  SharedBuffer FetchChecked(const char* name, uint64_t offset, uint64_t size, const BytesCheck& check,
                            std::string& why);

  // --- Shared state -------------------------------------------------------
  // True once a transfer of this pass found the archive replaced on the
  // server (reported): the pass's remaining files are not fetched.
  bool HasArchiveChanged() const { return archiveChanged_; }
  // The complete length of the pass's archive in bytes, as the answer that
  // gave the pass's header said it (with mirrors: the address the header
  // was first read from); none until then, or when the server did not say
  // (a Content-Range of "*"). A range past it does not exist: it is refused
  // without a request, as the checks of the list refuse what lies past it.
  std::optional<uint64_t> ArchiveLength() const;
  // A repair is a pass of its own (host's thread, while no transfer runs):
  // the validator stays the one the list was checked against.
  void ClearArchiveChanged() { archiveChanged_ = false; }
  // Bytes per second of the last measured transfer; -1 until one was made.
  int32_t MeasuredRate() const { return measuredRate_; }
  void ResetMeasuredRate() { measuredRate_ = -1; }
  // Bytes per second of `speedClass` under the speed limit `limit`.
  static uint32_t GetSpeedClassRate(int speedClass, uint32_t limit);
  // The game client's speed limit in bytes per second (kUnlimited: none),
  // which its speed classes divide (any thread; the next transfer takes it).
  void SetSpeedLimit(uint32_t bytesPerSecond);
  uint32_t SpeedLimit() const { return speedLimit_; }
  // True while a transfer of this source may be inside the HTTP client: any
  // download thread whose request is in progress, or whose last transfer
  // gave up before its reply was read (a blocking call of the library may
  // still be unwinding). The host reads it before it ends the process.
  bool InHttpCall() const;
  // The budget step of Update (host's thread).
  void UpdateBudget(float elapsedSeconds) { budget_.Refill(elapsedSeconds); }
  const CByteBudget& Budget() const { return budget_; }
  // The player's cap in bytes per second (0: none) and pause (any thread;
  // see RateCap.h). They hold every transfer of the source.
  void SetRateCap(uint64_t bytesPerSecond) { rateCap_.SetRate(bytesPerSecond); }
  uint64_t RateCap() const { return rateCap_.Rate(); }
  CPauseGate& Pause() { return pause_; }
  const CPauseGate& Pause() const { return pause_; }

 private:
  struct SFetchState;
  struct SAddress;
  class CAddressLease;
  friend class CRangeReceiver;
  // Counts a failure of one kind of the transfer; every third in a row is
  // announced to the host as a retry notice (an empty error text).
  bool RetryAfterFailure(uint32_t& counter);
  // The calling thread's mark of a transfer inside the HTTP client.
  void MarkInHttpCall(bool inCall);
  bool HandleFailedRange(const SRangeResult& result, const char* name, SFetchState& state);
  // Keeps the validator of the address's first answer in the pass (the
  // first reply that carried the range); with one address, its length too.
  void TakeValidator(SAddress& address, const SRangeResult& result);
  // False, reported, when the range lies past the pass's archive length.
  bool WithinArchive(const char* name, uint64_t offset, uint64_t size);
  // FetchRange, telling the addresses that gave the bytes (when asked).
  SharedBuffer FetchInto(const char* name, uint64_t offset, uint64_t size, int speedClass,
                         BatchDownloadInfo* progress, const SRangeEntries& entries, uint64_t& doneCredited,
                         SServedBy* servedBy);
  // The measured fetch of FetchChecked.
  SharedBuffer FetchMeasuredFrom(const char* name, uint64_t offset, uint64_t size, SServedBy* servedBy);
  // The request loop of one range: retries as the policy says.
  bool ReceiveRange(const char* name, uint64_t offset, uint64_t size, int speedClass,
                    CRangeReceiver& receiver);
  void ApplySpeedClass(int speedClass);
  // How many of `want` received bytes a read may take now, as the budget
  // and the cap allow; 0 when the source shuts down.
  size_t Admit(size_t want);
  // After a read: waits out a pause for up to its hold; false (the reply is
  // to be broken off) when it lasts longer or the source shuts down.
  bool HoldWhilePaused();
  // Before a request to `address`: waits out a pause, closing the address's
  // connection when it lasts; false when the source shuts down meanwhile or
  // the address cannot be reached.
  bool AwaitResume(SAddress& address);
  void LogRejectedStatus(const std::string& url, long status);
  bool ConnectTo(SAddress& address);
  // Two addresses are one when the requests made of them are: the same
  // scheme, port and escaped object, and the same host without regard to
  // case (host names have none).
  static bool SameAddress(const SAddress& a, const SAddress& b);
  // True, warned of, when `address` is `known` again (see AddMirror).
  static bool IsTakenOnce(const SAddress& address, const SAddress& known);

  // --- Mirrors (download threads) -------------------------------------------
  bool HasMirrors() const { return addresses_.size() > 1; }
  // Takes the address the next request goes to, for this transfer alone:
  // the usable one with the smallest rate-weighted share of the pass; the
  // one whose back-off ends first when every address is set aside. Waits
  // while another transfer holds the one to take. Null when none serves
  // the pass's publication, or at shutdown. GiveBack returns it.
  SAddress* TakeAddress();
  void GiveBack(SAddress& address);
  // The choice of TakeAddress; null when every address to take is held.
  // Under addressMutex_.
  SAddress* PickAddress() const;
  bool IsUsable(const SAddress& address) const;  // under addressMutex_
  bool AnyUsable() const;
  // The address's place among addresses_.
  uint32_t PlaceOf(const SAddress& address) const;
  bool IsDropped(const SAddress& address) const;
  bool IsChecked(const SAddress& address) const;
  // Reads the held address's header and holds it to the pass's
  // publication. True when it serves it; false with `failure` when the
  // request failed, or with the address dropped for the pass when it
  // serves another.
  bool CheckPublication(SAddress& address, SRangeResult& failure);
  void DropForPass(SAddress& address, const std::string& why);
  // The header's range (the header task's) is answered with the header
  // every address was held to, not with a second answer of the address
  // that gave it, which could differ: true once its missing bytes are in
  // `receiver`. False for any other range, or before the header was read.
  bool TakeFromPassHeader(uint64_t offset, uint64_t size, CRangeReceiver& receiver);
  // Counts a request's outcome against the address: its share of the
  // pass, a failure in a row, setting it aside, or a success that clears
  // them.
  void NoteOutcome(SAddress& address, const SRangeResult& result, size_t bytes,
                   std::chrono::steady_clock::duration took);

  const CReporter& reporter_;
  Platform::Event& exit_;
  const std::shared_ptr<CBufferPool> buffers_;
  const SStoreSide store_;

  // The configured address first, then the mirrors. The list and each
  // address's location are written by the host's thread before the workers
  // start, read-only after. Each address's connection and validator belong
  // to the transfer that holds it (one download thread per address at
  // most); its pass state is under addressMutex_ (Close: after the download
  // threads have ended).
  std::vector<std::unique_ptr<SAddress>> addresses_;
  SHttpOptions options_;
  SFetchPolicy policy_;
  uint32_t maxRangeBytes_ = kDefaultMaxRangeBytes;
  PublicationCheck publicationCheck_;

  // Guards every address's pass state, passHeader_, passLength_ and statusLogged_;
  // addressReturned_ is notified when an address is given back.
  mutable std::mutex addressMutex_;
  std::condition_variable addressReturned_;
  // With mirrors: the first header read in the pass, which every address
  // must serve; none until it was read.
  std::optional<std::vector<uint8_t>> passHeader_;
  std::string passHeaderFrom_;  // the request address it was read from
  // The archive's complete length (see ArchiveLength): written by the
  // download thread whose answer is the pass's first (one address) or whose
  // header check read the pass's header (mirrors); read by every download
  // thread; cleared by BeginPass. An address whose own answer names another
  // length serves another publication.
  std::optional<uint64_t> passLength_;
  bool passLengthTaken_ = false;
  // When each rejected status was last logged.
  std::map<long, std::chrono::steady_clock::time_point> statusLogged_;
  // The speed class whose rate the budget has (download threads), the
  // limit it divides, and whether a new limit waits for the next transfer.
  std::atomic<int> lastSpeedClass_{0};
  std::atomic<uint32_t> speedLimit_{kUnlimited};
  std::atomic<bool> speedSettingsChanged_{true};
  // Each download thread's mark of a transfer inside the HTTP client (see
  // InHttpCall): with several threads, one thread's transfer ending says
  // nothing of another's.
  mutable std::mutex inCallMutex_;
  std::map<std::thread::id, bool> inCall_;

  // Shared with the host's thread (see CByteBudget).
  CByteBudget budget_;
  // Shared with the host's thread (see RateCap.h).
  CRateCap rateCap_;
  CPauseGate pause_;
  // Set by the download thread; read by tasks; cleared by a new pass
  // (download thread) or a repair (host's thread).
  std::atomic<bool> archiveChanged_{false};
  // Written by the download thread, read by the host's thread.
  std::atomic<int32_t> measuredRate_{-1};
};

}  // namespace AssetArchive
