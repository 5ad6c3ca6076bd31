#include "Platform/System/DynamicLibrary.h"

#include <dlfcn.h>

#include <cctype>
#include <vector>

#include "Platform/System/Path.h"

#ifndef VANTOR_MODULE_DIR_FROM_BIN
#error "the build defines VANTOR_MODULE_DIR_FROM_BIN (Platform/System/CMakeLists.txt)"
#endif

namespace Platform {

namespace {

// Where an installed launcher keeps the modules it loads at run time: a
// private folder fixed relative to the executable's, so that a moved
// installation still finds them, and so that nothing of ours lies on the
// system's library path.
std::string InstalledModuleDir() {
  std::string dir = GetModuleDir();
  if (dir.empty()) return {};
  if (dir.back() != '/') dir += '/';
  return dir + VANTOR_MODULE_DIR_FROM_BIN + "/";
}

}  // namespace

DynamicLibrary::~DynamicLibrary() { Unload(); }

std::string DynamicLibrary::MapLibraryName(const std::string& name) {
  const std::string dll = ".dll";
  if (name.size() > dll.size()) {
    std::string tail = name.substr(name.size() - dll.size());
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tail == dll) return name.substr(0, name.size() - dll.size()) + ".so";
  }
  return name;
}

bool DynamicLibrary::Load(const std::string& name, const std::string& folder, bool deepBind) {
  Unload();
  const std::string mapped = ToNativePath(MapLibraryName(name));
  int flags = RTLD_NOW | RTLD_LOCAL;
#if defined(RTLD_DEEPBIND) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The sanitizer runtimes refuse RTLD_DEEPBIND; the executable exports no
  // symbols of its own, so the library still binds to its own helpers.
  if (deepBind) flags |= RTLD_DEEPBIND;
#else
  (void)deepBind;
#endif
  std::vector<std::string> candidates;
  if (mapped.find('/') != std::string::npos) {
    candidates.push_back(mapped);
  } else {
    std::string dir = folder.empty() ? GetModuleDir() : ToNativePath(folder);
    if (!dir.empty() && dir.back() != '/') dir += '/';
    candidates.push_back(dir + mapped);
    if (const std::string installed = InstalledModuleDir(); !installed.empty())
      candidates.push_back(installed + mapped);
    candidates.push_back(mapped);  // the system's search path
    if (mapped == "7z.so") candidates.push_back("/usr/lib/p7zip/7z.so");
  }
  error_.clear();
  for (const std::string& candidate : candidates) {
    if (candidate.find('/') != std::string::npos && !FileExists(candidate)) continue;
    handle_ = ::dlopen(candidate.c_str(), flags);
    if (handle_ != nullptr) {
      path_ = candidate;
      return true;
    }
    const char* err = ::dlerror();
    error_ = err != nullptr ? err : "dlopen failed";
  }
  if (error_.empty()) error_ = mapped + ": not found";
  return false;
}

void DynamicLibrary::Unload() {
  if (handle_ != nullptr) {
    ::dlclose(handle_);
    handle_ = nullptr;
  }
  path_.clear();
}

void* DynamicLibrary::Symbol(const char* name) const {
  return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
}

}  // namespace Platform
