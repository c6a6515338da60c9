// The text label.
#pragma once

#include <functional>

#include "platform/ExtCtrls.h"
#include "platform/Graphics.h"
#include "platform/String.h"

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

// One line of text in its own font, drawn over whatever lies below it on the
// form: only the glyphs are drawn, never a background box, so a label on a
// skin shows the skin around its letters. The text starts at the top of the
// control; alignment places it horizontally inside the control's width and
// text wider than the control is cut at the control's bounds.
//
// With AutoSize on, every caption or font change gives the control the
// size of its text (TCanvas::TextExtent in the label's font): a left-aligned
// or centred label keeps its left edge, a right-aligned one its right edge.
// An empty caption has width 0 and the font's cell height.
//
// The update job writes the caption, the tag and the visibility (on the
// window thread); OnChange lets whoever shows the label without a form
// learn of those changes.
class TLabel : public TGraphicControl {
 public:
  TLabel() = default;

  const String& Caption() const { return caption_; }
  void SetCaption(const String& caption);

  const TFont& Font() const { return font_; }
  void SetFont(const TFont& font);
  // The font's family alone (what a language switch changes).
  void SetFontName(const String& name);

  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment alignment);
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool autoSize);

  // Where the text's cell starts inside the control, for the current
  // caption, font, alignment and width (control coordinates).
  TPoint TextOrigin() const;
  // The text's size in the label's font.
  TTextExtent TextSize() const;

  void Paint() override;

  // Called on the window thread after the caption or the visibility was
  // set, whether or not the label is on a form.
  void SetOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

 protected:
  void VisibleSet() override;

 private:
  void Changed();
  void AdjustBounds();

  String caption_;
  TFont font_;
  TAlignment alignment_ = TAlignment::taLeftJustify;
  bool autoSize_ = false;
  std::function<void()> onChange_;
};
