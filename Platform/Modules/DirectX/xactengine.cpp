// The XACT3 engine module of this platform: an in-process server of the
// engine class. The debug engine class is served by a module of its own,
// which this runtime does not ship.
#include "Platform/Modules/DirectX/DirectXAbi.h"
#include "Platform/Modules/ModuleExport.h"

namespace {

using namespace DirectX;

class Engine final : public CMyUnknownImp<IXACT3Engine, IID_IXACT3Engine> {
 public:
  HRESULT ShutDown() override { return S_OK; }
};

class EngineFactory final : public CMyUnknownImp<IClassFactory, IID_IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return static_cast<HRESULT>(0x80040110u);  // CLASS_E_NOAGGREGATION
    return MakeObject<Engine>()->QueryInterface(iid, object);
  }
  HRESULT LockServer(int32_t) override { return S_OK; }
};

}  // namespace

VANTOR_EXPORT HRESULT DllGetClassObject(const GUID* clsid, const GUID* iid, void** object) {
  if (clsid == nullptr || iid == nullptr || object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!(*clsid == CLSID_XACTEngine)) return CLASS_E_CLASSNOTAVAILABLE;
  return MakeObject<EngineFactory>()->QueryInterface(*iid, object);
}
