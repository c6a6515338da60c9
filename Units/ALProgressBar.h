// The skinned progress bar. For now it holds the range the update job
// writes; painting comes with the control's pictures.
#pragma once

#include <cstdint>

class TALProgressBar {
 public:
  int64_t Position() const { return position_; }
  int64_t Max() const { return max_; }
  // The values are taken as given: neither clamped nor reordered.
  void SetPosition(int64_t position) { position_ = position; }
  void SetMax(int64_t max) { max_ = max; }

 private:
  int64_t position_ = 0;
  int64_t max_ = 100;
};
