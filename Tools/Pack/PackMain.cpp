// vantor-pack: builds, lists and verifies resource archives.
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "CoreBase/Foundation/MD5Checksum.h"
#include "Platform/System/OutsideText.h"
#include "Platform/System/Path.h"
#include "Platform/System/Process.h"
#include "Tools/Pack/ArchiveFile.h"
#include "Tools/Pack/Packer.h"
#include "Tools/Pack/Signing.h"

using namespace AssetArchive;
using namespace VantorPack;

namespace {

// Help text, printed by the help command alone. The exit statuses at its end are the values the
// command functions return through main, so a change to either must be made in both.
constexpr const char* kUsage =
    "Usage:\n"
    "  vantor-pack build <client folder> <archive> [options]\n"
    "      --version a.b.c.d     version written into the header (default 0.0.0.0)\n"
    "      --lzma                code files with LZMA (smaller, decodes about 4 x slower)\n"
    "      --zlib                code files with zlib (the default)\n"
    "      --list-codec zlib|lzma|none   how the file list is coded (default zlib)\n"
    "      --level N             compression level 0-9 (default 6)\n"
    "      --package NAME        NAME is a package archive (group 2); may repeat\n"
    "      --other NAME          NAME is an other file (group 3); may repeat\n"
    "      --manifest FILE       lines \"package NAME\" / \"other NAME\"\n"
    "      --quiet               no progress\n"
    "    Every other file belongs to the first package. A file that coding\n"
    "    shrinks by less than about 3 % is stored as is. An archive of 4 GiB\n"
    "    or more (or with an entry that large) is written in format 2, with\n"
    "    64-bit offsets and sizes, which launchers before it refuse; any\n"
    "    other in format 1\n"
    "  vantor-pack list <archive>\n"
    "      prints the header (\"format 2\" for that form) and every entry:\n"
    "      group, code, size, packed size, offset, digest, name\n"
    "  vantor-pack verify <archive> <folder> [--data]\n"
    "      checks every file of the folder against the archive's digests;\n"
    "      --data also decodes every entry of the archive and checks it\n"
    "  vantor-pack keygen <private key file> <public key file> [--force]\n"
    "      makes an Ed25519 key pair: the private key file (mode 0600, kept\n"
    "      secret, never replaced without --force) and the public key file,\n"
    "      whose one line is Launcher.cfg's [Launcher] ArchivePublicKey\n"
    "  vantor-pack sign <archive> <private key file> [--file] [--name NAME]\n"
    "                   [--expires DAYS] [--serial N] [--force]\n"
    "      writes <archive>.sig: the archive's serial, its expiry (default 30\n"
    "      days, at most 3650), the name it is published under (NAME, default\n"
    "      its file name: the last part of its download address), the SHA-256\n"
    "      of its header and of its stored list, signed. --file signs any file\n"
    "      instead (its size and SHA-256; for DXComponentsURL). The serial is\n"
    "      the last one signed with the key (kept in <private key file>.serial,\n"
    "      which keygen starts) plus one, or N, which must be above it unless\n"
    "      --force; without that file only --serial N signs\n"
    "  vantor-pack verify <archive> <public key file> [--name NAME]\n"
    "      (the second argument a file, not a folder) checks <archive>.sig of\n"
    "      either kind against the file and NAME (default its file name) and\n"
    "      prints its kind, name, serial, expiry and the result\n"
    "  vantor-pack --help | --version\n"
    "Exit status: 0 success, 1 a check failed, 2 wrong use or unreadable input.\n";

// A code outside the known three still gets a printable name, so a listing can show such an entry
// instead of stopping at it.
const char* CodecName(uint8_t code) {
  switch (code) {
    case COMPRESSION_STORED: return "stored";
    case COMPRESSION_ZLIB: return "zlib";
    case COMPRESSION_LZMA: return "lzma";
    default: return "unknown";
  }
}

// Leaves `code` unchanged when the text matches nothing. "none" and "stored" mean the same.
bool ParseCodec(const std::string& text, uint8_t& code) {
  if (text == "zlib") code = COMPRESSION_ZLIB;
  else if (text == "lzma") code = COMPRESSION_LZMA;
  else if (text == "none" || text == "stored") code = COMPRESSION_STORED;
  else return false;
  return true;
}

// Names from an archive, a folder or a command line reach the terminal
// escaped (Platform/System/OutsideText.h): an ESC or CR in them would drive
// the terminal or overwrite the line before.
std::string Shown(std::string_view text) { return Platform::EscapeOutsideText(text); }

// A one-line error, whatever it quotes.
void PrintError(const std::string& text) { std::fprintf(stderr, "vantor-pack: %s\n", Shown(text).c_str()); }

// The fault alone: the whole help after it would push the line that names
// it off the screen.
int UsageError(const std::string& text) {
  PrintError(text + "; see vantor-pack --help");
  return 2;
}

// Reads the options after "build <folder> <archive>".
bool ParseBuildOptions(const std::vector<std::string>& args, SPackOptions& options, bool& quiet,
                       std::string& error) {
  auto fail = [&error](const std::string& text) {
    error = text;
    return false;
  };
  // Options without a value are handled first and `continue`. Whatever gets past them is taken to
  // have a value, which is consumed before the name is recognised.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--lzma") {
      options.FileCodec = COMPRESSION_LZMA;
      continue;
    }
    if (a == "--zlib") {
      options.FileCodec = COMPRESSION_ZLIB;
      continue;
    }
    if (a == "--quiet") {
      quiet = true;
      continue;
    }
    // For the last argument, an option lacking its value and an unknown one look alike here, so
    // the message names both.
    if (i + 1 == args.size()) return fail("missing value or unknown option " + a);
    const std::string& v = args[++i];
    if (a == "--version") {
      if (!ParseVersion(v, options.VersionHigh, options.VersionLow)) return fail("bad version " + v);
    } else if (a == "--list-codec") {
      if (!ParseCodec(v, options.ListCodec)) return fail("bad codec " + v);
    } else if (a == "--level") {
      // Exactly one digit passes, so "10" and "-1" are both refused and the subtraction below
      // gives 0 to 9.
      if (v.size() != 1 || v[0] < '0' || v[0] > '9') return fail("bad level " + v);
      options.Level = v[0] - '0';
    } else if (a == "--package") {
      options.Packages.push_back(v);
    } else if (a == "--other") {
      options.Others.push_back(v);
    } else if (a == "--manifest") {
      // The call is given `error` directly, so its own message is kept rather than replaced
      // through `fail`.
      if (!ReadManifest(v, options, error)) return false;
    } else {
      return fail("unknown option " + a);
    }
  }
  return true;
}

