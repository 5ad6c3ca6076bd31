// The resource archive's byte ranges over HTTP.
#include "CoreBase/AssetArchive/RangeSource.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstring>

#include "CoreBase/Foundation/LogSystem.h"

namespace AssetArchive {

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool ParsePort(std::string_view text, uint16_t& port) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    return false;
  }
  port = static_cast<uint16_t>(value);
  return true;
}

// Characters a request target may hold as they are (RFC 3986: unreserved,
// sub-delimiters, and ':' '@' '/' '?').
bool StandsAsItIs(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr("-._~!$&'()*+,;=:@/?", c) != nullptr);
}

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Escapes the object as an address parser does: a blank, a byte outside
// ASCII (GBK names), a control character and the characters RFC 3986 keeps
// out are percent-encoded; an escape already there stays as it is. The
// fragment is not part of a request.
std::string EscapeObject(std::string_view object) {
  static const char kHex[] = "0123456789ABCDEF";
  object = object.substr(0, object.find('#'));
  std::string out;
  out.reserve(object.size());
  for (size_t i = 0; i < object.size(); ++i) {
    const auto c = static_cast<unsigned char>(object[i]);
    const bool escape =
        c == '%' && i + 2 < object.size() && IsHexDigit(object[i + 1]) && IsHexDigit(object[i + 2]);
    if (escape || StandsAsItIs(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

// One address of the archive. Its location is set before the workers start;
// the rest is the download thread's.
struct CRangeSource::SAddress {
  std::string Url;  // as configured, for messages
  std::string ServerName;  // empty when the address could not be parsed
  std::string ObjectPath;
  uint16_t Port = 0;
  bool Secure = false;

  std::unique_ptr<CHttpConnection> Connection;
  // The validator (ETag or Last-Modified) of this address's first answer in
  // the pass; none until it came. Every later request carries it as If-Range.
  std::optional<std::string> PassValidator;

  // --- With mirrors: the address in this pass, under the source's
  // addressMutex_ (its connection and validator belong to the thread that
  // holds it: InUse) -------------------------------------------------------
  bool InUse = false;
  bool Checked = false;  // serves the pass's publication
  bool Dropped = false;  // serves another one: not asked again in the pass
  uint32_t FailuresInRow = 0;
  bool SetAside = false;
  std::chrono::steady_clock::time_point BackInPlay{};
  std::chrono::milliseconds BackOff{0};  // of the last setting aside
  // Body bytes given to this address in the pass, and its measured rate in
  // bytes per second (0: not measured yet; kept from pass to pass).
  uint64_t Assigned = 0;
  double Rate = 0.0;

  std::string RequestUrl() const {
    return std::string(Secure ? "https://" : "http://") + ServerName + ":" + std::to_string(Port) + ObjectPath;
  }
};

namespace {

// Fills the location of `address` from `url`; false (with the reason in
// `why`) when it is not an http or https address a request can be made of.
bool ParseAddress(const std::string& url, std::string& serverName, uint16_t& parsedPort,
                  std::string& objectPath, bool& secure, std::string& why) {
  why = "not an http or https address with a host";
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) return false;
  const std::string scheme = Lower(std::string_view(url).substr(0, schemeEnd));
  if (scheme != "http" && scheme != "https") return false;
  const std::string_view rest = std::string_view(url).substr(schemeEnd + 3);
  const size_t objectStart = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, objectStart);
  std::string object =
      objectStart == std::string_view::npos ? "/" : EscapeObject(rest.substr(objectStart));
  if (object.empty() || object.front() != '/') object.insert(0, "/");
  if (authority.find('@') != std::string_view::npos) return false;  // no credentials in the URL

  uint16_t port = scheme == "https" ? 443 : 80;
  std::string_view host = authority;
  std::string_view portText;
  if (authority.starts_with('[')) {  // [v6 address]:port
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && (after.front() != ':' || (portText = after.substr(1)).empty()))
      return false;
  } else if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    portText = authority.substr(colon + 1);
    if (portText.empty()) return false;
  }
  if (host.empty() || (!portText.empty() && !ParsePort(portText, port))) return false;
  // An address no request can be made of would fail every request, and
  // the launcher would retry it for ever: it is refused here instead.
  const std::string requestUrl =
      scheme + "://" + std::string(host) + ":" + std::to_string(port) + object;
  if (!CHttpConnection::CanRequest(requestUrl, why)) return false;
  serverName = std::string(host);
  parsedPort = port;
  objectPath = object;
  secure = scheme == "https";
  return true;
}

}  // namespace

bool CRangeSource::ParseUrl(const std::string& url) {
  std::string why;
  return ParseUrl(url, why);
}

bool CRangeSource::ParseUrl(const std::string& url, std::string& why) {
  addresses_.front() = std::make_unique<SAddress>();  // the mirrors stay
  SAddress& address = *addresses_.front();
  address.Url = url;
  if (!ParseAddress(url, address.ServerName, address.Port, address.ObjectPath, address.Secure, why)) return false;
  std::erase_if(addresses_, [&](const auto& mirror) {
    return mirror.get() != &address && IsTakenOnce(*mirror, address);
  });
  return true;
}

