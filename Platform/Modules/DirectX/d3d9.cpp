// The Direct3D 9 runtime module of this platform. It answers the runtime
// check: a device can be created when the caller asks for one the way the
// launcher and the game client do (default adapter, hardware type, windowed,
// a valid swap effect). It draws nothing.
#include "Platform/Modules/DirectX/DirectXAbi.h"
#include "Platform/Modules/ModuleExport.h"

namespace {

using namespace DirectX;

class Device final : public CMyUnknownImp<IDirect3DDevice9, IID_IDirect3DDevice9> {
 public:
  HRESULT TestCooperativeLevel() override { return S_OK; }
};

class Direct3D final : public CMyUnknownImp<IDirect3D9, IID_IDirect3D9> {
 public:
  uint32_t GetAdapterCount() override { return 1; }

  HRESULT CreateDevice(uint32_t adapter, uint32_t deviceType, void* /*focusWindow*/,
                       uint32_t /*behaviorFlags*/, D3DPRESENT_PARAMETERS* parameters,
                       IDirect3DDevice9** device) override {
    if (device == nullptr || parameters == nullptr) return D3DERR_INVALIDCALL;
    *device = nullptr;
    if (adapter >= GetAdapterCount() || deviceType != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
    const bool swapEffectValid =
        parameters->SwapEffect >= D3DSWAPEFFECT_DISCARD && parameters->SwapEffect <= D3DSWAPEFFECT_COPY;
    if (!swapEffectValid || parameters->Windowed == 0) return D3DERR_INVALIDCALL;
    *device = MakeObject<Device>().Detach();
    return S_OK;
  }
};

}  // namespace

VANTOR_EXPORT IDirect3D9* Direct3DCreate9(uint32_t sdkVersion) {
  if (sdkVersion != D3D_SDK_VERSION) return nullptr;
  return MakeObject<Direct3D>().Detach();
}
