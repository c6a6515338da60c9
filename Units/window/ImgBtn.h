// The skinned image button: shows one of four pictures by its state
// (disabled, pressed, pointer over it, normal) and can animate each of them.
//
// An animated picture is a vertical strip of FramesCount blocks of the
// button's size in one PNG. Block 0 is the first frame; every later block
// holds the XOR difference of its frame's colour samples from the frame
// before; every frame has block 0's alpha. The button cuts a strip into
// frames once, when the picture changes (and on the first timer tick after
// FramesCount changed), and then shows the frame at a frame index that its
// timer advances and that the four states share.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ExtCtrls.h"
#include "platform/Graphics.h"

class TImgBtn : public TImage {
 public:
  enum State : int32_t { kDisabled = 0, kPressed = 1, kOver = 2, kUp = 3 };
  using Frames = std::vector<std::unique_ptr<TPicture>>;

  TImgBtn();
  ~TImgBtn() override;

  bool Enabled() const override { return enabled_; }
  // Shows UpPict (true) or DisPict (false) whole, at once; the next tick
  // shows the current frame when there are frames.
  void SetEnabled(bool enabled) override;

  uint32_t FramesCount() const { return framesCount_; }
  // The frame index goes back to 0. 0 stores 1 and keeps the frames built
  // so far; any other value has all frames rebuilt at the next tick.
  void SetFramesCount(uint32_t count);
  uint32_t Interval() const { return interval_; }
  void SetInterval(uint32_t milliseconds);

  // Assigning into these (directly or through the setters) rebuilds that
  // picture's frames at once. A picture that is neither the button's size
  // nor a strip of FramesCount blocks shows the dimension message box.
  TPicture& OverPict() { return overPict_; }
  TPicture& DownPict() { return downPict_; }
  TPicture& UpPict() { return upPict_; }
  TPicture& DisPict() { return disPict_; }
  void SetOverPict(const TPicture& picture) { overPict_.Assign(picture); }
  void SetDownPict(const TPicture& picture) { downPict_.Assign(picture); }
  void SetUpPict(const TPicture& picture) { upPict_.Assign(picture); }
  void SetDisPict(const TPicture& picture) { disPict_.Assign(picture); }

  // The change handler of the four pictures. Raises Exception "Invalid
  // picture!" for any other sender.
  void OnChange(TObject* sender);
  void OnMouseEnter(TObject* sender);
  void OnMouseLeave(TObject* sender);
  // One animation step: rebuilds the frames if due, shows the state's frame
  // (or picture), advances the frame index.
  void OnTimer(TObject* sender);

  State CurrentState() const { return state_; }
  bool Pressed() const { return pressed_; }
  uint32_t FrameIndex() const { return frameIndex_; }
  const Frames& OverFrames() const { return overFrames_; }
  const Frames& DownFrames() const { return downFrames_; }
  const Frames& UpFrames() const { return upFrames_; }
  const Frames& DisFrames() const { return disFrames_; }
  const TTimer& Timer() const { return timer_; }

 protected:
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;

 private:
  void Preprocess(const TPicture& picture, Frames& frames);
  // The frame at the frame index, or the whole picture without frames.
  void ShowFrame(const Frames& frames, const TPicture& picture);

  TPicture overPict_;
  TPicture downPict_;
  TPicture upPict_;
  TPicture disPict_;
  bool pressed_ = false;
  bool enabled_ = true;
  bool framesPrepared_ = false;
  TTimer timer_;
  uint32_t framesCount_ = 1;
  uint32_t frameIndex_ = 0;
  uint32_t interval_ = 1000;
  Frames overFrames_;
  Frames downFrames_;
  Frames upFrames_;
  Frames disFrames_;
  State state_ = kUp;
};