// Redraws one line in place: \r goes back to its start and \033[K erases it, so a shorter name
// leaves no tail of a longer one. Sizes are divided by 1048576, so 1572864 bytes show as 1.5 MiB.
void ShowProgress(const SPackProgress& p) {
  std::fprintf(stderr, "\r\033[K[%zu/%zu] %.1f MiB -> %.1f MiB  %s", p.FilesDone, p.FilesTotal,
               static_cast<double>(p.BytesRead) / 1048576.0,
               static_cast<double>(p.BytesWritten) / 1048576.0,
               p.CurrentName != nullptr ? Shown(*p.CurrentName).c_str() : "");
}

// A bad command line and a failed build both return 2; status 1 is left to the checks.
int Build(const std::vector<std::string>& args) {
  if (args.size() < 2) return UsageError("build needs a folder and an archive");
  SPackOptions options;
  options.SourceDir = args[0];
  options.ArchivePath = args[1];
  bool quiet = false;
  std::string error;
  if (!ParseBuildOptions({args.begin() + 2, args.end()}, options, quiet, error)) {
    return UsageError(error);
  }
  if (!Platform::DirectoryExists(options.SourceDir)) {
    return UsageError(options.SourceDir + " is not a folder");
  }
  // Stream 2 is stderr. Progress is drawn only on a terminal, which keeps the control sequences
  // out of a redirected log.
  const bool live = !quiet && Platform::IsTerminalStream(2);
  SPackProgress last;
  // The latest counts are kept for the summary after the build. The name pointer is cleared in the
  // copy because the string it points to need not outlive the callback.
  const bool ok = BuildArchive(options, error, [&](const SPackProgress& p) {
    last = p;
    last.CurrentName = nullptr;
    if (live) ShowProgress(p);
  });
  // Ends the redrawn line before either outcome is reported, so that an error or the summary
  // starts on a line of its own.
  if (live) std::fputs("\n", stderr);
  if (!ok) {
    PrintError(error);
    return 2;
  }
  if (!quiet) {
    std::printf("%s: %zu files, %" PRIu64 " bytes stored as %" PRIu64 " bytes\n",
                Shown(options.ArchivePath).c_str(), last.FilesTotal, last.BytesRead, last.BytesWritten);
  }
  return 0;
}

