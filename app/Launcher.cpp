#include "Launcher.h"

#include <memory>

#include "MainWnd.h"
#include "platform/Files.h"
#include "platform/SysUtils.h"
#include "platform/WindowThread.h"

int RunLauncher(const TWindowsShownEvent& windowsShown) {
  // The game files, launcher.exe.new, update.bat and the started game client
  // are all named relative to the current folder; the launcher's own folder
  // is the one they must refer to, however the launcher was started (a
  // shortcut with another "Start in", a shell in another folder, a
  // scheduled task). A folder that cannot be entered leaves the current one.
  SystemError ignored = 0;
  (void)SetCurrentFolder(ApplicationFolder(), ignored);
  try {
    // The thread that runs the entry owns the windows; the update job's
    // calls are carried to it.
    WindowThread::Bind();
    std::unique_ptr<TMainForm> backgroundWindow(new TMainForm(&MainForm));
    backgroundWindow->Show();
    std::unique_ptr<TMainForm> controlWindow(new TMainForm(&MainFormFG));
    controlWindow->Show();
    if (windowsShown) windowsShown(*backgroundWindow, *controlWindow);
    WindowThread::RunLoop();
    controlWindow.reset();
    backgroundWindow.reset();
  } catch (...) {
    ShowCurrentException();
  }
  return 0;
}
