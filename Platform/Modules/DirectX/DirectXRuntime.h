#pragma once
// Where the graphics and sound runtime lives on this machine and how its
// modules and classes are reached: the runtime folder takes the place of the
// system folder, and the class table below takes the place of the in-process
// server registrations.
#include <string>

#include "Platform/System/DynamicLibrary.h"
#include "Platform/Modules/DirectX/DirectXAbi.h"

namespace DirectX {

// $XDG_DATA_HOME/Ostrand/runtime/ (default ~/.local/share/...), with a trailing '/'.
std::string RuntimeFolder();

// Loads a runtime module ("d3d9.dll" is looked for as d3d9.so) from the
// runtime folder only: a module elsewhere on the system does not count as
// installed.
bool LoadRuntimeModule(Platform::DynamicLibrary& module, const std::string& name);

// CoCreateInstance for an in-process server of the runtime: loads the module
// that serves `clsid` into `module` (which must outlive the object) and asks
// its class object for `iid`. REGDB_E_CLASSNOTREG when no module serves the
// class or it is not installed.
HRESULT CreateInProcessInstance(const GUID& clsid, const GUID& iid,
                                Platform::DynamicLibrary& module, void** object);

}  // namespace DirectX
