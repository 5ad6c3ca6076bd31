// Starts one program through Platform::ShellExecute the way the launcher
// does, prints "status=<n> pid=<pid>" and the error text, and exits at once
// without waiting for it.
//   shell_starter [--mutex NAME] [--leak-fd] [--unprivileged] [--verb VERB] FILE [PARAMETERS]
// --mutex holds that named mutex (as the launcher holds its own) and fails
// with 3 when another process has it; --leak-fd opens a descriptor without
// close-on-exec, as a library we do not control might; --unprivileged drops
// from root to the user "nobody" first.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Platform/System/Shell.h"
#include "Platform/System/Sync.h"
#include "Platform/System/Text.h"

namespace {

bool DropToNobody() {
  if (::geteuid() != 0) return true;
  const passwd* nobody = ::getpwnam("nobody");
  return nobody != nullptr && ::setgroups(0, nullptr) == 0 && ::setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) == 0 &&
         ::setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Platform::SetAnsiCharset("UTF-8");
  Platform::NamedMutex mutex;
  Platform::SShellExecuteInfo info;
  info.wantProcess = true;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    const std::string option = argv[i];
    if (option == "--mutex" && i + 1 < argc) {
      if (!mutex.Create(argv[++i]) || mutex.AlreadyExists()) return 3;
    } else if (option == "--leak-fd") {
      if (::open("/dev/null", O_RDONLY) < 0) return 4;  // deliberately inheritable
    } else if (option == "--unprivileged") {
      if (!DropToNobody()) return 5;
    } else if (option == "--verb" && i + 1 < argc) {
      info.verb = Platform::Utf8ToWide(argv[++i]).value_or(L"?");
    } else {
      return 2;
    }
  }
  if (i >= argc) return 2;
  info.file = Platform::Utf8ToWide(argv[i]).value_or(L"");
  if (i + 1 < argc) info.parameters = Platform::Utf8ToWide(argv[i + 1]).value_or(L"");
  Platform::SShellExecuteResult result = Platform::ShellExecute(info);
  std::printf("status=%d pid=%d\n%s\n", static_cast<int>(result.status), result.process ? result.process->Pid() : -1,
              result.error.c_str());
  return 0;
}
