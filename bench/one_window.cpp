// The floor of a window program's start under Wine, for the window
// benchmarks: one plain Win32 window, painted with one brush, and nothing
// else. It reports its first frame as the launcher does (FrameLog_win32.h)
// and runs until its window is closed.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "FrameLog_win32.h"

namespace {

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      const HDC dc = BeginPaint(window, &paint);
      const HBRUSH brush = CreateSolidBrush(RGB(40, 60, 90));
      FillRect(dc, &paint.rcPaint, brush);
      DeleteObject(brush);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  const FrameLog frameLog;
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = Procedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  windowClass.lpszClassName = L"OneWindow";
  if (!RegisterClassW(&windowClass)) return 1;
  constexpr int kWidth = 950, kHeight = 800;
  const HWND window = CreateWindowExW(0, L"OneWindow", L"One window", WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX,
                                      (GetSystemMetrics(SM_CXSCREEN) - kWidth) / 2,
                                      (GetSystemMetrics(SM_CYSCREEN) - kHeight) / 2, kWidth, kHeight, nullptr,
                                      nullptr, instance, nullptr);
  if (!window) return 1;
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  frameLog.WindowsShown({window});
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
