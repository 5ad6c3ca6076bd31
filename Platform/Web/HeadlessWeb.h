#pragma once
// The Headless web backend seen from outside: what a browser was asked to
// show, and page behaviour played by tests (or console mode) - a page's call
// of window.external and its request for a new window - through the same
// checks a real page's requests go through.
// Each function that takes a window expects the host of a browser on the
// Headless backend (others are ignored: empty, false).
// GUI thread only.
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Window/Wnd.h"

namespace Platform::HeadlessWeb {

// Addresses (UTF-8) the host's browser was navigated to, oldest first.
std::vector<std::string> Navigations(const CWnd& host);
// The methods the host's page finds on window.external, sorted.
std::vector<std::string> ExternalMethods(const CWnd& host);

// The page - the view's top document, at `documentAddress` (its location) -
// calls window.external.<method>(utf8Text). True when the call reached the
// method.
bool CallExternal(const CWnd& host, std::string_view documentAddress, std::string_view method,
                  std::string_view utf8Text);
// The same call made by a frame inside the page, whose document is at
// `frameAddress`.
bool CallExternalFromFrame(const CWnd& host, std::string_view frameAddress, std::string_view method,
                           std::string_view utf8Text);
// The page asks for a new window showing `address`.
void RequestNewWindow(const CWnd& host, std::string_view address);
// The page itself goes to `address` (a link, a script, a redirect): true
// when the view shows it; a refused address is kept (RefusedPageLoads).
bool NavigatePage(const CWnd& host, std::string_view address);
// Addresses the page went to that the view did not show, oldest first.
std::vector<std::string> RefusedPageLoads(const CWnd& host);

// Addresses handed to the system's handler, oldest first (any thread).
std::vector<std::string> OpenedAddresses();
void ClearOpenedAddresses();

}  // namespace Platform::HeadlessWeb
