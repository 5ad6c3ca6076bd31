#include "Launcher/Runtime/DxComponentsInstallHelper.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <new>
#include <random>
#include <vector>

#include "CoreBase/AssetArchive/SignatureCheck.h"
#include "CoreBase/Net/HttpClient.h"
#include "Launcher/Runtime/DXArchiveExtract.h"
#include "Platform/System/DynamicLibrary.h"
#include "Platform/System/Path.h"
#include "Platform/System/Registry.h"
#include "Platform/System/Text.h"
#include "Platform/Modules/DirectX/DirectXRuntime.h"

using namespace DirectX;

namespace {

constexpr uint32_t kInstallThreadWaitMs = 1000;

// The set-up that is running, for the set-up library's callback.
std::mutex g_setupMutex;
std::shared_ptr<SDXInstallState> g_setupState;

void PublishSetupState(std::shared_ptr<SDXInstallState> state) {
  std::lock_guard<std::mutex> lock(g_setupMutex);
  g_setupState = std::move(state);
}

std::shared_ptr<SDXInstallState> CurrentSetupState() {
  std::lock_guard<std::mutex> lock(g_setupMutex);
  return g_setupState;
}

// HKLM "Software\Microsoft\XACT" "DebugEngine" nonzero asks for the debug engine.
bool DebugEngineWanted() {
  const auto value = Platform::RegistryReadDword(Platform::RegistryHive::LocalMachine,
                                                 "Software\\Microsoft\\XACT", "DebugEngine");
  return value.has_value() && *value != 0;
}

std::wstring DefaultComponentsFolder() {
  return Platform::AnsiToWideOrEmpty(Platform::GetModuleDir()) + L"DXComponents\\";
}

// The folder inside `components` that holds the extractions.
std::wstring ExtractionsFolder(const std::wstring& components) { return components + L"Extracted"; }

// A name for the next extraction, made unguessable so that nobody prepares
// it ahead (which would only make the extraction fail: it must make the
// folder itself).
std::wstring NewExtractFolder(const std::wstring& components) {
  std::random_device random;
  wchar_t name[32];
  std::swprintf(name, sizeof name / sizeof name[0], L"\\%08x%08x\\", random(), random());
  return ExtractionsFolder(components) + name;
}

// ---- The download ----

// One download: the response is checked when its first data arrives (or,
// for an empty body, after the transfer), then every delivery of data is
// one read appended to the buffer. The announced Content-Length is checked
// against the limit before anything is allocated, and the buffer grows as
// bytes arrive: a hostile server's announcement costs nothing by itself.
class CDXDownload {
 public:
  enum class Outcome { Running, Received, Stopped, Failed };

  CDXDownload(SDXInstallState& state, Platform::Event& stop, uint64_t maxBytes)
      : state_(state), stop_(stop), maxBytes_(maxBytes) {}

  // Runs the transfer; on Received the buffer holds the archive (or what
  // arrived of it). Failures are logged.
  Outcome Run(const std::string& url);
  std::vector<uint8_t>& Buffer() { return buffer_; }

 private:
  bool Receive(const uint8_t* data, size_t size);
  bool Append(const uint8_t* data, size_t size);
  bool CheckResponse();
  bool StopRequested();
  Outcome Finish(const Net::SHttpResult& result);

