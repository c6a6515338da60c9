// The taskbar button's progress of a real window (Win32 only).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/Taskbar.h"

// Progress on the taskbar button of window, through the shell's
// ITaskbarList3. Call on a thread where COM is initialised. Empty when the
// shell offers no such interface (before Windows 7, some shells or COM not
// initialised); the caller then shows no taskbar progress.
TaskbarSlot CreateTaskbarProgress(HWND window);
