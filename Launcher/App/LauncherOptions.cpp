/*
 * Sorts the command line, in one pass from left to right, into the launcher's own options and the
 * arguments kept for the channel platform. The first error ends the pass, and the rules on
 * combinations are checked only when there was none. The result is returned in either case, so a
 * caller reads error before any other field; after an error the rest holds just what was parsed up
 * to that point.
 */
#include "Launcher/App/LauncherOptions.h"

#include "CoreBase/AssetArchive/RateCap.h"

namespace {

// The channel platforms' own options always carry their value after '='
// (--winid=7); a bare "--word" is meant for the launcher, so one it does not
// know is a mistyped option, and running an update in its place would do what
// the player did not ask for (--chekc, --consle).
bool IsUnknownOwnOption(const std::string& arg) {
  // A bare "--", single-dash words and plain words are not caught and go to the channel platform.
  // So does everything with '=', including --folder=DIR, because the launcher's own options take
  // their value from the next argument.
  return arg.size() > 2 && arg.starts_with("--") && arg.find('=') == std::string::npos;
}

}  // namespace

SLauncherOptions ParseLauncherOptions(const std::vector<std::string>& args) {
  SLauncherOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument as the option's value and steps i past it, so the loop does not read
    // it as an option too. It is taken as it stands, even when it begins with dashes. A missing or
    // empty one sets the error and leaves the target unchanged.
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        options.error = arg + " needs a value";
        return;
      }
      into = args[++i];
    };
    // Names are matched whole and with their case. A flag given twice changes nothing, while a
    // repeated option with a value keeps the last one.
    if (arg == "--console") options.console = true;
    else if (arg == "--start") options.autoStart = true;
    else if (arg == "--check") options.check = true;
    else if (arg == "--help" || arg == "-h") options.help = true;
    else if (arg == "--version") options.version = true;
    else if (arg == "--allow-other-owner") options.allowOtherOwner = true;
    else if (arg == "--folder") value(options.folder);
    else if (arg == "--server") value(options.server);
    else if (arg == "--limit-rate") {
      std::string text, why;
      value(text);
      // A missing value keeps its own message, since the rate is then not parsed. Otherwise the
      // assignment is tested for holding a value, not for being non-zero: "0" is accepted as no
      // cap, which stays distinct from an empty limitRate, where the option was not given.
      if (options.error.empty() && !(options.limitRate = AssetArchive::ParseRate(text, why)))
        options.error = "--limit-rate: " + why + ", not \"" + text + "\"";
    }
    else if (IsUnknownOwnOption(arg)) options.error = "unknown option " + arg;
    else options.channelArgs.push_back(arg);
    // Stopping here keeps a later argument from overwriting the first message.
    if (!options.error.empty()) break;
  }
  // Combinations are judged after the loop because options may come in any order: --server before
  // --console is as good as after it.
  if (options.error.empty() && !options.server.empty() && !options.console)
    options.error = "--server goes with --console (in a window the player picks the server on the server page)";
  // Both --check without --console and --console --check --start end here.
  if (options.error.empty() && options.check && (!options.console || options.autoStart))
    options.error = "--check goes with --console alone (it checks the installed client and starts nothing)";
  return options;
}

// The option list and the exit numbers are written out by hand, so a change to the parser or to
// the LAUNCHER_EXIT values has to be repeated in this text. It goes to stdout for --help and to
// stderr after a command-line error.
std::string LauncherUsage() {
  return "usage: VantorLauncher [--console [--start] [--server SELECTION] | --console --check] [--limit-rate RATE] [--folder DIR]\n"
         "                      [--allow-other-owner]\n"
         "                      [channel parameters...]\n"
         "\n"
         "Keeps the game client current, installs the runtime components it needs and starts it.\n"
         "\n"
         "  --console          run without a window: status line and progress bar on the terminal,\n"
         "                     message boxes printed, no skin read; exits 0 once the client is current\n"
         "                     and ready, non-zero with the reason on any failure (a launcher built\n"
         "                     without its window runs only this way)\n"
         "  --start            (console) start the client as soon as the start command is enabled,\n"
         "                     with the server from the server-information service\n"
         "  --server TEXT      (console) take this server page selection, e.g.\n"
         "                     \"id=3&name=Alpha&ip=10.0.0.5&port=7000\"\n"
         "  --check            (console) digest the installed files as a repair does and list those it\n"
         "                     would fetch, with their sizes; reads the local file list only, contacts\n"
         "                     no server and changes nothing; exits 0 when the client is whole, 8 when\n"
         "                     a repair would fetch files, 5 when there is no usable file list\n"
         "  --limit-rate RATE  fetch the client at most RATE bytes per second (K and M suffixes: 500K,\n"
         "                     2M; 0: no cap), over Launcher.cfg's MaxDownloadKBps\n"
         "  --allow-other-owner  (console) write into a client folder that belongs to another user;\n"
         "                     refused without it, since that user could plant links or swap folders\n"
         "                     while the launcher writes there\n"
         "  --folder DIR       the launcher folder (Launcher.cfg, OperatorTex for the window, Log);\n"
         "                     default: the executable's folder\n"
         "  --version          print the launcher's version\n"
         "  --help             print this text\n"
         "\n"
         "In console mode SIGUSR1 (and on a terminal the key p) pauses the download and resumes it.\n"
         "\n"
         "Any other argument is handed to the channel platform's parser (see Launcher.cfg \"Platform\");\n"
         "an option of a channel platform carries its value after '=' (--winid=7), and any other\n"
         "--word that is not listed above is a command-line error.\n"
         "\n"
         "Exit status: 0 done; 1 bad command line (or a window asked of a launcher built without one);\n"
         "2 already running (or another updater works on the client folder); 3 configuration (or, in a\n"
         "window, skin) unusable; 4 start-up stopped by the channel platform; 5 update failed (a refused\n"
         "archive signature, a full disk and a file that cannot be installed included); 6 runtime\n"
         "components failed; 7 the client did not start; 8 (--check) a repair would fetch files.\n";
}
