// vantor-sync: brings a client folder up to date from a resource archive URL
// the way the launcher does (optionally repairing it afterwards, or only
// checking what a repair would fetch), with a progress line on the terminal. Operators use it to pre-install clients.
//
// Threads: main owns the manager and pumps Update every 100 ms; the
// callbacks run on the manager's worker threads (progress, errors) or on
// main (finished). What they share is in SSyncState, guarded by its mutex.
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CoreBase/AssetArchive/AssetArchiveManager.h"
#include "CoreBase/AssetArchive/ClientCheck.h"
#include "CoreBase/Foundation/PathMng.h"
#include "CoreBase/Foundation/ProgressLine.h"
#include "CoreBase/Net/HttpClient.h"
#include "Platform/System/Interactive.h"
#include "Platform/System/OutsideText.h"
#include "Platform/System/Process.h"

namespace {

using AssetArchive::CAssetArchiveManager;
using Clock = std::chrono::steady_clock;

const char* kUsage =
    "usage: vantor-sync <archive URL> <client folder> [--repair | --check] [--game-client]\n"
    "                   [--give-up S] [--max-range B] [--public-key FILE]\n"
    "                   [--mirror URL]... [--limit-rate RATE] [--ca-file FILE]\n"
    "                   [--allow-other-owner]\n"
    "       vantor-sync --help | --version\n"
    "\n"
    "Brings the client folder up to date with the resource archive at the URL:\n"
    "fetches the header, the file list when it changed, and every file whose\n"
    "digest differs; an interrupted run is finished by the next one.\n"
    "  --repair       afterwards digest every installed file and fetch again\n"
    "                 those that are damaged or missing\n"
    "  --check        only digest the installed files as --repair does and list\n"
    "                 those a repair would fetch (missing, wrong size, damaged,\n"
    "                 not current) with their sizes and the archive bytes it\n"
    "                 would fetch; reads the local file list, contacts no\n"
    "                 server and changes nothing. Exit 0 when the client is\n"
    "                 whole, 1 when a repair would fetch something, 2 when the\n"
    "                 folder has no usable file list\n"
    "  --game-client  run as the game client does: use the local list only\n"
    "                 (it must exist) and fetch nothing\n"
    "  --give-up S    stop when the server has not answered for S seconds\n"
    "                 (default 120; 0 retries for ever, as the launcher does)\n"
    "  --max-range B  join neighbouring files into range requests of at most\n"
    "                 B bytes (default 2097152; 0 asks for each file alone)\n"
    "  --public-key FILE  take the header and list only when <archive URL>.sig\n"
    "                 signs them with this key (the file vantor-pack keygen\n"
    "                 wrote), has not expired and is not older than the last\n"
    "                 one accepted for the URL (kept in the registry store)\n"
    "  --mirror URL   another address of the same archive (repeatable): ranges\n"
    "                 are spread over the addresses that serve the same\n"
    "                 publication, and go to the others when one fails\n"
    "  --limit-rate RATE  fetch at most RATE bytes per second (K and M suffixes:\n"
    "                 200K, 2M; 0, the default, sets no cap)\n"
    "  --allow-other-owner  write into a client folder that belongs to another\n"
    "                 user (refused without it: that user could plant links or\n"
    "                 swap folders while the run writes there)\n"
    "  --ca-file FILE also trust the CA certificates of this PEM file (beside\n"
    "                 the system's) for the hosts of the archive URL and the\n"
    "                 mirrors\n"
    "While it runs, SIGUSR1 (and on a terminal the key p) pauses the transfers\n"
    "and resumes them; a pause longer than 5 s closes the connection, and the\n"
    "resumed transfer asks only for the bytes still missing.\n"
    "Exit status: 0 when the folder is current and nothing was refused, 1 when\n"
    "it is not or an entry was refused or failed (the reasons are printed, the\n"
    "count last), 2 on a usage error or when the downloader cannot start (the\n"
    "folder cannot be written, or another updater - a launcher or vantor-sync -\n"
    "works on it: one updater per client folder).\n";

struct SOptions {
  std::string Url;
  std::string Folder;
  bool Repair = false;
  bool Check = false;
  bool GameClient = false;
  int GiveUpSeconds = 120;
  uint32_t MaxRangeBytes = AssetArchive::kDefaultMaxRangeBytes;
  std::string PublicKeyFile;
  std::string CAFile;
  std::vector<std::string> Mirrors;
  uint64_t RateCap = 0;  // bytes per second; 0: none
  bool AllowOtherOwner = false;
};

// A whole decimal number up to `max`; anything else is a usage error.
bool ParseCount(const char* text, uint32_t max, uint32_t& value) {
  const char* end = text + std::strlen(text);
  auto [stop, ec] = std::from_chars(text, end, value);
  return ec == std::errc() && stop == end && stop != text && value <= max;
}

// Names and texts from the list, the server or the command line reach the
// terminal escaped (Platform/System/OutsideText.h): a CR or ESC in them would
// overwrite the line before or drive the terminal.
std::string Shown(std::string_view text) { return Platform::EscapeOutsideText(text); }

bool ParseOptionValue(const std::string& option, const char* text, uint32_t max, uint32_t& value) {
  if (ParseCount(text, max, value)) return true;
  std::fprintf(stderr, "vantor-sync: %s wants a whole number of at most %u, not \"%s\"\n",
               option.c_str(), max, Shown(text).c_str());
  return false;
}

enum class EInfo { None, Help, Version };

bool ParseArgs(int argc, char** argv, SOptions& options, EInfo& info) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h" || a == "--version") {
      info = a == "--version" ? EInfo::Version : EInfo::Help;
      return true;
    }
    if (a == "--repair") {
      options.Repair = true;
    } else if (a == "--check") {
      options.Check = true;
    } else if (a == "--game-client") {
      options.GameClient = true;
    } else if (a == "--allow-other-owner") {
      options.AllowOtherOwner = true;
    } else if (a == "--give-up" && i + 1 < argc) {
      uint32_t seconds = 0;
      if (!ParseOptionValue(a, argv[++i], 86400u * 365u, seconds)) return false;
      options.GiveUpSeconds = static_cast<int>(seconds);
    } else if (a == "--max-range" && i + 1 < argc) {
      // A joined range is held whole in memory: a few hundred MiB at most.
      if (!ParseOptionValue(a, argv[++i], 256u << 20, options.MaxRangeBytes)) return false;
    } else if (a == "--limit-rate" && i + 1 < argc) {
      std::string why;
      const std::optional<uint64_t> rate = AssetArchive::ParseRate(argv[++i], why);
      if (!rate) {
        std::fprintf(stderr, "vantor-sync: --limit-rate: %s, not \"%s\"\n", why.c_str(), Shown(argv[i]).c_str());
        return false;
      }
      options.RateCap = *rate;
    } else if (a == "--public-key" && i + 1 < argc) {
      options.PublicKeyFile = argv[++i];
    } else if (a == "--ca-file" && i + 1 < argc) {
      options.CAFile = argv[++i];
    } else if (a == "--mirror" && i + 1 < argc) {
      options.Mirrors.push_back(argv[++i]);
    } else if (a.starts_with("--")) {
      std::fprintf(stderr, "vantor-sync: unknown option %s\n", Shown(a).c_str());
      return false;
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return false;
  if (options.Check && (options.Repair || options.GameClient)) {
    std::fprintf(stderr, "vantor-sync: --check goes alone (it neither repairs nor runs as the game client)\n");
    return false;
  }
  options.Url = positional[0];
  options.Folder = positional[1];
  return true;
}

