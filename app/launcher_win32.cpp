// The Windows entry point of the launcher.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "FrameLog_win32.h"
#include "Launcher.h"
#include "platform/Forms.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const FrameLog frameLog;
  if (!frameLog.Active()) return RunLauncher();
  return RunLauncher([&frameLog](TForm& background, TForm& control) {
    frameLog.WindowsShown({static_cast<HWND>(background.Handle()), static_cast<HWND>(control.Handle())});
  });
}