std::string VersionText(const SArchiveHeader& h) {
  char text[64];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", h.VersionHigh >> 16, h.VersionHigh & 0xFFFF,
                h.VersionLow >> 16, h.VersionLow & 0xFFFF);
  return text;
}

// Works from the header and the list alone. No entry's data is read, so damage there does not show
// up in the output.
int List(const std::vector<std::string>& args) {
  if (args.size() != 1) return UsageError("list needs one archive");
  CArchiveFile archive;
  std::string error;
  if (!archive.Open(args[0], error)) {
    PrintError(args[0] + ": " + error);
    return 2;
  }
  const SArchiveHeader& h = archive.Header();
  const SServerList& list = archive.List();
  std::printf("version %s\nlist offset %" PRIu64 " size %u packed %u code %s\n", VersionText(h).c_str(),
              ListStart(h), h.ListSize, ListStoredSize(h), CodecName(h.ListCompression));
  if (HeaderForm(h) == 2) std::printf("format 2 (64-bit offsets and sizes)\n");
  std::printf("groups first %u packages %u others %u\n", list.Counts.FirstPackageCount,
              list.Counts.PackageCount, list.Counts.OtherCount);
  for (size_t i = 0; i < list.Files.size(); ++i) {
    const SAssetFileInfo& e = list.Files[i];
    // GroupOf counts from 0 and the help text from 1, hence the + 1. The digest is a fixed-size
    // field that may lack a terminator, so strnlen bounds how far it is read.
    std::printf("%d %-6s %10" PRIu64 " %10" PRIu64 " %10" PRIu64 " %.32s %s\n", list.Counts.GroupOf(i) + 1,
                CodecName(e.Compression), e.FileSize, e.PackedSize, e.Offset, Shown(std::string_view(e.ServerMD5, strnlen(e.ServerMD5, kDigestTextSize))).c_str(),
                Shown(e.Name).c_str());
  }
  return 0;
}

// One entry against the folder and (with `data`) against its own bytes.
// Prints what is wrong; true when nothing is.
bool VerifyEntry(CArchiveFile& archive, const SAssetFileInfo& e, const std::string& folder,
                 bool data) {
  // The name comes from the archive and is joined to the folder below, so it is checked before a
  // path is made from it. A refused entry skips the data check too.
  if (!IsAcceptableEntryName(e.Name)) {
    std::printf("refused  %s (not a path under the folder)\n", Shown(e.Name).c_str());
    return false;
  }
  // Carries the folder's result past the data check. A missing or differing file does not end the
  // function, so with `data` one entry can print two lines: one for the folder and one for the
  // archive.
  bool ok = true;
  char digest[kDigestFieldSize] = {};
  if (!GetFileMD5Text((folder + "/" + Platform::ToNativePath(e.Name)).c_str(), digest)) {
    std::printf("missing  %s\n", Shown(e.Name).c_str());
    // Compares the digest characters only, not the rest of the 36-byte field. The comparison is
    // byte for byte, so upper and lower case hex digits would count as different.
    ok = false;
  } else if (std::memcmp(digest, e.ServerMD5, kDigestTextSize) != 0) {
    std::printf("differs  %s\n", Shown(e.Name).c_str());
    ok = false;
  }
  if (!data) return ok;
  std::string why;
  char stored[kDigestFieldSize];
  if (!archive.DigestDecoded(e, stored, why)) {
    std::printf("damaged  %s in the archive: %s\n", Shown(e.Name).c_str(), Shown(why).c_str());
    return false;
  }
  if (std::memcmp(stored, e.ServerMD5, kDigestTextSize) != 0) {
    std::printf("damaged  %s in the archive: its digest differs\n", Shown(e.Name).c_str());
    return false;
  }
  // Intact archive data does not make up for a bad file in the folder: the earlier result is
  // returned.
  return ok;
}

