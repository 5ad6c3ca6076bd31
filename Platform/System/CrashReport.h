#pragma once
// The crash-report filter: the four calls of the crash-report library (plus
// the version and the folder), backed by handlers for the fatal signals
// SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT.
//
// A fatal signal writes one report file into the report folder ("Log" beside
// the executable unless SetReportFolder says otherwise), named
// "Crash_<app>_<YYYY_MM_DD_HHMMSS>_<pid>.txt" in local time, holding the
// application's name and version, the report format and flags as given, the
// signal with its code and address, the time, the thread, a backtrace and the
// executable mappings (to place the addresses); a line on stderr names the
// file. Then the action that was in place before the filter (normally the
// default) is restored and the signal raised again, so the process ends as it
// would have: killed by that signal, with a core dump where enabled.
//
// The handler makes async-signal-safe calls only. Everything it reads (file
// name prefix, header text, local-time offset) is prepared by the calls below
// and published whole, so a handler sees the old settings or the new ones,
// never a mix; backtrace() is called once at installation so that its library
// is loaded before a crash. When two threads crash at once, the first writes
// the report and the second waits for the process to end.
//
// A stack overflow is reported only on a thread with an alternate signal
// stack: InstallFilter gives the calling thread one, every Platform::Thread
// has one, and CAltSignalStack gives any other thread one.
//
// The local-time offset is taken when the settings are made: a report written
// after a change to or from daylight-saving time is one hour off.
//
// Call the functions from one thread (the launcher does at start-up, during
// static initialisation); they are safe then, before main.
#include <cstddef>
#include <cstdint>
#include <string>

namespace Platform::CrashReport {

// Installs the handlers (BT_InstallSehFilter). Idempotent; false when the
// system refused a handler.
bool InstallFilter();
// BT_SetAppName. Default: the executable's file name. Characters other than
// letters, digits, '.', '-' and '_' become '_' in the file name.
void SetAppName(const std::string& name);
// BT_SetReportFormat and BT_SetFlags: kept and written into each report;
// they have no further meaning here. They are set during static
// initialisation, before any log exists: the program logs Describe() once
// its log is up.
void SetReportFormat(int format);
void SetFlags(uint32_t flags);
void SetVersion(const std::string& version);
// '\' or '/'; relative to the current folder at the time of the call. Empty:
// "Log" beside the executable.
void SetReportFolder(const std::string& folder);
// The folder reports go to now.
std::string ReportFolder();
// One line for the log: the application, the folder, the format and flags.
std::string Describe();

// Gives the calling thread an alternate signal stack for its life, unless it
// has one already (a sanitizer's, for example). Create it first thing on the
// thread and destroy it on the same thread.
class CAltSignalStack {
 public:
  CAltSignalStack();
  ~CAltSignalStack();
  CAltSignalStack(const CAltSignalStack&) = delete;
  CAltSignalStack& operator=(const CAltSignalStack&) = delete;

 private:
  void* memory_ = nullptr;
  size_t size_ = 0;
};

}  // namespace Platform::CrashReport
