// The Windows entry point of the launcher.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "Launcher.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return RunLauncher(); }
