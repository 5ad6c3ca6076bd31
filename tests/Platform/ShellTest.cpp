// ShellExecute: programs of every kind, addresses, failures, the process
// object, and what a started program inherits from us (nothing but the
// standard streams).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Platform/System/File.h"
#include "Platform/System/Shell.h"
#include "Platform/System/Sync.h"
#include "Platform/System/Text.h"
#include "tests/Platform/ProbeRecord.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/Env.h"
#include "tests/Support/TempDir.h"
#include "tests/Support/Wait.h"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Platform::ShellStatus;
using PlatformTests::BinPath;
using PlatformTests::ProbeRecord;

constexpr uint32_t kGenerousMs = static_cast<uint32_t>(TestSupport::kGenerousTimeout.count());

std::wstring Wide(const std::string& utf8) { return Platform::Utf8ToWide(utf8).value(); }

std::string ProcState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? std::string() : text.substr(close + 2, 1);
}

bool IsAlive(pid_t pid) {
  const std::string state = ProcState(pid);
  return !state.empty() && state != "Z" && state != "X";
}

bool IsReaped(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

// The descriptors a process holds, by number, with what each refers to.
std::map<int, std::string> Descriptors(const std::string& pid) {
  std::map<int, std::string> fds;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + pid + "/fd", ec)) {
    std::error_code linkError;
    fds[std::stoi(entry.path().filename().string())] = fs::read_symlink(entry.path(), linkError).string();
  }
  return fds;
}

// A started program that must not outlive the test: killed at the end of the scope.
class KillAtEnd {
 public:
  explicit KillAtEnd(pid_t pid) : pid_(pid) {}
  ~KillAtEnd() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    TestSupport::WaitUntil([&] { return !IsAlive(pid_); });
  }
  KillAtEnd(const KillAtEnd&) = delete;
  KillAtEnd& operator=(const KillAtEnd&) = delete;

 private:
  pid_t pid_;
};

class ShellTest : public ::testing::Test {
 protected:
  ShellTest() { Platform::SetAnsiCharset("UTF-8"); }
  ~ShellTest() override { Platform::SetAnsiCharset(""); }

  static Platform::SShellExecuteResult Start(const std::string& file, const std::string& parameters = {},
                                             const std::string& directory = {}, const std::wstring& verb = {},
                                             bool wantProcess = true) {
    Platform::SShellExecuteInfo info;
    info.verb = verb;
    info.file = Wide(file);
    info.parameters = Wide(parameters);
    info.directory = Wide(directory);
    info.wantProcess = wantProcess;
    return Platform::ShellExecute(info);
  }

  // Starts a program that runs the probe, waits for its end and returns the
  // probe's record.
  ProbeRecord Run(const std::string& file, const std::string& parameters = {}, const std::string& directory = {}) {
    const fs::path out = NextRecord();
    TestSupport::ScopedEnv env{{"VANTOR_PROBE_OUT", out.string()}};
    Platform::SShellExecuteResult result = Start(file, parameters, directory);
    EXPECT_EQ(result.status, ShellStatus::Ok) << file << ": " << result.error;
    if (!result.process) return {};
    EXPECT_TRUE(result.process->WaitFor(kGenerousMs)) << file;
    EXPECT_EQ(result.process->ExitCode(), 0) << file;
    return PlatformTests::AwaitProbeRecord(out);
  }

  fs::path NextRecord() { return dir_ / ("record" + std::to_string(++records_)); }

  // A copy of the probe at `relative` with `mode`.
  std::string CopyProbe(const std::string& relative, fs::perms mode) const {
    const fs::path path = dir_ / relative;
    fs::create_directories(path.parent_path());
    fs::copy_file(BinPath("shell_probe"), path, fs::copy_options::overwrite_existing);
    fs::permissions(path, mode);
    return path.string();
  }

  std::string WriteFile(const std::string& relative, const std::string& content, fs::perms mode) const {
    const fs::path path = dir_.Write(relative, content);
    fs::permissions(path, mode);
    return path.string();
  }

  const std::string probe_ = BinPath("shell_probe");
  TestSupport::TempDir dir_;
  int records_ = 0;
};

constexpr fs::perms kReadable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read;
constexpr fs::perms kExecutable = kReadable | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;

