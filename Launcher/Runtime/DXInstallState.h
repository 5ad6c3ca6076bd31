#pragma once
// What the runtime-components installer's stages share: the status values,
// the progress record of the current stage, and the log sites of the stages.
#include <atomic>
#include <cstdint>

#include "CoreBase/Foundation/LogSystem.h"

constexpr int32_t DX_STATUS_NONE = 0;
constexpr int32_t DX_STATUS_DOWNLOADING = 1;
constexpr int32_t DX_STATUS_DOWNLOAD_FAILED = 2;
constexpr int32_t DX_STATUS_EXTRACTING = 3;
constexpr int32_t DX_STATUS_EXTRACT_FAILED = 4;
constexpr int32_t DX_STATUS_INSTALLING = 5;
constexpr int32_t DX_STATUS_INSTALL_FAILED = 6;
constexpr int32_t DX_STATUS_DONE = 7;
constexpr int32_t DX_STATUS_STOPPED = 8;

// The largest runtime-components archive accepted, in MiB ("MaxDXArchiveMB"):
// it is held in memory whole, and its sizes are counted in 32 bits.
inline constexpr uint32_t kDefaultMaxDXArchiveMB = 256;
inline constexpr uint32_t kMaxDXArchiveMBLimit = 4095;
// The archive's unpacked total may be at most this many times its largest
// packed size: set-up files compress poorly (they are mostly compressed
// cabinets already), so a real archive stays far below it and a bomb stops.
inline constexpr uint32_t kDXUnpackedFactor = 4;
inline constexpr uint64_t MaxDXUnpackedBytes(uint32_t maxArchiveMB) {
  return (uint64_t{maxArchiveMB} << 20) * kDXUnpackedFactor;
}

// Progress and result of the current stage. The stage's thread writes it and
// the main thread's polls read it without a lock: every field is one 32-bit
// atomic, so a poll sees each value whole (not necessarily all from the same
// instant, which the percentage shown does not need).
struct SDXInstallState {
  std::atomic<uint32_t> Total{0};
  std::atomic<uint32_t> Done{0};
  std::atomic<int32_t> Status{DX_STATUS_NONE};
  std::atomic<int32_t> SetupMessage{0};
  std::atomic<int32_t> SetupPhase{0};

  // Begins a stage: the counters cleared and `status` stored in one step,
  // so that a poll never sees a status between two stages.
  void BeginStage(int32_t status) {
    Total = 0;
    Done = 0;
    SetupMessage = 0;
    SetupPhase = 0;
    Status = status;
  }
};

// The installer's log entries name its source file and the stage function.
inline constexpr char kDXLogFile[] = "DxComponentsInstallHelper.cpp";
inline constexpr char kDXDownloadSite[] = "CDXComponentsInstallHelper::DownloadDXComponentsEx";
inline constexpr char kDXInstallSite[] = "CDXComponentsInstallHelper::InstallDXComponentsEx";
inline constexpr char kDXCallbackSite[] = "DirectXSetupCallbackFunction";

#define DX_LOG_ERROR(function, ...) \
  ::WriteLog(SLogSite{ELogType::Error, __LINE__, kDXLogFile, (function)}, LOG_CODE_ERROR, __VA_ARGS__)
#define DX_LOG_WARNING(function, ...)                                                       \
  ::WriteLog(SLogSite{ELogType::Warning, __LINE__, kDXLogFile, (function)}, LOG_CODE_WARNING, \
             __VA_ARGS__)
#define DX_LOG_INFO(function, ...) \
  ::WriteLog(SLogSite{ELogType::Info, __LINE__, kDXLogFile, (function)}, LOG_CODE_INFO, __VA_ARGS__)
