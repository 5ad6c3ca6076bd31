#pragma once
// The launcher's own command-line options. Everything else on the command
// line belongs to the channel platform that started the launcher and is
// handed to the channel parsers untouched.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct SLauncherOptions {
  bool console = false;     // --console: no window; status and progress on the terminal
  bool autoStart = false;   // --start: press start as soon as it is enabled
  bool check = false;       // --check (console): list what a repair would fetch, change nothing
  bool help = false;        // --help
  bool version = false;     // --version
  bool allowOtherOwner = false;  // --allow-other-owner (console): write into another user's client folder
  std::string folder;       // --folder DIR: the launcher folder (default: the executable's)
  std::string server;       // --server TEXT: a server page selection ("id=..&name=..&ip=..&port=..")
  // --limit-rate RATE: the download's cap in bytes per second (0: none);
  // over Launcher.cfg's MaxDownloadKBps.
  std::optional<uint64_t> limitRate;
  std::vector<std::string> channelArgs;  // the rest, in order
  std::string error;        // a malformed command line: what is wrong
};

SLauncherOptions ParseLauncherOptions(const std::vector<std::string>& args);
// The usage text of --help.
std::string LauncherUsage();
