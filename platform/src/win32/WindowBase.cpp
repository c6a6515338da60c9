// The one window procedure and the one place where window classes are
// registered.
#include "WindowBase.h"

#include <mutex>

#include "platform/SysUtils.h"

namespace Win32 {

// The derived part is already gone here, so a subclass that needs its own cleanup on this path
// must do it in its own destructor.
WindowBase::~WindowBase() { DestroyHwnd(); }

namespace {

// The class's name, registered with procedure on first use (once per
// process); null when registration failed.
const wchar_t* RegisteredClass(WindowClass windowClass, WNDPROC procedure) {
  struct Entry {
    const wchar_t* name;
    ATOM atom;
  };
  // Indexed by the value of WindowClass, so the order must match the enum: Child is 2 and picks
  // PlatformChild.
  static Entry entries[] = {{L"PlatformForm", 0}, {L"PlatformMessage", 0}, {L"PlatformChild", 0}};
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  Entry& entry = entries[static_cast<int>(windowClass)];
  // A failed registration leaves the atom at 0, so the next call tries again.
  if (entry.atom == 0) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = entry.name;
    // Forms and children pick their pointer on WM_SETCURSOR; the class's
    // arrow covers the rest.
    if (windowClass != WindowClass::Message) wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    entry.atom = RegisterClassExW(&wc);
  }
  return entry.atom != 0 ? entry.name : nullptr;
}

}  // namespace

bool WindowBase::CreateHwnd(WindowClass windowClass, DWORD exStyle, DWORD style, const wchar_t* title, int x, int y,
                            int width, int height, HWND parent) {
  const wchar_t* name = RegisteredClass(windowClass, Procedure);
  if (!name) return false;
  if (windowClass == WindowClass::Message) parent = HWND_MESSAGE;
  // The result is not needed: Procedure stores the handle in hwnd_ at WM_NCCREATE, before this
  // call returns, and clears it at WM_NCDESTROY if creation is abandoned later.
  CreateWindowExW(exStyle, name, title ? title : L"", style, x, y, width, height, parent, nullptr,
                  GetModuleHandleW(nullptr), this);
  return hwnd_ != nullptr;
}

void WindowBase::DestroyHwnd() {
  const HWND window = hwnd_;
  if (!window) return;
  // DestroyWindow sends WM_DESTROY and WM_NCDESTROY before it returns. With the binding cleared
  // first they go to DefWindowProcW, so neither HandleMessage nor WindowDestroyed runs on this
  // path.
  SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  hwnd_ = nullptr;
  DestroyWindow(window);
}

LRESULT WindowBase::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return DefaultHandling(message, wParam, lParam);
}

LRESULT CALLBACK WindowBase::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<WindowBase*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->hwnd_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    return DefWindowProcW(window, message, wParam, lParam);
  }
  auto* self = reinterpret_cast<WindowBase*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Some messages, such as WM_GETMINMAXINFO, can come before WM_NCCREATE, when no object is bound
  // yet.
  if (!self) return DefWindowProcW(window, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    // Unbound before the callback, so the object holds no stale handle even if WindowDestroyed
    // throws. The last default call uses the window parameter, as hwnd_ is null by then.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    try {
      self->WindowDestroyed();
    } catch (...) {
      ShowCurrentException();
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }
  try {
    return self->HandleMessage(message, wParam, lParam);
  } catch (...) {
    ShowCurrentException();
    return 0;
  }
}

}  // namespace Win32
