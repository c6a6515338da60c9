// What each backend provides for a windowed control: its child window, or
// the stand-in for one.
#pragma once

#include <memory>

#include "platform/ExtCtrls.h"
#include "platform/Forms.h"

class TWinControl::Window {
 public:
  virtual ~Window() = default;

  // The control's form changed (null: none): the child window moves to the
  // form's window, or goes.
  virtual void ParentChanged(TForm* form) = 0;
  // Bounds or visibility changed.
  virtual void Placed() = 0;
  // To the top or the bottom of the form's child windows.
  virtual void ZOrder(bool top) = 0;
  // The face must be drawn again.
  virtual void Invalidate() = 0;
  virtual void* Handle() const = 0;

  static std::unique_ptr<Window> Create(TWinControl& control);

 protected:
  static void Paint(TWinControl& control, TCanvas& canvas) { control.PaintWindow(canvas); }
};
