#include "Platform/System/CrashReport.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

#include "Platform/System/Diagnostics.h"
#include "Platform/System/Path.h"

namespace Platform::CrashReport {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// The unwinder and the report's formatting need a few KiB; a sanitizer build
// needs several times that.
constexpr size_t kAltStackSize = 128 * 1024;
constexpr int kMaxFrames = 64;
// How long a second crashing thread waits for the first to end the process.
constexpr int kWaitForReporterSteps = 100;  // of 100 ms

// What a handler reads: prepared outside it and never changed once
// published. Older versions stay reachable (a handler may still hold one).
struct SPrepared {
  std::string folder;
  std::string filePrefix;  // folder + "/Crash_" + app + "_"
  std::string header;      // the report's first lines
  std::string appName;
  long utcOffset = 0;      // seconds east of UTC
  const SPrepared* previous = nullptr;
};

struct SSettings {
  std::mutex mutex;
  std::string appName, version, folder;
  int format = 0;
  uint32_t flags = 0;
  bool installed = false;
};

// A function-local static: the setters run during static initialisation,
// maybe before this file's own globals would be constructed.
SSettings& Settings() {
  static SSettings settings;
  return settings;
}

std::atomic<const SPrepared*> g_prepared{nullptr};
std::atomic<pid_t> g_reporter{0};
struct sigaction g_previous[std::size(kSignals)];  // written before the handlers exist

// Text in a fixed buffer, for the handler (no allocation).
class FixedText {
 public:
  FixedText& Add(const char* text) { return Add(text, std::strlen(text)); }
  FixedText& Add(const char* text, size_t n) {
    n = std::min(n, sizeof text_ - 1 - used_);
    std::memcpy(text_ + used_, text, n);
    used_ += n;
    text_[used_] = '\0';
    return *this;
  }
  FixedText& Decimal(uint64_t value, int width = 0) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n < width) digits[n++] = '0';
    while (n > 0) Add(&digits[--n], 1);
    return *this;
  }
  FixedText& Signed(int64_t value) {
    if (value < 0) Add("-");
    return Decimal(value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value));
  }
  FixedText& Hex(uint64_t value) {
    Add("0x");
    char digits[16];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value & 15];
      value >>= 4;
    } while (value != 0);
    while (n > 0) Add(&digits[--n], 1);
    return *this;
  }
  const char* CStr() const { return text_; }
  void WriteTo(int fd) const {
    size_t done = 0;
    while (done < used_) {
      ssize_t n = ::write(fd, text_ + done, used_ - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

 private:
  char text_[4096 + 256] = {};
  size_t used_ = 0;
};

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

struct SCivilTime {
  uint64_t year, month, day, hour, minute, second;
};

// Days since 1970-01-01 to a date (proleptic Gregorian), without the C
// library's time zone lock.
SCivilTime CivilTime(int64_t seconds) {
  int64_t days = seconds / 86400, rest = seconds % 86400;
  if (rest < 0) rest += 86400, --days;
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  return {static_cast<uint64_t>(year), static_cast<uint64_t>(month), static_cast<uint64_t>(day),
          static_cast<uint64_t>(rest / 3600), static_cast<uint64_t>(rest / 60 % 60), static_cast<uint64_t>(rest % 60)};
}

// Copies the executable lines of /proc/self/maps: which file each code
// address of the backtrace belongs to, and where it was loaded.
void WriteExecutableMappings(int out) {
  const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps < 0) return;
  char chunk[1024];
  char line[512];
  size_t used = 0;
  auto emit = [&] {
    const char* space = static_cast<const char*>(std::memchr(line, ' ', used));
    if (space != nullptr && space + 3 < line + used && space[3] == 'x') {
      FixedText text;
      text.Add(line, used).Add("\n").WriteTo(out);
    }
    used = 0;
  };
  ssize_t n;
  while ((n = ::read(maps, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)) {
    for (ssize_t i = 0; i < n; ++i) {
      if (chunk[i] == '\n') {
        emit();
      } else if (used < sizeof line) {
        line[used++] = chunk[i];  // longer lines are cut
      }
    }
  }
  if (used > 0) emit();
  ::close(maps);
}

// mkdir -p in the handler: each level in turn, failures left to the open.
void MakeFolders(const std::string& folder) {
  char path[4096];
  if (folder.size() >= sizeof path) return;
  std::memcpy(path, folder.c_str(), folder.size() + 1);
  for (size_t i = 1; i <= folder.size(); ++i) {
    if (path[i] != '/' && path[i] != '\0') continue;
    const char kept = path[i];
    path[i] = '\0';
    ::mkdir(path, 0755);
    path[i] = kept;
  }
}

void WriteReport(int sig, const siginfo_t* info, const void* context, pid_t tid) {
  const SPrepared* p = g_prepared.load(std::memory_order_acquire);
  if (p == nullptr) return;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const SCivilTime t = CivilTime(static_cast<int64_t>(now.tv_sec) + p->utcOffset);
  const pid_t pid = ::getpid();

  FixedText path;
  path.Add(p->filePrefix.c_str()).Decimal(t.year, 4).Add("_").Decimal(t.month, 2).Add("_").Decimal(t.day, 2);
  path.Add("_").Decimal(t.hour, 2).Decimal(t.minute, 2).Decimal(t.second, 2).Add("_").Decimal(pid).Add(".txt");
  MakeFolders(p->folder);
  const int fd = ::open(path.CStr(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);

  FixedText report;
  report.Add(p->header.c_str());
  report.Add("Signal: ").Decimal(static_cast<uint64_t>(sig)).Add(" (").Add(SignalName(sig)).Add(")\n");
  report.Add("Signal code: ").Signed(info->si_code).Add("\n");
  if (sig != SIGABRT) report.Add("Fault address: ").Hex(reinterpret_cast<uintptr_t>(info->si_addr)).Add("\n");
#if defined(__x86_64__)
  const auto* uc = static_cast<const ucontext_t*>(context);
  report.Add("Instruction: ").Hex(static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP])).Add("\n");
#else
  (void)context;
#endif
  char threadName[17] = {};
  ::prctl(PR_GET_NAME, threadName, 0, 0, 0);
  report.Add("Process: ").Decimal(static_cast<uint64_t>(pid)).Add("\n");
  report.Add("Thread: ").Decimal(static_cast<uint64_t>(tid)).Add(" (").Add(threadName).Add(")\n");
  report.Add("Time: ").Decimal(t.year, 4).Add("-").Decimal(t.month, 2).Add("-").Decimal(t.day, 2);
  report.Add(" ").Decimal(t.hour, 2).Add(":").Decimal(t.minute, 2).Add(":").Decimal(t.second, 2);
  report.Add(p->utcOffset < 0 ? " (UTC-" : " (UTC+");
  const uint64_t offset = static_cast<uint64_t>(p->utcOffset < 0 ? -p->utcOffset : p->utcOffset);
  report.Decimal(offset / 3600, 2).Add(":").Decimal(offset / 60 % 60, 2).Add(")\n\nBacktrace:\n");

  const int out = fd >= 0 ? fd : STDERR_FILENO;
  report.WriteTo(out);
  void* frames[kMaxFrames];
  const int depth = ::backtrace(frames, kMaxFrames);
  ::backtrace_symbols_fd(frames, depth, out);
  FixedText mappingsTitle;
  mappingsTitle.Add("\nExecutable mappings:\n").WriteTo(out);
  WriteExecutableMappings(out);

  FixedText notice;
  notice.Add(p->appName.c_str()).Add(": fatal signal ").Add(SignalName(sig));
  if (fd >= 0) {
    ::close(fd);
    notice.Add("; crash report written to ").Add(path.CStr()).Add("\n");
  } else {
    notice.Add("; the crash report could not be written to ").Add(path.CStr()).Add("\n");
  }
  notice.WriteTo(STDERR_FILENO);
}

// Restores the action in place before the filter (normally the default) and
// raises the signal again. It is blocked while this handler runs, so it is
// delivered with that action as soon as the handler returns.
void PassOn(int sig) {
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    if (kSignals[i] == sig) ::sigaction(sig, &g_previous[i], nullptr);
  }
  ::raise(sig);
}