bool CRangeSource::AddMirror(const std::string& url, std::string& why) {
  auto address = std::make_unique<SAddress>();
  address->Url = url;
  if (!ParseAddress(url, address->ServerName, address->Port, address->ObjectPath, address->Secure, why)) {
    return false;
  }
  for (const auto& known : addresses_) {
    if (!known->ServerName.empty() && IsTakenOnce(*address, *known)) return true;
  }
  addresses_.push_back(std::move(address));
  return true;
}

bool CRangeSource::SameAddress(const SAddress& a, const SAddress& b) {
  return a.Secure == b.Secure && a.Port == b.Port && a.ObjectPath == b.ObjectPath &&
         Lower(a.ServerName) == Lower(b.ServerName);
}

bool CRangeSource::IsTakenOnce(const SAddress& address, const SAddress& known) {
  if (!SameAddress(address, known)) return false;
  // A second download thread on one address would only split its line and
  // give it a second share of the pass.
  LOG_WARNING("The resource address %s names %s again; it is used once", address.Url.c_str(), known.Url.c_str());
  return true;
}

CRangeSource::CRangeSource(const CReporter& reporter, Platform::Event& exit,
                           std::shared_ptr<CBufferPool> buffers, SStoreSide store)
    : reporter_(reporter), exit_(exit), buffers_(std::move(buffers)), store_(std::move(store)) {
  addresses_.push_back(std::make_unique<SAddress>());
}

CRangeSource::~CRangeSource() = default;

const std::string& CRangeSource::Url() const { return addresses_.front()->Url; }
const std::string& CRangeSource::ServerName() const { return addresses_.front()->ServerName; }
uint16_t CRangeSource::Port() const { return addresses_.front()->Port; }
const std::string& CRangeSource::ObjectPath() const { return addresses_.front()->ObjectPath; }
std::string CRangeSource::RequestUrl() const { return addresses_.front()->RequestUrl(); }

std::string CRangeSource::PublicationRequestUrl() const {
  std::lock_guard<std::mutex> lock(addressMutex_);
  return passHeader_ ? passHeaderFrom_ : RequestUrl();
}

bool CRangeSource::Connect() { return ConnectTo(*addresses_.front()); }

bool CRangeSource::ConnectTo(SAddress& address) {
  SHttpOptions options = options_;
  // A capped reader leaves the kernel's receive buffer to fill, and the
  // system grows it to several MiB on a fast line: the line would run that
  // far above the cap. With a cap it holds about a quarter second of it
  // (Linux keeps twice the value asked for). A cap set later takes effect
  // with the next connection.
  if (const uint64_t cap = rateCap_.Rate(); cap > 0) {
    options.SocketReceiveBytes = static_cast<uint32_t>(std::clamp<uint64_t>(cap / 8, 4096, 4u << 20));
  }
  address.Connection =
      address.ServerName.empty() ? nullptr : CHttpConnection::Create(address.RequestUrl(), options);
  if (!address.Connection) {
    ASSET_REPORT_ERROR(reporter_, "连接服务器%s失败", address.Url.c_str());
    return false;
  }
  return true;
}

void CRangeSource::Close() {
  for (auto& address : addresses_) address->Connection.reset();
}

uint32_t CRangeSource::GetSpeedClassRate(int speedClass, uint32_t limit) {
  if (limit == kUnlimited || speedClass <= 0) return kUnlimited;
  return speedClass == 1 ? limit / 2 : limit / 8;
}

void CRangeSource::SetSpeedLimit(uint32_t bytesPerSecond) {
  speedLimit_ = bytesPerSecond;
  speedSettingsChanged_ = true;
}

bool CRangeSource::InHttpCall() const {
  std::lock_guard<std::mutex> lock(inCallMutex_);
  return std::any_of(inCall_.begin(), inCall_.end(), [](const auto& mark) { return mark.second; });
}

void CRangeSource::MarkInHttpCall(bool inCall) {
  std::lock_guard<std::mutex> lock(inCallMutex_);
  inCall_[std::this_thread::get_id()] = inCall;
}

void CByteBudget::SetRate(uint32_t rate) {
  rate_ = rate;
  left_ = rate;
  timer_ = 1.0f;
}

void CByteBudget::Refill(float elapsedSeconds) {
  const float left = timer_ - elapsedSeconds;
  if (left <= 0.0f) {
    timer_ = 1.0f;
    left_ = rate_.load();
  } else {
    timer_ = left;
  }
}

size_t CByteBudget::Take(size_t want, Platform::Event& exit) {
  if (rate_ == kUnlimited) return want;
  for (;;) {
    uint32_t budget = left_;
    if (budget > 0) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(budget, want));
      if (left_.compare_exchange_weak(budget, budget - n)) return n;
      continue;
    }
    if (exit.Wait(1)) return 0;
  }
}

bool CRangeSource::HoldWhilePaused() { return pause_.WaitWithinHold(exit_); }

