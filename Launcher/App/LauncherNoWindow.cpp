// A launcher built without the window layers (VANTOR_BUILD_GUI=OFF): console
// mode only.
#include "Launcher/App/LauncherWindow.h"

ILauncherWindow* LauncherWindow() { return nullptr; }
