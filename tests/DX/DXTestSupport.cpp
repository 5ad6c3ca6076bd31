/*
 * Builds 7z archives as byte strings by running the `7z` command in a scratch folder, then lets
 * tests alter those bytes in two ways: a renamed item whose checksums are recomputed, or a changed
 * data byte whose checksums are left alone. It also redirects the log to a temporary folder and
 * reads it back once logging has ended.
 */
#include "tests/DX/DXTestSupport.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

#include "CoreBase/Foundation/LogSystem.h"
#include "tests/Support/ChildProcess.h"

namespace fs = std::filesystem;

namespace DXTest {

std::string BinFile(const std::string& name) { return TestSupport::ReadFile(fs::path(VANTOR_BIN_DIR) / name); }

std::string Make7z(const std::map<std::string, std::string>& files, std::vector<std::string> entries) {
  TestSupport::TempDir scratch("dx-7z");
  for (const auto& [name, content] : files) scratch.Write(fs::path("in") / name, content);
  if (entries.empty()) {
    for (const auto& [name, content] : files) {
      const std::string top = fs::path(name).begin()->string();
      // The map is sorted, so names under one folder are adjacent and comparing with the last
      // entry is enough: "a/x" and "a/y" add "a" once.
      if (entries.empty() || entries.back() != top) entries.push_back(top);
    }
  }
  std::vector<std::string> args{"7z", "a", "-t7z", "-mhc=off", "-bd", "-y",
                                (scratch / "out.7z").string()};
  args.insert(args.end(), entries.begin(), entries.end());
  const TestSupport::RunResult result = TestSupport::RunChild({.args = args, .workDir = scratch / "in"});
  if (result.exitCode != 0) throw std::runtime_error("7z failed: " + result.out + result.err);
  return scratch.Read("out.7z");
}

std::string MakeRuntimeArchive() {
  return Make7z({{"dsetup.so", BinFile("dsetup.so")},
                 {"d3d9.so", BinFile("d3d9.so")},
                 {"xactengine3_7.so", BinFile("xactengine3_7.so")}});
}

namespace {
std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

uint64_t ReadLe64(const std::string& s, size_t at) {
  uint64_t v = 0;
  // Starts at the highest byte; the unsigned cast keeps bytes from 0x80 up from sign-extending
  // into the result.
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

void WriteLe32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t Crc(const std::string& s, size_t at, size_t size) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data() + at), static_cast<uInt>(size)));
}
}  // namespace

std::string RenameInHeader(std::string archive, const std::string& from, const std::string& to) {
  // Equal lengths keep the sizes and offsets recorded in the archive valid.
  if (from.size() != to.size()) throw std::invalid_argument("names of different length");
  // The header follows the packed data, so the last match is taken.
  const size_t at = archive.rfind(Utf16(from));
  if (at == std::string::npos) throw std::runtime_error("name not in the header: " + from);
  archive.replace(at, Utf16(to).size(), Utf16(to));
  // Start header: signature(6) version(2) startCrc(4) nextOffset(8) nextSize(8) nextCrc(4).
  const uint64_t headerAt = 32 + ReadLe64(archive, 12);
  const uint64_t headerSize = ReadLe64(archive, 20);
  WriteLe32(archive, 28, Crc(archive, headerAt, headerSize));
  // Must come after the write at 28: the 20 bytes from 12 to 31 summed here include that checksum.
  WriteLe32(archive, 8, Crc(archive, 12, 20));
  return archive;
}

std::string DamageData(std::string archive, const std::string& needle) {
  const size_t at = archive.find(needle);
  if (at == std::string::npos) throw std::runtime_error("data not found in the archive");
  // XOR with a nonzero mask always changes the byte, and the archive keeps its length.
  archive[at] = static_cast<char>(archive[at] ^ 0x20);
  return archive;
}

LogCapture::LogCapture() {
  // Every level, to the file only.
  InitLogSystem((dir_ / "VantorLauncher").string(), SLogSettings{1, 0});
}

LogCapture::~LogCapture() {
  if (open_) ReleaseLogSystem();
}

std::string LogCapture::Text() {
  if (open_) ReleaseLogSystem();
  // Keeps the destructor, or a second call, from releasing the log system again.
  open_ = false;
  std::string text;
  if (!fs::exists(dir_ / "Log")) return text;
  // Directory order is unspecified, so text from several files may come in any order.
  for (const auto& entry : fs::directory_iterator(dir_ / "Log")) text += TestSupport::ReadFile(entry.path());
  return text;
}

}  // namespace DXTest