size_t CRangeSource::Admit(size_t want) {
  const size_t n = budget_.Take(want, exit_);
  const auto wait = [this](CRateCap::Duration span) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(span).count();
    return !exit_.Wait(static_cast<uint32_t>(std::clamp<int64_t>(ms, 1, 1000)));
  };
  return n > 0 && rateCap_.TakeAll(n, wait) ? n : 0;
}

bool CRangeSource::AwaitResume(SAddress& address) {
  if (pause_.WaitWithinHold(exit_)) return address.Connection || ConnectTo(address);
  if (exit_.IsSet()) return false;
  // An idle kept-alive connection is not held through a long pause either:
  // the server would close it under us.
  address.Connection.reset();
  return pause_.WaitWhilePaused(exit_) && ConnectTo(address);
}

void CRangeSource::ApplySpeedClass(int speedClass) {
  if (!speedSettingsChanged_.exchange(false) && lastSpeedClass_ == speedClass) return;
  lastSpeedClass_ = speedClass;
  budget_.SetRate(GetSpeedClassRate(speedClass, speedLimit_));
}

// Puts the body bytes of one range into the result buffer as they arrive,
// takes them from the byte budget and hands them to the progress target
// once per chunk (and when a request ends, so nothing is left uncounted).
// A range of several entries moves the target's current file from entry to
// entry as their bytes arrive, as if they were fetched one by one; every
// entry but the last is counted done as soon as its last byte is in (the
// caller counts the last one, and takes back the others when the range fails).
// In piece mode the bytes go into receive slabs instead, each handed to a
// piece stream once full; every slab's bytes are first reserved in the
// store backlog, and the stream's consumer releases them.
class CRangeReceiver {
 public:
  CRangeReceiver(CRangeSource& source, uint64_t total, BatchDownloadInfo* progress,
                 const SRangeEntries& entries)
      : source_(source), total_(total), progress_(progress), entries_(entries) {}
  ~CRangeReceiver() {
    if (piece_) ReleaseRoom(static_cast<uint32_t>(piece_->Size()));
  }
  CRangeReceiver(const CRangeReceiver&) = delete;
  CRangeReceiver& operator=(const CRangeReceiver&) = delete;

  void IntoBuffer(CByteBuffer* buffer) { buffer_ = buffer; }
  void IntoPieces(CPieceStream* pieces, size_t pieceSize) {
    pieces_ = pieces;
    pieceSize_ = pieceSize;
  }

  bool Take(const uint8_t* data, size_t size) {
    while (size > 0) {
      if (pieces_ != nullptr && !piece_ && !StartPiece()) return false;
      // A read never crosses the end of its chunk (nor of its piece).
      size_t room = std::min<size_t>(size, kReadChunkSize - (received_ - credited_));
      if (pieces_ != nullptr) room = std::min(room, piece_->Size() - pieceFill_);
      const size_t n = source_.Admit(room);
      if (n == 0) return false;  // shutting down
      uint8_t* to = pieces_ != nullptr ? piece_->Data() + pieceFill_ : buffer_->Data() + received_;
      std::memcpy(to, data, n);
      received_ += n;
      data += n;
      size -= n;
      if (pieces_ != nullptr && (pieceFill_ += n) == piece_->Size()) {
        pieces_->Push(std::move(piece_));
        pieceFill_ = 0;
      }
      if (received_ - credited_ == kReadChunkSize || received_ == total_) Credit();
    }
    // Bytes that reached us are kept; a pause holds the reply only after.
    if (source_.HoldWhilePaused()) return true;
    brokenByPause_ = true;
    return false;
  }
  // The reply was (or is to be) broken off because a pause outlasted its
  // hold; the rest of the range is asked for on resume.
  bool BrokenByPause() const { return brokenByPause_; }
  void MarkBrokenByPause() { brokenByPause_ = true; }
  void ClearBrokenByPause() { brokenByPause_ = false; }

  void Credit() {
    uint64_t fresh = received_ - credited_;
    if (fresh == 0) return;
    credited_ = received_;
    if (progress_ == nullptr) return;
    for (;;) {
      const uint64_t size = EntrySize(entry_);
      const uint64_t take = std::min<uint64_t>(fresh, size - entryReceived_);
      entryReceived_ += take;
      fresh -= take;
      progress_->CurrentFileBytes += take;
      if (entryReceived_ < size || entry_ + 1 >= entries_.Count) break;
      if (entries_.CountDone) {
        progress_->DoneBytes += size;
        doneCredited_ += size;
      }
      ++entry_;
      entryReceived_ = 0;
      progress_->CurrentFile = entries_.FirstIndex + static_cast<int32_t>(entry_);
      progress_->CurrentFileBytes = 0;
    }
    progress_->OnProgress();
  }

  uint64_t Received() const { return received_; }
  uint64_t DoneCredited() const { return doneCredited_; }
  // The addresses whose answers gave bytes of the range.
  void NoteServer(uint32_t address) {
    if (std::find(servedBy_.begin(), servedBy_.end(), address) == servedBy_.end()) servedBy_.push_back(address);
  }
  const SServedBy& ServedBy() const { return servedBy_; }

