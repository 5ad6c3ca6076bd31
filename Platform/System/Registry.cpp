// The registry store. The file is UTF-8 text in the layout of a registry
// export, so that an operator can read and mend it by hand:
//
//   ; Ostrand registry
//   [Software\Ostrand Game Studio\Project Norvane\User\Info]
//   "DownLoadPath"="/home/ann/Documents\\VantorClient\\"
//   "LastUsedServerID"=dword:0000000c
//   @="the key's default value"
//
// In quoted names and texts \\ and \" stand for themselves, \n \r \t for the
// control characters and \xHH for any other byte below 0x20 (or 0x7f). Key
// paths are written as they are and may not hold control characters, as in
// Windows. Lines starting with ';' and empty lines are ignored.
#include "Platform/System/Registry.h"
#include "Platform/System/RegistryText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "Platform/System/Debug.h"
#include "Platform/System/Diagnostics.h"
#include "Platform/System/File.h"
#include "Platform/System/Path.h"
#include "Platform/System/Sync.h"
#include "Platform/System/Text.h"

namespace Platform {
namespace {

constexpr const char* kHeader = "; Ostrand registry\n";

using RegistryText::Key;
using RegistryText::NamedValue;
using RegistryText::Store;

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// `path` is `ancestor` or lies below it.
bool IsAtOrBelow(std::string_view path, std::string_view ancestor) {
  if (path.size() < ancestor.size()) return false;
  if (!EqualNoCase(path.substr(0, ancestor.size()), ancestor)) return false;
  return path.size() == ancestor.size() || path[ancestor.size()] == '\\';
}

bool HasControlCharacter(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// ANSI key path -> UTF-8 with empty components dropped; nullopt when it cannot
// be converted, holds a control character or has no component.
std::optional<std::string> NormalizeKeyPath(std::string_view ansiPath) {
  auto utf8 = AnsiToUtf8(ansiPath);
  if (!utf8 || HasControlCharacter(*utf8)) return std::nullopt;
  std::string out;
  size_t start = 0;
  while (start <= utf8->size()) {
    size_t end = utf8->find('\\', start);
    if (end == std::string::npos) end = utf8->size();
    if (end > start) {
      if (!out.empty()) out += '\\';
      out.append(*utf8, start, end - start);
    }
    start = end + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// ---- text form ----------------------------------------------------------

void AppendQuoted(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted text at `pos` (which must point at the opening quote) and
// moves `pos` past the closing quote.
std::optional<std::string> ParseQuoted(std::string_view line, size_t& pos) {
  if (pos >= line.size() || line[pos] != '"') return std::nullopt;
  std::string out;
  for (size_t i = pos + 1; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      pos = i + 1;
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= line.size()) return std::nullopt;
    switch (line[i]) {
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'x': {
        if (i + 2 >= line.size()) return std::nullopt;
        int hi = HexDigit(line[i + 1]), lo = HexDigit(line[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<uint32_t> ParseDword(std::string_view text) {
  if (text.empty() || text.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (char c : text) {
    int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return v;
}

// One value line: "name"=... or @=...
std::optional<NamedValue> ParseValueLine(std::string_view line) {
  NamedValue nv;
  size_t pos = 0;
  if (line.starts_with('@')) {
    pos = 1;
  } else {
    auto name = ParseQuoted(line, pos);
    if (!name) return std::nullopt;
    nv.name = std::move(*name);
  }
  if (pos >= line.size() || line[pos] != '=') return std::nullopt;
  ++pos;
  std::string_view rest = line.substr(pos);
  if (rest.starts_with("dword:")) {
    auto v = ParseDword(rest.substr(6));
    if (!v) return std::nullopt;
    nv.value.type = kRegDword;
    nv.value.dword = *v;
    return nv;
  }
  auto text = ParseQuoted(line, pos);
  if (!text || pos != line.size()) return std::nullopt;
  auto wide = Utf8ToWide(*text);
  if (!wide) return std::nullopt;
  nv.value.type = kRegSz;
  nv.value.text = std::move(*wide);
  return nv;
}

}  // namespace

namespace RegistryText {

Store ParseStore(std::string_view text) {
  Store store;
  size_t start = 0;
  int lineNo = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++lineNo;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == ';') continue;
    bool ok = false;
    if (line.front() == '[' && line.back() == ']' && line.size() > 2) {
      store.keys.push_back(Key{std::string(line.substr(1, line.size() - 2)), {}});
      ok = true;
    } else if (!store.keys.empty()) {
      if (auto nv = ParseValueLine(line)) {
        store.keys.back().values.push_back(std::move(*nv));
        ok = true;
      }
    }
    if (!ok) {
      store.damaged = true;
      OutputDebugText(("registry: line " + std::to_string(lineNo) + " cannot be read, ignored\n").c_str());
    }
  }
  return store;
}

std::string FormatStore(const Store& store) {
  std::string out = kHeader;
  for (const Key& key : store.keys) {
    out += "\n[" + key.path + "]\n";
    for (const NamedValue& nv : key.values) {
      if (nv.name.empty())
        out += '@';
      else
        AppendQuoted(out, nv.name);
      out += '=';
      if (nv.value.type == kRegDword) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "dword:%08x", nv.value.dword);
        out += hex;
      } else {
        AppendQuoted(out, WideToUtf8(nv.value.text).value_or(std::string()));
      }
      out += '\n';
    }
  }
  return out;
}

}  // namespace RegistryText

namespace {

using RegistryText::FormatStore;
using RegistryText::ParseStore;

// ---- store access -------------------------------------------------------

Key* FindKey(Store& store, std::string_view path) {
  for (Key& k : store.keys)
    if (EqualNoCase(k.path, path)) return &k;
  return nullptr;
}

NamedValue* FindValue(Key& key, std::string_view name) {
  for (NamedValue& nv : key.values)
    if (EqualNoCase(nv.name, name)) return &nv;
  return nullptr;
}

// Adds the key and every missing parent; returns the key.
Key& EnsureKey(Store& store, const std::string& path) {
  size_t sep = 0;
  while ((sep = path.find('\\', sep)) != std::string::npos) {
    std::string parent = path.substr(0, sep);
    if (!FindKey(store, parent)) store.keys.push_back(Key{parent, {}});
    ++sep;
  }
  if (Key* k = FindKey(store, path)) return *k;
  store.keys.push_back(Key{path, {}});
  return store.keys.back();
}

// The store holds a few keys per program (the launcher's client root, last
// server and uninstall entry; the runtime set-up's keys): a few KiB. 1 MiB is
// hundreds of times that; a larger file is no store of ours and is not read.
constexpr uint64_t kMaxRegistryFileBytes = uint64_t{1} << 20;

// The store in `file`; an empty one when there is no file. nullopt when the
// file is there but cannot be read whole (over the limit, a read error): it
// reads as empty, and no change may write over it.
std::optional<Store> LoadStore(const std::string& file) {
  std::string text;
  switch (ReadWholeFileUpTo(file, text, kMaxRegistryFileBytes)) {
    case ReadWholeResult::Ok:
      return ParseStore(text);
    case ReadWholeResult::Missing:
      return Store{};
    case ReadWholeResult::TooLarge:
      PLATFORM_ERROR("the registry store %s is larger than %llu bytes: it is not read, and not changed",
                     file.c_str(), static_cast<unsigned long long>(kMaxRegistryFileBytes));
      return std::nullopt;
    case ReadWholeResult::Failed:
      break;
  }
  PLATFORM_ERROR("the registry store %s cannot be read: it is not changed", file.c_str());
  return std::nullopt;
}

std::string ParentFolder(const std::string& file) { return file.substr(0, file.rfind('/')); }

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes the store beside `file` and renames it over `file`. A damaged store
// is kept as "registry.bad" first, so a hand edit that went wrong is not lost.
bool SaveStore(const std::string& file, const Store& store, bool wasDamaged) {
  std::string tmp = file + ".XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, FormatStore(store)) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok && wasDamaged) {
    std::string bad = ParentFolder(file) + "/registry.bad";
    ::unlink(bad.c_str());
    if (::link(file.c_str(), bad.c_str()) == 0)
      OutputDebugText(("registry: the damaged store was kept as " + bad + "\n").c_str());
  }
  if (ok) ok = ::rename(tmp.c_str(), file.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

bool EnsurePrivateFolder(const std::string& folder) {
  if (!CreateDirectories(ParentFolder(folder))) return false;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return DirectoryExists(folder);
}

// The read-modify-write of one change. `change` returns false to leave the
// store as it is (and the result false).
bool ModifyStore(RegistryHive hive, const std::function<bool(Store&)>& change) {
  if (hive != RegistryHive::CurrentUser) return false;
  const std::string file = RegistryFilePath(hive);
  const std::string folder = ParentFolder(file);
  if (!EnsurePrivateFolder(folder)) return false;
  FileLock lock(folder + "/registry.lock");
  if (!lock.Held()) return false;
  std::optional<Store> store = LoadStore(file);
  if (!store) return false;
  const bool wasDamaged = store->damaged;
  if (!change(*store)) return false;
  return SaveStore(file, *store, wasDamaged);
}

}  // namespace

std::string RegistryFilePath(RegistryHive hive) {
  if (hive == RegistryHive::LocalMachine) {
    const char* over = std::getenv("VANTOR_HKLM_REGISTRY");
    return (over && *over) ? std::string(over) : std::string("/etc/Ostrand/registry");
  }
  std::string base = ConfigHomeDir();
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/Ostrand/registry";
}

bool RegistryKeyExists(RegistryHive hive, std::string_view key) {
  auto path = NormalizeKeyPath(key);
  if (!path) return false;
  const Store store = LoadStore(RegistryFilePath(hive)).value_or(Store{});
  for (const Key& k : store.keys)
    if (IsAtOrBelow(k.path, *path)) return true;
  return false;
}

bool RegistryCreateKey(RegistryHive hive, std::string_view key) {
  auto path = NormalizeKeyPath(key);
  if (!path) return false;
  if (RegistryKeyExists(hive, key)) return true;
  return ModifyStore(hive, [&](Store& s) {
    EnsureKey(s, *path);
    return true;
  });
}

std::optional<RegistryValue> RegistryReadValue(RegistryHive hive, std::string_view key,
                                               std::string_view name) {
  auto path = NormalizeKeyPath(key);
  auto utf8Name = AnsiToUtf8(name);
  if (!path || !utf8Name) return std::nullopt;
  Store store = LoadStore(RegistryFilePath(hive)).value_or(Store{});
  Key* k = FindKey(store, *path);
  if (!k) return std::nullopt;
  NamedValue* nv = FindValue(*k, *utf8Name);
  if (!nv) return std::nullopt;
  return nv->value;
}

std::optional<std::wstring> RegistryReadString(RegistryHive hive, std::string_view key,
                                               std::string_view name) {
  auto v = RegistryReadValue(hive, key, name);
  if (!v || v->type != kRegSz) return std::nullopt;
  return std::move(v->text);
}

std::optional<uint32_t> RegistryReadDword(RegistryHive hive, std::string_view key,
                                          std::string_view name) {
  auto v = RegistryReadValue(hive, key, name);
  if (!v || v->type != kRegDword) return std::nullopt;
  return v->dword;
}

namespace {
bool WriteValue(RegistryHive hive, std::string_view key, std::string_view name,
                const RegistryValue& value) {
  auto path = NormalizeKeyPath(key);
  auto utf8Name = AnsiToUtf8(name);
  if (!path || !utf8Name) return false;
  if (value.type == kRegSz && !WideToUtf8(value.text)) return false;  // not storable
  return ModifyStore(hive, [&](Store& s) {
    Key& k = EnsureKey(s, *path);
    if (NamedValue* nv = FindValue(k, *utf8Name))
      nv->value = value;
    else
      k.values.push_back(NamedValue{*utf8Name, value});
    return true;
  });
}
}  // namespace

bool RegistryWriteString(RegistryHive hive, std::string_view key, std::string_view name,
                         std::wstring_view value) {
  RegistryValue v;
  v.type = kRegSz;
  v.text = std::wstring(value);
  return WriteValue(hive, key, name, v);
}

bool RegistryWriteDword(RegistryHive hive, std::string_view key, std::string_view name,
                        uint32_t value) {
  RegistryValue v;
  v.type = kRegDword;
  v.dword = value;
  return WriteValue(hive, key, name, v);
}

bool RegistryDeleteValue(RegistryHive hive, std::string_view key, std::string_view name) {
  auto path = NormalizeKeyPath(key);
  auto utf8Name = AnsiToUtf8(name);
  if (!path || !utf8Name) return false;
  if (!RegistryReadValue(hive, key, name)) return true;
  return ModifyStore(hive, [&](Store& s) {
    Key* k = FindKey(s, *path);
    if (!k) return false;
    std::erase_if(k->values, [&](const NamedValue& nv) { return EqualNoCase(nv.name, *utf8Name); });
    return true;
  });
}

bool RegistryDeleteKey(RegistryHive hive, std::string_view key) {
  auto path = NormalizeKeyPath(key);
  if (!path) return false;
  if (!RegistryKeyExists(hive, key)) return true;
  return ModifyStore(hive, [&](Store& s) {
    std::erase_if(s.keys, [&](const Key& k) { return IsAtOrBelow(k.path, *path); });
    return true;
  });
}

}  // namespace Platform
