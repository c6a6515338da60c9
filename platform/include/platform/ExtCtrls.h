// Controls: non-windowed ones (drawn by their form, mouse input routed to
// them by their form), windowed ones (a child window of their form: the
// panel), and the window-thread timer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Graphics.h"
#include "platform/String.h"

class TForm;

enum class TMouseButton { mbLeft, mbRight, mbMiddle };

// Keys and buttons held during a mouse event.
using TShiftState = uint32_t;
constexpr TShiftState ssShift = 1;
constexpr TShiftState ssCtrl = 2;
constexpr TShiftState ssLeft = 4;
constexpr TShiftState ssRight = 8;
constexpr TShiftState ssMiddle = 16;

// The mouse pointer shown over a control.
enum class TCursor { crDefault, crArrow, crHandPoint };

using TMouseEvent = std::function<void(TObject* sender, TMouseButton button, TShiftState shift, int x, int y)>;

// A control without a window of its own: its form draws it and hands it the
// mouse. Window thread only.
class TControl : public TObject {
 public:
  TControl();
  ~TControl() override;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  const String& Name() const { return name_; }
  void SetName(const String& name) { name_ = name; }
  int Tag() const { return tag_; }
  void SetTag(int tag) { tag_ = tag; }

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // In the parent's client coordinates.
  TRect BoundsRect() const { return {left_, top_, left_ + width_, top_ + height_}; }
  virtual void SetBounds(int left, int top, int width, int height);

  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  virtual bool Enabled() const { return enabled_; }
  // A disabled control gets no presses or releases; its form hands them to
  // the control below it.
  virtual void SetEnabled(bool enabled);

  // The form the control is shown on (not its owner: whoever created the
  // control destroys it). Null detaches it. Appending puts it on top.
  TForm* Parent() const { return parent_; }
  void SetParent(TForm* parent);

  // Asks the form to draw the control again soon.
  void Invalidate();

  // The pointer shown while the pointer is over the control (crDefault: the
  // form's arrow). Windows sets it on WM_SETCURSOR; headless the form keeps
  // the cursor of its last mouse move (TForm::CurrentCursor).
  TCursor Cursor() const { return cursor_; }
  void SetCursor(TCursor cursor) { cursor_ = cursor; }

  // Moves the control to the top or the bottom of its form's order: the
  // drawing order of non-windowed controls, the window order of windowed
  // ones (which always lie above the non-windowed ones). Without a form
  // nothing happens.
  void BringToFront();
  void SendToBack();

  void SetOnClick(TNotifyEvent handler) { onClick_ = std::move(handler); }
  void SetOnMouseEnter(TNotifyEvent handler) { onMouseEnter_ = std::move(handler); }
  void SetOnMouseLeave(TNotifyEvent handler) { onMouseLeave_ = std::move(handler); }
  void SetOnMouseDown(TMouseEvent handler) { onMouseDown_ = std::move(handler); }
  void SetOnMouseUp(TMouseEvent handler) { onMouseUp_ = std::move(handler); }

  // What the form hands to the control; x and y are relative to it.
  void DoMouseEnter();
  void DoMouseLeave();
  void DoMouseDown(TMouseButton button, TShiftState shift, int x, int y);
  // A left release after a left press on this control is a click when it
  // happens inside the control; the click comes before MouseUp.
  void DoMouseUp(TMouseButton button, TShiftState shift, int x, int y);

  // Becomes false when the control is destroyed: lets a caller notice that
  // an event handler destroyed the control it was called for.
  std::weak_ptr<const bool> AliveToken() const { return alive_; }

 protected:
  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
  virtual void Click();
  // After every SetVisible (changed or not), and after the bounds or the
  // parent changed: windowed controls follow with their window.
  virtual void VisibleSet() {}
  virtual void BoundsChanged() {}
  virtual void ParentChanged() {}
  // After BringToFront (true) or SendToBack (false) on a form.
  virtual void OrderChanged(bool /*toFront*/) {}

