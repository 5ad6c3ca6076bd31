// HTTP range transfers of the resource downloader.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstring>

#include "CoreBase/AssetArchive/AssetArchiveManager.h"

namespace AssetArchive {

std::atomic<bool> InHttpCall{false};
SHttpFailureCounters HttpFailureCounters;
std::atomic<uint32_t> GlobalSpeedLimit{kUnlimited};
std::atomic<int> LastSpeedClass{0};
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
    const bool escape = c == '%' && i + 2 < object.size() && IsHexDigit(object[i + 1]) && IsHexDigit(object[i + 2]);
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

bool CAssetArchiveManager::ParseUrl(const std::string& url) {
  std::string why;
  return ParseUrl(url, why);
}

bool CAssetArchiveManager::ParseUrl(const std::string& url, std::string& why) {
  Url = url;
  why = "not an http or https address with a host";
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) return false;
  const std::string scheme = Lower(std::string_view(url).substr(0, schemeEnd));
  if (scheme != "http" && scheme != "https") return false;
  const std::string_view rest = std::string_view(url).substr(schemeEnd + 3);
  const size_t objectStart = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, objectStart);
  std::string object = objectStart == std::string_view::npos ? "/" : EscapeObject(rest.substr(objectStart));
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
    if (!after.empty() && (after.front() != ':' || (portText = after.substr(1)).empty())) return false;
  } else if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    portText = authority.substr(colon + 1);
    if (portText.empty()) return false;
  }
  if (host.empty() || (!portText.empty() && !ParsePort(portText, port))) return false;
  // An address no request can be made of would fail every request, and
  // the launcher would retry it for ever: it is refused here instead.
  const std::string requestUrl = scheme + "://" + std::string(host) + ":" + std::to_string(port) + object;
  if (!CHttpConnection::CanRequest(requestUrl, why)) return false;
  ServerName = std::string(host);
  Port = port;
  ObjectPath = object;
  Secure = scheme == "https";
  return true;
}

bool CAssetArchiveManager::InitHttp() {
  const std::string requestUrl = std::string(Secure ? "https://" : "http://") + ServerName + ":" +
                                 std::to_string(Port) + ObjectPath;
  Connection = ServerName.empty() ? nullptr : CHttpConnection::Create(requestUrl, HttpOptions);
  if (!Connection) {
    ASSET_REPORT_ERROR(*this, "连接服务器%s失败", Url.c_str());
    return false;
  }
  return true;
}

uint32_t CAssetArchiveManager::GetSpeedClassRate(int speedClass) {
  const uint32_t limit = GlobalSpeedLimit;
  if (limit == kUnlimited || speedClass <= 0) return kUnlimited;
  return speedClass == 1 ? limit / 2 : limit / 8;
}

void CAssetArchiveManager::UpdateBudget(float elapsedSeconds) {
  const float left = BudgetTimer - elapsedSeconds;
  if (left <= 0.0f) {
    BudgetTimer = 1.0f;
    ByteBudget = RateLimit.load();
  } else {
    BudgetTimer = left;
  }
}

void CAssetArchiveManager::ApplySpeedClass(int speedClass) {
  if (!SpeedSettingsChanged.exchange(false) && LastSpeedClass == speedClass) return;
  LastSpeedClass = speedClass;
  RateLimit = GetSpeedClassRate(speedClass);
  ByteBudget = RateLimit.load();
  BudgetTimer = 1.0f;
}

size_t CAssetArchiveManager::TakeBudget(size_t want) {
  if (RateLimit == kUnlimited) return want;
  for (;;) {
    uint32_t budget = ByteBudget;
    if (budget > 0) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(budget, want));
      if (ByteBudget.compare_exchange_weak(budget, budget - n)) return n;
      continue;
    }
    if (ThreadExitEvent.Wait(1)) return 0;
  }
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
  CRangeReceiver(CAssetArchiveManager& manager, size_t total, BatchDownloadInfo* progress,
                 const SRangeEntries& entries)
      : manager_(manager), total_(total), progress_(progress), entries_(entries) {}
  ~CRangeReceiver() {
    if (piece_) manager_.ReleaseStoreRoom(static_cast<uint32_t>(piece_->Size()));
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
      const size_t n = manager_.TakeBudget(room);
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
    return true;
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
    if (!manager_.WaitForStoreRoom(bytes)) return false;
    piece_ = manager_.Buffers->Acquire(bytes);
    if (!piece_) {
      manager_.ReleaseStoreRoom(bytes);
      ASSET_REPORT_ERROR(manager_, "Cannot allocate %u bytes to receive a file", bytes);
      return false;
    }
    pieceFill_ = 0;
    return true;
  }

  CAssetArchiveManager& manager_;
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

struct CAssetArchiveManager::SFetchState {
  int sendFailures = 0;  // game client: a request is sent three times at most
};

