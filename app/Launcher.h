// The launcher's program entry, written once for both backends: the Windows
// entry point (launcher_win32.cpp) calls it, and the native tests run it
// headless.
#pragma once

#include <functional>

class TForm;

// Called once both windows have been shown, with the background window and
// the control window, before the message loop starts.
using TWindowsShownEvent = std::function<void(TForm& background, TForm& control)>;

// Makes the launcher's folder the current folder, creates the background
// window and then the control window, runs the message loop until the
// application ends, and destroys the control window before the background
// window. Errors escaping that are shown by the standard exception display.
// Returns the exit code, 0.
int RunLauncher(const TWindowsShownEvent& windowsShown = nullptr);
