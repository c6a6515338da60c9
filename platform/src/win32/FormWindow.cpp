// The Win32 form: a top-level window that shows the form's composition with
// one StretchDIBits per painted or drawn rectangle, and hands the mouse to
// the form. One window procedure serves every form: the object is bound at
// WM_NCCREATE from the creation parameters and unbound before the window
// goes.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <windowsx.h>

#include <exception>
#include <memory>

#include "../graphics/FormWindow.h"
#include "Text.h"
#include "platform/SysUtils.h"

namespace {

constexpr wchar_t kClassName[] = L"PlatformForm";

DWORD StyleOf(TFormBorderStyle border) {
  return border == TFormBorderStyle::bsNone ? WS_POPUP : WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
}

TShiftState ShiftOf(WPARAM keys) {
  TShiftState shift = 0;
  if (keys & MK_SHIFT) shift |= ssShift;
  if (keys & MK_CONTROL) shift |= ssCtrl;
  if (keys & MK_LBUTTON) shift |= ssLeft;
  if (keys & MK_RBUTTON) shift |= ssRight;
  if (keys & MK_MBUTTON) shift |= ssMiddle;
  return shift;
}

// What a handler threw is shown as the application shows its errors; it
// must not cross the window procedure.
void ShowCurrentException() {
  try {
    throw;
  } catch (const Exception& e) {
    ShowException(e);
  } catch (const std::exception& e) {
    ShowException(Exception(Utf8ToString(e.what())));
  } catch (...) {
    ShowException(Exception(String()));
  }
}

class Win32Window : public TForm::Window {
 public:
  explicit Win32Window(TForm& form) : form_(form) {}

  ~Win32Window() override {
    if (window_) {
      SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      DestroyWindow(window_);
    }
  }

  void Show() override {
    if (!HandleNeeded()) return;
    ShowWindow(window_, SW_SHOW);
    UpdateWindow(window_);
  }

  void Hide() override {
    if (window_) ShowWindow(window_, SW_HIDE);
  }

