// The Windows entry point of the launcher.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "Launcher.h"

namespace {

// The game files, launcher.exe.new, update.bat and the started game client
// are all named relative to the current folder; the launcher's own folder is
// the one they must refer to, however the launcher was started (a shortcut
// with another "Start in", a shell in another folder, a scheduled task).
void WorkInTheLaunchersFolder() {
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return;
  path.resize(length);
  const size_t cut = path.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return;
  path.resize(cut + 1);
  SetCurrentDirectoryW(path.c_str());
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  WorkInTheLaunchersFolder();
  return RunLauncher();
}
