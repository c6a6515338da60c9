// The launcher's program entry, written once for both backends: the Windows
// entry point (launcher_win32.cpp) calls it, and the native tests run it
// headless.
#pragma once

#include <memory>

class RunObserver;
class TMainForm;

// The launcher's two windows as the entry makes them: the launcher's folder
// becomes the current folder, the settings are read and the pictures of the
// first frame start decoding, this thread becomes the window thread, and the
// background window, then the control window, are created and shown (the
// start-up's update job is made with them and starts once they are up). The control window goes first.
// Errors of the windows' creation pass through.
struct EntryWindows {
  EntryWindows();
  ~EntryWindows();
  EntryWindows(const EntryWindows&) = delete;
  EntryWindows& operator=(const EntryWindows&) = delete;

  std::unique_ptr<TMainForm> background;
  std::unique_ptr<TMainForm> control;
};

// Makes the launcher's windows (EntryWindows), runs the message loop until
// the application ends, and destroys the control window before the
// background window. Errors escaping that are shown by the standard exception
// display. Returns the exit code, 0.
// An observer (a measuring build's; RunObserver.h) watches the jobs the
// windows start and is told once both windows have been shown; the shipped
// program passes none.
int RunLauncher(RunObserver* observer = nullptr);
