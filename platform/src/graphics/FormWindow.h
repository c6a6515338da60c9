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
  // Asks for rect (client coordinates) to be composed and shown soon.
  virtual void Invalidate(const TRect& rect) = 0;
  // Composes and shows what is invalid, now.
  virtual void Update() = 0;
  // Shows rect of the form's composition as it stands, now, in one copy.
  virtual void Present(const TRect& rect) = 0;
  virtual void* Handle() const = 0;
  // Size of the screen the form is centred on.
  virtual TPoint ScreenSize() const = 0;

  static std::unique_ptr<Window> Create(TForm& form);

 protected:
  // The form's composition of rect; the backend shows it afterwards.
  static void Compose(TForm& form, const TRect& rect) { form.PaintRect(rect); }
  static const TBitmap& Composition(const TForm& form) { return form.composition_; }
};