 private:
  uint64_t EntrySize(uint32_t k) const {
    return entries_.First != nullptr ? entries_.First[k].PackedSize : total_;
  }

  bool StartPiece() {
    const uint32_t bytes = static_cast<uint32_t>(std::min<uint64_t>(pieceSize_, total_ - received_));
    const SStoreSide& store = source_.store_;
    if (store.WaitForRoom && !store.WaitForRoom(bytes)) return false;
    piece_ = source_.buffers_->Acquire(bytes);
    if (!piece_) {
      ReleaseRoom(bytes);
      ASSET_REPORT_ERROR(source_.reporter_, "Cannot allocate %u bytes to receive a file", bytes);
      return false;
    }
    pieceFill_ = 0;
    return true;
  }

  void ReleaseRoom(uint32_t bytes) {
    if (source_.store_.ReleaseRoom) source_.store_.ReleaseRoom(bytes);
  }

  CRangeSource& source_;
  const uint64_t total_;
  BatchDownloadInfo* progress_;
  const SRangeEntries& entries_;
  CByteBuffer* buffer_ = nullptr;
  CPieceStream* pieces_ = nullptr;
  size_t pieceSize_ = 0;
  SharedBuffer piece_;  // the slab being filled (piece mode)
  size_t pieceFill_ = 0;
  uint64_t received_ = 0;
  uint64_t credited_ = 0;
  uint32_t entry_ = 0;          // index within the range of the entry receiving bytes
  uint64_t entryReceived_ = 0;  // its bytes so far
  uint64_t doneCredited_ = 0;   // DoneBytes added for completed entries
  bool brokenByPause_ = false;
  SServedBy servedBy_;
};

// Consecutive failures of each kind in one transfer.
struct SFailureCounters {
  uint32_t NotCreated = 0;
  uint32_t RequestFailed = 0;
  uint32_t StatusRejected = 0;
  uint32_t ReadFailed = 0;
};

struct CRangeSource::SFetchState {
  int sendFailures = 0;  // game client: a request is sent three times at most
  SFailureCounters failures;
  SAddress* address = nullptr;  // the address of the request in progress
};

// Holds an address for one request and its failure handling: no other
// transfer uses its connection meanwhile.
class CRangeSource::CAddressLease {
 public:
  CAddressLease(CRangeSource& source, SAddress* address) : source_(source), address_(address) {}
  ~CAddressLease() {
    if (address_ != nullptr) source_.GiveBack(*address_);
  }
  CAddressLease(const CAddressLease&) = delete;
  CAddressLease& operator=(const CAddressLease&) = delete;
  SAddress* get() const { return address_; }

 private:
  CRangeSource& source_;
  SAddress* const address_;
};

void CRangeSource::LogRejectedStatus(const std::string& url, long status) {
  // Retries come every 10 ms; the log is for the operator, not a trace.
  constexpr auto kInterval = std::chrono::minutes(1);
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(addressMutex_);
  const auto last = statusLogged_.find(status);
  if (last != statusLogged_.end() && now - last->second < kInterval) return;
  statusLogged_[status] = now;
  LOG_WARNING(
      "The resource server %s answers a range with status %ld instead of 206; the request is "
      "repeated until it is answered with the range",
      url.c_str(), status);
}

bool CRangeSource::RetryAfterFailure(uint32_t& counter) {
  if (exit_.Wait(10)) return false;
  if (++counter > 2) {
    counter = 0;
    reporter_.ReportText(std::string());
  }
  return true;
}

namespace {

// A request that got further than a stage resets that stage's counter.
void ResetPassedCounters(const SRangeResult& result, SFailureCounters& counters) {
  const EHttpOutcome o = result.Outcome;
  if (o != EHttpOutcome::NotCreated) counters.NotCreated = 0;
  if (o == EHttpOutcome::StatusRejected || o == EHttpOutcome::ReadFailed ||
      o == EHttpOutcome::BodyEnded || o == EHttpOutcome::Complete) {
    counters.RequestFailed = 0;
  }
  if (o == EHttpOutcome::ReadFailed || o == EHttpOutcome::BodyEnded ||
      o == EHttpOutcome::Complete) {
    counters.StatusRejected = 0;
  }
  if (result.Delivered > 0) counters.ReadFailed = 0;
}

// The failures that count against an address in a row.
bool IsAddressFailure(EHttpOutcome outcome) {
  return outcome == EHttpOutcome::NotCreated || outcome == EHttpOutcome::SendFailed ||
         outcome == EHttpOutcome::StatusRejected || outcome == EHttpOutcome::ReadFailed;
}

}  // namespace

