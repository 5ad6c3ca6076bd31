#pragma once
// Environment variables for one test, restored when the object is destroyed.
// The environment is process-wide and setenv is not thread-safe: create and
// destroy these on the test's main thread while no other thread of the test
// reads the environment (before servers or workers start, after they stop).
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/Support/TempDir.h"

namespace TestSupport {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  // Sets each name to its value; std::nullopt unsets it.
  ScopedEnv(std::initializer_list<std::pair<std::string, std::optional<std::string>>> values);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const std::string& name, const std::string& value);
  void Unset(const std::string& name);

 private:
  void Remember(const std::string& name);
  // The value each name had before this object first touched it.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Reads a variable; std::nullopt when it is not set.
std::optional<std::string> GetEnv(const std::string& name);

// HOME and every XDG base folder pointed into one temporary folder, so that a
// test (and every child it starts, which inherits the environment) reads and
// writes no file of the real user. The folders exist, XDG_RUNTIME_DIR with
// mode 0700 as the base-directory rules require.
class IsolatedHome {
 public:
  IsolatedHome();
  IsolatedHome(const IsolatedHome&) = delete;
  IsolatedHome& operator=(const IsolatedHome&) = delete;

  const std::filesystem::path& Root() const { return dir_.Path(); }
  std::filesystem::path Home() const { return dir_ / "home"; }
  std::filesystem::path ConfigHome() const { return dir_ / "home/.config"; }
  std::filesystem::path DataHome() const { return dir_ / "home/.local/share"; }
  std::filesystem::path StateHome() const { return dir_ / "home/.local/state"; }
  std::filesystem::path CacheHome() const { return dir_ / "home/.cache"; }
  std::filesystem::path RuntimeDir() const { return dir_ / "runtime"; }
  // The same settings as NAME=VALUE pairs, for a child started with its own
  // environment additions.
  std::vector<std::pair<std::string, std::string>> Variables() const;

 private:
  TempDir dir_;
  ScopedEnv env_;  // declared after dir_: restored before the folder goes
};

}  // namespace TestSupport
