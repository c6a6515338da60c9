/*
 * Turns four source pictures into frame lists and puts the one matching the button's state into
 * the inherited Picture(). A change to a source picture arrives through OnChange, which has
 * Preprocess rebuild that picture's list; an empty list means the picture is shown whole. Mouse
 * handlers and timer ticks both draw through ShowFrame, so a state change appears at once and the
 * next tick carries on from the same frame index.
 */
#include "ImgBtn.h"

#include "platform/Dialogs.h"
#include "platform/SysUtils.h"

TImgBtn::TImgBtn() {
  const TNotifyEvent changed = [this](TObject* sender) { OnChange(sender); };
  overPict_.SetOnChange(changed);
  downPict_.SetOnChange(changed);
  upPict_.SetOnChange(changed);
  disPict_.SetOnChange(changed);
  SetOnMouseEnter([this](TObject* sender) { OnMouseEnter(sender); });
  SetOnMouseLeave([this](TObject* sender) { OnMouseLeave(sender); });
  timer_.SetOnTimer([this](TObject* sender) { OnTimer(sender); });
}

TImgBtn::~TImgBtn() {
  // The frame lists are declared after timer_ and so are destroyed before it; stopping the timer
  // first keeps a tick from reading them.
  timer_.SetEnabled(false);
  // The frames, then the pictures, go with the members.
}

void TImgBtn::SetEnabled(bool enabled) {
  if (enabled) {
    Picture().Assign(upPict_);
    // Enabling gives the normal state even with the pointer over the button; the hover picture
    // waits for the next enter event.
    state_ = kUp;
  } else {
    Picture().Assign(disPict_);
    state_ = kDisabled;
  }
  Invalidate();
  TImage::SetEnabled(enabled);
  enabled_ = enabled;
}

void TImgBtn::SetFramesCount(uint32_t count) {
  frameIndex_ = 0;
  if (count == 0) {
    // Keeps the count at 1 or more, which the modulo in OnTimer relies on.
    framesCount_ = 1;
    return;
  }
  framesCount_ = count;
  framesPrepared_ = false;
}

void TImgBtn::SetInterval(uint32_t milliseconds) {
  interval_ = milliseconds;
  timer_.SetInterval(milliseconds);
}

void TImgBtn::OnChange(TObject* sender) {
  if (sender == &overPict_) {
    Preprocess(overPict_, overFrames_);
  } else if (sender == &downPict_) {
    Preprocess(downPict_, downFrames_);
  } else if (sender == &upPict_) {
    Preprocess(upPict_, upFrames_);
  } else if (sender == &disPict_) {
    Preprocess(disPict_, disFrames_);
  } else {
    throw Exception(u"Invalid picture!");
  }
}

