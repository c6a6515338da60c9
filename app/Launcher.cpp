#include "Launcher.h"

#include <memory>

#include "MainWnd.h"
#include "RunObserver.h"
#include "platform/Files.h"
#include "platform/SysUtils.h"
#include "platform/WindowThread.h"

EntryWindows::EntryWindows() {
  // The game files, launcher.exe.new, update.bat and the started game client
  // are all named relative to the current folder; the launcher's own folder
  // is the one they must refer to, however the launcher was started (a
  // shortcut with another "Start in", a shell in another folder, a
  // scheduled task). A folder that cannot be entered leaves the current one.
  SystemError ignored = 0;
  (void)SetCurrentFolder(ApplicationFolder(), ignored);
  // The settings are read, and the first frame's pictures decoded, while
  // the window thread is being set up.
  PrepareWindowsAhead();
  // The thread that makes the windows owns them; the update job's calls are
  // carried to it.
  WindowThread::Bind();
  background.reset(new TMainForm(&MainForm));
  background->Show();
  control.reset(new TMainForm(&MainFormFG));
  control->Show();
}

EntryWindows::~EntryWindows() {
  control.reset();
  background.reset();
}

int RunLauncher(RunObserver* observer) {
  InstalledObserver = observer;
  try {
    EntryWindows windows;
    if (observer) observer->WindowsShown(*windows.background, *windows.control);
    WindowThread::RunLoop();
  } catch (...) {
    ShowCurrentException();
  }
  return 0;
}