  SDXInstallState& state_;
  Platform::Event& stop_;
  const uint64_t maxBytes_;
  Net::CHttpHandle* handle_ = nullptr;  // while Run runs
  std::vector<uint8_t> buffer_;
  bool responseChecked_ = false;
  Outcome outcome_ = Outcome::Running;
};

// Splits the address into service, server, port and object, and asks for the
// object over the address's own scheme: https stays https (a verified
// certificate), http stays http.
std::optional<std::string> RequestAddress(const std::string& address) {
  const std::optional<Net::SUrlParts> url = Net::SplitUrl(address);
  if (!url || (url->Scheme != "http" && url->Scheme != "https") || url->Host.empty()) return std::nullopt;
  std::string object = url->Path;
  if (url->Query) object += "?" + *url->Query;
  return url->Scheme + "://" + url->Host + ":" + url->Port + object;
}

CDXDownload::Outcome CDXDownload::Run(const std::string& url) {
  std::unique_ptr<Net::CHttpHandle> handle = Net::CHttpHandle::Create(Net::RuntimeArchivePolicy());
  if (!handle) {
    DX_LOG_ERROR(kDXDownloadSite, "下载dx组件----无法创建与服务器的网络连接");
    return Outcome::Failed;
  }
  handle_ = handle.get();
  Net::SHttpRequest request;
  request.Url = url;
  // Always from the server, never from a cache on the way.
  request.Headers = {"Accept:*/*", "Cache-Control: no-cache", "Pragma: no-cache"};
  request.Sink = [this](const uint8_t* data, size_t size) { return Receive(data, size); };
  // Also polled while the server sends nothing, so that a stop is noticed
  // even then.
  request.ShouldStop = [this] { return StopRequested(); };
  const Outcome outcome = Finish(handle->Perform(request));
  handle_ = nullptr;
  return outcome;
}

CDXDownload::Outcome CDXDownload::Finish(const Net::SHttpResult& result) {
  if (outcome_ != Outcome::Running) return outcome_;
  const int code = result.Code;
  const char* text = result.ErrorText.c_str();
  if (!responseChecked_) {
    if (result.Status == 0) {
      if (result.End == Net::EHttpEnd::CannotConnect || result.End == Net::EHttpEnd::TimedOut) {
        DX_LOG_ERROR(kDXDownloadSite, "下载dx组件----无法创建与服务器的网络连接");
      } else {
        DX_LOG_ERROR(kDXDownloadSite, "下载dx组件----打开指定的文件异常，Error = %d(%.1023s)", code, text);
      }
      return Outcome::Failed;
    }
    if (!CheckResponse()) return Outcome::Failed;
  }
  // A server that closes the connection early ends the reads; what arrived
  // goes on to the extraction, which then fails.
  if (result.End != Net::EHttpEnd::Complete && result.End != Net::EHttpEnd::PartialBody) {
    DX_LOG_ERROR(kDXDownloadSite, "下载dx组件----接收文件数据异常，Error = %d(%.1023s)", code, text);
    return Outcome::Failed;
  }
  return Outcome::Received;
}

bool CDXDownload::CheckResponse() {
  responseChecked_ = true;
  const int64_t status = handle_->Status();
  if (status != 200 && status != 206) {
    DX_LOG_ERROR(kDXDownloadSite, "下载dx组件----获取文件状态失败（State = %d）", static_cast<int>(status));
    return false;
  }
  const int64_t length = handle_->ContentLength();
  // The limit stays below 4 GiB, so a size within it fits the 32-bit counts.
  if (length > 0 && static_cast<uint64_t>(length) > std::min<uint64_t>(maxBytes_, UINT32_MAX)) {
    DX_LOG_ERROR(kDXDownloadSite, "下载dx组件----文件过大(%lld)，超过上限%llu字节（MaxDXArchiveMB）",
                 static_cast<long long>(length), static_cast<unsigned long long>(maxBytes_));
    return false;
  }
  buffer_.clear();
  state_.Total = length > 0 ? static_cast<uint32_t>(length) : 0;
  return true;
}

bool CDXDownload::StopRequested() {
  if (!stop_.Wait(0)) return false;
  outcome_ = Outcome::Stopped;
  return true;
}

// Grows the buffer by doubling, never beyond the announced total.
bool CDXDownload::Append(const uint8_t* data, size_t size) {
  const size_t needed = buffer_.size() + size;
  try {
    if (needed > buffer_.capacity()) {
      buffer_.reserve(std::min<size_t>(state_.Total, std::max(needed, buffer_.capacity() * 2)));
    }
    buffer_.insert(buffer_.end(), data, data + size);
  } catch (const std::bad_alloc&) {
    DX_LOG_ERROR(kDXDownloadSite, "下载dx组件----内存不足(%zu)", needed);
    return false;
  }
  return true;
}

// Returning false ends the transfer.
bool CDXDownload::Receive(const uint8_t* data, size_t size) {
  if (!responseChecked_ && !CheckResponse()) {
    outcome_ = Outcome::Failed;
    return false;
  }
  const uint32_t total = state_.Total;
  const uint32_t done = state_.Done;
  if (total == 0 || size == 0) {
    // Nothing announced, nothing to read: the (empty) buffer goes on as it is.
    outcome_ = Outcome::Received;
    return false;
  }
  if (size > total - done) {
    DX_LOG_ERROR(kDXDownloadSite, "下载dx组件----写入位置越界了(%d, %d）", static_cast<int>(done + size),
                 static_cast<int>(total));
    outcome_ = Outcome::Failed;
    return false;
  }
  if (!Append(data, size)) {
    outcome_ = Outcome::Failed;
    return false;
  }
  if (StopRequested()) return false;
  state_.Done += static_cast<uint32_t>(size);
  return true;
}

}  // namespace

