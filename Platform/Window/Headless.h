#pragma once
// The Headless backend seen from outside: input as a display would deliver
// it, and what the display would show - for tests and for console mode.
// Each function that takes a window expects a top-level window of the
// Headless backend (others are ignored: null, 0 or false).
// GUI thread only, except SoundRequests.
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Window/Wnd.h"

namespace Platform {
class Bitmap;
}

namespace Platform::Headless {

// Pointer input at (x, y) in the window's client area, stamped with
// WindowClockNow() (double clicks compare these stamps).
void MouseMove(CWnd& topLevel, int x, int y);
void MouseDown(CWnd& topLevel, int x, int y);
void MouseUp(CWnd& topLevel, int x, int y);
void MouseLeave(CWnd& topLevel);
void KeyPress(CWnd& topLevel, WPARAM virtualKey);
void CloseRequest(CWnd& topLevel);

// The last layered image pushed to the window, null before the first.
const Bitmap* LastImage(const CWnd& topLevel);
CPoint LastImagePosition(const CWnd& topLevel);
int CompositionCount(const CWnd& topLevel);
bool SaveLastImage(const CWnd& topLevel, std::string_view pngPath);
// Whether the display would show the window (visible and not minimized).
bool IsShown(const CWnd& topLevel);
CRect NativeBounds(const CWnd& topLevel);

// Sound files asked for with PlaySoundFile, oldest first.
std::vector<std::wstring> SoundRequests();
void ClearSoundRequests();

// The work area the Headless screen reports (default 0, 0, 1920, 1080).
void SetWorkArea(const CRect& area);

}  // namespace Platform::Headless
