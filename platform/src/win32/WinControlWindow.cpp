// The Win32 windowed control: a child window of its form's window that shows
// the control's face (composed off-screen like the form, one copy).
#include "../graphics/WinControlWindow.h"

#include <algorithm>

#include "platform/win32/Handles.h"
#include "WindowBase.h"

namespace {

class Win32Child : public TWinControl::Window, private Win32::WindowBase {
 public:
  explicit Win32Child(TWinControl& control) : control_(control) {}

  void ParentChanged(TForm* form) override {
    // The old window goes first because CreateHwnd needs an object without one. With a null form,
    // or a form with no handle yet, the control stays windowless and Placed, ZOrder and Invalidate
    // do nothing until the next call here.
    DestroyHwnd();
    if (!form) return;
    const HWND parent = static_cast<HWND>(form->Handle());
    if (!parent) return;
    const TRect b = control_.BoundsRect();
    CreateHwnd(Win32::WindowClass::Child, 0,
               WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | (control_.Visible() ? WS_VISIBLE : 0), L"", b.left,
               b.top, b.Width(), b.Height(), parent);
  }

  void Placed() override {
    if (!Hwnd()) return;
    const TRect b = control_.BoundsRect();
    // One call moves, sizes and shows or hides, so a change of visibility takes effect through
    // here too. SWP_NOZORDER makes the null insert-after handle ignored.
    SetWindowPos(Hwnd(), nullptr, b.left, b.top, b.Width(), b.Height(),
                 SWP_NOZORDER | SWP_NOACTIVATE | (control_.Visible() ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
  }

  void ZOrder(bool top) override {
    if (Hwnd()) SetWindowPos(Hwnd(), top ? HWND_TOP : HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }

  void Invalidate() override {
    if (Hwnd()) InvalidateRect(Hwnd(), nullptr, FALSE);
  }

  void* Handle() const override { return Hwnd(); }

 private:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case WM_ERASEBKGND:
        // Nonzero means the background is dealt with; WM_PAINT covers the whole face, so erasing
        // first would only flicker.
        return 1;
      case WM_PAINT: {
        const Win32::PaintScope paint(Hwnd());
        const HDC dc = paint.get();
        // The bitmap and its header never get a zero side: a 0 by 25 control is composed at 1 by
        // 25.
        const int width = std::max(control_.Width(), 1);
        const int height = std::max(control_.Height(), 1);
        face_.SetPixelFormat(TPixelFormat::pf24bit);
        face_.SetSize(width, height);
        Paint(control_, face_.Canvas());
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        // A negative height marks the rows as top-down, matching a start at ScanLine(0); for a
        // height of 40 this is -40.
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        StretchDIBits(dc, 0, 0, width, height, 0, 0, width, height, face_.ScanLine(0), &info, DIB_RGB_COLORS,
                      SRCCOPY);
        return 0;
      }
      default:
        return DefaultHandling(message, wParam, lParam);
    }
  }

  // Held by reference, so the control must outlive this object.
  TWinControl& control_;
  TBitmap face_;
};

}  // namespace

std::unique_ptr<TWinControl::Window> TWinControl::Window::Create(TWinControl& control) {
  return std::make_unique<Win32Child>(control);
}