TEST_F(ShellTest, ParametersReachTheProgramSplitTheWindowsWay) {
  const struct {
    const char* parameters;
    Args args;
  } cases[] = {
      {"", {}},
      {"-PF 1 -CH 3  -GSIP 10.0.0.1 -GSPORT 40000 ", {"-PF", "1", "-CH", "3", "-GSIP", "10.0.0.1", "-GSPORT", "40000"}},
      {"\"with blank\" \"\" a\\\\\"b c\" \\\"q", {"with blank", "", "a\\b c", "\"q"}},
      {"a\"b\"\" c", {"ab\"", "c"}},
      {"中文 \"路 径\"", {"中文", "路 径"}},
  };
  for (const auto& c : cases) {
    const ProbeRecord record = Run(probe_, c.parameters);
    EXPECT_EQ(record.Arguments(), c.args) << c.parameters;
    ASSERT_FALSE(record.argv.empty());
    EXPECT_EQ(record.argv[0], probe_);
    EXPECT_EQ(record.cwd, fs::current_path().string());  // no folder given: ours
    EXPECT_EQ(record.sid, record.pid);                   // a session of its own
  }
}

TEST_F(ShellTest, ProgramPathWithBlanksAndBackslashesAndAWorkingFolder) {
  const std::string program = CopyProbe("Program Files/Vantor Client/System/VantorClient", kExecutable);
  const fs::path work = dir_.MakeDir("work folder");
  const ProbeRecord record = Run(dir_.String() + "\\Program Files\\Vantor Client\\System\\VantorClient",
                                 "\"C:\\Program Files\\x\\\\\" -a", dir_.String() + "\\work folder");
  EXPECT_EQ(record.argv, (Args{program, "C:\\Program Files\\x\\", "-a"}));
  EXPECT_EQ(record.cwd, work.string());
}

TEST_F(ShellTest, ScriptsAndElfProgramsStartWithoutTheExecuteBit) {
  // The interpreter line's program and its one argument, then the script: the
  // probe itself is the interpreter, so it records the whole layout.
  const std::string script = WriteFile("probe script", "#!" + probe_ + "  --from-script  \nnot read\n", kReadable);
  EXPECT_EQ(Run(script, "x \"y z\"").argv, (Args{probe_, "--from-script", script, "x", "y z"}));

  const std::string shell = WriteFile("shell.sh", "#!/bin/sh\nexec '" + probe_ + "' \"$@\"\n", kReadable);
  EXPECT_EQ(Run(shell, "a \"b c\"").Arguments(), (Args{"a", "b c"}));

  // An ELF program goes through the program loader its header names.
  const std::string elf = CopyProbe("elf without x", kReadable);
  EXPECT_EQ(Run(elf, "1 \"2 3\"").argv, (Args{elf, "1", "2 3"}));

  // With the execute bit the kernel starts them: the same arguments.
  fs::permissions(script, kExecutable);
  EXPECT_EQ(Run(script, "x").argv, (Args{probe_, "--from-script", script, "x"}));
}

TEST_F(ShellTest, FailuresGiveTheShellsResults) {
  const std::string d = dir_.String() + "/";
  WriteFile("notes.txt", "just text\n", kReadable);
  dir_.MakeDir("folder");
  fs::copy_file("/sbin/ldconfig", dir_ / "static");  // a static program
  fs::permissions(dir_ / "static", kReadable);
  WriteFile("lost interpreter", "#!/nonexistent/interpreter -x\n", kReadable);
  WriteFile("relative interpreter", "#!sh\n", kReadable);
  WriteFile("bad elf", std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(200, '\xff'), kReadable);
  const struct {
    std::string file, directory;
    std::wstring verb;
    ShellStatus status;
    const char* says;
  } cases[] = {
      {d + "missing", "", L"", ShellStatus::FileNotFound, "does not exist"},
      {d + "no folder\\missing", "", L"", ShellStatus::PathNotFound, "folder"},
      {d + "notes.txt/below", "", L"", ShellStatus::PathNotFound, "cannot be followed"},
      {d + "folder", "", L"", ShellStatus::FileNotFound, "is a folder"},
      {d + "notes.txt", "", L"", ShellStatus::NoAssociation, "not a program"},
      {d + "static", "", L"", ShellStatus::AccessDenied, "static program"},
      {d + "lost interpreter", "", L"", ShellStatus::NoAssociation, "/nonexistent/interpreter"},
      {d + "relative interpreter", "", L"", ShellStatus::NoAssociation, "full path"},
      {d + "bad elf", "", L"", ShellStatus::NoAssociation, "damaged"},
      {"/dev/null", "", L"", ShellStatus::NoAssociation, "not a regular file"},
      {probe_, d + "no such folder", L"", ShellStatus::PathNotFound, "working folder"},
      {probe_, "", L"print", ShellStatus::NoAssociation, "verb"},
      {"", "", L"", ShellStatus::FileNotFound, "no file"},
  };
  for (const auto& c : cases) {
    const Platform::SShellExecuteResult result = Start(c.file, "-TK SECRET-PARAMETER", c.directory, c.verb);
    EXPECT_EQ(result.status, c.status) << c.file << ": " << result.error;
    EXPECT_NE(result.error.find(c.says), std::string::npos) << c.file << ": " << result.error;
    EXPECT_EQ(result.error.find("SECRET"), std::string::npos) << result.error;  // parameters carry logins
    EXPECT_FALSE(result.process) << c.file;
  }
}

