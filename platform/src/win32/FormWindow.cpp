// The Win32 form: a top-level window that shows the form's composition with
// one StretchDIBits per painted or drawn rectangle (or, once given one, a
// layered image), hands the mouse to the form and asks the form's hooks
// about hit tests and moves.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <windowsx.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "../graphics/FormWindow.h"
#include "platform/win32/Handles.h"
#include "Text.h"
#include "WindowBase.h"
#include "platform/SysUtils.h"

namespace {

DWORD StyleOf(TFormBorderStyle border) {
  // WS_CLIPCHILDREN: the form's copies never paint over its windowed
  // controls. WS_MINIMIZEBOX on the borderless form too: without it the
  // taskbar button does not minimise the window.
  return (border == TFormBorderStyle::bsNone ? WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX
                                             : WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX) |
         WS_CLIPCHILDREN;
}

// Pixels in a DIB section: a layered window shows them by selecting the
// section, with no copy.
struct DibPixels : TSystemPixels {
  Win32::DibSection dib;
};

TShiftState ShiftOf(WPARAM keys) {
  TShiftState shift = 0;
  if (keys & MK_SHIFT) shift |= ssShift;
  if (keys & MK_CONTROL) shift |= ssCtrl;
  if (keys & MK_LBUTTON) shift |= ssLeft;
  if (keys & MK_RBUTTON) shift |= ssRight;
  if (keys & MK_MBUTTON) shift |= ssMiddle;
  return shift;
}

// Wine 8 shows the part of a colour-keyed window that its window region
// cuts away as black instead of leaving it out. There the region of such a
// window is carried by the colour key instead: what lies outside it is
// shown in the key colour, which is neither drawn nor hit, as a region's
// outside would be.
bool RunningOnWine() {
  static const bool wine = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

constexpr WORD kIdcArrow = 32512;

// Private message of the form class: raise the owned windows after a restore.
constexpr UINT kRaiseOwned = WM_APP + 20;
constexpr WORD kIdcHand = 32649;

// The shortest time between two paints of changed controls (about 60 a
// second), and the form's timer that ends a wait for it.
constexpr ULONGLONG kPaintIntervalMs = 16;
constexpr UINT_PTR kPaintTimerId = 0x5041;

// Rows of the window keyed at a time where the key carries the region.
constexpr int kKeyedRows = 64;

class Win32Form : public TForm::Window, private Win32::WindowBase {
 public:
  explicit Win32Form(TForm& form) : form_(form) {}

  void Show() override {
    if (!HandleNeeded()) return;
    ShowWindow(Hwnd(), SW_SHOW);
    // A layered window gets its pixels once it is visible: Wine drops what
    // it was given while hidden when it maps the window.
    if (layeredShown_ && form_.LayeredImage()) {
      uint32_t ignored = 0;
      UpdateLayered(*form_.LayeredImage(), ignored);
    }
    UpdateWindow(Hwnd());
  }

  void Hide() override {
    if (Hwnd()) ShowWindow(Hwnd(), SW_HIDE);
  }

  void BoundsChanged() override {
    if (!Hwnd()) return;
    const RECT r = WindowRect();
    if (layeredShown_) {
      // A layered window keeps the size of its image.
      SetWindowPos(Hwnd(), nullptr, r.left, r.top, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
      return;
    }
    SetWindowPos(Hwnd(), nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void CaptionChanged() override {
    if (Hwnd()) SetWindowTextW(Hwnd(), Win32::Wide(form_.Caption()));
  }

  void BorderStyleChanged() override {
    if (!Hwnd()) return;
    const LONG_PTR visible = GetWindowLongPtrW(Hwnd(), GWL_STYLE) & WS_VISIBLE;
    SetWindowLongPtrW(Hwnd(), GWL_STYLE, static_cast<LONG_PTR>(StyleOf(form_.BorderStyle())) | visible);
    SetWindowPos(Hwnd(), nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    BoundsChanged();
  }

  void Invalidate(const TRect& rect) override {
    if (!Hwnd()) {
      // Before the window exists the form still composes on Update, so that
      // what it would show can be looked at without a window.
      unshown_ = UnionRect(unshown_, rect);
      return;
    }
    if (Held(rect)) return;
    const RECT r{rect.left, rect.top, rect.right, rect.bottom};
    InvalidateRect(Hwnd(), &r, FALSE);
  }

  // The update job changes the view once per received chunk, hundreds of
  // times a second. Showing each change costs the window thread, the Wine
  // server and the X server far more than the change itself (under Wine the
  // X server alone used about as much processor time as the download), so
  // changes that come within kPaintIntervalMs of the last paint are gathered
  // and shown together once that interval has passed. The first change
  // after a quiet spell is shown at once. True when rect is held.
  bool Held(const TRect& rect) {
    if (paintTimerArmed_) {
      held_ = UnionRect(held_, rect);
      return true;
    }
    const ULONGLONG sincePaint = GetTickCount64() - lastPaint_;
    if (sincePaint >= kPaintIntervalMs) return false;
    if (!SetTimer(Hwnd(), kPaintTimerId, static_cast<UINT>(kPaintIntervalMs - sincePaint), nullptr)) return false;
    paintTimerArmed_ = true;
    held_ = UnionRect(held_, rect);
    return true;
  }

  void ReleaseHeld() {
    if (held_.IsEmpty() || !Hwnd()) return;
    const RECT r{held_.left, held_.top, held_.right, held_.bottom};
    held_ = {};
    InvalidateRect(Hwnd(), &r, FALSE);
  }

  void Update() override {
    if (Hwnd()) {
      ReleaseHeld();
      UpdateWindow(Hwnd());
      return;
    }
    const TRect rect = unshown_;
    unshown_ = {};
    if (!rect.IsEmpty()) Compose(form_, rect);
  }

  void Present(const TRect& rect) override {
    if (!Hwnd() || layeredShown_ || !IsWindowVisible(Hwnd())) return;
    // Held, it is painted from the composition, which holds it already.
    if (Held(rect)) return;
    lastPaint_ = GetTickCount64();
    Win32::WindowDc dc(Hwnd());
    if (dc) Blit(dc.get(), rect);
  }

  void* Handle() override { return HandleNeeded() ? Hwnd() : nullptr; }

  TPoint ScreenSize() const override { return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

  void OwnerChanged() override {
    if (Hwnd()) SetWindowLongPtrW(Hwnd(), GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(OwnerHwnd()));
  }

  void EnabledChanged() override {
    if (Hwnd()) EnableWindow(Hwnd(), form_.Enabled() ? TRUE : FALSE);
  }

  void Minimize() override {
    if (Hwnd()) ShowWindow(Hwnd(), SW_MINIMIZE);
  }

  void Restore() override {
    if (Hwnd()) ShowWindow(Hwnd(), SW_RESTORE);
  }

  bool ShowLayered(const TGraphic& image, uint32_t& error) override {
    if (!HandleNeeded()) {
      error = GetLastError();
      return false;
    }
    // A hidden window gets its pixels when it is shown (Show gives them
    // again anyway): Wine drops what a layered window was given while it
    // was hidden, and Windows shows nothing of it until then either.
    if (!IsWindowVisible(Hwnd())) {
      SetExStyleBit(WS_EX_LAYERED, true);
      layeredShown_ = true;
      return true;
    }
    if (!UpdateLayered(image, error)) return false;
    layeredShown_ = true;
    return true;
  }

  bool UpdateLayered(const TGraphic& image, uint32_t& error) {
    // Pixels decoded into a DIB section are shown from it; others are
    // copied into one first.
    const TPixelBuffer& pixels = image.Premultiplied();
    const auto* kept = dynamic_cast<const DibPixels*>(pixels.system.get());
    Win32::DibSection copy;
    if (!kept || kept->dib.Width() != image.Width() || kept->dib.Height() != image.Height()) {
      kept = nullptr;
      if (!copy.Create(image.Width(), image.Height())) {
        error = GetLastError();
        return false;
      }
      for (int y = 0; y < image.Height(); ++y) {
        std::copy(pixels.Row(y), pixels.Row(y) + image.Width(), copy.Row(y));
      }
    }
    const Win32::UniqueMemoryDc dc(CreateCompatibleDC(nullptr));
    if (!dc) {
      error = GetLastError();
      return false;
    }
    const Win32::SelectedObject selected(dc.get(), kept ? kept->dib.get() : copy.get());
    SetExStyleBit(WS_EX_LAYERED, true);
    SIZE size{image.Width(), image.Height()};
    POINT source{0, 0};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    if (!UpdateLayeredWindow(Hwnd(), nullptr, nullptr, &size, dc.get(), &source, 0, &blend, ULW_ALPHA)) {
      error = GetLastError();
      return false;
    }
    return true;
  }

  void RegionChanged() override {
    if (!Hwnd()) return;  // applied when the window is made
    ApplyRegion();
  }

  void ColorKeyChanged() override {
    if (!Hwnd()) return;
    ApplyColorKey();
  }

  void PlaceAt(int left, int top) override {
    if (!Hwnd()) {
      if (left != form_.Left() || top != form_.Top()) form_.HandleMoved(left, top);
      return;
    }
    const POINT offset = FrameOffset();
    SetWindowPos(Hwnd(), HWND_TOP, left - offset.x, top - offset.y, 0, 0, SWP_NOSIZE);
  }

  bool ReadScreenRect(TRect& rect) const override {
    RECT r;
    if (!Hwnd() || !GetWindowRect(Hwnd(), &r)) return false;
    rect = {r.left, r.top, r.right, r.bottom};
    return true;
  }

 private:
  HWND OwnerHwnd() const {
    TForm* owner = form_.OwnerForm();
    return owner ? static_cast<HWND>(owner->Handle()) : nullptr;
  }

  RECT WindowRect() const {
    RECT r{form_.Left(), form_.Top(), form_.Left() + form_.ClientWidth(), form_.Top() + form_.ClientHeight()};
    AdjustWindowRectEx(&r, StyleOf(form_.BorderStyle()), FALSE, 0);
    return r;
  }

  // Where the client area's corner lies from the window's corner.
  POINT FrameOffset() const {
    RECT r{0, 0, 0, 0};
    AdjustWindowRectEx(&r, StyleOf(form_.BorderStyle()), FALSE, 0);
    return {-r.left, -r.top};
  }

  bool HandleNeeded() {
    if (Hwnd()) return true;
    const RECT r = WindowRect();
    const HWND owner = OwnerHwnd();
    if (!CreateHwnd(Win32::WindowClass::Form, 0, StyleOf(form_.BorderStyle()), Win32::Wide(form_.Caption()), r.left,
                    r.top, r.right - r.left, r.bottom - r.top, owner)) {
      return false;
    }
    // What was set before the window existed.
    if (!form_.Enabled()) EnableWindow(Hwnd(), FALSE);
    if (form_.WindowRegion()) ApplyRegion();
    if (form_.TransparentColor()) ApplyColorKey();
    return true;
  }

  void SetExStyleBit(LONG_PTR bit, bool on) {
    const LONG_PTR style = GetWindowLongPtrW(Hwnd(), GWL_EXSTYLE);
    const LONG_PTR wanted = on ? (style | bit) : (style & ~bit);
    if (wanted != style) SetWindowLongPtrW(Hwnd(), GWL_EXSTYLE, wanted);
  }

  void RaiseOwned() {
    ShowOwnedPopups(Hwnd(), TRUE);
    struct Search {
      HWND owner;
      std::vector<HWND> owned;
    } search{Hwnd(), {}};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          if (GetWindow(window, GW_OWNER) == s->owner && IsWindowVisible(window)) s->owned.push_back(window);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    for (HWND window : search.owned) {
      if (RunningOnWine()) {
        // Wine leaves the X window of an owned window unmapped after the
        // owner's restore although the window counts as visible.
        ShowWindow(window, SW_HIDE);
        ShowWindow(window, SW_SHOWNA);
      }
      SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
  }

  bool RegionByColorKey() const {
    return form_.TransparentColor() && form_.WindowRegion() && !layeredShown_ && RunningOnWine();
  }

  void ApplyRegion() {
    const TRegion* region = form_.WindowRegion();
    if (RegionByColorKey()) {
      SetWindowRgn(Hwnd(), nullptr, TRUE);
      InvalidateRect(Hwnd(), nullptr, FALSE);
      return;
    }
    if (!region) {
      SetWindowRgn(Hwnd(), nullptr, TRUE);
      return;
    }
    const std::vector<TRect> rects = region->Rects();
    Win32::UniqueRegion made;
    if (rects.empty()) {
      made.reset(CreateRectRgn(0, 0, 0, 0));
    } else {
      // One RGNDATA with every rectangle: one call, however many there are.
      std::vector<unsigned char> data(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
      auto* header = reinterpret_cast<RGNDATAHEADER*>(data.data());
      header->dwSize = sizeof(RGNDATAHEADER);
      header->iType = RDH_RECTANGLES;
      header->nCount = static_cast<DWORD>(rects.size());
      header->nRgnSize = static_cast<DWORD>(rects.size() * sizeof(RECT));
      const TRect bounds = region->Bounds();
      header->rcBound = {bounds.left, bounds.top, bounds.right, bounds.bottom};
      auto* out = reinterpret_cast<RECT*>(data.data() + sizeof(RGNDATAHEADER));
      for (size_t i = 0; i < rects.size(); ++i) out[i] = {rects[i].left, rects[i].top, rects[i].right, rects[i].bottom};
      made.reset(ExtCreateRegion(nullptr, static_cast<DWORD>(data.size()), reinterpret_cast<RGNDATA*>(data.data())));
    }
    if (!made) return;
    // Window regions are in window coordinates; the form's in client ones.
    const POINT offset = FrameOffset();
    OffsetRgn(made.get(), offset.x, offset.y);
    // From a successful call on the system owns the region.
    if (SetWindowRgn(Hwnd(), made.get(), TRUE)) made.release();
  }

  void ApplyColorKey() {
    if (form_.TransparentColor()) {
      SetExStyleBit(WS_EX_LAYERED, true);
      SetLayeredWindowAttributes(Hwnd(), form_.TransparentColorValue(), 255, LWA_COLORKEY);
    } else if (!layeredShown_) {
      SetExStyleBit(WS_EX_LAYERED, false);
    }
    // Whether the region is the system's or the key's may have changed.
    if (form_.WindowRegion()) ApplyRegion();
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
    if (RegionByColorKey()) {
      // The region's outside in the key colour; the composition is left
      // as it is. A band of rows at a time through one small buffer: one
      // of the whole window would be megabytes of fresh memory at the
      // first paint, which costs more than the copy itself.
      info.bmiHeader.biWidth = area.Width();
      const std::vector<TRect> rects = form_.WindowRegion()->Rects();
      const TPixel key = ColorToPixel(form_.TransparentColorValue());
      const size_t width = static_cast<size_t>(area.Width());
      for (int top = area.top; top < area.bottom; top += kKeyedRows) {
        const TRect band{area.left, top, area.right, std::min(area.bottom, top + kKeyedRows)};
        keyed_.assign(width * static_cast<size_t>(band.Height()), key);
        for (const TRect& r : rects) {
          const TRect part = IntersectRect(r, band);
          if (part.IsEmpty()) continue;
          for (int y = part.top; y < part.bottom; ++y) {
            const TPixel* from = composition.ScanLine(y) + part.left;
            std::copy(from, from + part.Width(),
                      keyed_.data() + static_cast<size_t>(y - band.top) * width +
                          static_cast<size_t>(part.left - band.left));
          }
        }
        info.bmiHeader.biHeight = -band.Height();
        StretchDIBits(dc, band.left, band.top, band.Width(), band.Height(), 0, 0, band.Width(), band.Height(),
                      keyed_.data(), &info, DIB_RGB_COLORS, SRCCOPY);
      }
      return;
    }
    StretchDIBits(dc, area.left, area.top, area.Width(), area.Height(), area.left, 0, area.Width(), area.Height(),
                  composition.ScanLine(area.top), &info, DIB_RGB_COLORS, SRCCOPY);
  }

  void MouseDown(TMouseButton button, WPARAM wParam, LPARAM lParam) {
    SetCapture(Hwnd());
    form_.HandleMouseDown(button, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), ShiftOf(wParam));
  }

  void MouseUp(TMouseButton button, WPARAM wParam, LPARAM lParam) {
    // Released first: the form's handlers may destroy the window.
    if ((wParam & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)) == 0) ReleaseCapture();
    form_.HandleMouseUp(button, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), ShiftOf(wParam));
  }

  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case WM_ERASEBKGND:
        return 1;  // the composition covers everything
      case WM_TIMER:
        if (wParam != kPaintTimerId) break;
        KillTimer(Hwnd(), kPaintTimerId);
        paintTimerArmed_ = false;
        ReleaseHeld();
        return 0;
      case WM_PAINT: {
        lastPaint_ = GetTickCount64();
        const Win32::PaintScope paint(Hwnd());
        const HDC dc = paint.get();
        // A layered image is shown by the system; nothing to paint.
        if (layeredShown_) return 0;
        const RECT& invalid = paint.Invalid();
        const TRect rect{invalid.left, invalid.top, invalid.right, invalid.bottom};
        // What the region cuts away is never seen (the key colour covers it
        // where the region is made by one): it is not composed.
        const TRegion* region = form_.WindowRegion();
        Compose(form_, region ? IntersectRect(rect, region->Bounds()) : rect);
        Blit(dc, rect);
        return 0;
      }
      case WM_NCHITTEST: {
        THitTest answer = THitTest::htNowhere;
        if (AskHitTestHook(form_, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), answer)) {
          return static_cast<LRESULT>(answer);
        }
        return DefaultHandling(message, wParam, lParam);
      }
      case WM_MOVE:
        form_.HandleMoved(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return 0;
      case WM_SIZE:
        if (wParam == SIZE_MINIMIZED) {
          form_.HandleMinimized(true);
        } else if (wParam == SIZE_RESTORED || wParam == SIZE_MAXIMIZED) {
          const bool wasMinimized = form_.Minimized();
          form_.HandleMinimized(false);
          // The owned windows were hidden with this one. Windows shows them
          // again above it; Wine (without a window manager) maps this window
          // after them, over them. Once the restore is done they are shown
          // and raised again, which costs nothing where they already are.
          if (wasMinimized) PostMessageW(Hwnd(), kRaiseOwned, 0, 0);
        }
        return 0;
      case WM_SETCURSOR: {
        if (reinterpret_cast<HWND>(wParam) != Hwnd() || LOWORD(lParam) != HTCLIENT) break;
        POINT at;
        if (!GetCursorPos(&at) || !ScreenToClient(Hwnd(), &at)) break;
        const bool hand = form_.CursorAt(at.x, at.y) == TCursor::crHandPoint;
        SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(hand ? kIdcHand : kIdcArrow)));
        return TRUE;
      }
      case WM_MOUSEMOVE:
        if (!trackingLeave_) {
          TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, Hwnd(), 0};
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
        form_.Close();
        return 0;
      case kRaiseOwned:
        RaiseOwned();
        return 0;
      default:
        break;
    }
    return DefaultHandling(message, wParam, lParam);
  }

  TForm& form_;
  bool trackingLeave_ = false;
  bool layeredShown_ = false;
  TRect unshown_;
  TRect held_;  // changed, not yet handed to the system (see Invalidate)
  bool paintTimerArmed_ = false;
  ULONGLONG lastPaint_ = 0;
  std::vector<TPixel> keyed_;  // scratch of Blit for a region carried by the key
};

}  // namespace

std::unique_ptr<TForm::Window> TForm::Window::Create(TForm& form) { return std::make_unique<Win32Form>(form); }

std::shared_ptr<TSystemPixels> MakeSystemPixels(int width, int height) {
  auto pixels = std::make_shared<DibPixels>();
  if (!pixels->dib.Create(width, height)) return nullptr;
  pixels->bits = pixels->dib.Row(0);
  return pixels;
}
