// EndProcessNow: the exit code, and none of the clean-up a normal end runs.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/Platform/ProbeRecord.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/TempDir.h"

namespace {

TEST(EndProcessNow, EndsWithItsCodeAndRunsNoCleanUp) {
  TestSupport::TempDir dir;
  // Returning from main runs the atexit handler and the static destructor;
  // EndProcessNow, with a worker that was given up still blocked, runs neither.
  const struct {
    const char* mode;
    const char* marks;
  } cases[] = {{"normal", "atexit\nstatic destructor\n"}, {"now", ""}};
  for (const auto& c : cases) {
    const std::filesystem::path marks = dir / c.mode;
    const TestSupport::RunResult run = TestSupport::RunChild({.args = {PlatformTests::BinPath("end_probe"), c.mode, marks.string()}});
    EXPECT_EQ(run.exitCode, 7) << c.mode << ": " << run.err;
    EXPECT_EQ(std::filesystem::exists(marks) ? TestSupport::ReadFile(marks) : std::string(), c.marks) << c.mode;
  }
}

}  // namespace
