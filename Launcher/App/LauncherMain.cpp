// VantorLauncher: the program a player runs before the game.
#include <cstdio>

#include "Launcher/App/LauncherOptions.h"
#include "Launcher/App/LauncherWindow.h"
#include "Launcher/App/NorvaneLauncherApp.h"
#include "Platform/System/Shell.h"

#ifndef VANTOR_VERSION
#define VANTOR_VERSION "0.0.0"
#endif

namespace {

// Created during static initialisation, so that the crash filter it installs
// covers everything that runs after it.
CNorvaneLauncherApp theApp;

}  // namespace

int main() {
  std::vector<std::string> args = Platform::ProcessArguments();
  if (!args.empty()) args.erase(args.begin());
  const SLauncherOptions options = ParseLauncherOptions(args);
  if (!options.error.empty()) {
    std::fprintf(stderr, "VantorLauncher: %s\n\n%s", options.error.c_str(), LauncherUsage().c_str());
    return LAUNCHER_EXIT_USAGE;
  }
  if (options.help) {
    std::fputs(LauncherUsage().c_str(), stdout);
    return LAUNCHER_EXIT_OK;
  }
  if (options.version) {
    std::printf("VantorLauncher %s\n", VANTOR_VERSION);
    return LAUNCHER_EXIT_OK;
  }
  theApp.InitInstance(options, LauncherWindow());
  return theApp.ExitInstance();
}