// What the callbacks tell the main loop.
struct SSyncState {
  std::mutex Mutex;
  uint64_t Done = 0, Total = 0, CurrentBytes = 0;
  int32_t Current = -1;
  std::string CurrentName;
  int Finishes = 0;  // finished callbacks so far
  bool LastSuccess = false;
  int Errors = 0;
  // The server stopped answering (retry notices) at this time; cleared by
  // the next progress.
  std::optional<Clock::time_point> RetryingSince;
};

class CSyncHost {
 public:
  explicit CSyncHost(const SOptions& options)
      : options_(options), terminal_(Platform::IsTerminalStream(1)), view_(terminal_) {
    paths_.Init(options.Folder.c_str());
  }
  ~CSyncHost() { manager_.Shutdown(); }

  int Run() {
    SetCallbacks();
    if (options_.Check) {
      // Before Init: the manager's threads never start, nothing is fetched.
      const int status = AssetArchive::RunClientCheck(manager_, terminal_, "vantor-sync", stdout);
      // Without a usable list nothing was checked, so no entry was refused:
      // the one reason printed is the whole story.
      return status == AssetArchive::CLIENT_CHECK_NO_LIST ? status : CountErrors(status);
    }
    // Only a run that writes is refused: the check reads through the same
    // confined tree and changes nothing.
    if (std::string why; !paths_.CheckRootOwner(options_.AllowOtherOwner, why)) {
      std::fprintf(stderr, "vantor-sync: %s\n", why.c_str());
      return 2;
    }
    manager_.Source().SetMaxRangeBytes(options_.MaxRangeBytes);
    manager_.SetRateCap(options_.RateCap);
    if (!Platform::InstallToggleSignal()) {
      std::fprintf(stderr, "vantor-sync: SIGUSR1 cannot be caught; the pause is on the key only\n");
    }
    if (!options_.PublicKeyFile.empty()) {
      AssetArchive::SPublicKey key{};
      std::string why;
      if (!AssetArchive::ReadKeyFile(options_.PublicKeyFile, key, why)) {
        std::fprintf(stderr, "vantor-sync: the archive public key cannot be used: %s\n", Shown(why).c_str());
        return 2;
      }
      manager_.RequireSignature(key);
    }
    if (!options_.CAFile.empty()) {
      std::vector<std::string> addresses = options_.Mirrors;
      addresses.push_back(options_.Url);
      std::string why;
      if (!Net::SetTransportSettings({.CAFile = options_.CAFile, .CAHosts = Net::HostsOf(addresses)}, why)) {
        std::fprintf(stderr, "vantor-sync: --ca-file cannot be used: %s\n", why.c_str());
        return 2;
      }
    }
    for (const std::string& mirror : options_.Mirrors) {
      if (std::string why; !manager_.Source().AddMirror(mirror, why)) {
        std::fprintf(stderr, "vantor-sync: the mirror %s cannot be used: %s\n", Shown(mirror).c_str(),
                     Shown(why).c_str());
        return 2;
      }
    }
    if (!manager_.Init(options_.Url, !options_.GameClient)) {
      std::fprintf(stderr, "vantor-sync: the downloader cannot start (see the errors above)\n");
      return 2;
    }
    return CountErrors(RunPasses());
  }

