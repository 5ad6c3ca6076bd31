#pragma once
// LoadLibrary / GetProcAddress on dlopen / dlsym. One owner; the library is
// unloaded when the object goes.
#include <string>

namespace Platform {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads `name` ("Name.dll" is looked for as "Name.so"). A name with a
  // separator is taken as a path. A bare name is searched in `folder` (when
  // given, else the executable's folder), then in the installed module folder
  // (fixed relative to the executable's folder at build time, e.g.
  // "../lib/vantor"), then on the system path; "7z.dll" falls back to
  // /usr/lib/p7zip/7z.so. `deepBind` resolves the library's own symbols
  // before the executable's (RTLD_DEEPBIND).
  bool Load(const std::string& name, const std::string& folder = {}, bool deepBind = false);
  void Unload();
  bool IsLoaded() const { return handle_ != nullptr; }
  void* Symbol(const char* name) const;
  template <class F>
  F Function(const char* name) const {
    return reinterpret_cast<F>(Symbol(name));
  }
  // The path the library was loaded from, and the loader's last error text.
  const std::string& LoadedPath() const { return path_; }
  const std::string& LastError() const { return error_; }

  // "Name.dll" -> "Name.so"; other names unchanged.
  static std::string MapLibraryName(const std::string& name);

 private:
  void* handle_ = nullptr;
  std::string path_;
  std::string error_;
};

}  // namespace Platform