void OnFatalSignal(int sig, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  const pid_t self = ::gettid();
  pid_t reporter = 0;
  if (g_reporter.compare_exchange_strong(reporter, self)) {
    WriteReport(sig, info, context, self);
  } else if (reporter != self) {
    // Another thread is writing the report and will end the process.
    for (int i = 0; i < kWaitForReporterSteps; ++i) {
      timespec step{0, 100 * 1000 * 1000};
      ::nanosleep(&step, nullptr);
    }
  }
  // A fault inside the handler itself (reporter == self) ends here too.
  PassOn(sig);
  errno = savedErrno;
}

std::string FileNameSafe(const std::string& name) {
  std::string safe = name.empty() ? std::string("Application") : name;
  for (char& c : safe) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) c = '_';
  }
  return safe;
}

std::string AbsoluteFolder(const std::string& folder) {
  std::string native = AbsolutePath(folder);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  return native;
}

long LocalUtcOffset() {
  const time_t now = ::time(nullptr);
  struct tm local {};
  return ::localtime_r(&now, &local) != nullptr ? local.tm_gmtoff : 0;
}

std::string CurrentFolder(const SSettings& s) {
  return s.folder.empty() ? AbsoluteFolder(GetModuleDir() + "Log") : AbsoluteFolder(s.folder);
}

