// vantor-demo-client: the game client of the bundled demo, published as
// System\VantorClient.exe. It prints the command line it received and its
// working folder, holds the "VantorClient" named mutex - the one the launcher
// tests before it runs (kClientMutexName), so a launcher started meanwhile
// refuses - stays up for a moment as a game would, and ends.
//
// With VANTOR_DEMO_CLIENT_LOG set it appends its lines to that file instead:
// a client started from a window has no terminal to print on, and the demo
// shows the file once the client has ended.
// VANTOR_DEMO_CLIENT_SECONDS (0-60, default 3) sets how long it stays up.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "Platform/System/Sync.h"

namespace {

constexpr const char* kClientMutexName = "VantorClient";
constexpr int kDefaultSeconds = 3;
constexpr int kMaxSeconds = 60;

// The arguments as one line, each quoted when it holds a blank or is empty,
// so the line shows where one argument ends.
std::string JoinArguments(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i > 1) line += ' ';
    line += arg.empty() || arg.find_first_of(" \t") != std::string::npos ? '"' + arg + '"' : arg;
  }
  return line;
}

int StaySeconds() {
  const char* text = std::getenv("VANTOR_DEMO_CLIENT_SECONDS");
  if (!text || !*text) return kDefaultSeconds;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 0 || value > kMaxSeconds) return kDefaultSeconds;
  return static_cast<int>(value);
}

class CReport {
 public:
  CReport() {
    if (const char* path = std::getenv("VANTOR_DEMO_CLIENT_LOG"); path && *path) file_ = std::fopen(path, "ae");
  }
  ~CReport() {
    if (file_) std::fclose(file_);
  }
  CReport(const CReport&) = delete;
  CReport& operator=(const CReport&) = delete;

  void Say(const std::string& line) {
    std::FILE* out = file_ ? file_ : stdout;
    std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
  }

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "--version")) {
    if (std::string(argv[1]) == "--version") std::printf("vantor-demo-client %s\n", VANTOR_VERSION);
    else std::printf("usage: VantorClient.exe [anything the launcher passes]\n"
                     "       VantorClient.exe --help | --version\n"
                     "The demo's game client: prints its command line, holds the \"VantorClient\" mutex\n"
                     "for VANTOR_DEMO_CLIENT_SECONDS seconds (default %d) and ends.\n", kDefaultSeconds);
    return 0;
  }
  CReport report;
  Platform::NamedMutex mutex;
  if (!mutex.Create(kClientMutexName)) {
    report.Say("VantorClient: cannot create the client mutex");
    return 1;
  }
  if (mutex.AlreadyExists()) {
    report.Say("VantorClient: another client is running");
    return 2;
  }
  std::error_code error;
  report.Say("VantorClient started in " + std::filesystem::current_path(error).string());
  report.Say("command line: " + JoinArguments(argc, argv));
  std::this_thread::sleep_for(std::chrono::seconds(StaySeconds()));
  report.Say("VantorClient ends");
  return 0;
}