void CAssetArchiveManager::LogRejectedStatus(long status) {
  // Retries come every 10 ms; the log is for the operator, not a trace.
  constexpr auto kInterval = std::chrono::minutes(1);
  const auto now = std::chrono::steady_clock::now();
  const auto last = StatusLogged.find(status);
  if (last != StatusLogged.end() && now - last->second < kInterval) return;
  StatusLogged[status] = now;
  LOG_WARNING("The resource server %s answers a range with status %ld instead of 206; the request is "
              "repeated until it is answered with the range",
              Url.c_str(), status);
}

bool CAssetArchiveManager::RetryAfterFailure(std::atomic<uint32_t>& counter) {
  if (ThreadExitEvent.Wait(10)) return false;
  if (counter.fetch_add(1) + 1 > 2) {
    counter = 0;
    Reporter.ReportText(std::string());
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
  if (o == EHttpOutcome::ReadFailed || o == EHttpOutcome::BodyEnded || o == EHttpOutcome::Complete) {
    HttpFailureCounters.StatusRejected = 0;
  }
  if (result.Delivered > 0) HttpFailureCounters.ReadFailed = 0;
}

}  // namespace

// True when the range is to be asked for again (the rest of it, when part
// has arrived); false when the transfer has failed or is stopped.
bool CAssetArchiveManager::HandleFailedRange(const SRangeResult& r, const char* name,
                                             SFetchState& state) {
  switch (r.Outcome) {
    case EHttpOutcome::NotCreated:
      if (IsLauncher) return RetryAfterFailure(HttpFailureCounters.NotCreated);
      ASSET_REPORT_ERROR(*this, "打开文件%s失败,可能是服务器连接不上", Url.c_str());
      return false;
    case EHttpOutcome::SendFailed:
      if (IsLauncher) return RetryAfterFailure(HttpFailureCounters.RequestFailed);
      if (++state.sendFailures < 3) return !ThreadExitEvent.Wait(10);
      ASSET_REPORT_ERROR(*this, "打开文件%s失败,Error = %d(%s)", Url.c_str(), r.ErrorCode,
                         r.ErrorText.c_str());
      return false;
    case EHttpOutcome::StatusRejected:
      if (IsLauncher) {
        LogRejectedStatus(r.Status);
        return RetryAfterFailure(HttpFailureCounters.StatusRejected);
      }
      ASSET_REPORT_ERROR(*this, "打开文件%s失败(StatusCode=%d)", Url.c_str(), static_cast<int>(r.Status));
      return false;
    case EHttpOutcome::ReadFailed:
      if (IsLauncher) return RetryAfterFailure(HttpFailureCounters.ReadFailed);
      ASSET_REPORT_ERROR(*this, "接收文件%s数据失败,Error = %d(%s)", name, r.ErrorCode,
                         r.ErrorText.c_str());
      return false;
    case EHttpOutcome::BodyEnded:
      ASSET_REPORT_ERROR(*this, "接收文件%s数据失败", name);
      return false;
    case EHttpOutcome::Changed:
      // Bytes fetched against the list from now on would belong to another
      // archive: the pass ends here, once, and the next one takes the new
      // header and list.
      if (!ArchiveChanged.exchange(true)) {
        ASSET_REPORT_ERROR(*this,
                           "The resource archive %s was replaced on the server during this pass (it "
                           "was %s, it is now %s); the pass stops, and the next one starts from the "
                           "new archive",
                           Url.c_str(), PassValidator.value_or("").c_str(), r.Validator.c_str());
      }
      return false;
    case EHttpOutcome::Stopped:
    case EHttpOutcome::Complete:
      return false;
  }
  return false;
}

void CAssetArchiveManager::BeginPass() {
  PassValidator.reset();
  ArchiveChanged = false;
  CacheStore.BeginPass();
}

void CAssetArchiveManager::TakeValidator(const SRangeResult& result) {
  const EHttpOutcome o = result.Outcome;
  if (PassValidator || (o != EHttpOutcome::Complete && o != EHttpOutcome::ReadFailed && o != EHttpOutcome::BodyEnded)) {
    return;
  }
  // Without one (a server that sends neither), requests go without
  // If-Range: the digests still catch bytes of another archive.
  PassValidator = result.Validator;
}

SharedBuffer CAssetArchiveManager::GetFileByHttp(const char* name, uint32_t offset, uint32_t size,
                                                 int speedClass, BatchDownloadInfo* progress) {
  uint32_t doneCredited = 0;
  return FetchRange(name, offset, size, speedClass, progress, SRangeEntries{}, doneCredited);
}

SharedBuffer CAssetArchiveManager::FetchRange(const char* name, uint32_t offset, uint32_t size,
                                              int speedClass, BatchDownloadInfo* progress,
                                              const SRangeEntries& entries, uint32_t& doneCredited) {
  doneCredited = 0;
  if (!Connection && !InitHttp()) return nullptr;
  if (size == 0) return CByteBuffer::Allocate(0);
  if (progress != nullptr) progress->CurrentFileBytes = 0;
  SharedBuffer buffer = Buffers->Acquire(size);
  if (!buffer) {
    ASSET_REPORT_ERROR(*this, "Cannot allocate %u bytes to receive %s", size, name);
    return nullptr;
  }
  CRangeReceiver receiver(*this, size, progress, entries);
  receiver.IntoBuffer(buffer.get());
  const bool received = ReceiveRange(name, offset, size, speedClass, receiver);
  doneCredited = receiver.DoneCredited();
  return received ? buffer : nullptr;
}

