// The hall's message library of this platform, QQGameProcMsgHelper.so: the
// launcher loads it at run time and reaches it through these two exports
// only (HallAbi.h).
#include <new>

#include "Platform/Modules/Hall/ClientProcMsgObject.h"
#include "Platform/Modules/ModuleExport.h"

VANTOR_EXPORT Hall::IClientProcMsgObject* CreateClientProcMsgObject() {
  return new (std::nothrow) Hall::CClientProcMsgObject();
}

VANTOR_EXPORT void ReleaseClientProcMsgObject(Hall::IClientProcMsgObject* object) {
  // Every object handed out is one of ours.
  if (object != nullptr) static_cast<Hall::CClientProcMsgObject*>(object)->Release();
}
