/*
 * Shows two windows, background first, and runs their loop; exceptions are displayed here.
 */
#include "Launcher.h"

#include <memory>

#include "Units/MainWnd.h"
#include "platform/SysUtils.h"
#include "platform/WindowThread.h"

int RunLauncher() {
  try {
    std::unique_ptr<TMainForm> backgroundWindow(new TMainForm(&MainForm));
    backgroundWindow->Show();
    std::unique_ptr<TMainForm> controlWindow(new TMainForm(&MainFormFG));
    controlWindow->Show();
    WindowThread::RunLoop();
    // Destroyed in reverse order of creation.
    controlWindow.reset();
    backgroundWindow.reset();
  } catch (...) {
    ShowCurrentException();
  }
  // Reached after a caught exception too.
  return 0;
}
