// Ends through Platform::EndProcessNow (or, with "normal", by returning from
// main) while a worker thread it gave up is still blocked, and shows which
// clean-up ran: an atexit handler and a static destructor each append a line
// to the file named by argv[2].
//   end_probe now|normal FILE
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Platform/System/Process.h"
#include "Platform/System/Sync.h"
#include "Platform/System/Thread.h"

namespace {

std::string g_marks;

void Mark(const char* what) {
  if (std::FILE* f = std::fopen(g_marks.c_str(), "ae")) {
    std::fputs(what, f);
    std::fclose(f);
  }
}

struct StaticWithDestructor {
  ~StaticWithDestructor() { Mark("static destructor\n"); }
} g_static;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  g_marks = argv[2];
  std::atexit([] { Mark("atexit\n"); });
  const bool now = std::strcmp(argv[1], "now") == 0;
  if (now) {
    // A worker that does not stop in time: given up, still blocked when the process ends.
    static Platform::Event never(true);
    Platform::Thread stuck;
    stuck.Start([] { return never.Wait() ? 0u : 1u; }, "stuck worker");
    stuck.Abandon();
    Platform::EndProcessNow(7);
  }
  return 7;
}
