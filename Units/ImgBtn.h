// The image button. For now it holds the enabled state the update job
// writes; pictures and states come with the control itself.
#pragma once

class TImgBtn {
 public:
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled) { enabled_ = enabled; }

 private:
  bool enabled_ = true;
};
