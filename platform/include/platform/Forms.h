// A top-level window that shows its non-windowed controls.
//
// The form composes its background and controls (in the order they were
// added, later ones on top) into one off-screen bitmap and shows that bitmap
// in one copy. It routes the mouse to the control under the pointer: entry
// and exit to the topmost visible control there, presses to the topmost
// visible and enabled one, which then gets every move and the release until
// the button comes up, wherever the pointer is.
//
// Windows: a real top-level window. Headless: the composed bitmap is the
// screen, and tests hand the form its mouse input through the Handle* calls
// as the window system would.
#pragma once

#include <memory>
#include <vector>

#include <functional>

#include "platform/ExtCtrls.h"
#include "platform/Graphics.h"
#include "platform/Region.h"
#include "platform/String.h"

enum class TFormBorderStyle { bsNone, bsSingle };
enum class TPosition { poDesigned, poScreenCenter };

// Answers to the window system's hit test (the WM_NCHITTEST values).
enum class THitTest : int {
  htNowhere = 0,  // nothing here: the click goes nowhere
  htClient = 1,   // the client area: the controls get the mouse
  htCaption = 2,  // the title bar: pressing here drags the window
};

// Asked where a screen point lies in the form. Return true and set answer
// to answer; false lets the default hit test answer (client area inside the
// window). x and y are screen coordinates.
using THitTestEvent = std::function<bool(int x, int y, THitTest& answer)>;

