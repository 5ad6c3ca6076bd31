#pragma once
// The launcher's application icon, painted at any size: the skin's slate
// panel, an amber "V" and a nearly full progress bar - the same picture as
// the desktop icon Packaging/vantor-launcher.svg. Painted rather than read
// from a file so that the window has its icon whatever the launcher folder
// holds, as the program's own resource would be.
#include <memory>

#include "Platform/Graphics/Graphics.h"

std::unique_ptr<Platform::Bitmap> PaintAppIcon(int size);
