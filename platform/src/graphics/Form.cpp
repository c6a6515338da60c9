// The portable part of TForm: composition and mouse routing. The backend
// (FormWindow.h) shows the composition and feeds the mouse in.
#include <algorithm>

#include "FormWindow.h"
#include "platform/Forms.h"
#include "platform/WindowThread.h"

namespace {

// Not owned. The destructor of the form clears it, so it does not outlive the form it points to.
TForm* g_mainForm = nullptr;

}  // namespace

namespace Application {

TForm* MainForm() { return g_mainForm; }
void SetMainForm(TForm* form) { g_mainForm = form; }
void Minimize() {
  if (g_mainForm) g_mainForm->Minimize();
}

}  // namespace Application

TForm::TForm() : window_(Window::Create(*this)) {
  // With pf32bit the blank pixel in TBitmap::SetSize is 0, a condition for using the system memory
  // asked for below.
  composition_.SetPixelFormat(TPixelFormat::pf32bit);
  // Megabytes for a whole window; a window cut by its region draws on a
  // part of them only.
  composition_.KeepInSystemMemory();
}

TForm::~TForm() {
  if (g_mainForm == this) g_mainForm = nullptr;
  // The controls outlive their form only detached.
  for (TControl* control : std::vector<TControl*>(controls_)) control->SetParent(nullptr);
  // Detaching the controls above still invalidates areas through window_, so the window may only
  // go after them.
  window_.reset();
}

void TForm::SetCaption(const String& caption) {
  caption_ = caption;
  window_->CaptionChanged();
}

void TForm::SetBorderStyle(TFormBorderStyle style) {
  if (style == borderStyle_) return;
  borderStyle_ = style;
  window_->BorderStyleChanged();
}

void TForm::SetColor(TColor color) {
  color_ = color;
  Invalidate();
}

void TForm::SetBounds(int left, int top, int clientWidth, int clientHeight) {
  left_ = left;
  top_ = top;
  clientWidth_ = std::max(clientWidth, 0);
  clientHeight_ = std::max(clientHeight, 0);
  window_->BoundsChanged();
  Invalidate();
}

void TForm::Show() {
  // Centres only when a hidden form is shown, so showing it again while visible does not move it.
  // A client width of 800 on a screen of 1920 gives left 560.
  if (!visible_ && position_ == TPosition::poScreenCenter) {
    const TPoint screen = window_->ScreenSize();
    left_ = (screen.x - clientWidth_) / 2;
    top_ = (screen.y - clientHeight_) / 2;
    window_->BoundsChanged();
  }
  visible_ = true;
  window_->Show();
  Invalidate();
}

// Hover and capture are dropped, since a hidden form gets no release to end them with. The hovered
// control hears that the mouse has left.
void TForm::Hide() {
  visible_ = false;
  SetHover(nullptr);
  captured_ = nullptr;
  window_->Hide();
}

// Closing hides the form and does not destroy it. For the main form it also asks the window thread
// to quit with code 0.
void TForm::Close() {
  Hide();
  if (g_mainForm == this) WindowThread::Quit(0);
}

void TForm::SetOwnerForm(TForm* owner) {
  // A form owning itself would make Showing walk the owner chain for ever.
  if (owner == owner_ || owner == this) return;
  owner_ = owner;
  window_->OwnerChanged();
}

void TForm::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  window_->EnabledChanged();
}

// Only passes the request on; minimized_ changes in HandleMinimized, when the new state is
// reported.
void TForm::Minimize() {
  if (!visible_ || minimized_) return;
  window_->Minimize();
}

void TForm::Restore() {
  if (!minimized_) return;
  window_->Restore();
}

// A form counts as showing only if it and each owner up the chain are visible and not minimized.
bool TForm::Showing() const {
  for (const TForm* form = this; form; form = form->owner_) {
    if (!form->visible_ || form->minimized_) return false;
  }
  return true;
}

void TForm::HandleMinimized(bool minimized) {
  if (minimized == minimized_) return;
  minimized_ = minimized;
  if (minimized) {
    // As in Hide: a press under way is forgotten, so a later release no longer counts for the
    // control that took it.
    SetHover(nullptr);
    captured_ = nullptr;
  }
}