class TForm : public TObject {
 public:
  TForm();
  ~TForm() override;
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  const String& Caption() const { return caption_; }
  void SetCaption(const String& caption);
  TColor Color() const { return color_; }
  void SetColor(TColor color);
  TFormBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TFormBorderStyle style);
  TPosition Position() const { return position_; }
  void SetPosition(TPosition position) { position_ = position; }

  int Left() const { return left_; }
  int Top() const { return top_; }
  int ClientWidth() const { return clientWidth_; }
  int ClientHeight() const { return clientHeight_; }
  // Screen position of the client area's top-left corner and its size.
  void SetBounds(int left, int top, int clientWidth, int clientHeight);

  bool Visible() const { return visible_; }
  void Show();
  void Hide();

  // Closes the form as the user closing the window does: the form is
  // hidden, and when it is the application's main form the main loop ends
  // (WindowThread::Quit(0)) so that the program can destroy its forms in
  // order. A window closed by the system (WM_CLOSE, the taskbar's Close)
  // arrives here too.
  void Close();

  // The form this one is owned by: it stays above its owner, has no taskbar
  // button of its own, and is hidden and shown again with its owner when
  // that is minimised and restored. Set before the form is first shown (on
  // Windows a window's owner can be changed later, but the taskbar only
  // reads it when the window appears). Null: a top-level window of its own,
  // with a taskbar button. The owner must outlive the owned form.
  TForm* OwnerForm() const { return owner_; }
  void SetOwnerForm(TForm* owner);

  // A disabled form gets no mouse or keyboard input (EnableWindow).
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);

  // Minimises the form to the taskbar (its owned forms disappear with it) or
  // restores it. Minimised() is false for a hidden form.
  void Minimize();
  void Restore();
  bool Minimized() const { return minimized_; }
  // Whether the form is on the screen now: visible, not minimised, and no
  // form it is owned by minimised or hidden.
  bool Showing() const;

  // Shows the form as the premultiplied BGRA pixels of image (an alpha of
  // 0 is neither drawn nor hit), in one call, instead of its composition:
  // on Windows the window becomes a layered window (WS_EX_LAYERED) updated
  // with UpdateLayeredWindow, ULW_ALPHA, source over, constant alpha 255, at
  // its current position with the image's size. The form's own painting
  // stops showing from then on (its controls are still composed but not
  // shown). False when the system refused (the error is in error); the
  // form is then unchanged on the screen. A form not yet shown gets the
  // pixels when it is shown (a refusal then goes unreported). Headless
  // records the image. The form keeps its own copy of image, which for a
  // decoded PNG shares the pixels rather than copying them.
  [[nodiscard]] bool SetLayeredImage(const TGraphic& image, uint32_t& error);
  // The image last given to SetLayeredImage; null before.
  const TGraphic* LayeredImage() const { return layered_.get(); }

  // Cuts the window down to region (client coordinates): outside it nothing
  // is drawn and the mouse falls through to what lies below (an empty
  // region hides the whole window). ClearWindowRegion gives the whole
  // window back. Applied with redraw; the form keeps its own copy.
  void SetWindowRegion(const TRegion& region);
  void ClearWindowRegion();
  // The region in effect; null when the window is not cut.
  const TRegion* WindowRegion() const { return region_.get(); }

  // Colour keying: while TransparentColor is on, pixels of the shown form
  // of exactly TransparentColorValue are neither drawn nor hit (on Windows
  // a layered window with LWA_COLORKEY). Not for a form shown through
  // SetLayeredImage, which has its alpha instead.
  bool TransparentColor() const { return transparentColor_; }
  void SetTransparentColor(bool on);
  TColor TransparentColorValue() const { return transparentColorValue_; }
  void SetTransparentColorValue(TColor color);

  // Hooks of the window system's questions and news. OnHitTest is asked for
  // every point the window system hit-tests on the form (WM_NCHITTEST);
  // OnMove is told after the form was moved, by the user, by PlaceAt or by
  // the program (WM_MOVE), with Left and Top already updated. Both run on
  // the window thread, inside the window system's call.
  void SetOnHitTest(THitTestEvent handler) { onHitTest_ = std::move(handler); }
  void SetOnMove(TNotifyEvent handler) { onMove_ = std::move(handler); }

  // Moves the window so that its top-left corner is at (left, top) in
  // screen coordinates, size unchanged, and puts it at the top of the
  // Z-order (SetWindowPos with HWND_TOP and SWP_NOSIZE). The form's OnMove
  // runs inside this call when the position really changed (as WM_MOVE is
  // sent), and not when it did not.
  void PlaceAt(int left, int top);
  // The window's rectangle on the screen (frame included). False when the
  // system cannot tell (no window yet on Windows); rect is then unchanged.
  [[nodiscard]] bool ReadScreenRect(TRect& rect) const;

  // Draws what was invalidated, now.
  void Update();
  void Invalidate();
  void InvalidateRect(const TRect& rect);

  int ControlCount() const { return static_cast<int>(controls_.size()); }
  TControl* Controls(int index) const { return controls_[static_cast<size_t>(index)]; }

  // The composed picture of the client area as last drawn.
  const TBitmap& Composition() const { return composition_; }

  // The window's handle (HWND) on Windows, made on first use (as the form
  // would be shown, but hidden); null when it cannot be made, and always
  // null headless.
  void* Handle() const;

  // Mouse input in client coordinates, as the window system delivers it.
  void HandleMouseMove(int x, int y, TShiftState shift);
  void HandleMouseDown(TMouseButton button, int x, int y, TShiftState shift);
  void HandleMouseUp(TMouseButton button, int x, int y, TShiftState shift);
  // The pointer has left the window.
  void HandleMouseLeave();
  // The window system's hit test at screen (x, y): OnHitTest's answer, or
  // the default (htClient inside the window, htNowhere outside it).
  THitTest HandleHitTest(int x, int y);
  // The window system moved the window's client area to (left, top) on the
  // screen: updates Left and Top and runs OnMove.
  void HandleMoved(int left, int top);
  // Minimised or restored by the window system (the taskbar button).
  void HandleMinimized(bool minimized);
  // The cursor the pointer shows at client (x, y): the topmost visible
  // control's there (crDefault for none).
  TCursor CursorAt(int x, int y) const;

  // The topmost visible control at (x, y); with allowDisabled false the
  // topmost visible and enabled one.
  TControl* ControlAtPos(int x, int y, bool allowDisabled) const;

  // The backend's side of the form.
  class Window;

 private:
  friend class TControl;
  friend class TGraphicControl;
  friend class TWinControl;

  void AddControl(TControl& control);
  void RemoveControl(TControl& control);
  // To the end (front) or the start (back) of the order.
  void MoveControl(TControl& control, bool toFront);
  // Composes rect of the client area.
  void PaintRect(const TRect& rect);
  // Attaches control's canvas for drawing outside the form's painting.
  void AttachDirectCanvas(TGraphicControl& control, TCanvas& canvas);
  // The composition at the client area's size, sized when it is first drawn
  // into: a form that never paints (one that shows a layered image) never
  // pays for the megabytes of a large client area.
  TPixelBuffer& SizedComposition();
  void SetHover(TControl* control);

  String caption_;
  TColor color_ = clBtnFace;
  TFormBorderStyle borderStyle_ = TFormBorderStyle::bsSingle;
  TPosition position_ = TPosition::poDesigned;
  int left_ = 0;
  int top_ = 0;
  int clientWidth_ = 0;
  int clientHeight_ = 0;
  bool visible_ = false;
  bool enabled_ = true;
  bool minimized_ = false;
  TForm* owner_ = nullptr;
  std::unique_ptr<TGraphic> layered_;
  std::unique_ptr<TRegion> region_;
  bool transparentColor_ = false;
  TColor transparentColorValue_ = clBtnFace;
  THitTestEvent onHitTest_;
  TNotifyEvent onMove_;
  std::vector<TControl*> controls_;
  TControl* hover_ = nullptr;
  TControl* captured_ = nullptr;
  TBitmap composition_;
  std::unique_ptr<Window> window_;
};

// The application: which form is its main window.
namespace Application {

// The form whose closing ends the main loop and whose taskbar button stands
// for the application. Null (the default) for none; a destroyed main form
// resets it.
TForm* MainForm();
void SetMainForm(TForm* form);
// Minimises the main form (and with it every form it owns); nothing without
// a main form.
void Minimize();

}  // namespace Application