TEST_F(ShellTest, UnreadableProgramIsAccessDenied) {
  // The file and a folder the starter may not enter. Root reads everything,
  // so as root the start is made by a starter that has become "nobody" (a
  // copy in the open temporary folder: the build folder may be closed to it).
  fs::permissions(dir_.Path(), kExecutable);
  const fs::path starter = dir_ / "shell_starter";
  fs::copy_file(BinPath("shell_starter"), starter);
  const std::string unreadable = WriteFile("unreadable", "#!/bin/sh\n", fs::perms::none);
  dir_.MakeDir("closed");
  const std::string hidden = WriteFile("closed/program", "#!/bin/sh\n", kReadable);
  fs::permissions(dir_ / "closed", fs::perms::owner_all);
  const struct {
    std::string file;
    const char* says;
  } cases[] = {{unreadable, "cannot be read"}, {hidden, "cannot be reached"}};
  for (const auto& c : cases) {
    if (::geteuid() == 0) {
      TestSupport::ChildOptions options;
      options.args = {starter.string(), "--unprivileged", c.file};
      const TestSupport::RunResult run = TestSupport::RunChild(options);
      ASSERT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(run.out.rfind("status=5 pid=-1\n", 0), 0u) << run.out;
      EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    } else {
      const Platform::SShellExecuteResult result = Start(c.file);
      EXPECT_EQ(result.status, ShellStatus::AccessDenied) << result.error;
      EXPECT_NE(result.error.find(c.says), std::string::npos) << result.error;
    }
  }
  fs::permissions(dir_ / "closed", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
}

TEST_F(ShellTest, WindowsProgramsNeedWine) {
  const std::string exe = WriteFile("Client.exe", std::string("MZ\x90\0", 4) + "This program needs Windows", kExecutable);
  const fs::path noWine = dir_.MakeDir("bin without wine");
  {
    TestSupport::ScopedEnv path{{"PATH", noWine.string()}};
    const Platform::SShellExecuteResult result = Start(exe, "-PF 1");
    EXPECT_EQ(result.status, ShellStatus::NoAssociation);
    EXPECT_NE(result.error.find("wine"), std::string::npos) << result.error;
    EXPECT_FALSE(result.process);
  }
  // Wine is not installed here; in its place on PATH the probe records what
  // wine would be handed: the program, then its arguments.
  const std::string wine = CopyProbe("bin with wine/wine", kExecutable);
  TestSupport::ScopedEnv path{{"PATH", (dir_ / "bin with wine").string()}};
  EXPECT_EQ(Run(exe, "-PF 1 \"a b\"").argv, (Args{wine, exe, "-PF", "1", "a b"}));
}

TEST_F(ShellTest, AddressesOpenThroughXdgOpen) {
  // xdg-open outside a desktop session hands an address to $BROWSER: the probe.
  const fs::path out = NextRecord();
  TestSupport::ScopedEnv env{{"VANTOR_PROBE_OUT", out.string()}, {"BROWSER", probe_},
                             {"XDG_CURRENT_DESKTOP", "X-Generic"}, {"DISPLAY", std::nullopt},
                             {"WAYLAND_DISPLAY", std::nullopt}};
  const std::string address = "HTTPS://127.0.0.1:9/page?a=1&token=SECRET-TOKEN&q=two%20words";
  {
    const Platform::SShellExecuteResult result = Start(address, "ignored parameters");
    ASSERT_EQ(result.status, ShellStatus::Ok) << result.error << " (xdg-utils is installed by scripts/setup)";
    ASSERT_TRUE(result.process);
    EXPECT_TRUE(result.process->WaitFor(kGenerousMs));
    EXPECT_EQ(result.process->ExitCode(), 0);
    EXPECT_EQ(PlatformTests::AwaitProbeRecord(out).Arguments(), Args{address});
  }
  const struct {
    std::string address;
    ShellStatus status;
    const char* says;
  } refused[] = {
      {"file:///etc/passwd", ShellStatus::NoAssociation, "\"file:\""},
      {"mailto:someone@example.invalid", ShellStatus::NoAssociation, "\"mailto:\""},
      {"javascript:alert(1)", ShellStatus::NoAssociation, "\"javascript:\""},
      {"ftp://user:SECRET@127.0.0.1/", ShellStatus::NoAssociation, "\"ftp:\""},
      {"http://127.0.0.1/\nSECRET", ShellStatus::Failed, "control characters"},
  };
  for (const auto& c : refused) {
    const Platform::SShellExecuteResult result = Start(c.address);
    EXPECT_EQ(result.status, c.status) << c.address;
    EXPECT_NE(result.error.find(c.says), std::string::npos) << result.error;
    EXPECT_EQ(result.error.find("SECRET"), std::string::npos) << result.error;
    EXPECT_FALSE(result.process);
  }
  TestSupport::ScopedEnv noOpener{{"PATH", dir_.MakeDir("empty bin").string()}};
  const Platform::SShellExecuteResult result = Start(address);
  EXPECT_EQ(result.status, ShellStatus::NoAssociation);
  EXPECT_NE(result.error.find("xdg-open"), std::string::npos) << result.error;
  EXPECT_EQ(result.error.find("SECRET"), std::string::npos) << result.error;
}

TEST_F(ShellTest, TheProcessObjectKnowsWhetherTheProgramRunsAndHowItEnded) {
  {
    TestSupport::ScopedEnv env{{"VANTOR_PROBE_OUT", NextRecord().string()}, {"VANTOR_PROBE_EXIT", "3"}};
    const Platform::SShellExecuteResult result = Start(probe_);
    ASSERT_TRUE(result.process) << result.error;
    EXPECT_TRUE(result.process->WaitFor(kGenerousMs));
    EXPECT_FALSE(result.process->IsRunning());
    EXPECT_EQ(result.process->ExitCode(), 3);
    EXPECT_EQ(result.process->TermSignal(), 0);
  }
  const fs::path out = NextRecord();
  TestSupport::ScopedEnv env{{"VANTOR_PROBE_OUT", out.string()}, {"VANTOR_PROBE_STAY", "1"}};
  const Platform::SShellExecuteResult result = Start(probe_, "", "", L"RunAs");
  ASSERT_TRUE(result.process) << result.error;
  KillAtEnd guard(result.process->Pid());
  const ProbeRecord record = PlatformTests::AwaitProbeRecord(out);
  EXPECT_EQ(record.pid, result.process->Pid());
  EXPECT_EQ(record.uid, static_cast<int>(::getuid()));  // "runas": the same user
  EXPECT_TRUE(result.process->IsRunning());
  EXPECT_FALSE(result.process->WaitFor(0));
  EXPECT_EQ(result.process->ExitCode(), std::nullopt);
  EXPECT_EQ(result.process->TermSignal(), std::nullopt);
  ::kill(result.process->Pid(), SIGTERM);
  EXPECT_TRUE(result.process->WaitFor(kGenerousMs));
  EXPECT_EQ(result.process->ExitCode(), 128 + SIGTERM);
  EXPECT_EQ(result.process->TermSignal(), SIGTERM);
}

TEST_F(ShellTest, EndedProgramsAreReapedWhetherOrNotAnObjectHoldsThem) {
  {  // no process object asked for
    const fs::path out = NextRecord();
    TestSupport::ScopedEnv env{{"VANTOR_PROBE_OUT", out.string()}};
    EXPECT_EQ(Start(probe_, "", "", L"", false).status, ShellStatus::Ok);
    const int pid = PlatformTests::AwaitProbeRecord(out).pid;
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return IsReaped(pid); }));
  }
  {  // an object that is never asked, and still knows the end afterwards
    const fs::path out = NextRecord();
    TestSupport::ScopedEnv env{{"VANTOR_PROBE_OUT", out.string()}, {"VANTOR_PROBE_EXIT", "4"}};
    const Platform::SShellExecuteResult result = Start(probe_);
    ASSERT_TRUE(result.process);
    const int pid = PlatformTests::AwaitProbeRecord(out).pid;
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return IsReaped(pid); }));
    EXPECT_EQ(result.process->ExitCode(), 4);
  }
  {  // an object destroyed while the program runs
    const fs::path out = NextRecord();
    TestSupport::ScopedEnv env{{"VANTOR_PROBE_OUT", out.string()}, {"VANTOR_PROBE_STAY", "1"}};
    Platform::SShellExecuteResult result = Start(probe_);
    ASSERT_TRUE(result.process);
    const int pid = result.process->Pid();
    KillAtEnd guard(pid);
    PlatformTests::AwaitProbeRecord(out);
    result.process.reset();
    EXPECT_TRUE(IsAlive(pid));  // not killed with the object
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return IsReaped(pid); }));
  }
}