  void BoundsChanged() override {
    if (!window_) return;
    const RECT r = WindowRect();
    SetWindowPos(window_, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void CaptionChanged() override {
    if (window_) SetWindowTextW(window_, Win32::Wide(form_.Caption()));
  }

  void Invalidate(const TRect& rect) override {
    if (!window_) {
      // Before the window exists the form still composes on Update, so that
      // what it would show can be looked at without a window.
      unshown_ = UnionRect(unshown_, rect);
      return;
    }
    const RECT r{rect.left, rect.top, rect.right, rect.bottom};
    InvalidateRect(window_, &r, FALSE);
  }

  void Update() override {
    if (window_) {
      UpdateWindow(window_);
      return;
    }
    const TRect rect = unshown_;
    unshown_ = {};
    if (!rect.IsEmpty()) Compose(form_, rect);
  }

  void Present(const TRect& rect) override {
    if (!window_ || !IsWindowVisible(window_)) return;
    if (HDC dc = GetDC(window_)) {
      Blit(dc, rect);
      ReleaseDC(window_, dc);
    }
  }

  void* Handle() const override { return window_; }

  TPoint ScreenSize() const override { return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

 private:
  RECT WindowRect() const {
    RECT r{form_.Left(), form_.Top(), form_.Left() + form_.ClientWidth(), form_.Top() + form_.ClientHeight()};
    AdjustWindowRectEx(&r, StyleOf(form_.BorderStyle()), FALSE, 0);
    return r;
  }

  bool HandleNeeded() {
    if (window_) return true;
    static const ATOM atom = [] {
      WNDCLASSEXW windowClass{};
      windowClass.cbSize = sizeof windowClass;
      windowClass.lpfnWndProc = WindowProc;
      windowClass.hInstance = GetModuleHandleW(nullptr);
      windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
      windowClass.lpszClassName = kClassName;
      return RegisterClassExW(&windowClass);
    }();
    if (atom == 0) return false;
    const RECT r = WindowRect();
    CreateWindowExW(0, kClassName, Win32::Wide(form_.Caption()), StyleOf(form_.BorderStyle()), r.left, r.top,
                    r.right - r.left, r.bottom - r.top, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    return window_ != nullptr;
  }

  // One copy of rect of the composition to the window.
  void Blit(HDC dc, const TRect& rect) {
    const TBitmap& composition = Composition(form_);
    const TRect area = IntersectRect(rect, {0, 0, composition.Width(), composition.Height()});
    if (area.IsEmpty()) return;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = composition.Width();
    // Top-down rows from area.top: with the source's y at 0 and all its rows
    // used, no system reads the rectangle from the other end.
    info.bmiHeader.biHeight = -area.Height();
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    StretchDIBits(dc, area.left, area.top, area.Width(), area.Height(), area.left, 0, area.Width(), area.Height(),
                  composition.ScanLine(area.top), &info, DIB_RGB_COLORS, SRCCOPY);
  }

  void MouseDown(TMouseButton button, WPARAM wParam, LPARAM lParam) {
    SetCapture(window_);
    form_.HandleMouseDown(button, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), ShiftOf(wParam));
  }

  void MouseUp(TMouseButton button, WPARAM wParam, LPARAM lParam) {
    // Released first: the form's handlers may destroy the window.
    if ((wParam & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)) == 0) ReleaseCapture();
    form_.HandleMouseUp(button, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), ShiftOf(wParam));
  }

  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_ERASEBKGND:
        return 1;  // the composition covers everything
      case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window_, &paint);
        struct End {
          HWND window;
          PAINTSTRUCT* paint;
          ~End() { EndPaint(window, paint); }
        } end{window_, &paint};
        const TRect rect{paint.rcPaint.left, paint.rcPaint.top, paint.rcPaint.right, paint.rcPaint.bottom};
        Compose(form_, rect);
        Blit(dc, rect);
        return 0;
      }
      case WM_MOUSEMOVE:
        if (!trackingLeave_) {
          TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window_, 0};
          trackingLeave_ = TrackMouseEvent(&track) != FALSE;
        }
        form_.HandleMouseMove(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), ShiftOf(wParam));
        return 0;
      case WM_MOUSELEAVE:
        trackingLeave_ = false;
        form_.HandleMouseLeave();
        return 0;
      case WM_LBUTTONDOWN:
        MouseDown(TMouseButton::mbLeft, wParam, lParam);
        return 0;
      case WM_RBUTTONDOWN:
        MouseDown(TMouseButton::mbRight, wParam, lParam);
        return 0;
      case WM_MBUTTONDOWN:
        MouseDown(TMouseButton::mbMiddle, wParam, lParam);
        return 0;
      case WM_LBUTTONUP:
        MouseUp(TMouseButton::mbLeft, wParam, lParam);
        return 0;
      case WM_RBUTTONUP:
        MouseUp(TMouseButton::mbRight, wParam, lParam);
        return 0;
      case WM_MBUTTONUP:
        MouseUp(TMouseButton::mbMiddle, wParam, lParam);
        return 0;
      case WM_CLOSE:
        // Closing hides; ending the program is its own decision.
        form_.Hide();
        return 0;
      default:
        return DefWindowProcW(window_, message, wParam, lParam);
    }
  }

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      auto* self = static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
      self->window_ = window;
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCDESTROY && self) {
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      self->window_ = nullptr;
      self = nullptr;
    }
    if (!self || message == WM_NCCREATE) return DefWindowProcW(window, message, wParam, lParam);
    try {
      return self->HandleMessage(message, wParam, lParam);
    } catch (...) {
      ShowCurrentException();
      return 0;
    }
  }

  TForm& form_;
  HWND window_ = nullptr;
  bool trackingLeave_ = false;
  TRect unshown_;
};

}  // namespace

std::unique_ptr<TForm::Window> TForm::Window::Create(TForm& form) { return std::make_unique<Win32Window>(form); }