bool TForm::SetLayeredImage(const TGraphic& image, uint32_t& error) {
  // The image is stored only after the window has accepted it; a refusal leaves the previous
  // layered_ in place.
  if (!window_->ShowLayered(image, error)) return false;
  layered_ = image.Clone();
  return true;
}

void TForm::SetWindowRegion(const TRegion& region) {
  region_ = std::make_unique<TRegion>(region);
  window_->RegionChanged();
}

void TForm::ClearWindowRegion() {
  if (!region_) return;
  region_.reset();
  window_->RegionChanged();
}

void TForm::SetTransparentColor(bool on) {
  if (on == transparentColor_) return;
  transparentColor_ = on;
  window_->ColorKeyChanged();
}

void TForm::SetTransparentColorValue(TColor color) {
  if (color == transparentColorValue_) return;
  transparentColorValue_ = color;
  // While keying is off the colour is just remembered, and the window learns of it when
  // SetTransparentColor turns keying on.
  if (transparentColor_) window_->ColorKeyChanged();
}

void TForm::PlaceAt(int left, int top) { window_->PlaceAt(left, top); }

bool TForm::ReadScreenRect(TRect& rect) const { return window_->ReadScreenRect(rect); }

// The hook decides first. Without its answer the point is compared with the window's screen
// rectangle, so x and y are screen coordinates here.
THitTest TForm::HandleHitTest(int x, int y) {
  THitTest answer = THitTest::htNowhere;
  if (onHitTest_ && onHitTest_(x, y, answer)) return answer;
  TRect rect;
  if (!ReadScreenRect(rect)) return THitTest::htNowhere;
  return rect.Contains(x, y) ? THitTest::htClient : THitTest::htNowhere;
}

// Only records where the window already is. Telling the window again through BoundsChanged would
// be a needless round trip.
void TForm::HandleMoved(int left, int top) {
  left_ = left;
  top_ = top;
  if (onMove_) onMove_(this);
}

TCursor TForm::CursorAt(int x, int y) const {
  // Disabled controls count too, so they keep their cursor and do not let the one below show
  // through.
  const TControl* control = ControlAtPos(x, y, true);
  return control ? control->Cursor() : TCursor::crDefault;
}

void TForm::Update() { window_->Update(); }

void TForm::Invalidate() { InvalidateRect({0, 0, clientWidth_, clientHeight_}); }

void TForm::InvalidateRect(const TRect& rect) {
  // Cut to the client area, so controls partly or wholly outside the form ask for no needless
  // painting.
  const TRect area = IntersectRect(rect, {0, 0, clientWidth_, clientHeight_});
  if (!area.IsEmpty()) window_->Invalidate(area);
}

void* TForm::Handle() const { return window_->Handle(); }

void TForm::AddControl(TControl& control) {
  // The end of controls_ is the front: painting runs forwards and hit testing backwards, so a new
  // control starts on top.
  controls_.push_back(&control);
  InvalidateRect(control.BoundsRect());
}

void TForm::RemoveControl(TControl& control) {
  // Cleared without calling DoMouseLeave, because the control may be in its destructor.
  if (hover_ == &control) hover_ = nullptr;
  if (captured_ == &control) captured_ = nullptr;
  controls_.erase(std::remove(controls_.begin(), controls_.end(), &control), controls_.end());
  InvalidateRect(control.BoundsRect());
}

void TForm::PaintRect(const TRect& rect) {
  const TRect area = IntersectRect(rect, {0, 0, clientWidth_, clientHeight_});
  if (area.IsEmpty()) return;
  // The size is set before the canvas is taken, as Canvas clips to the buffer's size at that
  // moment.
  TPixelBuffer& buffer = SizedComposition();
  TCanvas& canvas = composition_.Canvas();
  canvas.SetBrushColor(color_);
  canvas.FillRect(area);
  // A control may remove itself or others while painting; walk a copy.
  for (TControl* control : std::vector<TControl*>(controls_)) {
    auto* graphic = dynamic_cast<TGraphicControl*>(control);
    // Windowed controls are not TGraphicControls and are passed over. The parent check skips a
    // control that an earlier Paint has detached or moved to another form.
    if (!graphic || !control->Visible() || control->Parent() != this) continue;
    const TRect clip = IntersectRect(control->BoundsRect(), area);
    if (clip.IsEmpty()) continue;
    // The origin is the control's corner, so Paint draws in its own coordinates; the clip keeps it
    // within its bounds and the area being repainted.
    graphic->canvas_.Attach(&buffer, {control->Left(), control->Top()}, clip, false);
    graphic->formPainting_ = true;
    // Done in a destructor so that an exception from Paint cannot leave formPainting_ set, which
    // would stop Canvas from attaching for direct drawing.
    struct Reset {
      TGraphicControl* control;
      ~Reset() {
        control->formPainting_ = false;
        control->canvas_.Detach();
      }
    } reset{graphic};
    graphic->Paint();
  }
}

