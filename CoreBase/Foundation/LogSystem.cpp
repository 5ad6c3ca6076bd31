#include "CoreBase/Foundation/LogSystem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <utility>
#include <vector>

#include "CoreBase/Foundation/VirtualFile.h"
#include "Platform/System/Debug.h"
#include "Platform/System/Diagnostics.h"
#include "Platform/System/OutsideText.h"
#include "Platform/System/Path.h"
#include "Platform/System/Text.h"

namespace {

// The process's log system and the log call lock that guards it (and
// serialises every log call, so none can reach a log system being torn down).
std::mutex g_logCallLock;
CLogSystem* g_logSystem = nullptr;

std::atomic<LogClock> g_clock{nullptr};

constexpr const char* kOverflowNotice =
    "日志系统的缓冲列表超出了最大值：1024个，可能是同一时间输出的日志太多了";

const char* PrefixOf(uint32_t type) {
  switch (type) {
    case ELogType::Info: return "[Info] ";
    case ELogType::Warning: return "[Warning] ";
    case ELogType::Error: return "[Error] ";
    case ELogType::BadlyError: return "[BadlyError] ";
    default: return "[Unknow] ";
  }
}

uint32_t LevelOf(uint32_t code) { return (code >> 30) + 1; }

// Copies at most `limit` bytes of `text` into `out` and terminates it.
void CopyCut(char* out, const char* text, size_t limit) {
  size_t n = std::min(std::strlen(text), limit);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

std::string LocalTimeText(int64_t time, const char* format) {
  std::time_t t = static_cast<std::time_t>(time);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::tm LocalDate(int64_t time) {
  std::time_t t = static_cast<std::time_t>(time);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// Builds the entry under the log call lock and hands it to the log system.
int Submit(const SLogSite& site, uint32_t code, const char* text) {
  std::lock_guard lock(g_logCallLock);
  CLogSystem* system = g_logSystem;
  if (system == nullptr) return LOG_NO_SYSTEM;
  if (!system->Accepts(LevelOf(code))) return LOG_FILTERED;
  SLogItem item;
  std::memset(&item, 0, sizeof item);
  item.code = code;
  CopyCut(item.text, text, kLogTextLimit);
  item.level = LevelOf(code);
  if (site.file != nullptr) {
    CopyCut(item.file, site.file, kLogFileLimit);
    item.line = site.line;
  }
  return system->AddLog(item);
}

// Text of a call: prefix + message, cut to what an entry holds.
struct CallText {
  char buf[kLogTextLimit + 1];
  size_t prefixLen;
  explicit CallText(uint32_t type) {
    CopyCut(buf, PrefixOf(type), kLogTextLimit);
    prefixLen = std::strlen(buf);
  }
  char* tail() { return buf + prefixLen; }
  size_t tailSize() const { return sizeof buf - prefixLen; }
};

}  // namespace

void SetLogClock(LogClock clock) { g_clock.store(clock); }

int64_t LogNow() {
  LogClock clock = g_clock.load(std::memory_order_relaxed);
  return clock != nullptr ? clock() : static_cast<int64_t>(std::time(nullptr));
}

std::string DailyPrefix(int64_t time) { return LocalTimeText(time, "%Y_%m_%d_"); }

namespace {

// Local time text of the writer's lines; consecutive entries mostly share a
// second, so the last conversion is kept (localtime_r is not cheap).
class TimeTextCache {
 public:
  const std::string& Get(int64_t time) {
    if (time != time_ || text_.empty()) {
      time_ = time;
      text_ = LocalTimeText(time, "%Y-%m-%d %H:%M:%S");
    }
    return text_;
  }

 private:
  int64_t time_ = 0;
  std::string text_;
};

void AppendLogLine(std::string& out, const SLogItem& item, uint32_t fourthField,
                   TimeTextCache& times) {
  char head[96];
  int n = std::snprintf(head, sizeof head, "[%s] [0x%X] [%u] [%u] ", times.Get(item.time).c_str(),
                        item.code, item.level, fourthField);
  out.append(head, static_cast<size_t>(std::max(n, 0)));
  out.append(item.text);
  if (item.file[0] != '\0') {
    out += '\t';
    out.append(Platform::FileNamePart(item.file));
    out += '\t';
    out.append(std::to_string(item.line));
  }
  out.append("\r\n");
}

}  // namespace

std::string FormatLogLine(const SLogItem& item, uint32_t fourthField) {
  TimeTextCache times;
  std::string line;
  AppendLogLine(line, item, fourthField, times);
  return line;
}

// ---- log calls -------------------------------------------------------------

int WriteLogV(const SLogSite& site, uint32_t code, const char* format, va_list args) {
  CallText text(site.type);
  if (format != nullptr) {
    // The format is ours; the arguments may be a server's or a page's text,
    // whose CR, LF or TAB would forge a line or a field (see OutsideText.h).
    const std::string message = Platform::FormatEscapingArguments(format, args);
    CopyCut(text.tail(), message.c_str(), text.tailSize() - 1);
  }
  return Submit(site, code, text.buf);
}

int WriteLog(const SLogSite& site, uint32_t code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int r = WriteLogV(site, code, format, args);
  va_end(args);
  return r;
}

int WriteLogW(const SLogSite& site, uint32_t code, const wchar_t* format, ...) {
  CallText text(site.type);
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    const std::wstring wide = Platform::FormatEscapingArguments(format, args);
    va_end(args);
    auto ansi = Platform::WideToAnsi(wide);
    if (ansi) CopyCut(text.tail(), ansi->c_str(), text.tailSize() - 1);
  }
  return Submit(site, code, text.buf);
}

// ---- CLogSystem -------------------------------------------------------------

CLogSystem::CLogSystem() {
  buffers_[0].reserve(kLogBufferLimit + 2);
  buffers_[1].reserve(kLogBufferLimit + 2);
}

CLogSystem::~CLogSystem() = default;

int CLogSystem::Init(uint32_t threshold, int debugOutput, const char* path, int fileMode) {
  if (path == nullptr || *path == '\0') return 0;
  threshold_ = std::min<uint32_t>(threshold, 4);
  debugOutput_ = debugOutput;
  path_ = path;
  fileMode_ = fileMode;
  if (threshold_ == 0) return 1;
  if (!OpenLogFile()) return 0;
  if (!writer_.Start([this] { return LogThreadProc(); }, "log-writer")) return 0;
  return 1;
}

std::string CLogSystem::BuildFileName() const {
  if (fileMode_ != 2) return path_;
  Platform::SplitPathParts parts = Platform::SplitPath(path_);
  auto cut = [](std::string s, size_t n) { return s.size() > n ? s.substr(0, n) : s; };
  std::string name = cut(parts.drive, 255) + cut(parts.dir, 255) +
                     cut(DailyPrefix(LogNow()) + cut(parts.fname, 255), 255) +
                     cut(parts.ext, 255);
  return cut(name, kLogFileLimit);
}

bool CLogSystem::OpenLogFile() {
  if (fileMode_ < 1 || fileMode_ > 3) {
    CloseFile();
    return false;
  }
  const std::string name = BuildFileName();
  auto openFile = [&] {
    return COUFile::OpenFile(name, 2, OPEN_ALWAYS_DISPOSITION,
                             FILE_SHARE_READ_MODE | FILE_SHARE_WRITE_MODE);
  };
  COUFile* file = openFile();
  if (file == nullptr) {
    Platform::SplitPathParts parts = Platform::SplitPath(path_);
    const std::string folder = parts.drive + parts.dir;
    if (folder.empty() || !Platform::CreateOneDirectory(folder) || (file = openFile()) == nullptr) {
      CloseFile();  // no file from now on: later calls return -1
      return false;
    }
  }
  if (fileMode_ == 1 || fileMode_ == 2) file->Seek(0, 2);
  const std::string banner =
      "\r\n======================================= Ostrand log started " +
      LocalTimeText(LogNow(), "%Y-%m-%d %H:%M:%S") +
      " =======================================\r\n";
  file->Write(banner.data(), static_cast<uint32_t>(banner.size()));
  file->Flush();
  // The new file takes the old one's place in one step: a call at midnight
  // never finds none.
  if (COUFile* old = SetFile(file)) {
    old->Flush();
    old->Release();
  }
  return true;
}

COUFile* CLogSystem::SetFile(COUFile* file) {
  std::lock_guard lock(bufferMutex_);
  return std::exchange(file_, file);
}

void CLogSystem::CloseFile() {
  if (COUFile* file = SetFile(nullptr)) {
    file->Flush();
    file->Release();
  }
}

int CLogSystem::AddLog(SLogItem& item) {
  if (threshold_ == 0 || item.level < threshold_) {
    std::lock_guard lock(bufferMutex_);
    return file_ == nullptr ? LOG_NO_SYSTEM : LOG_FILTERED;
  }
  item.time = LogNow();
  bool wakeWriter = false;
  {
    std::lock_guard lock(bufferMutex_);
    // The writer replaces the file at midnight: it is looked at under the
    // lock that SetFile takes.
    if (file_ == nullptr) return LOG_NO_SYSTEM;
    if (fill_->size() > kLogBufferLimit) {
      if (overflowNoticeGiven_) return LOG_FILTERED;
      overflowNoticeGiven_ = true;
      CopyCut(item.text, kOverflowNotice, kLogTextLimit);
    } else {
      overflowNoticeGiven_ = false;
    }
    // The writer takes the whole fill buffer each time it wakes, so only the
    // first entry of a buffer needs to wake it: one wake-up per batch instead
    // of one per call.
    wakeWriter = fill_->empty();
    fill_->push_back(item);
    if (debugOutput_ != 0) {
      char line[sizeof item.text + sizeof item.file + 64];
      std::snprintf(line, sizeof line, "%s(%d):%s\t%s\n", item.file, item.line, item.text,
                    LocalTimeText(item.time, "%Y-%m-%d %H:%M:%S").c_str());
      Platform::OutputDebugText(line);
    }
    if (fileMode_ == 2) {
      // Converting to local time takes the C library's time-zone lock, so
      // the date is converted once per second of entries, not per entry.
      if (item.time != dateTime_ || dateMonth_ == 0) {
        const std::tm date = LocalDate(item.time);
        dateTime_ = item.time;
        dateMonth_ = date.tm_mon + 1;
        dateDay_ = date.tm_mday;
      }
      const int month = dateMonth_, day = dateDay_;
      if (logMonth_ == 0 && logDay_ == 0) {
        logMonth_ = month;
        logDay_ = day;
      } else if (day != logDay_ || month != logMonth_) {
        fillMark_ = fill_->size() - 1;
        rolloverPendingFill_ = true;
        logMonth_ = month;
        logDay_ = day;
      }
    }
  }
  if (wakeWriter) dataReady_.Set();
  return LOG_QUEUED;
}

void CLogSystem::HoldWriter(bool hold) {
  std::lock_guard lock(holdMutex_);
  held_ = hold;
  holdCv_.notify_all();
}

void CLogSystem::SwapBuffersLocked() {
  std::swap(fill_, write_);
  writeMark_ = fillMark_;
  rolloverPendingWrite_ = rolloverPendingFill_;
  rolloverPendingFill_ = false;
  fillMark_ = 0;
}

uint32_t CLogSystem::LogThreadProc() {
  for (;;) {
    const int which = Platform::Event::WaitAny({&dataReady_, &quit_});
    {
      std::unique_lock hold(holdMutex_);
      holdCv_.wait(hold, [this] { return !held_; });
    }
    bool haveBatch = false;
    {
      std::lock_guard lock(bufferMutex_);
      if (!fill_->empty()) {
        SwapBuffersLocked();
        haveBatch = true;
      }
    }
    if (haveBatch) WriteLogs();
    // A quit that arrives together with data stays signalled and is served
    // on the next pass, after the data.
    if (which == 1) return 0;
  }
}

void CLogSystem::WriteRange(size_t begin, size_t end) {
  // Lines are gathered and handed to the file in large writes: one system
  // call per line would cap the writer far below what callers can queue.
  constexpr size_t kChunk = 256 * 1024;
  TimeTextCache times;
  std::string chunk;
  chunk.reserve(kChunk + 2048);
  for (size_t i = begin; i < end; ++i) {
    AppendLogLine(chunk, (*write_)[i], fourthField_, times);
    if (chunk.size() >= kChunk || i + 1 == end) {
      file_->Write(chunk.data(), static_cast<uint32_t>(chunk.size()));
      chunk.clear();
    }
  }
}

void CLogSystem::WriteLogs() {
  size_t begin = 0;
  for (;;) {
    if (file_ == nullptr) break;
    if (!rolloverPendingWrite_) {
      WriteRange(begin, write_->size());
      break;
    }
    WriteRange(begin, writeMark_);
    begin = writeMark_;
    rolloverPendingWrite_ = false;
    if (!OpenLogFile()) break;
  }
  write_->clear();
  if (file_ != nullptr) file_->Flush();
}

int CLogSystem::Shutdown() {
  if (writer_.IsStarted()) {
    quit_.Set();
    if (!writer_.WaitFor(kLogShutdownWaitMs)) {
      // There is no safe forced end of a thread here; the writer is left to
      // the process, and so is everything it uses.
      writer_.Abandon();
      writerAbandoned_ = true;
      return 1;
    }
  }
  CloseFile();
  std::lock_guard lock(bufferMutex_);
  buffers_[0].clear();
  buffers_[1].clear();
  return 1;
}

// ---- start-up and release ----------------------------------------------------

namespace {

// The platform layers' reports become log entries of the matching kind.
void LogDiagnostic(Platform::DiagnosticLevel level, const char* file, int line,
                   const char* function, const char* text) {
  struct Kind {
    uint32_t type, code;
  };
  const Kind kind = level == Platform::DiagnosticLevel::Error     ? Kind{Error, LOG_CODE_ERROR}
                    : level == Platform::DiagnosticLevel::Warning ? Kind{Warning, LOG_CODE_WARNING}
                                                                  : Kind{Info, LOG_CODE_INFO};
  WriteLog(SLogSite{kind.type, line, file, function}, kind.code, "%s", text);
}

}  // namespace

void InitLogSystem(const std::string& exePathOverride, const SLogSettings& settings) {
  const std::string exePath = exePathOverride.empty() ? Platform::GetModulePath() : exePathOverride;
  std::string path = "ErrorLog.log";
  if (!exePath.empty()) {
    Platform::SplitPathParts parts = Platform::SplitPath(exePath);
    std::string stem = parts.fname.substr(0, std::min<size_t>(parts.fname.size(), 259));
    const char sep = exePath.find('\\') != std::string::npos ? '\\' : '/';
    std::string logDir = Platform::CanonicalizePath(exePath + sep + ".." + sep + "Log");
    path = logDir + sep + "ErrorLog_" + stem + ".log";
  }
  auto* system = new CErrorLogSystem();
  {
    std::lock_guard lock(g_logCallLock);
    g_logSystem = system;
  }
  system->Init(settings.threshold, settings.debugOutput, path.c_str(), 2);
  Platform::SetDiagnosticSink(&LogDiagnostic);
}

int ReleaseLogSystem() {
  CLogSystem* system = nullptr;
  {
    std::lock_guard lock(g_logCallLock);
    system = std::exchange(g_logSystem, nullptr);
  }
  if (system != nullptr) {
    system->Shutdown();
    if (!system->WriterAbandoned()) delete system;
  }
  return 1;
}