// Wall-clock time in whole seconds. Signing and checking both take their time from here, so an
// expiry is judged by the clock of the machine that runs the check.
uint64_t UnixNow() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The "?" stays when gmtime_r cannot convert the value, as with a year too large for std::tm. A
// value of 0 gives "1970-01-01 00:00:00 UTC".
std::string UtcText(uint64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  char text[32] = "?";
  if (gmtime_r(&t, &tm) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

// Accepts plain decimal digits that fill the whole text. from_chars takes no leading space or plus
// sign and reports overflow through `ec`, while the `end` test refuses trailing characters as in
// "12x". `value` may have been changed even when the result is false: "3651" with a maximum of
// 3650 is stored and then refused.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size() && value <= max;
}

int KeyGen(const std::vector<std::string>& args) {
  // --force counts only as the third argument; anywhere else it would be taken for a file name or
  // refused.
  const bool force = args.size() == 3 && args[2] == "--force";
  if (args.size() != 2 && !force) return UsageError("keygen needs a private and a public key file");
  std::string error;
  if (!MakeKeyPair(args[0], args[1], force, error)) {
    PrintError(error);
    return 2;
  }
  std::printf("private key %s (keep it secret), public key %s\n", Shown(args[0]).c_str(), Shown(args[1]).c_str());
  return 0;
}

int Sign(const std::vector<std::string>& args) {
  if (args.size() < 2) return UsageError("sign needs an archive and a private key file");
  SSignOptions options;
  options.ArchivePath = args[0];
  options.PrivateKeyPath = args[1];
  // The time is read once here and handed over in the options.
  options.Now = UnixNow();
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    uint64_t value = 0;
    if (a == "--force") {
      options.Force = true;
    } else if (a == "--file") {
      // An option that needs a value matches only when another argument follows. A trailing
      // "--name" therefore falls through to the last branch, whose message covers that case as
      // well as unknown options.
      options.File = true;
    } else if (a == "--name" && i + 1 < args.size()) {
      options.Name = args[++i];
    } else if (a == "--expires" && i + 1 < args.size()) {
      // ParseNumber sets only an upper limit, so 0 is refused separately. The limit is checked
      // before the value is narrowed to 32 bits.
      if (!ParseNumber(args[++i], kMaxExpiryDays, value) || value == 0)
        return UsageError("--expires takes 1 to " + std::to_string(kMaxExpiryDays) + " days");
      options.ExpiryDays = static_cast<uint32_t>(value);
    } else if (a == "--serial" && i + 1 < args.size()) {
      // The maximum excludes nothing by itself; a number too big for 64 bits is already refused as
      // an overflow.
      if (!ParseNumber(args[++i], UINT64_MAX, value)) return UsageError("--serial takes a whole number");
      options.Serial = value;
    } else {
      return UsageError("unknown option or missing value " + a);
    }
  }
  SSignatureSummary signature;
  std::string error;
  if (!SignArchiveFile(options, signature, error)) {
    PrintError(error);
    return 2;
  }
  std::printf("%s%s: %s signature for \"%s\", serial %" PRIu64 ", expires %s\n", Shown(options.ArchivePath).c_str(),
              kSignatureSuffix, signature.File ? "file" : "archive", Shown(signature.Name).c_str(), signature.Serial,
              UtcText(signature.Expires).c_str());
  return 0;
}