// ---- CDXComponentsInstallHelper ----

void CountSetupProgress(SDXInstallState& state, const DSETUP_CB_PROGRESS& progress) {
  const int32_t phase = static_cast<int32_t>(progress.dwPhase);
  if (progress.dwPhase == DSETUP_PHASE_EXTRACTING || progress.dwPhase == DSETUP_PHASE_COPYING) {
    if (phase == state.SetupPhase) {
      state.Done += 1;
    } else {
      state.Total = progress.dwInPhaseMaximum;
      state.Done = 1;
    }
  }
  state.SetupPhase = phase;
}

CDXComponentsInstallHelper::CDXComponentsInstallHelper(std::wstring componentsFolder)
    : componentsFolder_(componentsFolder.empty() ? DefaultComponentsFolder()
                                                 : std::move(componentsFolder)) {}

CDXComponentsInstallHelper::~CDXComponentsInstallHelper() {
  if (StopEvent) {
    StopEvent->Set();
    if (DownloadThread) DownloadThread->Join();
    DownloadThread.reset();
    StopEvent.reset();
  }
  if (InstallThread && !InstallThread->WaitFor(kInstallThreadWaitMs)) {
    // The set-up cannot be stopped; it finishes on its own, on its own copy of the state.
    DX_LOG_WARNING(kDXInstallSite, "安装dx组件----安装线程未在%u毫秒内结束", kInstallThreadWaitMs);
    InstallThread->Abandon();
  }
  InstallThread.reset();
  PublishSetupState(nullptr);
}

bool CDXComponentsInstallHelper::CheckDXComponents(void* window) {
  // Each module is declared before the objects it made, so it is unloaded after they are released.
  Platform::DynamicLibrary d3dModule;
  if (!LoadRuntimeModule(d3dModule, "d3d9.dll")) return false;
  auto create = d3dModule.Function<Direct3DCreate9Func>("Direct3DCreate9");
  if (create == nullptr) return false;
  Com::ComPtr<IDirect3D9> d3d(create(D3D_SDK_VERSION));
  if (!d3d) return false;

  D3DPRESENT_PARAMETERS parameters{};
  parameters.Windowed = 1;
  parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
  parameters.BackBufferFormat = D3DFMT_UNKNOWN;
  Com::ComPtr<IDirect3DDevice9> device;
  const HRESULT deviceResult = d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                                 D3DCREATE_SOFTWARE_VERTEXPROCESSING, &parameters,
                                                 device.Receive());
  if (Failed(deviceResult) || !device) return false;

  Platform::DynamicLibrary xactModule;
  Com::ComPtr<IXACT3Engine> engine;
  const bool debug = DebugEngineWanted();
  HRESULT engineResult = CreateInProcessInstance(debug ? CLSID_XACTDebugEngine : CLSID_XACTEngine,
                                                 IID_IXACT3Engine, xactModule, engine.ReceiveVoid());
  if (Failed(engineResult) && debug) {
    engineResult = CreateInProcessInstance(CLSID_XACTEngine, IID_IXACT3Engine, xactModule,
                                           engine.ReceiveVoid());
  }
  if (Failed(engineResult) || !engine) return false;
  engine->ShutDown();
  return true;
}

bool CDXComponentsInstallHelper::StageIdle(std::unique_ptr<Platform::Thread>& thread, const char* site) {
  if (thread && !thread->HasEnded()) {
    DX_LOG_WARNING(site, "dx组件----线程仍在运行");
    return false;
  }
  thread.reset();
  return true;
}

void CDXComponentsInstallHelper::RunStage(std::unique_ptr<Platform::Thread>& thread, int32_t status,
                                          int32_t failedStatus, const char* site,
                                          std::function<void()> body) {
  state_->BeginStage(status);
  thread = std::make_unique<Platform::Thread>();
  const bool started = thread->Start([body = std::move(body)] {
    body();
    return 0u;
  });
  if (!started) {
    DX_LOG_ERROR(site, "dx组件----无法创建线程");
    thread.reset();
    state_->Status = failedStatus;
  }
}

