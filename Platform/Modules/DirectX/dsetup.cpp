// The runtime set-up library of this platform. DirectXSetupW installs the
// runtime modules it finds in the given root folder (or, without one, beside
// itself) into the runtime folder, reporting to the registered callback:
// reason 13 while it checks the system, 14 when the installation begins, 18
// for progress (phase 1: reading the modules from the set-up folder, phase 2:
// copying them into place), 10 with a message text on an internal error.
// Each module is written to a temporary file and renamed over the installed
// one, so a failed set-up leaves the installed runtime as it was.
//
// The callback is process-wide and read on the calling thread; one set-up
// runs at a time.
#include <dlfcn.h>

#include <atomic>
#include <string>
#include <vector>

#include "Platform/System/File.h"
#include "Platform/System/Path.h"
#include "Platform/System/Text.h"
#include "Platform/Modules/DirectX/DirectXAbi.h"
#include "Platform/Modules/DirectX/DirectXRuntime.h"
#include "Platform/Modules/ModuleExport.h"

namespace {

using namespace DirectX;

std::atomic<DSetupCallback> g_callback{nullptr};

uint32_t Notify(uint32_t reason, const std::wstring& message = {}, void* info = nullptr) {
  DSetupCallback callback = g_callback.load();
  if (callback == nullptr) return 1;
  return callback(reason, 0, message.empty() ? nullptr : message.c_str(), nullptr, info);
}

int32_t Fail(int32_t code, const std::string& what) {
  Notify(DSETUP_CB_MSG_INTERNAL_ERROR, Platform::AnsiToWideOrEmpty(what));
  return code;
}

void Progress(uint32_t phase, uint32_t inPhaseMax, uint32_t inPhase, uint32_t overallMax,
              uint32_t overall) {
  DSETUP_CB_PROGRESS record{phase, inPhaseMax, inPhase, overallMax, overall};
  Notify(DSETUP_CB_MSG_PROGRESS, {}, &record);
}

std::string OwnFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr) return {};
  return std::string(Platform::DirectoryPart(info.dli_fname));
}

struct Module {
  std::string name;
  std::vector<uint8_t> data;
};

int32_t Install(const std::string& source) {
  Notify(DSETUP_CB_MSG_BEGIN_CHECK);
  const std::string target = RuntimeFolder();
  if (!Platform::CreateDirectories(target)) {
    return Fail(DSETUPERR_NOCOPY, "cannot create the runtime folder " + target);
  }
  std::vector<std::string> found;
  for (const char* name : kRuntimeModules)
    if (Platform::FileExists(source + name)) found.emplace_back(name);
  if (found.empty()) {
    return Fail(DSETUPERR_SOURCEFILENOTFOUND, "no runtime module in " + source);
  }

  Notify(DSETUP_CB_MSG_BEGIN_INSTALL);
  const uint32_t count = static_cast<uint32_t>(found.size());
  std::vector<Module> modules;
  for (uint32_t i = 0; i < count; ++i) {
    Module module{found[i], {}};
    if (!Platform::ReadWholeFile(source + module.name, module.data) || module.data.empty())
      return Fail(DSETUPERR_SOURCEFILENOTFOUND, "cannot read " + source + module.name);
    modules.push_back(std::move(module));
    Progress(DSETUP_PHASE_EXTRACTING, count, i + 1, 2 * count, i + 1);
  }
  for (uint32_t i = 0; i < count; ++i) {
    const Module& module = modules[i];
    const std::string temporary = target + module.name + ".setup";
    if (!Platform::WriteWholeFile(temporary, module.data.data(), module.data.size()) ||
        !Platform::RenameReplacing(temporary, target + module.name)) {
      Platform::RemoveFile(temporary);
      return Fail(DSETUPERR_NOCOPY, "cannot install " + target + module.name);
    }
    Progress(DSETUP_PHASE_COPYING, count, i + 1, 2 * count, count + i + 1);
  }
  return DSETUPERR_SUCCESS;
}

}  // namespace

VANTOR_EXPORT int32_t DirectXSetupSetCallback(DSetupCallback callback) {
  g_callback.store(callback);
  return 0;
}

VANTOR_EXPORT int32_t DirectXSetupW(void* /*window*/, const wchar_t* rootPath, uint32_t flags) {
  if ((flags & DSETUP_DXCORE) == 0) return DSETUPERR_SUCCESS;  // nothing asked of this runtime
  std::string source;
  if (rootPath != nullptr && *rootPath != 0) {
    const auto narrow = Platform::WideToAnsi(rootPath);
    if (!narrow) return Fail(DSETUPERR_INTERNAL, "the set-up folder name cannot be represented");
    source = *narrow;
  } else {
    source = OwnFolder();
  }
  if (!source.empty() && !Platform::IsSeparator(source.back())) source += '/';
  return Install(Platform::ToNativePath(source));
}