// Builds the handler's view of the settings and publishes it. Settings().mutex held.
void Publish(const SSettings& s) {
  auto* p = new SPrepared;  // never freed: a handler may read it at any time
  p->appName = s.appName.empty() ? std::string(FileNamePart(GetModulePath())) : s.appName;
  p->folder = CurrentFolder(s);
  p->filePrefix = p->folder + "/Crash_" + FileNameSafe(p->appName) + "_";
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "Report format: %d\nFlags: 0x%08X\n", s.format, s.flags);
  p->header = "Application: " + p->appName + "\nVersion: " + (s.version.empty() ? "-" : s.version) + "\n" + numbers;
  p->utcOffset = LocalUtcOffset();
  p->previous = g_prepared.load(std::memory_order_relaxed);
  g_prepared.store(p, std::memory_order_release);
}

template <class Change>
void Update(Change change) {
  SSettings& s = Settings();
  std::lock_guard lock(s.mutex);
  change(s);
  Publish(s);
}

// An alternate stack with a guard page below it: overflowing it ends the
// process instead of writing over other memory.
bool MapAltStack(void*& memory, size_t& size) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t minimum = static_cast<size_t>(::sysconf(_SC_MINSIGSTKSZ));
  size = std::max(kAltStackSize, minimum * 4) + page;
  memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (memory == MAP_FAILED) return memory = nullptr, false;
  ::mprotect(memory, page, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(memory) + page;
  stack.ss_size = size - page;
  if (::sigaltstack(&stack, nullptr) == 0) return true;
  ::munmap(memory, size);
  memory = nullptr;
  return false;
}

bool ThreadHasAltStack() {
  stack_t current{};
  return ::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
}

}  // namespace

bool InstallFilter() {
  SSettings& s = Settings();
  std::lock_guard lock(s.mutex);
  if (s.installed) return true;
  void* warm[2];
  ::backtrace(warm, 2);  // loads the unwinder now, not inside a handler
  Publish(s);
  if (!ThreadHasAltStack()) {
    void* memory;
    size_t size;
    MapAltStack(memory, size);  // kept for the life of the thread that installs
  }
  struct sigaction action {};
  action.sa_sigaction = &OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    if (::sigaction(kSignals[i], nullptr, &g_previous[i]) != 0) return false;
  }
  for (int sig : kSignals) {
    if (::sigaction(sig, &action, nullptr) != 0) return false;
  }
  s.installed = true;
  return true;
}

void SetAppName(const std::string& name) {
  Update([&](SSettings& s) { s.appName = name; });
}

void SetVersion(const std::string& version) {
  Update([&](SSettings& s) { s.version = version; });
}

void SetReportFolder(const std::string& folder) {
  Update([&](SSettings& s) { s.folder = folder; });
}

void SetReportFormat(int format) {
  Update([&](SSettings& s) { s.format = format; });
}

void SetFlags(uint32_t flags) {
  Update([&](SSettings& s) { s.flags = flags; });
}

std::string Describe() {
  SSettings& s = Settings();
  std::lock_guard lock(s.mutex);
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "report format %d and flags 0x%X (kept and written into each report)",
                s.format, s.flags);
  return "crash reports of " + (s.appName.empty() ? std::string(FileNamePart(GetModulePath())) : s.appName) +
         " go to " + CurrentFolder(s) + "; " + numbers;
}

std::string ReportFolder() {
  SSettings& s = Settings();
  std::lock_guard lock(s.mutex);
  return CurrentFolder(s);
}

CAltSignalStack::CAltSignalStack() {
  if (!ThreadHasAltStack()) MapAltStack(memory_, size_);
}

CAltSignalStack::~CAltSignalStack() {
  if (memory_ == nullptr) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  ::sigaltstack(&off, nullptr);
  ::munmap(memory_, size_);
}

}  // namespace Platform::CrashReport