// True when the range is to be asked for again (the rest of it, when part
// has arrived); false when the transfer has failed or is stopped.
bool CRangeSource::HandleFailedRange(const SRangeResult& r, const char* name, SFetchState& state) {
  SAddress& address = *state.address;
  const char* url = address.Url.c_str();
  if (HasMirrors() && r.Outcome == EHttpOutcome::Changed && !IsDropped(address)) {
    DropForPass(address, "it was replaced during the pass (it was " + address.PassValidator.value_or("") +
                             ", it is now " + r.Validator + ")");
    if (AnyUsable()) return true;
  }
  // While another address can take the range, a failing one is no news for
  // the player: the usual notices and reports come once every address fails.
  if (HasMirrors() && IsAddressFailure(r.Outcome) && AnyUsable()) return !exit_.Wait(10);
  switch (r.Outcome) {
    case EHttpOutcome::NotCreated:
      if (policy_.RetryFailures) return RetryAfterFailure(state.failures.NotCreated);
      ASSET_REPORT_ERROR(reporter_, "打开文件%s失败,可能是服务器连接不上", url);
      return false;
    case EHttpOutcome::SendFailed:
      if (policy_.RetryFailures) return RetryAfterFailure(state.failures.RequestFailed);
      if (++state.sendFailures < 3) return !exit_.Wait(10);
      ASSET_REPORT_ERROR(reporter_, "打开文件%s失败,Error = %d(%s)", url, r.ErrorCode,
                         r.ErrorText.c_str());
      return false;
    case EHttpOutcome::StatusRejected:
      if (policy_.RetryFailures) {
        LogRejectedStatus(state.address->Url, r.Status);
        return RetryAfterFailure(state.failures.StatusRejected);
      }
      ASSET_REPORT_ERROR(reporter_, "打开文件%s失败(StatusCode=%d)", url,
                         static_cast<int>(r.Status));
      return false;
    case EHttpOutcome::ReadFailed:
      if (policy_.RetryFailures) return RetryAfterFailure(state.failures.ReadFailed);
      ASSET_REPORT_ERROR(reporter_, "接收文件%s数据失败,Error = %d(%s)", name, r.ErrorCode,
                         r.ErrorText.c_str());
      return false;
    case EHttpOutcome::BodyEnded:
      ASSET_REPORT_ERROR(reporter_, "接收文件%s数据失败", name);
      return false;
    case EHttpOutcome::Changed:
      // Bytes fetched against the list from now on would belong to another
      // archive: the pass ends here, once, and the next one takes the new
      // header and list.
      if (!archiveChanged_.exchange(true)) {
        ASSET_REPORT_ERROR(
            reporter_,
            "The resource archive %s was replaced on the server during this pass (it "
            "was %s, it is now %s); the pass stops, and the next one starts from the "
            "new archive",
            url, address.PassValidator.value_or("").c_str(), r.Validator.c_str());
      }
      return false;
    case EHttpOutcome::Stopped:
    case EHttpOutcome::Complete:
      return false;
  }
  return false;
}

void CRangeSource::BeginPass() {
  std::lock_guard<std::mutex> lock(addressMutex_);
  for (auto& address : addresses_) {
    SAddress& a = *address;
    a.PassValidator.reset();
    a.Checked = a.Dropped = a.SetAside = false;
    a.FailuresInRow = 0;
    a.BackOff = std::chrono::milliseconds{0};
    a.Assigned = 0;
  }
  passHeader_.reset();
  passLength_.reset();
  passLengthTaken_ = false;
  archiveChanged_ = false;
}

std::optional<uint64_t> CRangeSource::ArchiveLength() const {
  std::lock_guard<std::mutex> lock(addressMutex_);
  return passLength_;
}

bool CRangeSource::WithinArchive(const char* name, uint64_t offset, uint64_t size) {
  const std::optional<uint64_t> length = ArchiveLength();
  if (!length || LiesWithin(offset, size, *length)) return true;
  // The server would answer 416, which the launcher retries as any rejected
  // status: it would ask for ever for bytes that do not exist.
  ASSET_REPORT_ERROR(reporter_,
                     "%s is stored in %llu bytes at offset %llu, past the end of the resource archive %s (%llu "
                     "bytes); it is not fetched",
                     name, static_cast<unsigned long long>(size), static_cast<unsigned long long>(offset),
                     Url().c_str(), static_cast<unsigned long long>(*length));
  return false;
}

void CRangeSource::TakeValidator(SAddress& address, const SRangeResult& result) {
  const EHttpOutcome o = result.Outcome;
  if (address.PassValidator || (o != EHttpOutcome::Complete && o != EHttpOutcome::ReadFailed &&
                                o != EHttpOutcome::BodyEnded)) {
    return;
  }
  // Without one (a server that sends neither), requests go without
  // If-Range: the digests still catch bytes of another archive.
  address.PassValidator = result.Validator;
  // With one address its first answer in the pass is the header's; with
  // mirrors the header check takes the length.
  if (HasMirrors()) return;
  std::lock_guard<std::mutex> lock(addressMutex_);
  if (passLengthTaken_) return;
  passLengthTaken_ = true;
  passLength_ = result.CompleteLength;
}