// Takes either two arguments or four with --name third, so a lone "--name" without its value is a
// usage error.
int VerifySignature(const std::vector<std::string>& args) {
  if (args.size() != 2 && !(args.size() == 4 && args[2] == "--name")) {
    return UsageError("verify of a signature takes only --name NAME");
  }
  SPublicKey key{};
  std::string error;
  if (!ReadKeyFile(args[1], key, error)) {
    PrintError(error);
    return 2;
  }
  SSignatureSummary signature;
  // Tells two failures apart: a signature that was read but refused returns 1, one that could not
  // be read returns 2.
  bool readable = false;
  // An empty name stands for --name not being given.
  const std::string name = args.size() == 4 ? args[3] : std::string();
  const bool valid = VerifyArchiveFile(args[0], name, key, UnixNow(), signature, readable, error);
  // Printed before the verdict and for refused signatures too, so the user can see which name,
  // serial or expiry was involved. Until "signature valid" follows, these are only what the
  // signature file claims.
  if (readable) {
    std::printf("%s signature, format version %u\nname %s\nserial %" PRIu64 "\nexpires %s (Unix %" PRIu64 ")\n",
                signature.File ? "file" : "archive", signature.Version,
                signature.Name.empty() ? "(none: version 1)" : Shown(signature.Name).c_str(),
                signature.Serial, UtcText(signature.Expires).c_str(), signature.Expires);
  }
  if (valid) {
    std::printf("signature valid\n");
    return 0;
  }
  std::printf("signature refused: %s\n", Shown(error).c_str());
  return readable ? 1 : 2;
}

int Verify(const std::vector<std::string>& args) {
  // A folder is checked against the archive; anything else is the key of a
  // signature check, so a mistyped key file is named as one, not checked
  // as an empty folder.
  if (args.size() >= 2 && !Platform::DirectoryExists(args[1])) return VerifySignature(args);
  // Fewer than two arguments also end up here, because the test above looks at the second one only
  // when it exists.
  if (args.size() < 2 || args.size() > 3 || (args.size() == 3 && args[2] != "--data")) {
    return UsageError("verify needs an archive and a folder, and takes only --data");
  }
  CArchiveFile archive;
  std::string error;
  if (!archive.Open(args[0], error)) {
    PrintError(args[0] + ": " + error);
    return 2;
  }
  // Counts entries, not printed lines: one that differs in the folder and is damaged in the
  // archive adds 1.
  size_t bad = 0;
  // A third argument can only be --data by now, so the argument count is enough to switch the data
  // check on. A bad entry does not stop the loop, so one run reports them all.
  for (const SAssetFileInfo& e : archive.List().Files) {
    if (!VerifyEntry(archive, e, args[1], args.size() == 3)) ++bad;
  }
  std::printf("%zu entries checked, %zu with problems\n", archive.List().Files.size(), bad);
  return bad == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return UsageError("no command");
  // A copy, not a reference: the erase below shifts the remaining arguments into the first place.
  // After it the commands see their own arguments from index 0.
  const std::string command = args[0];
  args.erase(args.begin());
  // Help that was asked for goes to stdout with status 0, while a usage error goes to stderr with
  // 2.
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Reached only when --version stands in place of a command. After "build" the same word is an
  // option that sets the version in the archive's header.
  if (command == "--version") {
    std::printf("vantor-pack %s\n", VANTOR_VERSION);
    return 0;
  }
  if (command == "build") return Build(args);
  if (command == "list") return List(args);
  if (command == "verify") return Verify(args);
  if (command == "keygen") return KeyGen(args);
  if (command == "sign") return Sign(args);
  return UsageError("unknown command " + command);
}