 private:
  String name_;
  int tag_ = 0;
  int left_ = 0;
  int top_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool visible_ = true;
  bool enabled_ = true;
  bool clicked_ = false;
  TCursor cursor_ = TCursor::crDefault;
  TForm* parent_ = nullptr;
  TNotifyEvent onClick_;
  TNotifyEvent onMouseEnter_;
  TNotifyEvent onMouseLeave_;
  TMouseEvent onMouseDown_;
  TMouseEvent onMouseUp_;
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

// A control that draws itself on its form through Canvas.
class TGraphicControl : public TControl {
 public:
  // Outside the form's own painting, drawing on it changes the screen at
  // once (in one copy per drawing call). Without a form it draws nowhere.
  TCanvas& Canvas();
  virtual void Paint() {}

 private:
  friend class TForm;
  TCanvas canvas_;
  bool formPainting_ = false;
};

// Shows its picture at its top-left corner, unscaled; with AutoSize it takes
// the picture's size whenever the picture changes.
class TImage : public TGraphicControl {
 public:
  TImage();

  TPicture& Picture() { return picture_; }
  const TPicture& Picture() const { return picture_; }
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool autoSize);

  void Paint() override;

 private:
  void PictureChanged();

  TPicture picture_;
  bool autoSize_ = false;
};

// A control with a window of its own: a child window of its form's window,
// above every non-windowed control; the window system, not the form, draws
// it and hands it the mouse. Windows: the child window is made when the
// control gets a form (which makes the form's window) and follows the
// control's bounds, visibility and order. Headless: there is no window; the
// properties are what a test looks at.
class TWinControl : public TControl {
 public:
  TWinControl();
  ~TWinControl() override;

  // The child window (HWND) while the control has a form on Windows; null
  // headless and without a form.
  void* Handle() const;

  // The backend's side of the control.
  class Window;

 protected:
  // Draws the control's face into its window's composition (called when the
  // window paints). canvas covers the control, origin at its top-left.
  virtual void PaintWindow(TCanvas& canvas);
  void VisibleSet() override;
  void BoundsChanged() override;
  void ParentChanged() override;
  void OrderChanged(bool toFront) override;
  // Asks for the face to be drawn again.
  void InvalidateWindow();
  // The backend's window of this control; made by the derived class when it
  // needs a different one (the browser's host) before the first parent.
  virtual std::unique_ptr<Window> MakeWindow();

 private:
  friend class Window;
  friend class TForm;
  std::unique_ptr<Window> window_;
};

// A plain windowed area: its colour with its caption centred on it, no
// bevel. What it holds is drawn by the windowed controls placed over it.
class TPanel : public TWinControl {
 public:
  const String& Caption() const { return caption_; }
  void SetCaption(const String& caption);
  TColor Color() const { return color_; }
  void SetColor(TColor color);
  const TFont& Font() const { return font_; }
  void SetFont(const TFont& font);

 protected:
  void PaintWindow(TCanvas& canvas) override;

 private:
  void Repaint();

  String caption_;
  TColor color_ = clBtnFace;
  TFont font_;
};

// Calls OnTimer on the window thread every Interval milliseconds while it is
// enabled, has a handler and a non-zero interval. Windows: a WM_TIMER of a
// message-only window of the creating thread, which must be the window
// thread. Headless: a clock that tests move (Headless::AdvanceTimers).
class TTimer : public TObject {
 public:
  TTimer();
  ~TTimer() override;
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  uint32_t Interval() const { return interval_; }
  void SetInterval(uint32_t milliseconds);
  void SetOnTimer(TNotifyEvent handler);

  // Runs the handler as a tick does.
  void Tick();

  struct Impl;

 private:
  void Update();

  bool enabled_ = true;
  uint32_t interval_ = 1000;
  TNotifyEvent onTimer_;
  std::unique_ptr<Impl> impl_;
};
