#pragma once
// The runtime-components installer: tests whether the graphics and sound
// runtime works, and otherwise downloads the archive of its set-up files,
// extracts it into a folder of its own made new for the download (mode 0700,
// inside the components folder's "Extracted"; the next download removes it)
// and runs the set-up library from there: the
// set-up sees exactly what the authenticated archive holds, never a file an
// earlier run or anyone else left in the components folder. Download-and-extract and set-up each run on a worker thread of the
// installer; the main dialog polls their state on its timer.
//
// Ownership and threads: the main thread creates and destroys the object and
// calls every public operation. The object owns its two threads. The stages'
// progress and status live in a state record shared by the object and the
// stage's thread (SDXInstallState, 32-bit atomics, no lock), so that a set-up
// thread the destructor had to leave running never writes to freed memory.
// The set-up library's callback has no context argument; it reaches the
// current set-up's state through a process-wide reference under a mutex,
// which the destructor clears.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CoreBase/AssetArchive/ArchiveSignature.h"
#include "CoreBase/Foundation/Singleton.h"
#include "Launcher/Runtime/DXInstallState.h"
#include "Platform/System/Sync.h"
#include "Platform/System/Thread.h"
#include "Platform/Modules/DirectX/DirectXAbi.h"

// Counts a set-up progress message: in phases 1 and 2 the progress is the
// number of messages within the phase against the phase's maximum; the phase
// is remembered whatever it is.
void CountSetupProgress(SDXInstallState& state, const DirectX::DSETUP_CB_PROGRESS& progress);

class CDXComponentsInstallHelper : public CSingleton<CDXComponentsInstallHelper> {
 public:
  // `componentsFolder` (ending with a separator) takes the place of the
  // folder "DXComponents" beside the executable; hosts and tests use it.
  explicit CDXComponentsInstallHelper(std::wstring componentsFolder = {});
  virtual ~CDXComponentsInstallHelper();
  CDXComponentsInstallHelper(const CDXComponentsInstallHelper&) = delete;
  CDXComponentsInstallHelper& operator=(const CDXComponentsInstallHelper&) = delete;

  // Downloaded code is run: the archive is extracted only when it is
  // authenticated, by the lower-case or upper-case hex SHA-256 it must have
  // ("DXComponentsSHA256"), or else by a file signature "<address>.sig"
  // made with the publisher's key ("ArchivePublicKey", vantor-pack sign
  // --file). With neither, nothing is extracted or run.
  void SetArchiveSHA256(std::string hex) { archiveSHA256_ = std::move(hex); }
  void SetArchivePublicKey(std::optional<AssetArchive::SPublicKey> key) { publicKey_ = key; }
  // The largest archive accepted, in MiB ("MaxDXArchiveMB", default 256):
  // the archive is held in memory whole. A server that announces more is
  // refused before a byte is read (DX_STATUS_DOWNLOAD_FAILED).
  void SetMaxArchiveMB(uint32_t mb) { maxArchiveBytes_ = uint64_t{mb} << 20; }
  const std::wstring& ComponentsFolder() const { return componentsFolder_; }
  // The folder the last download extracts into and the set-up runs from
  // (ending with a separator; empty before the first download). It is made
  // only when the archive is extracted, and removed by the next download.
  const std::wstring& ExtractFolder() const { return extractFolder_; }

  // True when a Direct3D 9 device and an XACT3 engine can both be created.
  bool CheckDXComponents(void* window);

  // Download-and-extract stage. The status is DX_STATUS_DOWNLOADING before
  // StartDownload returns.
  void StartDownload(const std::wstring& url);
  // Signals StopEvent: the download ends with DX_STATUS_STOPPED at its next
  // read (or within a second while the server sends nothing).
  void StopDownload();
  int32_t GetDownloadState(uint32_t* total, uint32_t* done);

  // Set-up stage. The status is DX_STATUS_INSTALLING before StartInstall returns.
  void StartInstall();
  int32_t GetInstallState(int32_t* message, int32_t* phase, uint32_t* total, uint32_t* done);

  // The set-up library's progress callback (exposed for its tests).
  static uint32_t DirectXSetupCallbackFunction(uint32_t reason, uint32_t messageType,
                                               const wchar_t* message, const wchar_t* name,
                                               void* info);

 private:
  // How the download thread authenticates the archive.
  struct SAuthentication {
    std::string SHA256;
    std::optional<AssetArchive::SPublicKey> PublicKey;
  };
  static void DownloadDXComponentsEx(std::shared_ptr<SDXInstallState> state,
                                       std::shared_ptr<Platform::Event> stopEvent,
                                       std::wstring url, std::wstring folder,
                                       SAuthentication authentication, uint64_t maxArchiveBytes);
  static void InstallDXComponentsEx(std::shared_ptr<SDXInstallState> state, std::wstring folder);
  // False (logged) while the stage's thread still runs; forgets an ended one.
  bool StageIdle(std::unique_ptr<Platform::Thread>& thread, const char* site);
  // Begins the stage with `status` and starts its thread on `body`.
  void RunStage(std::unique_ptr<Platform::Thread>& thread, int32_t status, int32_t failedStatus,
                const char* site, std::function<void()> body);
  // Polls a stage's thread: the first poll that sees it ended joins it.
  int32_t PollStage(std::unique_ptr<Platform::Thread>& thread, uint32_t* total, uint32_t* done);

  std::unique_ptr<Platform::Thread> DownloadThread;
  std::shared_ptr<Platform::Event> StopEvent;
  std::unique_ptr<Platform::Thread> InstallThread;
  std::shared_ptr<SDXInstallState> state_ = std::make_shared<SDXInstallState>();
  std::wstring componentsFolder_;
  std::wstring extractFolder_;  // the main thread's; each stage's thread gets a copy
  std::string archiveSHA256_;
  std::optional<AssetArchive::SPublicKey> publicKey_;
  uint64_t maxArchiveBytes_ = uint64_t{kDefaultMaxDXArchiveMB} << 20;
};
