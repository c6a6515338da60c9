// Non-windowed controls: geometry, input handed over by the form, painting.
#include "WinControlWindow.h"
#include "platform/ExtCtrls.h"
#include "platform/Forms.h"

// --- TControl --------------------------------------------------------------

TControl::TControl() = default;

// alive_ goes first, so the weak copy held in DoMouseUp expires. RemoveControl then takes this
// control out of the form's list, hover and capture, which hold plain pointers.
TControl::~TControl() {
  alive_.reset();
  if (parent_) parent_->RemoveControl(*this);
}

void TControl::SetBounds(int left, int top, int width, int height) {
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  // Invalidated before and after the change: the old place must be repainted without the control,
  // the new one with it.
  Invalidate();
  left_ = left;
  top_ = top;
  width_ = width < 0 ? 0 : width;
  height_ = height < 0 ? 0 : height;
  Invalidate();
  BoundsChanged();
}

void TControl::SetVisible(bool visible) {
  if (visible != visible_) {
    visible_ = visible;
    // Goes to the form directly because Invalidate skips hidden controls, and a control just
    // hidden still has to be painted away.
    if (parent_) parent_->InvalidateRect(BoundsRect());
  }
  VisibleSet();
}

void TControl::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Invalidate();
}

// The old form lets go before the new one takes over, and ParentChanged comes last so that
// overrides see the new parent, or null after a detach.
void TControl::SetParent(TForm* parent) {
  if (parent == parent_) return;
  if (parent_) parent_->RemoveControl(*this);
  parent_ = parent;
  if (parent_) parent_->AddControl(*this);
  ParentChanged();
}

void TControl::BringToFront() {
  if (!parent_) return;
  parent_->MoveControl(*this, true);
  OrderChanged(true);
}

void TControl::SendToBack() {
  if (!parent_) return;
  parent_->MoveControl(*this, false);
  OrderChanged(false);
}

void TControl::Invalidate() {
  if (parent_ && visible_) parent_->InvalidateRect(BoundsRect());
}

void TControl::DoMouseEnter() {
  if (onMouseEnter_) onMouseEnter_(this);
}

void TControl::DoMouseLeave() {
  if (onMouseLeave_) onMouseLeave_(this);
}

void TControl::DoMouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  // Only a left press arms the click; DoMouseUp completes it.
  if (button == TMouseButton::mbLeft) clicked_ = true;
  MouseDown(button, shift, x, y);
}

// A click needs a left press and a release inside the control. Coordinates are relative to it, so
// with width 80 a release at x = 79 clicks and one at x = 80 does not. Click comes before MouseUp.
void TControl::DoMouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == TMouseButton::mbLeft && clicked_) {
    clicked_ = false;
    if (x >= 0 && y >= 0 && x < width_ && y < height_) {
      // The click handler may destroy this control (a form closing itself).
      const std::weak_ptr<const bool> alive = alive_;
      Click();
      // After destruction neither members nor handlers may be touched, so MouseUp is skipped.
      if (alive.expired()) return;
    }
  }
  MouseUp(button, shift, x, y);
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (onMouseDown_) onMouseDown_(this, button, shift, x, y);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (onMouseUp_) onMouseUp_(this, button, shift, x, y);
}

void TControl::Click() {
  if (onClick_) onClick_(this);
}

// --- TGraphicControl -------------------------------------------------------

TCanvas& TGraphicControl::Canvas() {
  // During the form's paint, TForm::PaintRect has already attached the canvas with the clip to
  // repaint, and attaching again would lose that clip. At other times the canvas is attached
  // afresh, to show each drawing at once.
  if (!formPainting_) {
    if (Parent()) {
      Parent()->AttachDirectCanvas(*this, canvas_);
    } else {
      canvas_.Detach();
    }
  }
  return canvas_;
}

// --- TWinControl -----------------------------------------------------------

TWinControl::TWinControl() = default;

TWinControl::~TWinControl() {
  // The window goes before the control leaves its form.
  window_.reset();
}

void* TWinControl::Handle() const { return window_ ? window_->Handle() : nullptr; }

std::unique_ptr<TWinControl::Window> TWinControl::MakeWindow() { return Window::Create(*this); }

void TWinControl::PaintWindow(TCanvas&) {}

void TWinControl::VisibleSet() {
  if (window_) window_->Placed();
}

void TWinControl::BoundsChanged() {
  if (window_) window_->Placed();
}

void TWinControl::OrderChanged(bool toFront) {
  if (window_) window_->ZOrder(toFront);
}

void TWinControl::InvalidateWindow() {
  if (window_) window_->Invalidate();
}

void TWinControl::ParentChanged() {
  // The window is made when the control first gets a parent and is kept through later changes. It
  // is also told about a null parent.
  if (!window_ && Parent()) window_ = MakeWindow();
  if (window_) window_->ParentChanged(Parent());
}

// --- TPanel ------------------------------------------------------------------

void TPanel::SetCaption(const String& caption) {
  caption_ = caption;
  Repaint();
}

void TPanel::SetColor(TColor color) {
  color_ = color;
  Repaint();
}

void TPanel::SetFont(const TFont& font) {
  font_ = font;
  Repaint();
}

void TPanel::Repaint() { InvalidateWindow(); }

void TPanel::PaintWindow(TCanvas& canvas) {
  canvas.SetBrushColor(color_);
  canvas.FillRect({0, 0, Width(), Height()});
  canvas.SetFont(font_);
  const TTextExtent extent = canvas.TextExtent(caption_);
  // Centred by halving the free space: width 100 and text 40 start at 30. Text of 140 starts at
  // -20 and is cut on both sides by the canvas clip.
  canvas.TextOutAt((Width() - extent.width) / 2, (Height() - extent.height) / 2, caption_);
}

// --- TImage ----------------------------------------------------------------

TImage::TImage() {
  // picture_ is a member, so the captured this lives as long as the picture that calls back.
  picture_.SetOnChange([this](TObject*) { PictureChanged(); });
}

void TImage::SetAutoSize(bool autoSize) {
  autoSize_ = autoSize;
  // An empty picture leaves the bounds alone instead of shrinking the control to nothing.
  if (autoSize_ && !picture_.Empty()) SetBounds(Left(), Top(), picture_.Width(), picture_.Height());
}

void TImage::PictureChanged() {
  if (autoSize_ && !picture_.Empty()) SetBounds(Left(), Top(), picture_.Width(), picture_.Height());
  // Needed even after SetBounds, which returns early when a new picture has the same size as the
  // old one.
  Invalidate();
}

void TImage::Paint() {
  if (const TGraphic* graphic = picture_.Graphic()) Canvas().Draw(0, 0, *graphic);
}