TEST_F(ShellTest, TheProgramOutlivesItsStarterAndHoldsNothingOfIt) {
  TestSupport::IsolatedHome home;  // the named mutex's lock file lives in its runtime folder
  constexpr const char* kMutex = "VantorLauncher{6A3C2E10-9B4F-4e71-8D25-3F0B7C9A1E64}";
  const fs::path out = NextRecord();
  TestSupport::ChildOptions options;
  // The starter holds the mutex and a descriptor opened without close-on-exec,
  // starts the probe and exits at once.
  options.args = {BinPath("shell_starter"), "--mutex", kMutex, "--leak-fd", probe_, "-PF 1"};
  options.env = {{"VANTOR_PROBE_OUT", out.string()}, {"VANTOR_PROBE_STAY", "1"}};
  options.stdoutFile = dir_ / "starter.out";
  options.stderrFile = dir_ / "starter.err";
  const TestSupport::RunResult starter = TestSupport::RunChild(options);
  const std::string said = TestSupport::ReadFile(options.stdoutFile);
  ASSERT_EQ(starter.exitCode, 0) << said << TestSupport::ReadFile(options.stderrFile);
  ASSERT_EQ(said.rfind("status=33 pid=", 0), 0u) << said;
  const pid_t pid = std::stoi(said.substr(14));
  KillAtEnd guard(pid);
  EXPECT_EQ(PlatformTests::AwaitProbeRecord(out).pid, pid);

  EXPECT_TRUE(IsAlive(pid));  // its starter has ended
  EXPECT_EQ(::getsid(pid), pid);
  for (const auto& [fd, target] : Descriptors(std::to_string(pid))) EXPECT_LE(fd, 2) << target;
  Platform::NamedMutex mutex;
  ASSERT_TRUE(mutex.Create(kMutex));
  EXPECT_FALSE(mutex.AlreadyExists()) << "the started program keeps the starter's mutex";
}

