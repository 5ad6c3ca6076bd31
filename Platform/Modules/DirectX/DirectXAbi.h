#pragma once
// The interfaces of the graphics and sound runtime and of its set-up library,
// as our runtime modules (d3d9.so, xactengine3_7.so) and dsetup.so export
// them. Only what the launcher's runtime check and installer call is declared.
#include <cstdint>

#include "Platform/Modules/ComAbi.h"

namespace DirectX {

using namespace Com;  // HRESULT, GUID, IUnknown and the common result codes

// ---- Direct3D 9 (d3d9.so, entry point "Direct3DCreate9") ----
constexpr uint32_t D3D_SDK_VERSION = 32;
constexpr uint32_t D3DADAPTER_DEFAULT = 0;
constexpr uint32_t D3DDEVTYPE_HAL = 1;
constexpr uint32_t D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x00000020u;
constexpr uint32_t D3DFMT_UNKNOWN = 0;
constexpr uint32_t D3DSWAPEFFECT_DISCARD = 1;
constexpr uint32_t D3DSWAPEFFECT_COPY = 3;
constexpr HRESULT D3DERR_INVALIDCALL = static_cast<HRESULT>(0x8876086Cu);
constexpr HRESULT D3DERR_NOTAVAILABLE = static_cast<HRESULT>(0x8876086Au);

struct D3DPRESENT_PARAMETERS {
  uint32_t BackBufferWidth;
  uint32_t BackBufferHeight;
  uint32_t BackBufferFormat;
  uint32_t BackBufferCount;
  uint32_t MultiSampleType;
  uint32_t MultiSampleQuality;
  uint32_t SwapEffect;
  void* hDeviceWindow;
  int32_t Windowed;
  int32_t EnableAutoDepthStencil;
  uint32_t AutoDepthStencilFormat;
  uint32_t Flags;
  uint32_t FullScreen_RefreshRateInHz;
  uint32_t PresentationInterval;
};

struct IDirect3DDevice9 : IUnknown {
  virtual HRESULT TestCooperativeLevel() = 0;
};

struct IDirect3D9 : IUnknown {
  virtual uint32_t GetAdapterCount() = 0;
  virtual HRESULT CreateDevice(uint32_t adapter, uint32_t deviceType, void* focusWindow,
                               uint32_t behaviorFlags, D3DPRESENT_PARAMETERS* presentationParameters,
                               IDirect3DDevice9** device) = 0;
};

using Direct3DCreate9Func = IDirect3D9* (*)(uint32_t sdkVersion);
constexpr GUID IID_IDirect3D9 = {0x81BDCBCAu, 0x64D4u, 0x426Du, {0xAE, 0x8D, 0xAD, 0x01, 0x47, 0xF4, 0x27, 0x5C}};
constexpr GUID IID_IDirect3DDevice9 = {0xD0223B96u, 0xBF7Au, 0x43FDu, {0x92, 0xBD, 0xA4, 0x3B, 0x0D, 0x82, 0xB9, 0xEB}};

// ---- XACT3 engine (in-process server xactengine3_7.so) ----
constexpr GUID CLSID_XACTEngine = {0xBCC782BCu, 0x6492u, 0x4C22u, {0x8C, 0x35, 0xF5, 0xD7, 0x2F, 0xE7, 0x3C, 0x6E}};
constexpr GUID CLSID_XACTDebugEngine = {0x02860630u, 0xBF3Bu, 0x42A8u, {0xB1, 0x4E, 0x91, 0xED, 0xA2, 0xF5, 0x1E, 0xA5}};
constexpr GUID IID_IXACT3Engine = {0xB1EE676Au, 0xD9CDu, 0x4D2Au, {0x89, 0xA8, 0xFA, 0x53, 0xEB, 0x9E, 0x48, 0x0B}};

struct IXACT3Engine : IUnknown {
  virtual HRESULT ShutDown() = 0;
};

// An in-process server's class object and its entry point "DllGetClassObject".
constexpr GUID IID_IClassFactory = {0x00000001u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT LockServer(int32_t lock) = 0;
};
using DllGetClassObjectFunc = HRESULT (*)(const GUID* clsid, const GUID* iid, void** object);

// ---- The set-up library (dsetup.so) ----
// DirectXSetupW flags: the core runtime with the display and sound drivers.
constexpr uint32_t DSETUP_DDRAWDRV = 0x00000008u;
constexpr uint32_t DSETUP_DSOUNDDRV = 0x00000010u;
constexpr uint32_t DSETUP_DXCORE = 0x00010000u;
constexpr uint32_t DSETUP_DIRECTX = DSETUP_DXCORE | DSETUP_DDRAWDRV | DSETUP_DSOUNDDRV;

// Callback reasons.
constexpr uint32_t DSETUP_CB_MSG_NOMESSAGE = 0;
constexpr uint32_t DSETUP_CB_MSG_INTERNAL_ERROR = 10;
constexpr uint32_t DSETUP_CB_MSG_BEGIN_CHECK = 13;    // the set-up begins checking the system
constexpr uint32_t DSETUP_CB_MSG_BEGIN_INSTALL = 14;  // the installation begins
constexpr uint32_t DSETUP_CB_MSG_PROGRESS = 18;
// Progress phases.
constexpr uint32_t DSETUP_PHASE_EXTRACTING = 1;
constexpr uint32_t DSETUP_PHASE_COPYING = 2;

// The record a progress message points at.
struct DSETUP_CB_PROGRESS {
  uint32_t dwPhase;
  uint32_t dwInPhaseMaximum;
  uint32_t dwInPhaseProgress;
  uint32_t dwOverallMaximum;
  uint32_t dwOverallProgress;
};

// Results of DirectXSetupW: 0 success, 1 success with a restart needed,
// negative values are errors.
constexpr int32_t DSETUPERR_SUCCESS = 0;
constexpr int32_t DSETUPERR_SOURCEFILENOTFOUND = -2;
constexpr int32_t DSETUPERR_NOCOPY = -5;
constexpr int32_t DSETUPERR_INTERNAL = -9;

using DSetupCallback = uint32_t (*)(uint32_t reason, uint32_t messageType, const wchar_t* message,
                                    const wchar_t* name, void* info);
using DirectXSetupWFunc = int32_t (*)(void* window, const wchar_t* rootPath, uint32_t flags);
using DirectXSetupSetCallbackFunc = int32_t (*)(DSetupCallback callback);

// The runtime modules the set-up installs, by their file names here.
constexpr const char* kRuntimeModules[] = {"d3d9.so", "xactengine3_7.so"};

}  // namespace DirectX
