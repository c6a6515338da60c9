// The label: text layout in the portable part, glyphs from the backend.
#include "TextRender.h"
#include "platform/StdCtrls.h"

// Keeps a label's caption, font and alignment, and fits and draws its single piece of text. The
// setters store a new value and then have AdjustBounds refit the control, which it does only while
// auto-size is on. TextSize is the shared measurement: AdjustBounds takes the new bounds from it
// and TextOrigin the place where Paint draws.
void TLabel::SetCaption(const String& caption) {
  if (caption != caption_) {
    caption_ = caption;
    AdjustBounds();
    Invalidate();
  }
  Changed();
}

void TLabel::SetFont(const TFont& font) {
  if (font == font_) return;
  font_ = font;
  AdjustBounds();
  Invalidate();
}

void TLabel::SetFontName(const String& name) {
  TFont font = font_;
  font.name = name;
  SetFont(font);
}

void TLabel::SetAlignment(TAlignment alignment) {
  if (alignment == alignment_) return;
  alignment_ = alignment;
  AdjustBounds();
  Invalidate();
}

void TLabel::SetAutoSize(bool autoSize) {
  if (autoSize == autoSize_) return;
  autoSize_ = autoSize;
  AdjustBounds();
}

// An empty caption has width 0 but keeps the measured height.
TTextExtent TLabel::TextSize() const {
  TTextExtent extent = TextRender::Measure(font_, caption_);
  if (caption_.empty()) extent.width = 0;
  return extent;
}

// In a control 100 wide, text 40 wide starts at x = 60 right-aligned and at 30 centred. Wider text
// gives a negative x.
TPoint TLabel::TextOrigin() const {
  const int width = TextSize().width;
  switch (alignment_) {
    case TAlignment::taLeftJustify: return {0, 0};
    case TAlignment::taRightJustify: return {Width() - width, 0};
    case TAlignment::taCenter: return {(Width() - width) / 2, 0};
  }
  return {0, 0};
}

// With Left 100, Width 50 and text 30 wide, a right-aligned label moves to 120, so its right edge
// stays at 150.
void TLabel::AdjustBounds() {
  if (!autoSize_) return;
  const TTextExtent extent = TextSize();
  // A right-aligned label grows to the left: its right edge is where the
  // layout put it.
  const int left = alignment_ == TAlignment::taRightJustify ? Left() + Width() - extent.width : Left();
  SetBounds(left, Top(), extent.width, extent.height);
}

void TLabel::Paint() {
  if (caption_.empty()) return;
  TCanvas& canvas = Canvas();
  canvas.SetFont(font_);
  const TPoint origin = TextOrigin();
  canvas.TextOutAt(origin.x, origin.y, caption_);
}

void TLabel::VisibleSet() { Changed(); }

void TLabel::Changed() {
  if (onChange_) onChange_();
}