TEST_F(ShellTest, PlatformDescriptorsAreCloseOnExec) {
  TestSupport::IsolatedHome home;
  const std::map<int, std::string> before = Descriptors("self");
  Platform::File file;
  ASSERT_TRUE(file.Open((dir_ / "file").string(), Platform::FileAccess::ReadWrite, Platform::FileDisposition::CreateAlways));
  Platform::NamedMutex mutex;
  ASSERT_TRUE(mutex.Create("CloseOnExecCheck"));
  // The watcher of started programs holds an eventfd and a pidfd per program.
  TestSupport::ScopedEnv env{{"VANTOR_PROBE_OUT", NextRecord().string()}, {"VANTOR_PROBE_STAY", "1"}};
  const Platform::SShellExecuteResult started = Start(probe_);
  ASSERT_TRUE(started.process);
  KillAtEnd guard(started.process->Pid());
  std::vector<std::string> checked;
  for (const auto& [fd, target] : Descriptors("self")) {
    const bool watcher = target.find("pidfd") != std::string::npos || target.find("eventfd") != std::string::npos;
    const auto earlier = before.find(fd);
    if (earlier != before.end() && earlier->second == target && !watcher) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0) continue;  // the listing's own descriptor, closed by now
    EXPECT_TRUE(flags & FD_CLOEXEC) << fd << " " << target;
    checked.push_back(target);
  }
  auto holds = [&](const std::string& part) {
    return std::any_of(checked.begin(), checked.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(holds((dir_ / "file").string()));
  EXPECT_TRUE(holds("CloseOnExecCheck.lock"));
  EXPECT_TRUE(holds("pidfd"));
  EXPECT_TRUE(holds("eventfd"));
}

}  // namespace