bool CAssetArchiveManager::FetchPieces(const char* name, uint32_t offset, uint32_t size,
                                       int speedClass, BatchDownloadInfo* progress,
                                       CPieceStream& pieces) {
  if (!Connection && !InitHttp()) return false;
  if (progress != nullptr) progress->CurrentFileBytes = 0;
  const SRangeEntries one;
  CRangeReceiver receiver(*this, size, progress, one);
  receiver.IntoPieces(&pieces, Buffers->SlabSize());
  return ReceiveRange(name, offset, size, speedClass, receiver);
}

bool CAssetArchiveManager::ReceiveRange(const char* name, uint32_t offset, uint32_t size,
                                        int speedClass, CRangeReceiver& receiver) {
  if (!IsLauncher) ApplySpeedClass(speedClass);
  SRangeRequest request;
  request.Last = uint64_t{offset} + size - 1;
  request.Sink = [&receiver](const uint8_t* data, size_t n) { return receiver.Take(data, n); };
  // A full disk stops the transfer of bytes that could not be stored.
  request.ShouldStop = [this] { return ThreadExitEvent.IsSet() || CacheStore.IsDiskFull(); };
  SFetchState state;
  for (;;) {
    // A request after a break asks only for the bytes still missing.
    request.First = uint64_t{offset} + receiver.Received();
    request.IfRange = PassValidator.value_or("");
    InHttpCall = true;
    const SRangeResult result = Connection->GetRange(request);
    receiver.Credit();
    ResetPassedCounters(result);
    TakeValidator(result);
    if (result.Outcome == EHttpOutcome::Complete) break;
    if (!HandleFailedRange(result, name, state)) return false;
  }
  InHttpCall = false;
  if (receiver.Received() != size) {
    ASSET_REPORT_ERROR(*this, "下载 %s 失败,请稍后重试!", name);
    return false;
  }
  return true;
}

void CAssetArchiveManager::ReportSignatureFailure(const std::string& why) {
  ASSET_REPORT_ERROR(*this,
                     "Signature check failed for the resource archive %s: %s. The update stops; the "
                     "installed client and its file list stay as they were",
                     Url.c_str(), why.c_str());
}

SharedBuffer CAssetArchiveManager::FetchList(const SArchiveHeader& header) {
  using Clock = std::chrono::steady_clock;
  if (header.ListPackedSize > kMaxStoredListSize) {
    ASSET_REPORT_ERROR(*this, "The file list is stored in %u bytes, over the limit of %u; it is not fetched",
                       header.ListPackedSize, kMaxStoredListSize);
    return nullptr;
  }
  const Clock::time_point start = Clock::now();
  SharedBuffer list = GetFileByHttp(kAidltName, header.ListOffset, header.ListPackedSize, 0, nullptr);
  if (!list) return nullptr;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  const double rate = ms > 0 ? header.ListPackedSize / (static_cast<double>(ms) / 1000.0) : 0.0;
  MeasuredRate = static_cast<int32_t>(std::min(rate, double{INT32_MAX}));
  return list;
}

SharedBuffer CAssetArchiveManager::FetchSignedList(const SArchiveHeader& header) {
  // "<DownloadURL>.sig": the address as requested, with the suffix after it.
  const std::string signatureUrl = std::string(Secure ? "https://" : "http://") + ServerName + ":" +
                                   std::to_string(Port) + ObjectPath + kSignatureSuffix;
  std::vector<uint8_t> signatureFile;
  std::string why;
  if (!Signature.Fetch(signatureUrl, HttpOptions, [this] { return ThreadExitEvent.IsSet(); }, signatureFile,
                       why)) {
    if (!ThreadExitEvent.IsSet()) ReportSignatureFailure(why);
    return nullptr;
  }
  const auto* headerBytes = reinterpret_cast<const uint8_t*>(&header);
  SArchiveSignature taken;
  // The header is checked before the list it names is fetched: a forged
  // header could otherwise make us receive a list of any size.
  if (!Signature.CheckHeader(Url, signatureFile, headerBytes, taken, why)) {
    ReportSignatureFailure(why);
    return nullptr;
  }
  SharedBuffer list = FetchList(header);
  if (!list) return nullptr;
  if (!Signature.CheckList(Url, taken, list->Data(), list->Size(), why)) {
    ReportSignatureFailure(why);
    return nullptr;
  }
  LOG_INFO("The resource archive %s is signed: serial %llu, valid until Unix time %llu", Url.c_str(),
           static_cast<unsigned long long>(taken.Serial), static_cast<unsigned long long>(taken.Expires));
  return list;
}

}  // namespace AssetArchive
