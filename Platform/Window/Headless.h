#pragma once
// The Headless backend seen from outside: input as a display would deliver
// it, and what the display would show - for tests and for console mode.
// Each function that takes a window expects a top-level window of the
// Headless backend (others are ignored: null, 0 or false).
// GUI thread only, except SoundRequests, SetMessageBoxHandler and
// WaitingMessageBoxes.
#include <cstddef>
#include <functional>
#include <optional>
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
// A key pressed while the window has the keyboard (detail::DeliverKey).
void KeyPress(CWnd& topLevel, WPARAM virtualKey);
void CloseRequest(CWnd& topLevel);

// Answers message boxes in place of the default (stderr and the first
// button): called on the GUI thread with the box's text, caption and type,
// it returns the button pressed; an answer that is not one of the box's
// buttons is reported as an error and taken as closing the box. The
// diagnostics still get every box. An empty function restores the default.
// For tests and console front ends that show the text themselves. Any thread.
using MessageBoxHandler = std::function<int(std::wstring_view text, std::wstring_view caption, UINT type)>;
void SetMessageBoxHandler(MessageBoxHandler handler);
// Boxes asked on other threads that the GUI thread has not taken up yet
// (any backend). Any thread.
size_t WaitingMessageBoxes();

// The last layered image pushed to the window, null before the first.
const Bitmap* LastImage(const CWnd& topLevel);
CPoint LastImagePosition(const CWnd& topLevel);
int CompositionCount(const CWnd& topLevel);
bool SaveLastImage(const CWnd& topLevel, std::string_view pngPath);
// A display that takes the windows' images but never shows them (as one
// that maps a window on a desktop nobody looks at): while held, no window
// hears of its first frame. Windows that heard of it before are not told
// again.
void HoldFirstFrames(bool hold);
// Whether the display would show the window (visible and not minimized).
bool IsShown(const CWnd& topLevel);
CRect NativeBounds(const CWnd& topLevel);
// The title the desktop's task list would show.
std::wstring Title(const CWnd& topLevel);
// The parts of the window that take the pointer (CWnd::SetInputRegion); none
// when the whole window does.
std::optional<std::vector<CRect>> InputRegion(const CWnd& topLevel);
bool IsMinimized(const CWnd& topLevel);
bool IsTopmost(const CWnd& topLevel);
// The top-level windows as last stacked, top first (windows that have gone
// are left out).
std::vector<HWND> StackingOrder();
// The window last brought to the front with SetForegroundWindow; 0 when it
// has gone or there was none.
HWND ForegroundWindow();
// The window's icons, smaller first.
std::vector<const Bitmap*> Icons(const CWnd& topLevel);

// Sound files asked for with PlaySoundFile, oldest first.
std::vector<std::wstring> SoundRequests();
void ClearSoundRequests();

// The work area the Headless screen reports (default 0, 0, 1920, 1080).
void SetWorkArea(const CRect& area);

}  // namespace Platform::Headless
