#include "Platform/Modules/DirectX/DirectXRuntime.h"

#include "Platform/System/Path.h"

namespace DirectX {

namespace {
struct ServerEntry {
  GUID clsid;
  const char* module;
};
// The debug engine ships in a module of its own, which a plain runtime lacks.
constexpr ServerEntry kServers[] = {
    {CLSID_XACTEngine, "xactengine3_7.so"},
    {CLSID_XACTDebugEngine, "xactengined3_7.so"},
};
}  // namespace

std::string RuntimeFolder() {
  std::string folder = Platform::DataHomeDir();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + "Ostrand/runtime/";
}

bool LoadRuntimeModule(Platform::DynamicLibrary& module, const std::string& name) {
  // A path (not a bare name) keeps the loader from searching anywhere else.
  return module.Load(RuntimeFolder() + Platform::DynamicLibrary::MapLibraryName(name));
}

HRESULT CreateInProcessInstance(const GUID& clsid, const GUID& iid,
                                Platform::DynamicLibrary& module, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  const ServerEntry* entry = nullptr;
  for (const ServerEntry& e : kServers)
    if (e.clsid == clsid) entry = &e;
  if (entry == nullptr || !LoadRuntimeModule(module, entry->module)) return REGDB_E_CLASSNOTREG;
  auto getClassObject = module.Function<DllGetClassObjectFunc>("DllGetClassObject");
  if (getClassObject == nullptr) return REGDB_E_CLASSNOTREG;
  ComPtr<IClassFactory> factory;
  HRESULT hr = getClassObject(&clsid, &IID_IClassFactory, factory.ReceiveVoid());
  if (Failed(hr)) return hr;
  if (!factory) return E_FAIL;
  return factory->CreateInstance(nullptr, iid, object);
}

}  // namespace DirectX
