// The resource archive's byte ranges over HTTP.
#include "CoreBase/AssetArchive/RangeSource.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstring>

#include "CoreBase/Source/LogSystem.h"

namespace AssetArchive {

std::atomic<bool> InHttpCall{false};
SHttpFailureCounters HttpFailureCounters;
std::atomic<uint32_t> GlobalSpeedLimit{kUnlimited};
std::atomic<bool> SpeedSettingsChanged{true};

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

bool CRangeSource::ParseUrl(const std::string& url) {
  std::string why;
  return ParseUrl(url, why);
}

bool CRangeSource::ParseUrl(const std::string& url, std::string& why) {
  url_ = url;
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
  serverName_ = std::string(host);
  port_ = port;
  objectPath_ = object;
  secure_ = scheme == "https";
  return true;
}

CRangeSource::CRangeSource(const CReporter& reporter, Platform::Event& exit,
                           std::shared_ptr<CBufferPool> buffers, SStoreSide store)
    : reporter_(reporter), exit_(exit), buffers_(std::move(buffers)), store_(std::move(store)) {}

CRangeSource::~CRangeSource() = default;

std::string CRangeSource::RequestUrl() const {
  return std::string(secure_ ? "https://" : "http://") + serverName_ + ":" + std::to_string(port_) +
         objectPath_;
}

bool CRangeSource::Connect() {
  SHttpOptions options = options_;
  // A capped reader leaves the kernel's receive buffer to fill, and the
  // system grows it to several MiB on a fast line: the line would run that
  // far above the cap. With a cap it holds about a quarter second of it
  // (Linux keeps twice the value asked for). A cap set later takes effect
  // with the next connection.
  if (const uint64_t cap = rateCap_.Rate(); cap > 0) {
    options.SocketReceiveBytes = static_cast<uint32_t>(std::clamp<uint64_t>(cap / 8, 4096, 4u << 20));
  }
  connection_ = serverName_.empty() ? nullptr : CHttpConnection::Create(RequestUrl(), options);
  if (!connection_) {
    ASSET_REPORT_ERROR(reporter_, "连接服务器%s失败", url_.c_str());
    return false;
  }
  return true;
}

void CRangeSource::Close() { connection_.reset(); }

uint32_t CRangeSource::GetSpeedClassRate(int speedClass) {
  const uint32_t limit = GlobalSpeedLimit;
  if (limit == kUnlimited || speedClass <= 0) return kUnlimited;
  return speedClass == 1 ? limit / 2 : limit / 8;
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

bool CRangeSource::HoldWhilePaused() {
  if (pause_.WaitWithinHold(exit_)) return true;
  brokenByPause_ = !exit_.IsSet();
  return false;
}

size_t CRangeSource::Admit(size_t want) {
  const size_t n = budget_.Take(want, exit_);
  const auto wait = [this](CRateCap::Duration span) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(span).count();
    return !exit_.Wait(static_cast<uint32_t>(std::clamp<int64_t>(ms, 1, 1000)));
  };
  return n > 0 && rateCap_.TakeAll(n, wait) ? n : 0;
}

bool CRangeSource::AwaitResume() {
  brokenByPause_ = false;
  if (pause_.WaitWithinHold(exit_)) return connection_ || Connect();
  if (exit_.IsSet()) return false;
  // An idle kept-alive connection is not held through a long pause either:
  // the server would close it under us.
  Close();
  return pause_.WaitWhilePaused(exit_) && Connect();
}

void CRangeSource::ApplySpeedClass(int speedClass) {
  if (!SpeedSettingsChanged.exchange(false) && lastSpeedClass_ == speedClass) return;
  lastSpeedClass_ = speedClass;
  budget_.SetRate(GetSpeedClassRate(speedClass));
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
  CRangeReceiver(CRangeSource& source, size_t total, BatchDownloadInfo* progress,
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
    return source_.HoldWhilePaused();
  }

  void Credit() {
    size_t fresh = received_ - credited_;
    if (fresh == 0) return;
    credited_ = received_;
    if (progress_ == nullptr) return;
    for (;;) {
      const uint32_t size = EntrySize(entry_);
      const size_t take = std::min<size_t>(fresh, size - entryReceived_);
      entryReceived_ += take;
      fresh -= take;
      progress_->CurrentFileBytes += static_cast<uint32_t>(take);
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

  size_t Received() const { return received_; }
  uint32_t DoneCredited() const { return doneCredited_; }

 private:
  uint32_t EntrySize(uint32_t k) const {
    return entries_.First != nullptr ? entries_.First[k].PackedSize : static_cast<uint32_t>(total_);
  }

  bool StartPiece() {
    const uint32_t bytes = static_cast<uint32_t>(std::min(pieceSize_, total_ - received_));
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
  const size_t total_;
  BatchDownloadInfo* progress_;
  const SRangeEntries& entries_;
  CByteBuffer* buffer_ = nullptr;
  CPieceStream* pieces_ = nullptr;
  size_t pieceSize_ = 0;
  SharedBuffer piece_;  // the slab being filled (piece mode)
  size_t pieceFill_ = 0;
  size_t received_ = 0;
  size_t credited_ = 0;
  uint32_t entry_ = 0;          // index within the range of the entry receiving bytes
  uint32_t entryReceived_ = 0;  // its bytes so far
  uint32_t doneCredited_ = 0;   // DoneBytes added for completed entries
};

struct CRangeSource::SFetchState {
  int sendFailures = 0;  // game client: a request is sent three times at most
};

void CRangeSource::LogRejectedStatus(long status) {
  // Retries come every 10 ms; the log is for the operator, not a trace.
  constexpr auto kInterval = std::chrono::minutes(1);
  const auto now = std::chrono::steady_clock::now();
  const auto last = statusLogged_.find(status);
  if (last != statusLogged_.end() && now - last->second < kInterval) return;
  statusLogged_[status] = now;
  LOG_WARNING(
      "The resource server %s answers a range with status %ld instead of 206; the request is "
      "repeated until it is answered with the range",
      url_.c_str(), status);
}

bool CRangeSource::RetryAfterFailure(std::atomic<uint32_t>& counter) {
  if (exit_.Wait(10)) return false;
  if (counter.fetch_add(1) + 1 > 2) {
    counter = 0;
    reporter_.ReportText(std::string());
  }
  return true;
}

namespace {

// A request that got further than a stage resets that stage's counter.
void ResetPassedCounters(const SRangeResult& result) {
  const EHttpOutcome o = result.Outcome;
  if (o != EHttpOutcome::NotCreated) HttpFailureCounters.NotCreated = 0;
  if (o == EHttpOutcome::StatusRejected || o == EHttpOutcome::ReadFailed ||
      o == EHttpOutcome::BodyEnded || o == EHttpOutcome::Complete) {
    HttpFailureCounters.RequestFailed = 0;
  }
  if (o == EHttpOutcome::ReadFailed || o == EHttpOutcome::BodyEnded ||
      o == EHttpOutcome::Complete) {
    HttpFailureCounters.StatusRejected = 0;
  }
  if (result.Delivered > 0) HttpFailureCounters.ReadFailed = 0;
}

}  // namespace

// True when the range is to be asked for again (the rest of it, when part
// has arrived); false when the transfer has failed or is stopped.
bool CRangeSource::HandleFailedRange(const SRangeResult& r, const char* name, SFetchState& state) {
  switch (r.Outcome) {
    case EHttpOutcome::NotCreated:
      if (policy_.RetryFailures) return RetryAfterFailure(HttpFailureCounters.NotCreated);
      ASSET_REPORT_ERROR(reporter_, "打开文件%s失败,可能是服务器连接不上", url_.c_str());
      return false;
    case EHttpOutcome::SendFailed:
      if (policy_.RetryFailures) return RetryAfterFailure(HttpFailureCounters.RequestFailed);
      if (++state.sendFailures < 3) return !exit_.Wait(10);
      ASSET_REPORT_ERROR(reporter_, "打开文件%s失败,Error = %d(%s)", url_.c_str(), r.ErrorCode,
                         r.ErrorText.c_str());
      return false;
    case EHttpOutcome::StatusRejected:
      if (policy_.RetryFailures) {
        LogRejectedStatus(r.Status);
        return RetryAfterFailure(HttpFailureCounters.StatusRejected);
      }
      ASSET_REPORT_ERROR(reporter_, "打开文件%s失败(StatusCode=%d)", url_.c_str(),
                         static_cast<int>(r.Status));
      return false;
    case EHttpOutcome::ReadFailed:
      if (policy_.RetryFailures) return RetryAfterFailure(HttpFailureCounters.ReadFailed);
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
            url_.c_str(), passValidator_.value_or("").c_str(), r.Validator.c_str());
      }
      return false;
    case EHttpOutcome::Stopped:
    case EHttpOutcome::Complete:
      return false;
  }
  return false;
}

void CRangeSource::BeginPass() {
  passValidator_.reset();
  archiveChanged_ = false;
}

void CRangeSource::TakeValidator(const SRangeResult& result) {
  const EHttpOutcome o = result.Outcome;
  if (passValidator_ || (o != EHttpOutcome::Complete && o != EHttpOutcome::ReadFailed &&
                         o != EHttpOutcome::BodyEnded)) {
    return;
  }
  // Without one (a server that sends neither), requests go without
  // If-Range: the digests still catch bytes of another archive.
  passValidator_ = result.Validator;
}

SharedBuffer CRangeSource::Fetch(const char* name, uint32_t offset, uint32_t size, int speedClass,
                                 BatchDownloadInfo* progress) {
  uint32_t doneCredited = 0;
  return FetchRange(name, offset, size, speedClass, progress, SRangeEntries{}, doneCredited);
}

SharedBuffer CRangeSource::FetchRange(const char* name, uint32_t offset, uint32_t size,
                                      int speedClass, BatchDownloadInfo* progress,
                                      const SRangeEntries& entries, uint32_t& doneCredited) {
  doneCredited = 0;
  if (!connection_ && !Connect()) return nullptr;
  if (size == 0) return CByteBuffer::Allocate(0);
  if (progress != nullptr) progress->CurrentFileBytes = 0;
  SharedBuffer buffer = buffers_->Acquire(size);
  if (!buffer) {
    ASSET_REPORT_ERROR(reporter_, "Cannot allocate %u bytes to receive %s", size, name);
    return nullptr;
  }
  CRangeReceiver receiver(*this, size, progress, entries);
  receiver.IntoBuffer(buffer.get());
  const bool received = ReceiveRange(name, offset, size, speedClass, receiver);
  doneCredited = receiver.DoneCredited();
  return received ? buffer : nullptr;
}

bool CRangeSource::FetchPieces(const char* name, uint32_t offset, uint32_t size, int speedClass,
                               BatchDownloadInfo* progress, CPieceStream& pieces) {
  if (!connection_ && !Connect()) return false;
  if (progress != nullptr) progress->CurrentFileBytes = 0;
  const SRangeEntries one;
  CRangeReceiver receiver(*this, size, progress, one);
  receiver.IntoPieces(&pieces, buffers_->SlabSize());
  return ReceiveRange(name, offset, size, speedClass, receiver);
}

SharedBuffer CRangeSource::FetchMeasured(const char* name, uint32_t offset, uint32_t size) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  SharedBuffer bytes = Fetch(name, offset, size, 0, nullptr);
  if (!bytes) return nullptr;
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  const double rate = ms > 0 ? size / (static_cast<double>(ms) / 1000.0) : 0.0;
  measuredRate_ = static_cast<int32_t>(std::min(rate, double{INT32_MAX}));
  return bytes;
}

bool CRangeSource::ReceiveRange(const char* name, uint32_t offset, uint32_t size, int speedClass,
                                CRangeReceiver& receiver) {
  if (policy_.ThrottleBySpeedClass) ApplySpeedClass(speedClass);
  SRangeRequest request;
  request.Last = uint64_t{offset} + size - 1;
  request.Sink = [&receiver](const uint8_t* data, size_t n) { return receiver.Take(data, n); };
  // A full disk stops the transfer of bytes that could not be stored.
  request.ShouldStop = [this] {
    if (pause_.HeldTooLong()) brokenByPause_ = true;
    return exit_.IsSet() || (store_.Refuses && store_.Refuses()) || brokenByPause_;
  };
  SFetchState state;
  for (;;) {
    if (!AwaitResume()) return false;
    // A request after a break asks only for the bytes still missing.
    request.First = uint64_t{offset} + receiver.Received();
    request.IfRange = passValidator_.value_or("");
    InHttpCall = true;
    const SRangeResult result = connection_->GetRange(request);
    receiver.Credit();
    ResetPassedCounters(result);
    TakeValidator(result);
    if (result.Outcome == EHttpOutcome::Complete) break;
    // A pause broke the reply off: its connection goes, the rest of the
    // range is asked for once the player resumes.
    if (result.Outcome == EHttpOutcome::Stopped && brokenByPause_ && !exit_.IsSet()) {
      Close();
      continue;
    }
    if (!HandleFailedRange(result, name, state)) return false;
  }
  InHttpCall = false;
  if (receiver.Received() != size) {
    ASSET_REPORT_ERROR(reporter_, "下载 %s 失败,请稍后重试!", name);
    return false;
  }
  return true;
}

}  // namespace AssetArchive