bool CRangeSource::IsUsable(const SAddress& address) const {
  if (address.Dropped) return false;
  return !address.SetAside || std::chrono::steady_clock::now() >= address.BackInPlay;
}

bool CRangeSource::AnyUsable() const {
  std::lock_guard<std::mutex> lock(addressMutex_);
  return std::any_of(addresses_.begin(), addresses_.end(), [this](const auto& a) { return IsUsable(*a); });
}

bool CRangeSource::IsDropped(const SAddress& address) const {
  std::lock_guard<std::mutex> lock(addressMutex_);
  return address.Dropped;
}

CRangeSource::SAddress* CRangeSource::PickAddress() const {
  // An address not measured yet counts as fast as the fastest one: it gets
  // its share, and with it a measurement.
  double fastest = 1.0;
  for (const auto& a : addresses_) fastest = std::max(fastest, a->Rate);
  SAddress* best = nullptr;
  double bestLoad = 0.0;
  bool usableInUse = false;
  for (const auto& a : addresses_) {
    if (!IsUsable(*a)) continue;
    usableInUse |= a->InUse;
    if (a->InUse) continue;
    const double load = static_cast<double>(a->Assigned) / (a->Rate > 0.0 ? a->Rate : fastest);
    if (best == nullptr || load < bestLoad) {
      best = a.get();
      bestLoad = load;
    }
  }
  if (best != nullptr || usableInUse) return best;
  // Every address has failed: the one due back first is asked again, at the
  // pace of the usual retries.
  for (const auto& a : addresses_) {
    if (!a->Dropped && !a->InUse && (best == nullptr || a->BackInPlay < best->BackInPlay)) best = a.get();
  }
  return best;
}

CRangeSource::SAddress* CRangeSource::TakeAddress() {
  if (!HasMirrors()) return addresses_.front().get();
  std::unique_lock<std::mutex> lock(addressMutex_);
  for (;;) {
    if (exit_.IsSet()) return nullptr;
    if (SAddress* address = PickAddress()) {
      address->InUse = true;
      return address;
    }
    const bool anyLeft =
        std::any_of(addresses_.begin(), addresses_.end(), [](const auto& a) { return !a->Dropped; });
    if (!anyLeft) return nullptr;
    // Another transfer holds the address this one would take; shutdown
    // does not notify, so the wait looks at the exit event now and then.
    addressReturned_.wait_for(lock, std::chrono::milliseconds(50));
  }
}

void CRangeSource::GiveBack(SAddress& address) {
  if (!HasMirrors()) return;
  {
    std::lock_guard<std::mutex> lock(addressMutex_);
    address.InUse = false;
  }
  addressReturned_.notify_all();
}

void CRangeSource::DropForPass(SAddress& address, const std::string& why) {
  {
    std::lock_guard<std::mutex> lock(addressMutex_);
    address.Dropped = true;
  }
  LOG_WARNING("The resource address %s does not serve the archive of this pass: %s; it is not used "
              "again in this pass",
              address.Url.c_str(), why.c_str());
}

bool CRangeSource::CheckPublication(SAddress& address, SRangeResult& failure) {
  std::vector<uint8_t> header;
  const SRangeRequest request = LeadingBytesRequest(kArchiveHeaderSize, header, [this] { return exit_.IsSet(); });
  MarkInHttpCall(true);
  failure = address.Connection->GetRange(request);
  TakeValidator(address, failure);
  if (failure.Outcome != EHttpOutcome::Complete) return false;
  if (header.size() != kArchiveHeaderSize) {
    failure.Outcome = EHttpOutcome::BodyEnded;
    return false;
  }
  bool first = false;
  bool same = true;
  std::optional<uint64_t> passLength;
  {
    std::lock_guard<std::mutex> lock(addressMutex_);
    first = !passHeader_;
    if (first) {
      passHeader_ = header;  // the first header of the pass: the publication
      passHeaderFrom_ = address.RequestUrl();
      passLength_ = failure.CompleteLength;
      passLengthTaken_ = true;
    }
    same = first || header == *passHeader_;
    passLength = passLength_;
  }
  std::string why;
  if (!same) {
    DropForPass(address, "its header differs from the one first read in this pass");
    return false;
  }
  // The same header over other bytes (a copy cut short, or one still being
  // written) is another publication too; a length not given proves nothing.
  if (const std::optional<uint64_t> length = failure.CompleteLength; length && passLength && *length != *passLength) {
    DropForPass(address, "its archive is " + std::to_string(*length) + " bytes long, the one first read in this "
                         "pass " + std::to_string(*passLength) + " bytes");
    return false;
  }
  if (!first && publicationCheck_ && !publicationCheck_(address.RequestUrl(), header.data(), why)) {
    DropForPass(address, why);
    return false;
  }
  std::lock_guard<std::mutex> lock(addressMutex_);
  address.Checked = true;
  return true;
}