void TImgBtn::Preprocess(const TPicture& picture, Frames& frames) {
  frames.clear();
  if (picture.Empty()) return;
  const int64_t w = Width();
  const int64_t h = Height();
  // A picture of exactly the button's size is a still image whatever the frame count, so its list
  // stays empty.
  if (picture.Width() == w && picture.Height() == h) return;
  const TPngImage* png = picture.Png();
  if (!png) return;

  // 64-bit: a large FramesCount must not wrap the strip's height.
  const int64_t n = framesCount_;
  // For example, a 100x40 button with 3 frames needs a 100x120 strip.
  const int64_t stripHeight = n * h;
  if (png->Width() != w || png->Height() != stripHeight) {
    MessageBoxNoOwner(u"Wymiarowości się nie zgadzają w \"" + Name() + u"\".",
                      IntToStr(png->Width()) + u"x" + IntToStr(png->Height()) + u"; " + IntToStr(w) + u"x" +
                          IntToStr(stripHeight),
                      MsgIcon::None);
    return;
  }

  // XOR works on colour samples: a palette strip becomes truecolour first
  // (16-bit and grey ones already are, see TPngImage). Otherwise the copy
  // shares the strip's samples, which are only read below: nothing of the
  // strip is copied.
  TPngImage converted(*png);
  converted.ConvertToTrueColor();
  const TPngImage& strip = converted;
  const int width = static_cast<int>(w);
  const int height = static_cast<int>(h);
  const size_t bpp = static_cast<size_t>(strip.BytesPerPixel());

  TPngImage frame(strip);
  // Cropping leaves block 0, the first frame; the loop then turns this one image into each later
  // frame in place.
  frame.Crop(width, height);
  for (int64_t k = 0;; ++k) {
    auto held = std::make_unique<TPicture>();
    held->Assign(frame);
    frames.push_back(std::move(held));
    // Leaves after storing the last frame, as there is no block n to read: n frames take n - 1 XOR
    // passes.
    if (k + 1 >= n) break;
    // Frame k + 1: this frame's colour XOR block k + 1; alpha stays.
    for (int y = 0; y < height; ++y) {
      const uint8_t* block = strip.Scanline(static_cast<int>((k + 1) * h) + y);
      uint8_t* row = frame.Scanline(y);
      for (size_t x = 0; x < static_cast<size_t>(width); ++x) {
        // A sample of 200 in block 0 and 12 in block 1 gives 196 in frame 1; 5 in block 2 then
        // gives 193 in frame 2.
        row[x * bpp] ^= block[x * bpp];
        row[x * bpp + 1] ^= block[x * bpp + 1];
        row[x * bpp + 2] ^= block[x * bpp + 2];
      }
    }
  }
}

void TImgBtn::ShowFrame(const Frames& frames, const TPicture& picture) {
  if (frames.empty()) {
    Picture().Assign(picture);
  } else {
    // Frames built for an earlier, larger count (FramesCount set to 0
    // keeps them) are shown from the start.
    Picture().Assign(*frames[frameIndex_ < frames.size() ? frameIndex_ : 0]);
  }
}

void TImgBtn::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == TMouseButton::mbLeft && enabled_) {
    ShowFrame(downFrames_, downPict_);
    pressed_ = true;
    state_ = kPressed;
  }
  TImage::MouseDown(button, shift, x, y);
}

void TImgBtn::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == TMouseButton::mbLeft && enabled_) {
    ShowFrame(upFrames_, upPict_);
    state_ = kUp;
  }
  // Cleared even while disabled, so a press cut short by SetEnabled(false) does not go on blocking
  // the hover handlers.
  pressed_ = false;
  TImage::MouseUp(button, shift, x, y);
}

void TImgBtn::OnMouseEnter(TObject*) {
  // While pressed, the button keeps its pressed look as the pointer leaves and returns.
  if (!enabled_ || pressed_) return;
  ShowFrame(overFrames_, overPict_);
  state_ = kOver;
}

void TImgBtn::OnMouseLeave(TObject*) {
  if (!enabled_ || pressed_) return;
  ShowFrame(upFrames_, upPict_);
  state_ = kUp;
}

void TImgBtn::OnTimer(TObject*) {
  if (!framesPrepared_) {
    // Set before the rebuilds, so a tick arriving during them, or one after an exception, does not
    // start them again.
    framesPrepared_ = true;
    Preprocess(overPict_, overFrames_);
    Preprocess(downPict_, downFrames_);
    Preprocess(upPict_, upFrames_);
    Preprocess(disPict_, disFrames_);
  }
  switch (state_) {
    case kDisabled: ShowFrame(disFrames_, disPict_); break;
    case kPressed: ShowFrame(downFrames_, downPict_); break;
    case kOver: ShowFrame(overFrames_, overPict_); break;
    case kUp: ShowFrame(upFrames_, upPict_); break;
  }
  // With 3 frames the index runs 0, 1, 2, 0; with 1 it stays 0.
  frameIndex_ = (frameIndex_ + 1) % framesCount_;
}
