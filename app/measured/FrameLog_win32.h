// Start-up timing for the window benchmarks (bench/window_bench.cpp), shared
// by the measuring launcher's entry (launcher_measured_win32.cpp) and the
// benchmark's one-window reference program.
//
// When the environment variable LAUNCHER_FRAME_LOG names a file, the program
// writes there, once its windows are on the screen with nothing left to
// paint, the performance counter at its entry and at that moment:
//   entry <count> frame <count> frequency <counts per second>
// ("unshown" instead of "frame" when a window is not visible). Without the
// variable nothing is measured or written.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <initializer_list>
#include <string>

#include "platform/win32/Handles.h"

class FrameLog {
 public:
  // Construct first thing at the entry.
  FrameLog() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"LAUNCHER_FRAME_LOG", path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    path_.assign(path, length);
    QueryPerformanceCounter(&entry_);
  }

  bool Active() const { return !path_.empty(); }

  // The windows have been shown: paints what is still invalid in them (it
  // belongs to the first frame) and writes the log.
  void WindowsShown(std::initializer_list<HWND> windows) const {
    if (!Active()) return;
    bool shown = true;
    for (HWND window : windows) {
      if (!window || !IsWindowVisible(window)) {
        shown = false;
        continue;
      }
      if (GetUpdateRect(window, nullptr, FALSE)) UpdateWindow(window);
    }
    GdiFlush();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    char line[160];
    const int size = std::snprintf(line, sizeof line, "entry %lld %s %lld frequency %lld\n",
                                   static_cast<long long>(entry_.QuadPart), shown ? "frame" : "unshown",
                                   static_cast<long long>(now.QuadPart), static_cast<long long>(frequency.QuadPart));
    // Written beside the file and renamed, so that a reader never sees half.
    const std::wstring partial = path_ + L".part";
    Win32::UniqueFile file(CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file) return;
    DWORD written = 0;
    const bool complete = WriteFile(file.get(), line, static_cast<DWORD>(size), &written, nullptr) &&
                          written == static_cast<DWORD>(size);
    // Closed before the rename, which a file still open would refuse.
    file.reset();
    if (complete) MoveFileExW(partial.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING);
  }

 private:
  std::wstring path_;
  LARGE_INTEGER entry_{};
};