bool CRangeSource::TakeFromPassHeader(uint64_t offset, uint64_t size, CRangeReceiver& receiver) {
  const uint64_t first = offset + receiver.Received();
  std::vector<uint8_t> bytes;
  {
    std::lock_guard<std::mutex> lock(addressMutex_);
    if (!passHeader_ || offset != 0 || size != passHeader_->size()) return false;
    bytes.assign(passHeader_->begin() + static_cast<ptrdiff_t>(first),
                 passHeader_->begin() + static_cast<ptrdiff_t>(offset + size));
  }
  if (!bytes.empty() && !receiver.Take(bytes.data(), bytes.size())) return false;
  receiver.Credit();
  return true;
}

bool CRangeSource::IsChecked(const SAddress& address) const {
  std::lock_guard<std::mutex> lock(addressMutex_);
  return address.Checked;
}

void CRangeSource::NoteOutcome(SAddress& address, const SRangeResult& result, size_t bytes,
                               std::chrono::steady_clock::duration took) {
  if (!HasMirrors()) return;
  std::lock_guard<std::mutex> lock(addressMutex_);
  address.Assigned += bytes;
  if (result.Outcome == EHttpOutcome::Complete) {
    address.FailuresInRow = 0;
    address.SetAside = false;
    const double seconds = std::chrono::duration<double>(took).count();
    if (bytes >= kMirrorRateSampleBytes && seconds > 0.0) {
      const double rate = static_cast<double>(bytes) / seconds;
      address.Rate = address.Rate > 0.0 ? (address.Rate + rate) / 2.0 : rate;
    }
    return;
  }
  if (!IsAddressFailure(result.Outcome) || ++address.FailuresInRow < kMirrorFailuresToSetAside) return;
  // Each further failure of a set-aside address doubles its back-off.
  address.BackOff = address.BackOff.count() == 0 ? kMirrorFirstBackOff
                                                  : std::min(address.BackOff * 2, kMirrorMaxBackOff);
  address.BackInPlay = std::chrono::steady_clock::now() + address.BackOff;
  if (address.SetAside) return;
  address.SetAside = true;
  LOG_WARNING("The resource address %s failed %u times in a row; it is set aside for %lld ms and its "
              "ranges go to the other addresses",
              address.Url.c_str(), address.FailuresInRow, static_cast<long long>(address.BackOff.count()));
}

SharedBuffer CRangeSource::Fetch(const char* name, uint64_t offset, uint64_t size, int speedClass,
                                 BatchDownloadInfo* progress) {
  uint64_t doneCredited = 0;
  return FetchRange(name, offset, size, speedClass, progress, SRangeEntries{}, doneCredited);
}

SharedBuffer CRangeSource::FetchRange(const char* name, uint64_t offset, uint64_t size,
                                      int speedClass, BatchDownloadInfo* progress,
                                      const SRangeEntries& entries, uint64_t& doneCredited, SServedBy* servedBy) {
  return FetchInto(name, offset, size, speedClass, progress, entries, doneCredited, servedBy);
}

SharedBuffer CRangeSource::FetchInto(const char* name, uint64_t offset, uint64_t size, int speedClass,
                                     BatchDownloadInfo* progress, const SRangeEntries& entries,
                                     uint64_t& doneCredited, SServedBy* servedBy) {
  doneCredited = 0;
  if (size == 0) return CByteBuffer::Allocate(0);
  if (progress != nullptr) progress->CurrentFileBytes = 0;
  SharedBuffer buffer = buffers_->Acquire(size);
  if (!buffer) {
    ASSET_REPORT_ERROR(reporter_, "Cannot allocate %llu bytes to receive %s", static_cast<unsigned long long>(size),
                       name);
    return nullptr;
  }
  CRangeReceiver receiver(*this, size, progress, entries);
  receiver.IntoBuffer(buffer.get());
  const bool received = ReceiveRange(name, offset, size, speedClass, receiver);
  doneCredited = receiver.DoneCredited();
  if (servedBy != nullptr) *servedBy = receiver.ServedBy();
  return received ? buffer : nullptr;
}

bool CRangeSource::FetchPieces(const char* name, uint64_t offset, uint64_t size, int speedClass,
                               BatchDownloadInfo* progress, CPieceStream& pieces) {
  if (progress != nullptr) progress->CurrentFileBytes = 0;
  const SRangeEntries one;
  CRangeReceiver receiver(*this, size, progress, one);
  receiver.IntoPieces(&pieces, buffers_->SlabSize());
  return ReceiveRange(name, offset, size, speedClass, receiver);
}

SharedBuffer CRangeSource::FetchMeasuredFrom(const char* name, uint64_t offset, uint64_t size,
                                             SServedBy* servedBy) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  uint64_t doneCredited = 0;
  SharedBuffer bytes = FetchInto(name, offset, size, 0, nullptr, SRangeEntries{}, doneCredited, servedBy);
  if (!bytes) return nullptr;
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  const double rate = ms > 0 ? static_cast<double>(size) / (static_cast<double>(ms) / 1000.0) : 0.0;
  measuredRate_ = static_cast<int32_t>(std::min(rate, double{INT32_MAX}));
  return bytes;
}

