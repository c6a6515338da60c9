// One base for every window the Win32 backend makes: forms, the window
// thread's call window, the timer window, panels and the browser's host.
//
// Every class has the one window procedure below. The object is bound to its
// window at WM_NCCREATE (from CreateWindowEx's creation parameter), messages
// go to the virtual HandleMessage, and the binding ends at WM_NCDESTROY or,
// earlier, when the object is destroyed (it unbinds before DestroyWindow, so
// no message reaches a half-destroyed object). No exception leaves the
// window procedure: one place catches it, shows it with the application's
// exception display and answers the message with 0.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace Win32 {

// The window classes, registered in one place (WindowBase.cpp) on first use.
enum class WindowClass {
  Form,     // top-level forms: arrow cursor, no background brush
  Message,  // message-only windows (HWND_MESSAGE parent)
  Child,    // child windows of a form: panels, the browser's host
};

class WindowBase {
 public:
  WindowBase() = default;
  WindowBase(const WindowBase&) = delete;
  WindowBase& operator=(const WindowBase&) = delete;
  virtual ~WindowBase();

  HWND Hwnd() const { return hwnd_; }

 protected:
  // Makes the window; false (GetLastError set) when the class or the window
  // cannot be made. The object must not already have a window.
  bool CreateHwnd(WindowClass windowClass, DWORD exStyle, DWORD style, const wchar_t* title, int x, int y,
                  int width, int height, HWND parent);
  // Unbinds, then destroys the window (if any). Window's thread only.
  void DestroyHwnd();

  // One message of the bound window. The default hands it to DefWindowProc.
  virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT DefaultHandling(UINT message, WPARAM wParam, LPARAM lParam) const {
    return DefWindowProcW(hwnd_, message, wParam, lParam);
  }
  // The window has gone (WM_NCDESTROY): Hwnd() is null from here on.
  virtual void WindowDestroyed() {}

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  HWND hwnd_ = nullptr;
};

}  // namespace Win32
