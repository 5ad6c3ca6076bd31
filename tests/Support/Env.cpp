/*
 * Changes process environment variables for a test and puts the old values back. Each change goes
 * through Remember first, which stores the prior value in saved_, and the destructor writes these
 * back. IsolatedHome creates its folders first and then points the variables at them.
 */
#include "tests/Support/Env.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>

namespace TestSupport {

std::optional<std::string> GetEnv(const std::string& name) {
  const char* value = getenv(name.c_str());
  if (!value) return std::nullopt;
  // Copied at once, as a later setenv may invalidate the pointer.
  return std::string(value);
}

ScopedEnv::ScopedEnv(std::initializer_list<std::pair<std::string, std::optional<std::string>>> values) {
  for (const auto& [name, value] : values) {
    if (value)
      Set(name, *value);
    else
      Unset(name);
  }
}

ScopedEnv::~ScopedEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second)
      setenv(it->first.c_str(), it->second->c_str(), 1);
    else
      unsetenv(it->first.c_str());
  }
}

void ScopedEnv::Remember(const std::string& name) {
  // With A=0, Set(A, 1) and then Set(A, 2) saves only 0, so the destructor restores the value from
  // before the first change.
  const bool known = std::any_of(saved_.begin(), saved_.end(), [&](const auto& entry) { return entry.first == name; });
  if (!known) saved_.emplace_back(name, GetEnv(name));
}

void ScopedEnv::Set(const std::string& name, const std::string& value) {
  Remember(name);
  setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::Unset(const std::string& name) {
  Remember(name);
  unsetenv(name.c_str());
}

IsolatedHome::IsolatedHome() : dir_("vantor-home") {
  for (const auto& folder : {ConfigHome(), DataHome(), StateHome(), CacheHome(), RuntimeDir()})
    std::filesystem::create_directories(folder);
  // create_directories leaves the mode to the umask, so 0700 is set explicitly.
  chmod(RuntimeDir().c_str(), 0700);
  for (const auto& [name, value] : Variables()) env_.Set(name, value);
}

std::vector<std::pair<std::string, std::string>> IsolatedHome::Variables() const {
  return {{"HOME", Home().string()},
          {"XDG_CONFIG_HOME", ConfigHome().string()},
          {"XDG_DATA_HOME", DataHome().string()},
          {"XDG_STATE_HOME", StateHome().string()},
          {"XDG_CACHE_HOME", CacheHome().string()},
          {"XDG_RUNTIME_DIR", RuntimeDir().string()}};
}

}  // namespace TestSupport