SharedBuffer CRangeSource::FetchChecked(const char* name, uint64_t offset, uint64_t size, const BytesCheck& check,
                                        std::string& why) {
  for (;;) {
    why.clear();
    SServedBy servedBy;
    SharedBuffer bytes = FetchMeasuredFrom(name, offset, size, &servedBy);
    if (!bytes || check(bytes->Data(), bytes->Size(), why)) return bytes;
    if (!Refuse(servedBy, std::string(name) + " as it serves it does not match: " + why)) return nullptr;
  }
}

uint32_t CRangeSource::PlaceOf(const SAddress& address) const {
  for (size_t i = 0; i < addresses_.size(); ++i) {
    if (addresses_[i].get() == &address) return static_cast<uint32_t>(i);
  }
  return 0;
}

bool CRangeSource::CanRefuse(const SServedBy& servedBy) const {
  if (!HasMirrors() || servedBy.empty()) return false;
  std::lock_guard<std::mutex> lock(addressMutex_);
  for (size_t i = 0; i < addresses_.size(); ++i) {
    const bool served = std::find(servedBy.begin(), servedBy.end(), i) != servedBy.end();
    if (!served && !addresses_[i]->Dropped) return true;
  }
  return false;
}

bool CRangeSource::Refuse(const SServedBy& servedBy, const std::string& why) {
  if (!HasMirrors()) return false;
  // The bytes are the answer of the addresses that gave them: each is
  // dropped for the pass, and the bytes are asked of the others.
  for (const uint32_t place : servedBy) {
    if (place < addresses_.size() && !IsDropped(*addresses_[place])) DropForPass(*addresses_[place], why);
  }
  std::lock_guard<std::mutex> lock(addressMutex_);
  return std::any_of(addresses_.begin(), addresses_.end(), [](const auto& a) { return !a->Dropped; });
}

bool CRangeSource::ReceiveRange(const char* name, uint64_t offset, uint64_t size, int speedClass,
                                CRangeReceiver& receiver) {
  using Clock = std::chrono::steady_clock;
  if (policy_.ThrottleBySpeedClass) ApplySpeedClass(speedClass);
  SRangeRequest request;
  request.Last = offset + size - 1;
  request.Sink = [&receiver](const uint8_t* data, size_t n) { return receiver.Take(data, n); };
  // A full disk stops the transfer of bytes that could not be stored.
  request.ShouldStop = [this, &receiver] {
    if (pause_.HeldTooLong()) receiver.MarkBrokenByPause();
    return exit_.IsSet() || (store_.Refuses && store_.Refuses()) || receiver.BrokenByPause();
  };
  if (!WithinArchive(name, offset, size)) return false;
  SFetchState state;
  for (;;) {
    const CAddressLease lease(*this, TakeAddress());
    if (lease.get() == nullptr) {
      if (exit_.IsSet()) return false;
      ASSET_REPORT_ERROR(reporter_, "No address of the resource archive %s serves the archive of this pass",
                         Url().c_str());
      return false;
    }
    SAddress& address = *lease.get();
    state.address = &address;
    if (!AwaitResume(address)) return false;
    receiver.ClearBrokenByPause();
    SRangeResult result;
    Clock::time_point start = Clock::now();
    const size_t before = receiver.Received();
    const bool unchecked = HasMirrors() && !IsChecked(address);
    if (unchecked && !CheckPublication(address, result)) {
      if (IsDropped(address)) {
        if (AnyUsable()) continue;
        result.Outcome = EHttpOutcome::Changed;  // no address serves the pass's archive any more
      }
    } else if (HasMirrors() && TakeFromPassHeader(offset, size, receiver)) {
      result.Outcome = EHttpOutcome::Complete;
    } else {
      // An address that has just vouched for the pass's publication serves
      // the request that led to its check: picked again, the request could
      // go to whichever address the check's few bytes made look faster - a
      // stalled one included, which would hold a list that runs alone.
      if (unchecked) start = Clock::now();
      // A request after a break asks only for the bytes still missing.
      request.First = offset + receiver.Received();
      request.IfRange = address.PassValidator.value_or("");
      MarkInHttpCall(true);
      result = address.Connection->GetRange(request);
      receiver.Credit();
      TakeValidator(address, result);
    }
    ResetPassedCounters(result, state.failures);
    NoteOutcome(address, result, receiver.Received() - before, Clock::now() - start);
    if (receiver.Received() > before) receiver.NoteServer(PlaceOf(address));
    if (result.Outcome == EHttpOutcome::Complete) break;
    // A pause broke the reply off: its connection goes, the rest of the
    // range is asked for once the player resumes.
    if (result.Outcome == EHttpOutcome::Stopped && receiver.BrokenByPause() && !exit_.IsSet()) {
      address.Connection.reset();
      continue;
    }
    if (!HandleFailedRange(result, name, state)) return false;
  }
  MarkInHttpCall(false);
  if (receiver.Received() != size) {
    ASSET_REPORT_ERROR(reporter_, "下载 %s 失败,请稍后重试!", name);
    return false;
  }
  return true;
}

}  // namespace AssetArchive
