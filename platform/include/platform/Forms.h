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

#include "platform/ExtCtrls.h"
#include "platform/Graphics.h"
#include "platform/String.h"

enum class TFormBorderStyle { bsNone, bsSingle };
enum class TPosition { poDesigned, poScreenCenter };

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
  void SetBorderStyle(TFormBorderStyle style) { borderStyle_ = style; }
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

  // Draws what was invalidated, now.
  void Update();
  void Invalidate();
  void InvalidateRect(const TRect& rect);

  int ControlCount() const { return static_cast<int>(controls_.size()); }
  TControl* Controls(int index) const { return controls_[static_cast<size_t>(index)]; }

  // The composed picture of the client area as last drawn.
  const TBitmap& Composition() const { return composition_; }

  // The window's handle (HWND) on Windows once shown; null headless.
  void* Handle() const;

  // Mouse input in client coordinates, as the window system delivers it.
  void HandleMouseMove(int x, int y, TShiftState shift);
  void HandleMouseDown(TMouseButton button, int x, int y, TShiftState shift);
  void HandleMouseUp(TMouseButton button, int x, int y, TShiftState shift);
  // The pointer has left the window.
  void HandleMouseLeave();

  // The topmost visible control at (x, y); with allowDisabled false the
  // topmost visible and enabled one.
  TControl* ControlAtPos(int x, int y, bool allowDisabled) const;

  // The backend's side of the form.
  class Window;

 private:
  friend class TControl;
  friend class TGraphicControl;

  void AddControl(TControl& control);
  void RemoveControl(TControl& control);
  // Composes rect of the client area.
  void PaintRect(const TRect& rect);
  // Attaches control's canvas for drawing outside the form's painting.
  void AttachDirectCanvas(TGraphicControl& control, TCanvas& canvas);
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
  std::vector<TControl*> controls_;
  TControl* hover_ = nullptr;
  TControl* captured_ = nullptr;
  TBitmap composition_;
  std::unique_ptr<Window> window_;
};
