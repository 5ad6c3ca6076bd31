// ShellExecute: decides how a file or an address is started, then starts it
// through the child watcher.
#include "Platform/System/Shell.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Platform/System/ChildWatcher.h"
#include "Platform/System/Diagnostics.h"
#include "Platform/System/Path.h"
#include "Platform/System/Text.h"

namespace Platform {
namespace {

// Linux reads this much of a file to recognise it (BINPRM_BUF_SIZE); the
// "#!" line must fit into it.
constexpr size_t kHeaderSize = 256;
// Bounds for the ELF program headers read from a file we did not make.
constexpr size_t kMaxProgramHeaders = 4096;
// The bound is tested before a string of this size is allocated. It counts the closing zero byte,
// so the longest loader path that passes has 4095 characters.
constexpr size_t kMaxLoaderPath = 4096;

// What to exec, with its whole argv (the caller's arguments are appended).
struct SLaunch {
  // The file handed to the exec; argv[0] is a separate entry and has to be filled in as well. A
  // Windows program, for example, gives wine's full path here and {wine, path} in argv.
  std::string program;
  std::vector<std::string> argv;
};

SShellExecuteResult Failure(ShellStatus status, std::string error) {
  SShellExecuteResult result;
  result.status = status;
  result.error = std::move(error);
  return result;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The GNU strerror_r may return a fixed string and leave the buffer untouched, so the returned
// pointer is what counts. It is copied into the std::string before the buffer goes out of scope.
std::string ErrnoText(int err) {
  char buffer[256];
  return ::strerror_r(err, buffer, sizeof buffer);  // the GNU form returns the text
}

// Folds A to Z only, whatever the locale, so verbs and schemes compare the same everywhere.
std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The scheme of "scheme:rest" in lower case, or empty when the text is a path
// (a single letter before the colon is a drive, as in "C:\Games").
std::string SchemeOf(std::string_view file) {
  const size_t colon = file.find(':');
  if (colon == std::string_view::npos || colon < 2) return {};
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(file[0])) return {};
  // A slash or backslash before the colon ends the search, so "games/a:b" is a path. A bare
  // "save:1" does read as scheme "save", while "./save:1" is a path because of its first
  // character.
  for (size_t i = 1; i < colon; ++i) {
    const char c = file[i];
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
  }
  return AsciiLower(std::string(file.substr(0, colon)));
}

// The regular-file test is needed because X_OK on a folder only means that it may be searched.
// AT_EACCESS asks for the effective user, the one an exec is judged by, where plain access() would
// use the real one.
bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// The first executable `name` in an absolute folder of PATH. Empty and
// relative entries (the current folder) are skipped: a helper program is
// never taken from wherever the launcher happens to run.
std::string FindOnPath(const std::string& name) {
  const char* env = std::getenv("PATH");
  // The default list applies only when PATH is unset. A PATH that is set but empty is one empty
  // entry, which is skipped, so nothing is found.
  const std::string path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // With "/a:/b" (size 5) the entries start at 0 and 3; the last one has no colon, so end becomes
  // 5, start becomes 6 and the loop stops.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string folder = path.substr(start, end - start);
    start = end + 1;
    if (folder.empty() || folder[0] != '/') continue;
    const std::string candidate = folder + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return {};
}

SShellExecuteResult MissingFile(const std::string& path, int err) {
  switch (err) {
    case ENOENT:
      // ENOENT does not say which part of the path is missing, so the parent folder is looked at
      // to choose between the two statuses.
      if (DirectoryExists(std::string(DirectoryPart(path))))
        return Failure(ShellStatus::FileNotFound, "the program " + Quoted(path) + " does not exist");
      return Failure(ShellStatus::PathNotFound, "the folder of the program " + Quoted(path) + " does not exist");
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return Failure(ShellStatus::PathNotFound, "the path " + Quoted(path) + " cannot be followed: " + ErrnoText(err));
    case EACCES:
      return Failure(ShellStatus::AccessDenied,
                     "the program " + Quoted(path) + " cannot be reached: no permission on a folder of its path");
    default:
      return Failure(ShellStatus::Failed, "the program " + Quoted(path) + " cannot be looked at: " + ErrnoText(err));
  }
}

// Reached only after a plan succeeded, so ENOENT here often means that the interpreter or loader
// of a directly executed file is missing. That is why the text names both possibilities.
SShellExecuteResult SpawnFailure(const std::string& path, int err) {
  switch (err) {
    case ENOENT:
      return Failure(ShellStatus::FileNotFound, Quoted(path) + " or the program that runs it was not found");
    case EACCES:
    case EPERM:
      return Failure(ShellStatus::AccessDenied, Quoted(path) + " may not be executed: " + ErrnoText(err));
    case ENOEXEC:
      return Failure(ShellStatus::NoAssociation, Quoted(path) + " is not in a format this system runs");
    default:
      return Failure(ShellStatus::Failed, Quoted(path) + " could not be started: " + ErrnoText(err));
  }
}

// A fresh result has the status Failed, so success has to be set explicitly. The process pointer
// stays null until ShellExecute fills it.
SShellExecuteResult Planned() {
  SShellExecuteResult ok;
  ok.status = ShellStatus::Ok;
  return ok;
}

SShellExecuteResult PlanWindowsProgram(const std::string& path, SLaunch& launch) {
  const std::string wine = FindOnPath("wine");
  if (wine.empty())
    return Failure(ShellStatus::NoAssociation,
                   Quoted(path) + " is a Windows program and wine, which would run it, is not installed (not on PATH)");
  launch = {wine, {wine, path}};
  return Planned();
}

// A script without the execute permission runs as the kernel would run it:
// the interpreter of its "#!" line, that line's one optional argument, the
// script's path.
SShellExecuteResult PlanScript(const std::string& path, std::string_view header, SLaunch& launch) {
  const size_t newline = header.find('\n');
  // A full buffer without a newline may hold a cut-off line, whose shortened interpreter path
  // could name another file. In a shorter file the line simply ends with the file.
  if (newline == std::string_view::npos && header.size() >= kHeaderSize)
    return Failure(ShellStatus::NoAssociation, "the \"#!\" line of " + Quoted(path) + " is too long");
  // Drops the two characters "#!": in "#!/bin/sh" plus newline, the newline is at 9 and the
  // remaining 7 characters are "/bin/sh".
  std::string_view line = header.substr(2, newline == std::string_view::npos ? std::string_view::npos : newline - 2);
  auto trim = [](std::string_view s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return std::string_view();
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
  };
  line = trim(line);
  const size_t blank = line.find_first_of(" \t");
  const std::string interpreter(line.substr(0, blank));
  // Everything after the first blank stays one argument, as the kernel passes it: "/usr/bin/env -S
  // python3 -u" gives "/usr/bin/env" and the single argument "-S python3 -u".
  const std::string_view argument = blank == std::string_view::npos ? std::string_view() : trim(line.substr(blank));
  if (interpreter.empty() || interpreter[0] != '/')
    return Failure(ShellStatus::NoAssociation,
                   "the script " + Quoted(path) + " names no interpreter by its full path on its \"#!\" line");
  // Checked before the start, because the spawn would report ENOENT and SpawnFailure would turn
  // that into FileNotFound, as if the script itself were missing.
  if (!FileExists(interpreter))
    return Failure(ShellStatus::NoAssociation,
                   "the interpreter " + Quoted(interpreter) + " of the script " + Quoted(path) + " is not installed");
  launch = {interpreter, {interpreter}};
  if (!argument.empty()) launch.argv.emplace_back(argument);
  launch.argv.push_back(path);
  return Planned();
}

// A short read counts as a failure, so a header that runs past the end of the file is never used
// half filled.
bool ReadAt(int fd, void* buffer, size_t size, uint64_t offset) {
  return ::pread(fd, buffer, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// The PT_INTERP path of an ELF file: "" when it has none (a static program),
// nullopt when the headers are damaged.
template <class Ehdr, class Phdr>
std::optional<std::string> ElfLoader(int fd) {
  Ehdr eh;
  // The header fields are used as read, without byte swapping, so only little-endian files are
  // accepted.
  if (!ReadAt(fd, &eh, sizeof eh, 0) || eh.e_ident[EI_DATA] != ELFDATA2LSB) return std::nullopt;
  // The loop below steps by sizeof(Phdr), which is right only when the file's own entry size is
  // the same.
  if (eh.e_phentsize != sizeof(Phdr) || eh.e_phnum > kMaxProgramHeaders) return std::nullopt;
  for (size_t i = 0; i < eh.e_phnum; ++i) {
    Phdr ph;
    if (!ReadAt(fd, &ph, sizeof ph, eh.e_phoff + i * sizeof ph)) return std::nullopt;
    if (ph.p_type != PT_INTERP) continue;
    // The smallest accepted size is one character and its zero byte.
    if (ph.p_filesz < 2 || ph.p_filesz > kMaxLoaderPath) return std::nullopt;
    std::string loader(ph.p_filesz, '\0');
    if (!ReadAt(fd, loader.data(), loader.size(), ph.p_offset) || loader.back() != '\0') return std::nullopt;
    // p_filesz includes the zero byte: "/lib64/ld-linux-x86-64.so.2" is stored as 28 bytes and cut
    // to 27 here. Otherwise the zero would stay in the string and in the messages built from it.
    loader.resize(std::strlen(loader.c_str()));
    if (loader.empty() || loader[0] != '/') return std::nullopt;
    return loader;
  }
  return std::string();
}

// An ELF program without the execute permission runs through the program
// loader it names (ld.so maps and starts it as the kernel would have). No
// copy is made; the program's own /proc/self/exe is then the loader.
SShellExecuteResult PlanElf(int fd, const std::string& path, std::string_view header, SLaunch& launch) {
  std::optional<std::string> loader;
  // The class byte follows the four magic bytes, and a file may end before it. In that case, or
  // with an unknown class, loader stays unset and the file is reported as damaged.
  if (header.size() > EI_CLASS && header[EI_CLASS] == ELFCLASS64) loader = ElfLoader<Elf64_Ehdr, Elf64_Phdr>(fd);
  if (header.size() > EI_CLASS && header[EI_CLASS] == ELFCLASS32) loader = ElfLoader<Elf32_Ehdr, Elf32_Phdr>(fd);
  if (!loader) return Failure(ShellStatus::NoAssociation, "the ELF headers of " + Quoted(path) + " are damaged");
  if (loader->empty())
    return Failure(ShellStatus::AccessDenied,
                   Quoted(path) + " may not be executed, and as a static program it runs only with that permission");
  if (!IsExecutableFile(*loader))
    return Failure(ShellStatus::NoAssociation,
                   "the program loader " + Quoted(*loader) + " that " + Quoted(path) + " needs is not installed");
  // The loader takes the program's path as its first argument and passes it and the rest on, so
  // the program still sees its own path as argv[0].
  launch = {*loader, {*loader, path}};
  return Planned();
}

// Closes the descriptor it holds (the file is only looked at).
struct ScopedFd {
  explicit ScopedFd(int f) : fd(f) {}
  ~ScopedFd() {
    // A failed open leaves -1 here, which must not be closed.
    if (fd >= 0) ::close(fd);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  const int fd;
};

// Looks at the file and decides how it is started.
SShellExecuteResult PlanProgram(const std::string& path, SLaunch& launch) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return MissingFile(path, errno);
  if (S_ISDIR(st.st_mode)) return Failure(ShellStatus::FileNotFound, Quoted(path) + " is a folder, not a program");
  // Tested before the open, which would block on a named pipe without a writer.
  if (!S_ISREG(st.st_mode)) return Failure(ShellStatus::NoAssociation, Quoted(path) + " is not a regular file");
  ScopedFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (file.fd < 0) {
    // Saved first, since building the message could change errno.
    const int err = errno;
    if (err == EACCES || err == EPERM)
      return Failure(ShellStatus::AccessDenied, "the program " + Quoted(path) + " cannot be read: permission denied");
    return Failure(ShellStatus::Failed, "the program " + Quoted(path) + " cannot be opened: " + ErrnoText(err));
  }
  char buffer[kHeaderSize];
  const ssize_t got = ::pread(file.fd, buffer, sizeof buffer, 0);
  // A failed or empty read gives an empty header that matches no signature; the file can then
  // still start through its execute permission.
  const std::string_view header(buffer, got > 0 ? static_cast<size_t>(got) : 0);

  // Must come before the permission test: a Windows program may well carry the execute permission,
  // and would then be handed to the kernel instead of wine.
  if (header.starts_with("MZ")) return PlanWindowsProgram(path, launch);
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0) {
    launch = {path, {path}};
    return Planned();
  }
  if (header.starts_with("#!")) return PlanScript(path, header, launch);
  // The literal is split because a hex escape takes every hex digit that follows, and would
  // swallow the "E".
  if (header.starts_with("\x7f" "ELF")) return PlanElf(file.fd, path, header, launch);
  return Failure(ShellStatus::NoAssociation,
                 Quoted(path) + " is not a program: it may not be executed and is neither a script nor an ELF or "
                 "Windows program");
}

SShellExecuteResult PlanAddress(const std::string& scheme, const std::string& address, SLaunch& launch) {
  if (scheme != "http" && scheme != "https")
    return Failure(ShellStatus::NoAssociation, "only http and https addresses are opened, not \"" + scheme + ":\" ones");
  // Unsigned, so that bytes above 127 do not compare as negative and count as control characters.
  for (unsigned char c : address) {
    if (c < 0x20 || c == 0x7f)
      return Failure(ShellStatus::Failed, "the " + scheme + " address holds control characters and is not opened");
  }
  const std::string opener = FindOnPath("xdg-open");
  if (opener.empty())
    return Failure(ShellStatus::NoAssociation,
                   "an " + scheme + " address cannot be opened: xdg-open is not installed (not on PATH)");
  // The address is one argv entry and no shell parses it. It begins with its scheme, so it cannot
  // be mistaken for an option.
  launch = {opener, {opener, address}};
  return Planned();
}

// The caller's parameters, split the Windows way, as ANSI arguments.
std::optional<std::vector<std::string>> ParameterArguments(const std::wstring& parameters) {
  std::vector<std::string> args;
  // Split while still wide: in a double-byte character set a trail byte can equal a backslash and
  // would upset the quoting rules.
  for (const std::wstring& wide : SplitCommandLine(std::wstring_view(parameters))) {
    std::optional<std::string> arg = WideToAnsi(wide);
    if (!arg) return std::nullopt;
    args.push_back(std::move(*arg));
  }
  return args;
}

}  // namespace

SShellExecuteResult ShellExecute(const SShellExecuteInfo& info) {
  const std::optional<std::string> verb = WideToAnsi(info.verb);
  // A verb that cannot be converted becomes "?", which matches no supported verb and is refused
  // below.
  const std::string lowerVerb = verb ? AsciiLower(*verb) : std::string("?");
  if (!lowerVerb.empty() && lowerVerb != "open" && lowerVerb != "runas")
    return Failure(ShellStatus::NoAssociation, "the shell verb " + Quoted(verb.value_or("?")) + " is not supported");

  const std::optional<std::string> file = WideToAnsi(info.file);
  const std::optional<std::string> folder = WideToAnsi(info.directory);
  if (!file || !folder)
    return Failure(ShellStatus::Failed, "the file or folder name cannot be written in the system's character set");
  if (file->empty()) return Failure(ShellStatus::FileNotFound, "no file was named to be started");
  const std::string directory = ToNativePath(*folder);
  if (!directory.empty() && !DirectoryExists(directory))
    return Failure(ShellStatus::PathNotFound, "the working folder " + Quoted(directory) + " does not exist");

  SLaunch launch;
  const std::string scheme = SchemeOf(*file);
  // Made absolute before the start, because a relative name would otherwise be looked up from the
  // child's working folder. For an address it stays empty.
  const std::string path = scheme.empty() ? AbsolutePath(ToNativePath(*file)) : std::string();
  SShellExecuteResult plan = scheme.empty() ? PlanProgram(path, launch) : PlanAddress(scheme, *file, launch);
  if (plan.status != ShellStatus::Ok) return plan;
  if (scheme.empty()) {
    std::optional<std::vector<std::string>> args = ParameterArguments(info.parameters);
    if (!args)
      return Failure(ShellStatus::Failed, "the parameters for " + Quoted(path) +
                                              " cannot be written in the system's character set");
    // Appended after the plan's own entries, so a script gets interpreter, optional argument,
    // script path, then these. For an address the parameters are not used.
    launch.argv.insert(launch.argv.end(), args->begin(), args->end());
    if (lowerVerb == "runas")
      PLATFORM_INFO("%s starts as the same user: there is no elevation on this system", path.c_str());
  }

  std::shared_ptr<CProcess::SState> child;
  if (int err = SpawnWatched(launch.program, launch.argv, directory, child))
    return SpawnFailure(scheme.empty() ? path : launch.program, err);
  SShellExecuteResult started = Planned();
  // Without wantProcess the local reference is simply dropped; the watcher still reaps the child.
  if (info.wantProcess) started.process = std::make_unique<CProcess>(std::move(child));
  return started;
}

}  // namespace Platform