 private:
  int RunPasses() {
    if (options_.GameClient) return RunGameClient();
    if (!Pump(1, "update")) return 1;
    if (options_.Repair) {
      if (!manager_.RepairClient()) return 1;
      view_.Restart();
      if (!Pump(2, "repair")) return 1;
    }
    return ReportTreeState();
  }

  // A run that reported an error (an entry refused, a file that failed)
  // does not end as current, even when every entry the list kept is: the
  // last line counts them.
  int CountErrors(int status) {
    std::lock_guard lock(state_.Mutex);
    if (state_.Errors == 0) return status;
    std::fprintf(stderr, "vantor-sync: %d %s refused or failed (see the errors above)\n", state_.Errors,
                 state_.Errors == 1 ? "entry was" : "entries were");
    return status == 0 ? 1 : status;
  }

  void SetCallbacks() {
    manager_.SetCallbacks(
        [this](uint64_t done, uint64_t total, int32_t current, uint64_t currentBytes) {
          // Worker threads: the entry's name is read here, where the list
          // cannot change under us.
          std::lock_guard lock(state_.Mutex);
          if (current != state_.Current) {
            const AssetArchive::SAssetFileInfo* info = manager_.GetFileInfo(current);
            state_.CurrentName = info != nullptr ? info->Name : std::string();
          }
          state_.Done = done;
          state_.Total = total;
          state_.Current = current;
          state_.CurrentBytes = currentBytes;
          state_.RetryingSince.reset();
        },
        [this](bool success) {
          std::lock_guard lock(state_.Mutex);
          ++state_.Finishes;
          state_.LastSuccess = success;
        },
        [this](const std::string& text) {
          std::lock_guard lock(state_.Mutex);
          if (text.empty()) {
            if (!state_.RetryingSince) state_.RetryingSince = Clock::now();
            std::fprintf(stderr, "\nvantor-sync: the server does not answer; retrying\n");
          } else {
            ++state_.Errors;
            std::fprintf(stderr, "\nvantor-sync: error: %s\n", Shown(text).c_str());
          }
        });
  }

