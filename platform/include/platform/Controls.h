// Plain controls of the window that the update job writes to.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/String.h"

class TLabel {
 public:
  const String& Caption() const { return caption_; }
  void SetCaption(const String& caption) {
    caption_ = caption;
    Changed();
  }
  int Tag() const { return tag_; }
  void SetTag(int tag) { tag_ = tag; }
  bool Visible() const { return visible_; }
  void SetVisible(bool visible) {
    visible_ = visible;
    Changed();
  }
  // Called on the window thread after the caption or the visibility was set,
  // so that whoever shows the label can show it again.
  void SetOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

 private:
  void Changed() {
    if (onChange_) onChange_();
  }

  String caption_;
  int tag_ = 0;
  bool visible_ = true;
  std::function<void()> onChange_;
};
