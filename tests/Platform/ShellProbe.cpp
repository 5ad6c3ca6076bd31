// A program the shell tests start. It writes what it was started with to the
// file named by VANTOR_PROBE_OUT, fields ending in a zero byte: its pid, user
// id, session id, working folder, CommandLineTail(), then argc and argv, then
// the count and items of ProcessArguments(). The file appears whole (written
// beside and renamed). Then it exits with VANTOR_PROBE_EXIT (default 0), or,
// when VANTOR_PROBE_STAY is set, waits for a signal holding no descriptor
// but 0, 1 and 2.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/System/Shell.h"

namespace {

void Field(std::string& out, const std::string& value) {
  out += value;
  out.push_back('\0');
}

}  // namespace

int main(int argc, char** argv) {
  const char* target = std::getenv("VANTOR_PROBE_OUT");
  if (target == nullptr) return 90;
  std::string record;
  Field(record, std::to_string(::getpid()));
  Field(record, std::to_string(::getuid()));
  Field(record, std::to_string(::getsid(0)));
  char cwd[4096];
  Field(record, ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?");
  Field(record, Platform::CommandLineTail());
  Field(record, std::to_string(argc));
  for (int i = 0; i < argc; ++i) Field(record, argv[i]);
  const std::vector<std::string> own = Platform::ProcessArguments();
  Field(record, std::to_string(own.size()));
  for (const std::string& arg : own) Field(record, arg);

  const std::string partial = std::string(target) + ".partial";
  std::FILE* f = std::fopen(partial.c_str(), "wbe");
  if (f == nullptr) return 91;
  const bool written = std::fwrite(record.data(), 1, record.size(), f) == record.size();
  if (std::fclose(f) != 0 || !written || std::rename(partial.c_str(), target) != 0) return 92;

  if (std::getenv("VANTOR_PROBE_STAY") != nullptr) {
    for (;;) ::pause();
  }
  const char* code = std::getenv("VANTOR_PROBE_EXIT");
  return code != nullptr ? std::atoi(code) : 0;
}
