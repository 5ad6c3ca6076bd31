#pragma once
// Fixtures of the runtime-components tests: archives made with the real 7z
// command, the log of the launcher captured into a temporary folder, and
// the runtime modules of this build.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/Support/TempDir.h"

namespace DXTest {

// The bytes of a build product in the bin folder (dsetup.so, d3d9.so, ...).
std::string BinFile(const std::string& name);

// Makes a 7z archive with the `7z` command from `files` (relative name ->
// content) written into a scratch folder; `entries` are the names handed to
// the command (default: every top-level name of `files`). The header is left
// uncompressed so that tests can find item names in it.
std::string Make7z(const std::map<std::string, std::string>& files,
                   std::vector<std::string> entries = {});

// The runtime set-up archive: dsetup.so, d3d9.so and xactengine3_7.so of this build.
std::string MakeRuntimeArchive();

// Replaces `from` by `to` (same length) in an archive's uncompressed header
// (names are UTF-16LE there) and fixes the header's checksums.
std::string RenameInHeader(std::string archive, const std::string& from, const std::string& to);

// Changes one byte of `needle`'s first occurrence (an item's stored data).
std::string DamageData(std::string archive, const std::string& needle);

// The launcher's log, written into a folder of its own while the object lives.
// Text() ends logging and returns everything that was written.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string Text();

 private:
  TestSupport::TempDir dir_{"dx-log"};
  bool open_ = true;
};

}  // namespace DXTest