void CDXComponentsInstallHelper::StartDownload(const std::wstring& url) {
  if (!StageIdle(DownloadThread, kDXDownloadSite)) return;
  if (InstallThread && !InstallThread->HasEnded()) {
    DX_LOG_WARNING(kDXDownloadSite, "dx组件----线程仍在运行");  // the set-up still reads what was extracted
    return;
  }
  // Made before the thread starts, so that the thread never sees it missing.
  StopEvent = std::make_shared<Platform::Event>(false, false, "DownLoadThreadExit");
  // What earlier downloads extracted goes, this process's and an earlier
  // one's (the launcher runs once at a time; no set-up reads it any more).
  const std::string extractions = Platform::WideToAnsiOrEmpty(ExtractionsFolder(componentsFolder_));
  if (!extractions.empty()) Platform::RemoveTree(extractions);
  extractFolder_ = NewExtractFolder(componentsFolder_);
  RunStage(DownloadThread, DX_STATUS_DOWNLOADING, DX_STATUS_DOWNLOAD_FAILED, kDXDownloadSite,
           [state = state_, stop = StopEvent, url, folder = extractFolder_,
            authentication = SAuthentication{archiveSHA256_, publicKey_}, limit = maxArchiveBytes_] {
             DownloadDXComponentsEx(state, stop, url, folder, authentication, limit);
           });
}

void CDXComponentsInstallHelper::StopDownload() {
  if (StopEvent) StopEvent->Set();
}

int32_t CDXComponentsInstallHelper::PollStage(std::unique_ptr<Platform::Thread>& thread,
                                              uint32_t* total, uint32_t* done) {
  if (!thread) return DX_STATUS_STOPPED;
  if (thread->HasEnded()) {
    thread->Join();
    thread.reset();
  }
  if (total != nullptr) *total = state_->Total;
  if (done != nullptr) *done = state_->Done;
  return state_->Status;
}

int32_t CDXComponentsInstallHelper::GetDownloadState(uint32_t* total, uint32_t* done) {
  return PollStage(DownloadThread, total, done);
}

void CDXComponentsInstallHelper::StartInstall() {
  if (!StageIdle(InstallThread, kDXInstallSite)) return;
  PublishSetupState(state_);
  RunStage(InstallThread, DX_STATUS_INSTALLING, DX_STATUS_INSTALL_FAILED, kDXInstallSite,
           [state = state_, folder = extractFolder_] { InstallDXComponentsEx(state, folder); });
}

int32_t CDXComponentsInstallHelper::GetInstallState(int32_t* message, int32_t* phase,
                                                    uint32_t* total, uint32_t* done) {
  const bool running = InstallThread != nullptr;
  const int32_t status = PollStage(InstallThread, total, done);
  if (running) {
    if (message != nullptr) *message = state_->SetupMessage;
    if (phase != nullptr) *phase = state_->SetupPhase;
  }
  return status;
}

namespace {

// Ends the stage: the archive is not authenticated, so nothing of it is
// extracted or run.
void FailNotAuthenticated(SDXInstallState& state, const std::string& url, const std::string& reason) {
  DX_LOG_ERROR(kDXDownloadSite,
               "下载dx组件----the runtime-components archive %s is not authenticated: %s; nothing is extracted "
               "or run",
               url.c_str(), reason.c_str());
  state.Status = DX_STATUS_DOWNLOAD_FAILED;
}

// Downloads `address` into `bytes` (at most `maxBytes`); the outcome's
// failures are logged by the download.
CDXDownload::Outcome Fetch(SDXInstallState& state, Platform::Event& stop, const std::string& address,
                           uint64_t maxBytes, std::vector<uint8_t>& bytes) {
  CDXDownload download(state, stop, maxBytes);
  const CDXDownload::Outcome outcome = download.Run(address);
  bytes = std::move(download.Buffer());
  return outcome;
}

// What authenticates the archive before and after its download.
class CDXAuthentication {
 public:
  CDXAuthentication(std::string url, const std::string& sha256, std::optional<AssetArchive::SPublicKey> key)
      : url_(std::move(url)), sha256_(sha256) {
    if (key) check_.RequireKey(*key);
  }

  // Before the download: the expected digest is read, or the signature
  // "<address>.sig" fetched and checked (its size bounds the download).
  // Anything but Received ends the stage (a failure is logged).
  CDXDownload::Outcome Prepare(SDXInstallState& state, Platform::Event& stop, const std::string& address,
                               uint64_t& maxBytes);
  // After the download: the bytes are the ones vouched for.
  bool Check(SDXInstallState& state, const std::vector<uint8_t>& archive);

