#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/qt/IsolatedDesktop.h"

namespace clipwarden::app::testing {

// The private desktop every in-process window test runs on, set up by the
// tests' main before the QApplication exists: XDG folders, HOME and the
// runtime folder in a fresh temporary folder, GSettings in memory under a
// GNOME desktop, a session bus address where no bus listens, and a PATH whose
// first folder holds a stand-in `xdg-open` that records its arguments. The
// platform is offscreen unless the run asks for another (xcb under Xvfb).
void IsolateDesktop();

using testsupport::ConfigHome;
using testsupport::Root;

// Each call of the stand-in `xdg-open` so far, as its argument list.
std::vector<std::vector<std::string>> XdgOpenCalls();
void ClearXdgOpenCalls();

}  // namespace clipwarden::app::testing
