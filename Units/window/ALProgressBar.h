// The skinned progress bar: a background, a bar revealed as progress grows,
// a peak marker riding on the bar's leading edge and a decoration on top,
// composed in a back buffer and shown in one copy. Range and position are
// signed 64-bit, so byte counts are shown without scaling.
//
// Every setter stores its value as given (no clamping, no reordering) and
// repaints at once.
#pragma once

#include <cstdint>

#include "platform/ExtCtrls.h"
#include "platform/Graphics.h"

enum TProgressDirection : int32_t {
  pdLeftToRight = 0,
  pdRightToLeft = 1,
  pdBottomToTop = 2,
  pdTopToBottom = 3,
};

class TALProgressBar : public TGraphicControl {
 public:
  // 200 x 20, range 0 to 100, position 0, growing left to right.
  TALProgressBar();

  TProgressDirection Direction() const { return direction_; }
  void SetProgressDirection(TProgressDirection direction);

  const TPngImage& Background() const { return background_; }
  const TPngImage& Bar() const { return bar_; }
  const TPngImage& Decoration() const { return decoration_; }
  const TPngImage& Peak() const { return peak_; }
  // Without its transparency; the control takes the picture's size.
  void SetBackground(const TPngImage& picture);
  // Without its transparency.
  void SetBar(const TPngImage& picture);
  void SetDecoration(const TPngImage& picture);
  void SetPeak(const TPngImage& picture);
  // The pictures as a stored layout fills them: no setter's side effects
  // and no repaint.
  TPngImage& BackgroundPicture() { return background_; }
  TPngImage& BarPicture() { return bar_; }
  TPngImage& DecorationPicture() { return decoration_; }
  TPngImage& PeakPicture() { return peak_; }

  int32_t DecorationOffsetX() const { return decorationOffsetX_; }
  int32_t DecorationOffsetY() const { return decorationOffsetY_; }
  int32_t PeakOffsetX() const { return peakOffsetX_; }
  int32_t PeakOffsetY() const { return peakOffsetY_; }
  void SetDecorX(int32_t value);
  void SetDecorY(int32_t value);
  void SetPeakX(int32_t value);
  void SetPeakY(int32_t value);

  int64_t Min() const { return min_; }
  int64_t Max() const { return max_; }
  int64_t Position() const { return position_; }
  void SetMin(int64_t value);
  void SetMax(int64_t value);
  void SetPosition(int64_t value);

  // Composes the whole control in the back buffer and copies it to the
  // screen in one step.
  void Paint() override;

  // The filled length along the direction of growth for the current values
  // on a bar of length size: 0 when there is no bar, at most size.
  int FilledLength(int size) const;

 private:
  TPngImage bar_;
  TPngImage background_;
  TPngImage peak_;
  TPngImage decoration_;
  TBitmap buffer_;
  int32_t peakOffsetX_ = 0;
  int32_t peakOffsetY_ = 0;
  int32_t decorationOffsetX_ = 0;
  int32_t decorationOffsetY_ = 0;
  int64_t position_ = 0;
  int64_t min_ = 0;
  int64_t max_ = 100;
  TProgressDirection direction_ = pdLeftToRight;
};