 private:
  const std::string url_;
  const std::string sha256_;
  AssetArchive::CSignatureCheck check_;
  std::optional<AssetArchive::SSha256> expected_;
  AssetArchive::SFileSignature taken_;
};

CDXDownload::Outcome CDXAuthentication::Prepare(SDXInstallState& state, Platform::Event& stop,
                                                const std::string& address, uint64_t& maxBytes) {
  if (!sha256_.empty()) {
    expected_.emplace();
    if (AssetArchive::ParseSha256Hex(sha256_, *expected_)) return CDXDownload::Outcome::Received;
    FailNotAuthenticated(state, url_, "DXComponentsSHA256 is not 64 hex digits");
    return CDXDownload::Outcome::Failed;
  }
  if (!check_.Required()) {
    FailNotAuthenticated(state, url_, "neither DXComponentsSHA256 nor ArchivePublicKey is configured");
    return CDXDownload::Outcome::Failed;
  }
  const std::string signatureAddress = address + AssetArchive::kSignatureSuffix;
  SDXInstallState scratch;  // the signature's few bytes are not the stage's progress
  std::vector<uint8_t> signature;
  const CDXDownload::Outcome fetched =
      Fetch(scratch, stop, signatureAddress, AssetArchive::kMaxSignatureFileSize, signature);
  if (fetched != CDXDownload::Outcome::Received) {
    if (fetched == CDXDownload::Outcome::Failed) {
      FailNotAuthenticated(state, url_, "its signature file " + signatureAddress + " cannot be had");
    }
    return fetched;
  }
  std::string why;
  if (!check_.CheckFileSignature(url_, signature, taken_, why)) {
    FailNotAuthenticated(state, url_, why);
    return CDXDownload::Outcome::Failed;
  }
  maxBytes = std::min<uint64_t>(maxBytes, taken_.FileSize);
  return CDXDownload::Outcome::Received;
}

bool CDXAuthentication::Check(SDXInstallState& state, const std::vector<uint8_t>& archive) {
  if (expected_) {
    const AssetArchive::SSha256 actual = AssetArchive::Sha256(archive.data(), archive.size());
    if (actual == *expected_) return true;
    DX_LOG_ERROR(kDXDownloadSite, "下载dx组件----压缩包校验失败（SHA-256 = %s，应为 %s）",
                 AssetArchive::HexText(actual).c_str(), sha256_.c_str());
    FailNotAuthenticated(state, url_, "its SHA-256 differs from DXComponentsSHA256");
    return false;
  }
  std::string why;
  if (check_.CheckFileData(url_, taken_, archive.data(), archive.size(), why)) {
    DX_LOG_INFO(kDXDownloadSite, "下载dx组件----signed archive %s: serial %llu", url_.c_str(),
                static_cast<unsigned long long>(taken_.Serial));
    return true;
  }
  FailNotAuthenticated(state, url_, why);
  return false;
}

int32_t StatusOf(CDXDownload::Outcome outcome) {
  return outcome == CDXDownload::Outcome::Stopped ? DX_STATUS_STOPPED : DX_STATUS_DOWNLOAD_FAILED;
}

}  // namespace