TPixelBuffer& TForm::SizedComposition() {
  composition_.SetSize(clientWidth_, clientHeight_);
  return const_cast<TPixelBuffer&>(composition_.Premultiplied());
}

void TForm::AttachDirectCanvas(TGraphicControl& control, TCanvas& canvas) {
  // An invisible control draws nowhere; a visible one draws over what the
  // form shows and is shown at once.
  const TRect clip = control.Visible() ? IntersectRect(control.BoundsRect(), {0, 0, clientWidth_, clientHeight_})
                                       : TRect{};
  TPixelBuffer& buffer = SizedComposition();
  // Each drawing updates the composition first and then presents just the area drawn. Composition
  // and client coordinates are the same, so drawn needs no conversion.
  canvas.Attach(&buffer, {control.Left(), control.Top()}, clip, false,
                [this](const TRect& drawn) { window_->Present(drawn); });
}

TControl* TForm::ControlAtPos(int x, int y, bool allowDisabled) const {
  // Windowed controls lie above every non-windowed one.
  for (const bool windowed : {true, false}) {
    // Backwards, so that of two overlapping controls the one painted last, and thus seen, is found
    // first.
    for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
      TControl* control = *it;
      if ((dynamic_cast<TWinControl*>(control) != nullptr) != windowed) continue;
      if (!control->Visible() || (!allowDisabled && !control->Enabled())) continue;
      if (control->BoundsRect().Contains(x, y)) return control;
    }
  }
  return nullptr;
}

// Front is the end of the list and back its beginning. A control that is not in the list changes
// nothing.
void TForm::MoveControl(TControl& control, bool toFront) {
  const auto it = std::find(controls_.begin(), controls_.end(), &control);
  if (it == controls_.end()) return;
  controls_.erase(it);
  if (toFront) {
    controls_.push_back(&control);
  } else {
    controls_.insert(controls_.begin(), &control);
  }
  InvalidateRect(control.BoundsRect());
}

void TForm::SetHover(TControl* control) {
  if (control == hover_) return;
  TControl* previous = hover_;
  // Set before the handlers run, so that whatever they call sees the new hover. A nested change
  // makes the check before DoMouseEnter fail, and the outdated entry is not reported.
  hover_ = control;
  if (previous) {
    // The handler may destroy the new control; RemoveControl then clears
    // hover_, and the entry below is skipped.
    previous->DoMouseLeave();
  }
  if (control && hover_ == control) control->DoMouseEnter();
}

void TForm::HandleMouseMove(int x, int y, TShiftState) {
  SetHover(ControlAtPos(x, y, true));
}

void TForm::HandleMouseDown(TMouseButton button, int x, int y, TShiftState shift) {
  SetHover(ControlAtPos(x, y, true));
  // While a button is held, further presses go to the control that took the first one. Unlike
  // hover, a new press looks past disabled controls.
  TControl* target = captured_ ? captured_ : ControlAtPos(x, y, false);
  if (!target) return;
  // Set before the handler runs: if the control is removed there, RemoveControl can still clear
  // it.
  captured_ = target;
  // Handed over relative to the control: (120, 45) on the form is (20, 5) for a control at (100,
  // 40).
  target->DoMouseDown(button, shift, x - target->Left(), y - target->Top());
}

void TForm::HandleMouseUp(TMouseButton button, int x, int y, TShiftState shift) {
  // The control that took the press gets the release wherever it happens,
  // even if it was disabled meanwhile: it must learn the button is up.
  TControl* target = captured_ ? captured_ : ControlAtPos(x, y, false);
  // Cleared before the handler, since afterwards the form may no longer exist.
  captured_ = nullptr;
  // Last: the handlers may close and destroy the form.
  if (target) target->DoMouseUp(button, shift, x - target->Left(), y - target->Top());
}

void TForm::HandleMouseLeave() { SetHover(nullptr); }
