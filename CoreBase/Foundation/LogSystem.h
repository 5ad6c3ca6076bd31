#pragma once
// The log system: one per process. A log call formats its text, copies it into
// a fixed-size record and appends it to an in-memory list under a short lock;
// a writer thread of the log system appends the queued lines to a daily file
// in the Log folder beside the executable.
//
// Locking: the process-wide log call lock (held from reading the log system
// reference to the end of AddLog, and while publishing or clearing that
// reference), then the buffer mutex - in that order only. The writer thread
// takes only the buffer mutex: to swap the buffers, and to replace the file
// pointer (at midnight), which log calls read under it. Only the writer
// writes to the file; each batch ends in one flush that reaches the disk.
//
// Call sites use the macros at the end of this header.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <vector>
#include <condition_variable>
#include <mutex>
#include <string>

#include "Platform/System/Sync.h"
#include "Platform/System/Thread.h"

class COUFile;

enum ELogType : uint32_t { Info = 0, Warning = 1, Error = 2, BadlyError = 3 };

constexpr uint32_t LOG_CODE_INFO = 0x60010000u;
constexpr uint32_t LOG_CODE_WARNING = 0x50010000u;
constexpr uint32_t LOG_CODE_ERROR = 0xE0010000u;

struct SLogSite {
  uint32_t type;
  int32_t line;
  const char* file;      // bare name or full path; may be null
  const char* function;  // qualified name; travels with the call, written nowhere
};

// Results of the log calls and AddLog.
constexpr int LOG_QUEUED = 1;
constexpr int LOG_FILTERED = 0;
constexpr int LOG_NO_SYSTEM = -1;

struct SLogItem {
  uint32_t code;
  char text[1024];  // prefix + message, at most 511 bytes + NUL
  uint32_t level;
  int64_t time;     // seconds since 1970-01-01 UTC, stamped when queued
  char file[520];   // at most 519 bytes + NUL; empty when the call gave none
  int32_t line;
};

constexpr size_t kLogTextLimit = 511;
constexpr size_t kLogFileLimit = 519;
constexpr size_t kLogBufferLimit = 1024;
constexpr uint32_t kLogShutdownWaitMs = 8000;

// The clock of the log system: seconds since the epoch. Replaceable so that
// tests can cross midnight without waiting for it; local dates follow TZ.
using LogClock = int64_t (*)();
void SetLogClock(LogClock clock);  // nullptr: the system clock
int64_t LogNow();

class CLogSystem {
 public:
  CLogSystem();
  virtual ~CLogSystem();
  CLogSystem(const CLogSystem&) = delete;
  CLogSystem& operator=(const CLogSystem&) = delete;

  // threshold 0..4 (larger clamped to 4), debugger output flag, path, file
  // mode (1 append, 2 daily + append, 3 from the start). 1 success, 0 failure.
  int Init(uint32_t threshold, int debugOutput, const char* path, int fileMode);
  // 1 queued, 0 filtered or dropped, -1 no open file.
  int AddLog(SLogItem& item);
  virtual int Shutdown();

  // Set by Init; read by the log calls to filter before building an entry.
  bool Accepts(uint32_t level) const { return threshold_ != 0 && level >= threshold_; }

  // For tests: while held, the writer thread does not take the fill buffer.
  void HoldWriter(bool hold);
  // True when Shutdown had to leave a writer that did not end in time; the
  // object must then outlive the process (it is never deleted).
  bool WriterAbandoned() const { return writerAbandoned_; }

 private:
  // Entries in arrival order. Each buffer keeps its capacity across swaps, so
  // queueing an entry never allocates.
  using Buffer = std::vector<SLogItem>;

  bool OpenLogFile();
  // Puts `file` in place (under the buffer mutex); returns the one it replaced.
  COUFile* SetFile(COUFile* file);
  std::string BuildFileName() const;
  uint32_t LogThreadProc();
  void SwapBuffersLocked();
  void WriteLogs();
  void WriteRange(size_t begin, size_t end);
  void CloseFile();

  int logMonth_ = 0;
  int logDay_ = 0;
  // The local date of the last entry's second (buffer mutex).
  int64_t dateTime_ = 0;
  int dateMonth_ = 0;
  int dateDay_ = 0;
  std::string path_;
  uint32_t threshold_ = 0;
  int fileMode_ = 0;
  uint32_t fourthField_ = 0;
  int debugOutput_ = 0;
  COUFile* file_ = nullptr;  // changed by the writer under bufferMutex_
  bool overflowNoticeGiven_ = false;
  Buffer buffers_[2];
  Buffer* fill_ = &buffers_[0];
  Buffer* write_ = &buffers_[1];
  size_t fillMark_ = 0;   // index of the first entry of a new date
  size_t writeMark_ = 0;
  bool rolloverPendingFill_ = false;
  bool rolloverPendingWrite_ = false;
  Platform::Thread writer_;
  bool writerAbandoned_ = false;
  std::mutex bufferMutex_;
  Platform::Event dataReady_{false, false, "LogDataReady"};
  Platform::Event quit_{false, false, "LogQuit"};
  // Test hold of the writer (HoldWriter).
  std::mutex holdMutex_;
  std::condition_variable holdCv_;
  bool held_ = false;
};

class CErrorLogSystem : public CLogSystem {};

// What the log keeps and whether entries also go to the debug output. The
// program that starts the log chooses them (the launcher reads them from its
// configuration file); the log itself knows no program's files.
struct SLogSettings {
  uint32_t threshold = 0;  // lowest kept level (CLogSystem::Init); 0 keeps nothing
  int debugOutput = 1;
};

// Creates the log system with `settings` and publishes it; the file is
// "Log/ErrorLog_<name>.log" beside the executable's folder. `exePath`
// overrides the executable's path (tests).
void InitLogSystem(const std::string& exePath = {}, const SLogSettings& settings = {});
// Shuts the log system down and deletes it; returns 1.
int ReleaseLogSystem();

int WriteLog(const SLogSite& site, uint32_t code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int WriteLogW(const SLogSite& site, uint32_t code, const wchar_t* format, ...);
int WriteLogV(const SLogSite& site, uint32_t code, const char* format, va_list args);

// Formats one file line of an entry (CR LF included). Exposed for tests.
std::string FormatLogLine(const SLogItem& item, uint32_t fourthField);
// The date prefix of the daily file, "%Y_%m_%d_" of the given time.
std::string DailyPrefix(int64_t time);

// Call-site macros: kind, line, file and function filled in, the code of the kind.
#define VANTOR_LOG_SITE(kind) \
  SLogSite { (kind), __LINE__, __FILE__, __func__ }
#define LOG_INFO(...) ::WriteLog(VANTOR_LOG_SITE(ELogType::Info), LOG_CODE_INFO, __VA_ARGS__)
#define LOG_WARNING(...) \
  ::WriteLog(VANTOR_LOG_SITE(ELogType::Warning), LOG_CODE_WARNING, __VA_ARGS__)
#define LOG_ERROR(...) ::WriteLog(VANTOR_LOG_SITE(ELogType::Error), LOG_CODE_ERROR, __VA_ARGS__)
#define LOG_INFO_W(...) ::WriteLogW(VANTOR_LOG_SITE(ELogType::Info), LOG_CODE_INFO, __VA_ARGS__)
#define LOG_WARNING_W(...) \
  ::WriteLogW(VANTOR_LOG_SITE(ELogType::Warning), LOG_CODE_WARNING, __VA_ARGS__)
#define LOG_ERROR_W(...) ::WriteLogW(VANTOR_LOG_SITE(ELogType::Error), LOG_CODE_ERROR, __VA_ARGS__)
