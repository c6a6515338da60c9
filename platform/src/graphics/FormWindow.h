// What each backend provides for a form: its window, or the stand-in for one.
#pragma once

#include <memory>

#include "platform/Forms.h"

class TForm::Window {
 public:
  virtual ~Window() = default;

  virtual void Show() = 0;
  virtual void Hide() = 0;
  // Position, size or caption of the form changed.
  virtual void BoundsChanged() = 0;
  virtual void CaptionChanged() = 0;
  virtual void BorderStyleChanged() = 0;
  // Asks for rect (client coordinates) to be composed and shown soon.
  virtual void Invalidate(const TRect& rect) = 0;
  // Composes and shows what is invalid, now.
  virtual void Update() = 0;
  // Shows rect of the form's composition as it stands, now, in one copy.
  virtual void Present(const TRect& rect) = 0;
  // The window's handle, made on first use; null when there is none.
  virtual void* Handle() = 0;
  // Size of the screen the form is centred on.
  virtual TPoint ScreenSize() const = 0;

  virtual void OwnerChanged() = 0;
  virtual void EnabledChanged() = 0;
  virtual void Minimize() = 0;
  virtual void Restore() = 0;
  // Shows the form's layered image; false with error when refused.
  virtual bool ShowLayered(const TGraphic& image, uint32_t& error) = 0;
  // The form's region (or none) changed.
  virtual void RegionChanged() = 0;
  // Colour keying or its colour changed.
  virtual void ColorKeyChanged() = 0;
  // Moves the window (size unchanged, top of the Z-order); the backend
  // reports a real move through HandleMoved.
  virtual void PlaceAt(int left, int top) = 0;
  virtual bool ReadScreenRect(TRect& rect) const = 0;

  static std::unique_ptr<Window> Create(TForm& form);

 protected:
  // The form's composition of rect; the backend shows it afterwards.
  static void Compose(TForm& form, const TRect& rect) { form.PaintRect(rect); }
  static const TBitmap& Composition(const TForm& form) { return form.composition_; }
  // The form's hit-test hook alone: true with answer when it answered.
  static bool AskHitTestHook(TForm& form, int x, int y, THitTest& answer) {
    return form.onHitTest_ && form.onHitTest_(x, y, answer);
  }
};