void CDXComponentsInstallHelper::DownloadDXComponentsEx(std::shared_ptr<SDXInstallState> state,
                                                          std::shared_ptr<Platform::Event> stopEvent,
                                                          std::wstring url, std::wstring folder,
                                                          SAuthentication authentication,
                                                          uint64_t maxArchiveBytes) {
  state->BeginStage(DX_STATUS_DOWNLOADING);
  const std::string narrowUrl = Platform::WideToAnsiOrEmpty(url);
  const std::optional<std::string> address = RequestAddress(narrowUrl);
  if (!address) {
    DX_LOG_ERROR(kDXDownloadSite, "下载dx组件----解析Http地址失败(%s)", narrowUrl.c_str());
    state->Status = DX_STATUS_DOWNLOAD_FAILED;
    return;
  }
  // Authenticated before a byte of the archive is fetched where that can be
  // done, and always before a byte of it is extracted.
  CDXAuthentication authenticate(narrowUrl, authentication.SHA256, authentication.PublicKey);
  uint64_t maxBytes = maxArchiveBytes;
  const CDXDownload::Outcome prepared = authenticate.Prepare(*state, *stopEvent, *address, maxBytes);
  if (prepared != CDXDownload::Outcome::Received) {
    state->Status = StatusOf(prepared);
    return;
  }
  std::vector<uint8_t> buffer;
  const CDXDownload::Outcome downloaded = Fetch(*state, *stopEvent, *address, maxBytes, buffer);
  if (downloaded != CDXDownload::Outcome::Received) {
    state->Status = StatusOf(downloaded);
    return;
  }
  if (!authenticate.Check(*state, buffer)) return;
  state->BeginStage(DX_STATUS_EXTRACTING);
  // Made here, once the archive is authenticated: nothing is made for an
  // archive that is not extracted.
  if (std::string why; !Platform::CreateFreshFolder(Platform::WideToAnsiOrEmpty(folder), why)) {
    DX_LOG_ERROR(kDXDownloadSite, "解压dx组件----创建目录失败(%s)", why.c_str());
    state->Status = DX_STATUS_EXTRACT_FAILED;
    return;
  }
  ExtractDXArchive(buffer.data(), static_cast<uint32_t>(buffer.size()), folder, *state,
                   maxArchiveBytes * kDXUnpackedFactor);
}

void CDXComponentsInstallHelper::InstallDXComponentsEx(std::shared_ptr<SDXInstallState> state,
                                                         std::wstring folder) {
  state->BeginStage(DX_STATUS_INSTALLING);
  const std::string narrowFolder = Platform::WideToAnsiOrEmpty(folder);
  Platform::DynamicLibrary dsetup;
  // A path, so that only the extracted copy is loaded.
  if (narrowFolder.empty() || !dsetup.Load(narrowFolder + "dsetup.dll")) {
    DX_LOG_ERROR(kDXInstallSite, "安装dx组件----加载dsetup.dll失败");
    state->Status = DX_STATUS_INSTALL_FAILED;
    return;
  }
  auto setup = dsetup.Function<DirectXSetupWFunc>("DirectXSetupW");
  if (setup == nullptr) {
    DX_LOG_ERROR(kDXInstallSite, "安装dx组件----读取'DirectXSetupW'函数的地址失败");
    state->Status = DX_STATUS_INSTALL_FAILED;
    return;
  }
  auto setCallback = dsetup.Function<DirectXSetupSetCallbackFunc>("DirectXSetupSetCallback");
  if (setCallback == nullptr) {
    DX_LOG_ERROR(kDXInstallSite, "安装dx组件----读取'DirectXSetupSetCallback'函数的地址失败");
    state->Status = DX_STATUS_INSTALL_FAILED;
    return;
  }
  setCallback(&DirectXSetupCallbackFunction);
  const int32_t result = setup(nullptr, folder.c_str(), DSETUP_DIRECTX);
  if (result < 0) {
    DX_LOG_ERROR(kDXInstallSite, "安装dx组件----失败（returncode = %d）", result);
    state->Status = DX_STATUS_INSTALL_FAILED;
    return;
  }
  if (result > 0) {
    // The runtime works after the next restart; the launcher cannot do more about it.
    DX_LOG_INFO(kDXInstallSite, "安装dx组件----成功，需要重新启动（returncode = %d）", result);
  }
  state->Status = DX_STATUS_DONE;
}

uint32_t CDXComponentsInstallHelper::DirectXSetupCallbackFunction(uint32_t reason, uint32_t /*messageType*/,
                                                                  const wchar_t* message,
                                                                  const wchar_t* /*name*/, void* info) {
  const std::shared_ptr<SDXInstallState> state = CurrentSetupState();
  if (!state) return 1;
  if (reason != DSETUP_CB_MSG_NOMESSAGE) state->SetupMessage = static_cast<int32_t>(reason);
  if (reason == DSETUP_CB_MSG_PROGRESS && info != nullptr) {
    CountSetupProgress(*state, *static_cast<const DSETUP_CB_PROGRESS*>(info));
  }
  if (reason == DSETUP_CB_MSG_INTERNAL_ERROR) {
    ::WriteLogW(SLogSite{ELogType::Error, __LINE__, kDXLogFile, kDXCallbackSite}, LOG_CODE_ERROR,
                L"安装dx组件----出错（错误消息：%ls）", message != nullptr ? message : L"");
  }
  return 1;
}
