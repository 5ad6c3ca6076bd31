// Stands in for the game client in the launcher's tests: appends its
// arguments (one per line, after a line "argc N") and its working folder to
// the file named by VANTOR_TEST_CLIENT_OUT, then stays up for a moment - or
// ends at once with VANTOR_TEST_CLIENT_EXIT set, as a client missing a
// library would.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

int main(int argc, char** argv) {
  const char* out = std::getenv("VANTOR_TEST_CLIENT_OUT");
  if (out) {
    std::ofstream file(out, std::ios::app);
    file << "argc " << argc - 1 << "\n";
    for (int i = 1; i < argc; ++i) file << argv[i] << "\n";
    file << "cwd " << std::filesystem::current_path().string() << "\n";
  }
  if (std::getenv("VANTOR_TEST_CLIENT_EXIT")) return 3;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  return 0;
}
