/*
 * Draws a progress bar from up to four pictures. The setters store a value and call Paint, which
 * rebuilds the whole frame in buffer_: background, the revealed part of the bar, the peak at its
 * edge, then the decoration. FilledLength turns the 64-bit position and range into pixels, and
 * Paint places both bar and peak from that one result.
 */
#include "ALProgressBar.h"

#include <algorithm>

namespace {

// Offsets are taken as given; positions far outside any screen are pulled
// in so that the rectangle arithmetic cannot overflow.
int OnScreen(int64_t value) {
  // 16777216 either way. Callers add in 64 bits first, so an offset near the int32_t limit is
  // pulled in here instead of wrapping.
  constexpr int64_t kFar = int64_t{1} << 24;
  return static_cast<int>(std::clamp(value, -kFar, kFar));
}

}  // namespace

TALProgressBar::TALProgressBar() {
  buffer_.SetPixelFormat(TPixelFormat::pf24bit);
  SetBounds(0, 0, 200, 20);
}

void TALProgressBar::SetProgressDirection(TProgressDirection direction) {
  direction_ = direction;
  Paint();
}

void TALProgressBar::SetBackground(const TPngImage& picture) {
  background_ = picture;
  background_.RemoveTransparency();
  // The bar's fill and the peak are measured against the control's size, so a new background also
  // changes how many pixels a given position fills.
  SetBounds(Left(), Top(), background_.Width(), background_.Height());
  Paint();
}

void TALProgressBar::SetBar(const TPngImage& picture) {
  bar_ = picture;
  bar_.RemoveTransparency();
  Paint();
}

void TALProgressBar::SetDecoration(const TPngImage& picture) {
  decoration_ = picture;
  Paint();
}

void TALProgressBar::SetPeak(const TPngImage& picture) {
  peak_ = picture;
  Paint();
}

void TALProgressBar::SetDecorX(int32_t value) {
  decorationOffsetX_ = value;
  Paint();
}

void TALProgressBar::SetDecorY(int32_t value) {
  decorationOffsetY_ = value;
  Paint();
}

void TALProgressBar::SetPeakX(int32_t value) {
  peakOffsetX_ = value;
  Paint();
}

void TALProgressBar::SetPeakY(int32_t value) {
  peakOffsetY_ = value;
  Paint();
}

void TALProgressBar::SetMin(int64_t value) {
  min_ = value;
  Paint();
}

void TALProgressBar::SetMax(int64_t value) {
  max_ = value;
  Paint();
}

void TALProgressBar::SetPosition(int64_t value) {
  position_ = value;
  Paint();
}

int TALProgressBar::FilledLength(int size) const {
  // Besides an empty bar, this keeps a zero or reversed range away from the division below.
  if (position_ <= min_ || max_ <= min_ || size <= 0) return 0;
  // Exact in 128 bits: the differences of any two 64-bit values and their
  // product with the size fit, so no position or range wraps the result.
  const __int128 done = static_cast<__int128>(position_) - min_;
  const __int128 range = static_cast<__int128>(max_) - min_;
  // Rounds down: position 1 of 0 to 3 on 200 pixels gives 66. A position past the maximum gives
  // more than size, which is cut while still in 128 bits, before the narrowing to int.
  const __int128 filled = done * size / range;
  return filled > size ? size : static_cast<int>(filled);
}

void TALProgressBar::Paint() {
  const int w = Width();
  const int h = Height();
  buffer_.SetSize(w, h);
  TCanvas& buffer = buffer_.Canvas();
  buffer.Draw(0, 0, background_);

  if (position_ > min_ && max_ > min_) {
    const bool horizontal = direction_ == pdLeftToRight || direction_ == pdRightToLeft;
    const int f = FilledLength(horizontal ? w : h);
    TRect filled;
    int edge;
    switch (direction_) {
      case pdLeftToRight:
        filled = {0, 0, f, h};
        edge = f;
        break;
      case pdRightToLeft:
        filled = {w - f, 0, w, h};
        edge = w - f;
        break;
      case pdTopToBottom:
        filled = {0, 0, w, f};
        edge = f;
        break;
      case pdBottomToTop:
      // A direction outside the four named ones is drawn as bottom to top, in line with horizontal
      // being false for it.
      default:
        filled = {0, h - f, w, h};
        edge = h - f;
        break;
    }
    // Source and target are the same rectangle, so the bar is uncovered in place, not stretched or
    // slid. Right to left with w = 200 and f = 50 copies columns 150 to 200.
    buffer.CopyGraphicRect(filled, bar_, filled);

    // The peak shows only strictly between minimum and maximum; a full bar has none.
    if (!peak_.Empty() && position_ < max_) {
      const int pw = peak_.Width();
      const int ph = peak_.Height();
      const int64_t ox = peakOffsetX_;
      const int64_t oy = peakOffsetY_;
      // Centred on the edge along the growth and on the control across it: edge 50 with a peak 10
      // wide and no offset spans 45 to 55.
      const TRect peak =
          horizontal ? TRect{OnScreen(edge - pw / 2 + ox), OnScreen((h - ph) / 2 + oy), OnScreen(edge + pw / 2 + ox),
                             OnScreen((ph + h) / 2 + oy)}
                     : TRect{OnScreen((w - pw) / 2 + ox), OnScreen(edge - ph / 2 + oy), OnScreen((pw + w) / 2 + ox),
                             OnScreen(edge + ph / 2 + oy)};
      buffer.StretchDraw(peak, peak_);
    }
  }

  // Outside the progress test, so the decoration shows on an empty bar too.
  if (!decoration_.Empty()) buffer.Draw(OnScreen(decorationOffsetX_), OnScreen(decorationOffsetY_), decoration_);

  const TRect all{0, 0, w, h};
  Canvas().CopyRect(all, buffer_.Canvas(), all);
}
