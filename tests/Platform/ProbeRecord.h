#pragma once
// What the shell probe (ShellProbe.cpp) records about how it was started.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/Support/TempDir.h"
#include "tests/Support/Wait.h"

namespace PlatformTests {

inline std::string BinPath(const char* program) { return std::string(VANTOR_BIN_DIR) + "/" + program; }

struct ProbeRecord {
  int pid = 0, uid = -1, sid = 0;
  std::string cwd, tail;
  std::vector<std::string> argv, processArgs;
  // argv without the program name.
  std::vector<std::string> Arguments() const { return {argv.begin() + (argv.empty() ? 0 : 1), argv.end()}; }
};

inline std::optional<ProbeRecord> ParseProbeRecord(const std::string& bytes) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
    fields.emplace_back(bytes, start, end - start);
  size_t next = 0;
  auto take = [&]() -> std::optional<std::string> {
    if (next >= fields.size()) return std::nullopt;
    return fields[next++];
  };
  auto takeList = [&](std::vector<std::string>& list) {
    auto count = take();
    if (!count) return false;
    for (int i = std::stoi(*count); i > 0; --i) {
      auto item = take();
      if (!item) return false;
      list.push_back(*item);
    }
    return true;
  };
  ProbeRecord r;
  auto pid = take(), uid = take(), sid = take(), cwd = take(), tail = take();
  if (!tail || !takeList(r.argv) || !takeList(r.processArgs) || next != fields.size()) return std::nullopt;
  r.pid = std::stoi(*pid);
  r.uid = std::stoi(*uid);
  r.sid = std::stoi(*sid);
  r.cwd = *cwd;
  r.tail = *tail;
  return r;
}

// Waits until the probe has written `file` and reads it; an empty record
// (pid 0) when it never came or is damaged, after a test failure.
inline ProbeRecord AwaitProbeRecord(const std::filesystem::path& file) {
  if (!TestSupport::WaitUntil([&] { return std::filesystem::exists(file); })) {
    ADD_FAILURE() << "the probe wrote no record to " << file;
    return {};
  }
  std::optional<ProbeRecord> record = ParseProbeRecord(TestSupport::ReadFile(file));
  if (!record) ADD_FAILURE() << "damaged probe record " << file;
  return record.value_or(ProbeRecord{});
}

}  // namespace PlatformTests