  // Calls Update as soon as the workers finish a task, and at least every
  // kTick, until the finished callback has run `finishes` times in all; the
  // progress line is drawn at most once a kTick. False when the pass stopped
  // without it.
  bool Pump(int finishes, const char* phase) {
    constexpr std::chrono::milliseconds kTick{100};
    Clock::time_point last = Clock::now();
    Clock::time_point drawn = last;
    for (;;) {
      manager_.WaitForWork(static_cast<uint32_t>(kTick.count()));
      const Clock::time_point now = Clock::now();
      manager_.Update(std::chrono::duration<float>(now - last).count());
      last = now;
      TogglePause();
      std::lock_guard lock(state_.Mutex);
      const SProgressFigures figures = Figures(std::strcmp(phase, "repair") == 0);
      if (now - drawn >= kTick || state_.Finishes >= finishes) {
        const std::string detail =
            pauseNote_.empty() ? Shown(state_.CurrentName) : pauseNote_ + "  " + Shown(state_.CurrentName);
        std::fputs(view_.Update(phase, figures, detail).c_str(), stdout);
        std::fflush(stdout);
        drawn = now;
      }
      if (state_.Finishes >= finishes) {
        EndLine(phase, figures);
        if (state_.LastSuccess) return true;
        std::fprintf(stderr, "vantor-sync: the %s pass ended in failure\n", phase);
        return false;
      }
      if (GaveUp()) {
        EndLine(phase, figures);
        std::fprintf(stderr, "vantor-sync: %s has not answered for %d s; giving up\n",
                     Shown(options_.Url).c_str(), options_.GiveUpSeconds);
        return false;
      }
      if (manager_.HasPassStopped()) {
        EndLine(phase, figures);
        std::fprintf(stderr, "vantor-sync: the %s pass stopped: the archive header or its file "
                             "list could not be taken (see the errors above)\n", phase);
        return false;
      }
    }
  }

  // Called with state_.Mutex held. A repair tells the files and bytes it
  // has checked; an update the bytes it has fetched.
  SProgressFigures Figures(bool repair) const {
    if (repair) return manager_.CheckFigures();
    return {state_.Done + (state_.Current >= 0 ? state_.CurrentBytes : 0), state_.Total, 0, 0};
  }

  void EndLine(const char* phase, const SProgressFigures& figures) {
    std::fputs(view_.Finish(phase, figures).c_str(), stdout);
    std::fflush(stdout);
  }

  // SIGUSR1 and the key p toggle the pause; two toggles between looks
  // leave it as it was.
  void TogglePause() {
    uint32_t toggles = Platform::TakeToggleSignals();
    for (int key = keys_.Poll(); key >= 0; key = keys_.Poll()) {
      if (key == 'p' || key == 'P') ++toggles;
    }
    if (toggles % 2 == 0) return;
    if (manager_.IsPaused()) {
      manager_.Resume();
      pauseNote_.clear();
    } else {
      manager_.Pause();
      pauseNote_ = keys_.Active() ? "paused - press p to resume" : "paused - SIGUSR1 resumes";
    }
  }

  // Called with state_.Mutex held.
  bool GaveUp() const {
    return options_.GiveUpSeconds > 0 && state_.RetryingSince &&
           Clock::now() - *state_.RetryingSince > std::chrono::seconds(options_.GiveUpSeconds);
  }

  int RunGameClient() {
    manager_.Update(0.0f);  // nothing is queued in this mode
    if (options_.Repair) {
      manager_.RepairClient();  // refused in this mode, with its text
      return 1;
    }
    return ReportTreeState();
  }

  // The folder is current when no entry the update pass owns still differs
  // from what the server announces.
  int ReportTreeState() {
    size_t outdated = 0;
    const AssetArchive::CFileList& list = manager_.List();
    for (size_t i = 0; i < list.FirstPackageEnd(); ++i) {
      const AssetArchive::SAssetFileInfo& e = list.Entry(i);
      if (!list.UpdatePassWants(e)) continue;
      if (++outdated <= 10) std::fprintf(stderr, "vantor-sync: not current: %s\n", Shown(e.Name).c_str());
    }
    const auto [high, low] = manager_.GetArchiveVersion();
    std::printf("vantor-sync: archive version %u.%u.%u.%u, %zu entries, %zu not current\n",
                high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF, list.Size(), outdated);
    if (outdated == 0) return 0;
    std::fprintf(stderr, "vantor-sync: %zu %s could not be brought up to date\n", outdated,
                 outdated == 1 ? "file" : "files");
    return 1;
  }

  SOptions options_;
  CPathMng paths_;
  CAssetArchiveManager manager_{paths_};
  SSyncState state_;
  const bool terminal_;
  CProgressLine view_;
  Platform::CTerminalKeys keys_;
  std::string pauseNote_;  // shown on the progress line while paused
};

}  // namespace

int main(int argc, char** argv) {
  SOptions options;
  EInfo info = EInfo::None;
  if (!ParseArgs(argc, argv, options, info)) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  if (info == EInfo::Help) {
    std::printf("%s", kUsage);
    return 0;
  }
  if (info == EInfo::Version) {
    std::printf("vantor-sync %s\n", VANTOR_VERSION);
    return 0;
  }
  CSyncHost host(options);
  return host.Run();
}
