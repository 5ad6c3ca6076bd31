#pragma once
// The registry in place of the Windows one: a per-user store of keys with
// typed values (REG_SZ wide text, REG_DWORD).
//
//   CurrentUser  - one text file, $XDG_CONFIG_HOME/Ostrand/registry (default
//                  ~/.config/Ostrand/registry), mode 0600, folder 0700.
//   LocalMachine - read-only: /etc/Ostrand/registry when present, or the file
//                  named by $VANTOR_HKLM_REGISTRY (tests, other prefixes).
//
// Key paths use '\' between components ("Software\Microsoft\XACT"); key
// paths and value names are ANSI text and compared without regard to ASCII
// case, as Windows compares them; the empty value name is the key's default
// value. Creating a key creates its missing parents.
//
// Concurrency: every change is a read-modify-write of the whole file under an
// exclusive flock on "registry.lock" beside it, written to a temporary file
// (0600) and renamed over the store, so readers (which take no lock) see either
// the old or the new file, never a torn one. Safe from any thread and any
// number of processes. A store that is damaged in part is read as far as it
// parses; the first change then keeps the damaged file as "registry.bad"
// before it writes the repaired store.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {

enum class RegistryHive { CurrentUser, LocalMachine };

// Value types, with their Windows numbers.
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegDword = 4;

struct RegistryValue {
  uint32_t type = kRegSz;
  std::wstring text;   // kRegSz
  uint32_t dword = 0;  // kRegDword
};

// The file that holds the hive (the one a change would write for CurrentUser).
std::string RegistryFilePath(RegistryHive hive);

// True when the key exists (it was created, or a value or subkey lies under it).
bool RegistryKeyExists(RegistryHive hive, std::string_view key);
// Creates the key and its missing parents (RegCreateKeyEx). True when it
// exists afterwards. LocalMachine is read-only: false unless it exists.
bool RegistryCreateKey(RegistryHive hive, std::string_view key);

// nullopt when the key or the value is missing.
std::optional<RegistryValue> RegistryReadValue(RegistryHive hive, std::string_view key,
                                               std::string_view name);
// Typed reads: nullopt also when the value has another type.
std::optional<std::wstring> RegistryReadString(RegistryHive hive, std::string_view key,
                                               std::string_view name);
std::optional<uint32_t> RegistryReadDword(RegistryHive hive, std::string_view key,
                                          std::string_view name);

// Writes (creating the key when missing). False when the store cannot be
// written (LocalMachine always), when a name holds a control character or a
// key path has no component.
bool RegistryWriteString(RegistryHive hive, std::string_view key, std::string_view name,
                         std::wstring_view value);
bool RegistryWriteDword(RegistryHive hive, std::string_view key, std::string_view name,
                        uint32_t value);

// Removes a value / a key with everything below it. True when it is gone
// afterwards (also when it never existed).
bool RegistryDeleteValue(RegistryHive hive, std::string_view key, std::string_view name);
bool RegistryDeleteKey(RegistryHive hive, std::string_view key);

}  // namespace Platform
