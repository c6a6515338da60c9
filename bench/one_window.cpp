// The floor of a window program's start under Wine, for the window
// benchmarks: one plain Win32 window, painted with one brush, and nothing
// else. It reports its first frame as the measuring launcher does
// (app/measured/FrameLog_win32.h) and runs until its window is closed.
//
// Built with LAYERED_PAIR (two_windows.exe) it shows what the launcher's
// window needs from the system and nothing of its own: a 950 x 800 per-pixel
// alpha window presented from a premultiplied bitmap, and an owned
// colour-keyed window above it painted with a line of text in a created
// font. Its start is the floor that Wine sets for the launcher's two layers.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>

#include "FrameLog_win32.h"

namespace {

constexpr int kWidth = 950, kHeight = 800;
constexpr COLORREF kKey = RGB(255, 0, 255);

#ifdef LAYERED_PAIR
// The upper window: the colour key everywhere but a panel with a line of text.
LRESULT CALLBACK ControlProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_PAINT) return DefWindowProcW(window, message, wParam, lParam);
  PAINTSTRUCT paint;
  const HDC dc = BeginPaint(window, &paint);
  const HBRUSH key = CreateSolidBrush(kKey);
  FillRect(dc, &paint.rcPaint, key);
  DeleteObject(key);
  const RECT panel{200, 560, 750, 600};
  const HBRUSH plate = CreateSolidBrush(RGB(20, 18, 16));
  FillRect(dc, &panel, plate);
  DeleteObject(plate);
  const HFONT font = CreateFontW(-16, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                 CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Tahoma");
  const HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(152, 151, 111));
  TextOutW(dc, 220, 570, L"Download complete", 17);
  SelectObject(dc, old);
  DeleteObject(font);
  EndPaint(window, &paint);
  return 0;
}

// The lower window's picture: a vertical gradient whose alpha fades out over
// its outer 24 pixels, premultiplied, presented once.
bool PresentLayer(HWND window) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = kWidth;
  info.bmiHeader.biHeight = -kHeight;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const HDC screen = GetDC(nullptr);
  const HDC dc = CreateCompatibleDC(screen);
  const HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool presented = false;
  if (dc && bitmap && bits) {
    auto* pixel = static_cast<unsigned char*>(bits);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x, pixel += 4) {
        const int edge = std::min(std::min(x, kWidth - 1 - x), std::min(y, kHeight - 1 - y));
        const int alpha = edge >= 24 ? 255 : edge * 255 / 24;
        pixel[0] = static_cast<unsigned char>((60 + y / 8) * alpha / 255);
        pixel[1] = static_cast<unsigned char>((40 + y / 10) * alpha / 255);
        pixel[2] = static_cast<unsigned char>((30 + y / 12) * alpha / 255);
        pixel[3] = static_cast<unsigned char>(alpha);
      }
    }
    const HGDIOBJ old = SelectObject(dc, bitmap);
    POINT source{0, 0};
    SIZE size{kWidth, kHeight};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    presented = UpdateLayeredWindow(window, screen, nullptr, &size, dc, &source, 0, &blend, ULW_ALPHA) != FALSE;
    SelectObject(dc, old);
  }
  if (bitmap) DeleteObject(bitmap);
  if (dc) DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return presented;
}
#endif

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
  const int left = (GetSystemMetrics(SM_CXSCREEN) - kWidth) / 2;
  const int top = (GetSystemMetrics(SM_CYSCREEN) - kHeight) / 2;
#ifdef LAYERED_PAIR
  WNDCLASSW controlClass = windowClass;
  controlClass.lpfnWndProc = ControlProcedure;
  controlClass.lpszClassName = L"OneWindowControls";
  if (!RegisterClassW(&controlClass)) return 1;
  const HWND window = CreateWindowExW(WS_EX_LAYERED, L"OneWindow", L"Two windows",
                                      WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX, left, top, kWidth, kHeight, nullptr,
                                      nullptr, instance, nullptr);
  if (!window || !PresentLayer(window)) return 1;
  const HWND controls = CreateWindowExW(WS_EX_LAYERED, L"OneWindowControls", L"", WS_POPUP, left, top, kWidth,
                                        kHeight, window, nullptr, instance, nullptr);
  if (!controls || !SetLayeredWindowAttributes(controls, kKey, 255, LWA_COLORKEY)) return 1;
  ShowWindow(window, SW_SHOW);
  ShowWindow(controls, SW_SHOW);
  UpdateWindow(controls);
  frameLog.WindowsShown({window, controls});
#else
  const HWND window = CreateWindowExW(0, L"OneWindow", L"One window", WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX, left,
                                      top, kWidth, kHeight, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  frameLog.WindowsShown({window});
#endif
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
