#pragma once
// Starting programs and opening addresses (the shell's execute), the Windows
// command-line rules, and this process's own command line.
//
// A program is started with posix_spawn in a session of its own (setsid), its
// standard streams inherited and no other descriptor of ours: every
// descriptor above 2 is closed in the child before the exec, whoever opened
// it, so a lock file of ours (a named mutex) never outlives this process in
// the child. Signal dispositions and the signal mask start at their defaults.
//
//   file                      how it is started
//   "http:..." / "https:..."  xdg-open <address>; other schemes are refused
//   "MZ" header               wine <program> <arguments> when wine is on PATH
//   "#!" script               directly when it may be executed, otherwise
//                             through the interpreter its first line names
//   ELF program               directly when it may be executed, otherwise
//                             through the program loader named in its PT_INTERP
//                             header (its /proc/<pid>/exe is then the loader)
//   anything else             directly when it may be executed
//
// The parameters are split by the rules of CommandLineToArgvW, so a callee
// receives the arguments it would receive on Windows. "runas" starts the
// program as the same user: there is no elevation here (see
// IsProcessElevated in Machine.h for the administrator check).
//
// Thread-safety: every function may be called from any thread. A CProcess may
// be shared between threads.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// Result of a shell start, in the shell's own numbering so callers test it as
// they would on Windows (values above 32 are success).
enum class ShellStatus : int {
  Ok = 33,
  FileNotFound = 2,    // the file does not exist, or is a folder
  PathNotFound = 3,    // its folder (or the working folder) does not exist
  AccessDenied = 5,    // it cannot be read, or cannot run at all
  NoAssociation = 31,  // nothing here runs it: not a program, no wine, no xdg-open, another scheme
  Failed = 0,          // the system refused for another reason (see the error text)
};

struct SShellExecuteInfo {
  std::wstring verb;        // L"open", L"runas" or empty (the default verb, open)
  std::wstring file;        // a program path ('\\' or '/') or an http:/https: address
  std::wstring parameters;  // one command line, split by the Windows rules
  std::wstring directory;   // the program's working folder; empty: inherit ours
  int show = 1;             // SW_* value; kept for the interface, no meaning here
  bool wantProcess = false; // SEE_MASK_NOCLOSEPROCESS: give back a process object
};

// A started program. It is neither killed nor waited for when the object is
// destroyed (it outlives the launcher). Whether or not an object holds it, a
// process-wide watcher reaps it when it ends, so no zombie is left behind, and
// keeps its end for the object. All methods are thread-safe.
class CProcess {
 public:
  struct SState;  // shared with the watcher
  explicit CProcess(std::shared_ptr<SState> state);
  ~CProcess();
  CProcess(const CProcess&) = delete;
  CProcess& operator=(const CProcess&) = delete;

  int Pid() const;
  bool IsRunning();
  // True when the program has ended within the time-out (0xFFFFFFFF: no limit).
  bool WaitFor(uint32_t timeoutMs);
  // nullopt while it runs. Its exit status, or 128 + the signal that ended it.
  std::optional<int> ExitCode();
  // nullopt while it runs; 0 when it exited, else the signal that ended it.
  std::optional<int> TermSignal();

 private:
  std::shared_ptr<SState> state_;
};

struct SShellExecuteResult {
  ShellStatus status = ShellStatus::Failed;
  // A clear English text for the log when not Ok (not logged here). It names
  // the program but never the parameters or an address, which may carry
  // login data.
  std::string error;
  // The started program when wantProcess was set and the start succeeded
  // (for an address: the xdg-open process, which may end at once).
  std::unique_ptr<CProcess> process;
};

SShellExecuteResult ShellExecute(const SShellExecuteInfo& info);

// The Windows command-line rules (CommandLineToArgvW for everything after the
// program name): blanks and tabs separate arguments; a quote starts or ends a
// quoted block; 2n backslashes before a quote give n backslashes, 2n+1 give n
// and a literal quote; backslashes elsewhere are literal; a quote right after
// a quote that ends a block gives a literal quote; "" alone is an empty
// argument. Bytes above 127 pass unchanged (UTF-8 and ANSI alike).
std::vector<std::string> SplitCommandLine(std::string_view commandLine);
std::vector<std::wstring> SplitCommandLine(std::wstring_view commandLine);
// The reverse: an argument is quoted only when it is empty or has a blank, a
// tab or a quote; inside the quotes, a quote is escaped and the backslashes
// before a quote (or before the closing quote) are doubled.
// SplitCommandLine(JoinCommandLine(args)) == args for every list.
// Quote in the form the line is split in: a narrow line in a double-byte
// character set (GBK) has trail bytes that read as '\' (0x5C), which the
// narrow form would take for backslashes before a quote. A line that is split
// as wide text is therefore joined from wide arguments.
std::string QuoteArgument(std::string_view argument);
std::wstring QuoteArgument(std::wstring_view argument);
std::string JoinCommandLine(const std::vector<std::string>& args);
std::wstring JoinCommandLine(const std::vector<std::wstring>& args);

// This process's argv (from /proc/self/cmdline), the program name first.
std::vector<std::string> ProcessArguments();
// JoinCommandLine of ProcessArguments() without the program name: what
// GetCommandLine shows after the program on Windows.
std::string CommandLineTail();

}  // namespace Platform
