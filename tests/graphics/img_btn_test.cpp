// The image button: states, pictures, strips of XOR frames, its timer.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "GraphicsTestSupport.h"
#include "ShownBoxes.h"
#include "ImgBtn.h"
#include "platform/Forms.h"
#include "platform/WindowThread.h"
#ifndef _WIN32
#include "platform/HeadlessTimers.h"
#endif

namespace {

// Each state has its own opaque colour, so one pixel tells which picture is on show. The alpha of
// 255 matches what an RGB picture reports for its pixels.
constexpr TRgba kUp{0, 0, 255, 255};
constexpr TRgba kOver{0, 200, 0, 255};
constexpr TRgba kDown{220, 0, 0, 255};
constexpr TRgba kDis{128, 128, 128, 255};

// The colour the button shows (its Picture's top-left pixel).
TRgba Shown(const TImgBtn& button) {
  // A missing, non-PNG or empty picture reads as 0, 0, 0, 0, which equals none of the state
  // colours, so the comparison fails instead of a null pointer being followed.
  const TPngImage* png = button.Picture().Png();
  return png && !png->Empty() ? png->Pixel(0, 0) : TRgba{0, 0, 0, 0};
}

// A 20 x 10 button at (10, 10) on a form, one colour a state.
struct ButtonForm {
  // The bounds are set before the pictures, since a picture is measured against the button when it
  // arrives. At exactly 20 x 10 each one is shown whole, without frames and without a dimension
  // box.
  ButtonForm() {
    form.SetBounds(0, 0, 60, 40);
    button.SetName(u"TestBtn");
    button.SetInterval(0);  // real ticks only where a test wants them
    button.SetBounds(10, 10, 20, 10);
    button.SetParent(&form);
    button.SetUpPict(Solid(kUp));
    button.SetOverPict(Solid(kOver));
    button.SetDownPict(Solid(kDown));
    button.SetDisPict(Solid(kDis));
    button.SetEnabled(true);
    // The handler captures this, so a ButtonForm has to stay where it was built; the tests keep it
    // as a local variable.
    button.SetOnClick([this](TObject*) { ++clicks; });
  }
  // Each call overwrites and returns the same static picture. The reference is good only until the
  // next call, which is enough for the setters because each one takes over the contents before the
  // colour changes.
  static TPicture& Solid(TRgba colour) {
    static TPicture picture;
    picture.Assign(SolidPng(TPngFormat::RGB, 20, 10, colour));
    return picture;
  }
  // Settles the form first and then reads a pixel inside the button, which covers x 10-29 and y
  // 10-19. It therefore checks what was painted, where Shown checks only which picture the button
  // holds.
  TRgba Screen() {
    Settle(form);
    return ScreenAt(form, 15, 15);
  }
  // Declared before the button, so it is destroyed after it: the button goes while its parent
  // still exists.
  TForm form;
  TImgBtn button;
  int clicks = 0;
};

TEST(ImgBtnTest, StartsNormalEnabledWithoutFrames) {
  TImgBtn button;
  EXPECT_EQ(button.CurrentState(), TImgBtn::kUp);
  EXPECT_TRUE(button.Enabled());
  // A count of 1 means the pictures are no strips, so there are no frames to build.
  EXPECT_EQ(button.FramesCount(), 1u);
  EXPECT_EQ(button.Interval(), 1000u);
  EXPECT_EQ(button.Timer().Interval(), 1000u);
  EXPECT_TRUE(button.Timer().Enabled());
  EXPECT_TRUE(button.UpFrames().empty());
  // The interval belongs to the button and its timer alike; a change has to reach the timer at
  // once.
  button.SetInterval(30);
  EXPECT_EQ(button.Timer().Interval(), 30u);
}

TEST(ImgBtnTest, HoverPressAndReleaseSwitchPicturesWhole) {
  ButtonForm f;
  EXPECT_EQ(f.Screen(), kUp);
  EXPECT_TRUE(f.button.OverFrames().empty());
  // The mouse events enter through the form, so its choice of the control under the point is
  // exercised too. (15, 15) is on the button, (50, 35) is on the bare form.
  f.form.HandleMouseMove(15, 15, 0);
  EXPECT_EQ(f.button.CurrentState(), TImgBtn::kOver);
  EXPECT_EQ(f.Screen(), kOver);
  f.form.HandleMouseDown(TMouseButton::mbLeft, 15, 15, ssLeft);
  EXPECT_EQ(f.button.CurrentState(), TImgBtn::kPressed);
  EXPECT_EQ(f.Screen(), kDown);
  f.form.HandleMouseUp(TMouseButton::mbLeft, 15, 15, 0);
  // The release shows the normal picture even with the pointer on it.
  EXPECT_EQ(f.button.CurrentState(), TImgBtn::kUp);
  EXPECT_EQ(f.Screen(), kUp);
  EXPECT_EQ(f.clicks, 1);
  // After the release the button is in its normal state with the pointer still on it. This move
  // changes no picture, but it takes the pointer off, so that the next move counts as a new entry
  // and brings the over picture.
  f.form.HandleMouseMove(50, 35, 0);
  EXPECT_EQ(f.Screen(), kUp);
  f.form.HandleMouseMove(15, 15, 0);
  EXPECT_EQ(f.Screen(), kOver);
  // The pointer can leave the form without ever passing over a point beside the button, so this
  // path has to end the hover by itself.
  f.form.HandleMouseLeave();
  EXPECT_EQ(f.Screen(), kUp);
}

TEST(ImgBtnTest, PressLeaveAndReleaseOutsideStaysPressedThenNormalWithoutClick) {
  ButtonForm f;
  f.form.HandleMouseMove(15, 15, 0);
  f.form.HandleMouseDown(TMouseButton::mbLeft, 15, 15, ssLeft);
  // The mouse button is still held here. A pressed button keeps its state when the pointer leaves
  // it and does not fall back to the normal picture.
  f.form.HandleMouseMove(50, 35, ssLeft);
  EXPECT_EQ(f.button.CurrentState(), TImgBtn::kPressed);
  EXPECT_EQ(f.Screen(), kDown);
  // The release lands outside the button, yet the button has to hear of it: otherwise it would
  // stay pressed. It returns to normal, and no click is counted because the pointer was elsewhere.
  f.form.HandleMouseUp(TMouseButton::mbLeft, 50, 35, 0);
  EXPECT_EQ(f.button.CurrentState(), TImgBtn::kUp);
  EXPECT_FALSE(f.button.Pressed());
  EXPECT_EQ(f.Screen(), kUp);
  EXPECT_EQ(f.clicks, 0);
}

TEST(ImgBtnTest, DisablingWhileHoveredShowsTheDisabledPictureAtOnce) {
  ButtonForm f;
  f.form.HandleMouseMove(15, 15, 0);
  ASSERT_EQ(f.Screen(), kOver);
  f.button.SetEnabled(false);
  // Read before anything settles the form, so the picture must be switched inside SetEnabled
  // itself and not by a later repaint or mouse event.
  EXPECT_EQ(Shown(f.button), kDis);
  EXPECT_EQ(f.button.CurrentState(), TImgBtn::kDisabled);
  EXPECT_FALSE(f.button.Enabled());
  EXPECT_EQ(f.Screen(), kDis);

  // Disabled, it reacts to no mouse action.
  f.form.HandleMouseMove(50, 35, 0);
  f.form.HandleMouseMove(15, 15, 0);
  f.form.HandleMouseDown(TMouseButton::mbLeft, 15, 15, ssLeft);
  f.form.HandleMouseUp(TMouseButton::mbLeft, 15, 15, 0);
  EXPECT_EQ(f.Screen(), kDis);
  EXPECT_EQ(f.clicks, 0);

  // The last mouse event was at (15, 15), on the button, but enabling still gives the normal
  // state; the over picture needs a new entry.
  f.button.SetEnabled(true);
  EXPECT_EQ(f.button.CurrentState(), TImgBtn::kUp);
  EXPECT_EQ(f.Screen(), kUp);
}

TEST(ImgBtnTest, AClickHandlerThatDisablesTheButtonLeavesItDisabled) {
  ButtonForm f;
  // The handler runs while the form is still handling the release. The return to the normal state
  // that goes with a release must not overwrite the disabled state set here.
  f.button.SetOnClick([&](TObject*) { f.button.SetEnabled(false); });
  f.form.HandleMouseDown(TMouseButton::mbLeft, 15, 15, ssLeft);
  f.form.HandleMouseUp(TMouseButton::mbLeft, 15, 15, 0);
  EXPECT_EQ(f.button.CurrentState(), TImgBtn::kDisabled);
  EXPECT_EQ(f.Screen(), kDis);
}

TEST(ImgBtnTest, AChangeFromAnotherPictureIsRefused) {
  TImgBtn button;
  TPicture stranger;
  try {
    // The sender is compared with the button's own pictures. The call is wrapped in a try block so
    // that the message can be checked, and a call that does not throw is recorded as a failure.
    button.OnChange(&stranger);
    ADD_FAILURE() << "accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Invalid picture!");
  }
  EXPECT_THROW(button.OnChange(nullptr), Exception);
}

// Block k of a strip: colour samples that differ by k, x and y, alpha
// that differs by block (and must be ignored after block 0).
TRgba Block(int k, int x, int y) {
  // The casts wrap modulo 256, and the product is taken before the XOR. Block(1, 2, 1) is red 37 +
  // 22 + 3 = 62, green 91 ^ 7 = 92, blue 200 - 13 - 2 = 185 and alpha 60 + 40 + 2 = 102.
  return {static_cast<uint8_t>(37 * k + 11 * x + 3 * y), static_cast<uint8_t>(91 * k ^ (x + 5 * y)),
          static_cast<uint8_t>(200 - 13 * k - x), static_cast<uint8_t>(60 + 40 * k + x)};
}

TPngImage Strip(TPngFormat format, int w, int h, int n) {
  // The blocks are stacked from top to bottom: row y of block k is image row k * h + y.
  TPngImage strip(format, w, n * h);
  for (int k = 0; k < n; ++k) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) strip.SetPixel(x, k * h + y, Block(k, x, y));
    }
  }
  return strip;
}

TEST(ImgBtnTest, AStripDecodesToFramesOfXoredBlocksWithTheFirstBlocksAlpha) {
  constexpr int kW = 3, kH = 2, kN = 5;
  for (TPngFormat format : {TPngFormat::RGBA, TPngFormat::RGB}) {
    SCOPED_TRACE(static_cast<int>(format));
    TImgBtn button;
    button.SetInterval(0);
    button.SetBounds(0, 0, kW, kH);
    // The count and the bounds come before the picture, because together they give the height a
    // strip must have: 5 frames of 2 rows are 10 rows.
    button.SetFramesCount(kN);
    TPicture strip;
    strip.Assign(Strip(format, kW, kH, kN));
    button.SetUpPict(strip);
    // An assertion that stops the test, since the loop below indexes the frames and would run past
    // a shorter list.
    ASSERT_EQ(button.UpFrames().size(), static_cast<size_t>(kN));
    for (int k = 0; k < kN; ++k) {
      const TPngImage* frame = button.UpFrames()[static_cast<size_t>(k)]->Png();
      ASSERT_NE(frame, nullptr);
      ASSERT_EQ(frame->Width(), kW);
      ASSERT_EQ(frame->Height(), kH);
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
          // Frame k is the XOR of the colours of blocks 0 to k. At (0, 0) the red samples of
          // blocks 0, 1 and 2 are 0, 37 and 74, so the frames show 0, 37 and 37 ^ 74 = 111. Alpha
          // is left as block 0 has it.
          TRgba expected = Block(0, x, y);
          for (int j = 1; j <= k; ++j) {
            expected.r ^= Block(j, x, y).r;
            expected.g ^= Block(j, x, y).g;
            expected.b ^= Block(j, x, y).b;
          }
          // An RGB strip stores no alpha, so its frames are opaque whatever Block returned.
          if (format == TPngFormat::RGB) expected.a = 255;
          ASSERT_EQ(frame->Pixel(x, y), expected) << "frame " << k << " at " << x << "," << y;
        }
      }
    }
  }
}

// Frames are built per picture: one image in two slots (Start's up and down
// pictures) gives both the same frames, and a picture never gets the frames
// of another.
TEST(ImgBtnTest, OneStripInTwoSlotsGivesTheSameFramesAndAnotherStripItsOwn) {
  constexpr int kW = 3, kH = 2, kN = 4;
  TImgBtn button;
  button.SetInterval(0);
  button.SetBounds(0, 0, kW, kH);
  button.SetFramesCount(kN);
  const TPngImage a = Strip(TPngFormat::RGBA, kW, kH, kN);
  TPngImage b = a;  // a changed copy: its own pixels
  // Row kH + 1 is row 1 of block 1, so frame 0 is the same as in a, and every later frame differs
  // at (1, 1). In frame 1 the red there is 14 ^ 51 = 61 for a, but 14 ^ 1 = 15 for b.
  b.SetPixel(1, kH + 1, {1, 2, 3, 4});
  const TPngImage aAgain = Strip(TPngFormat::RGBA, kW, kH, kN);  // equal pixels, decoded apart
  // The images go into the button's own pictures without a setter. The change each picture reports
  // is what makes the button build its frames.
  button.UpPict().Assign(a);
  button.DownPict().Assign(a);
  button.OverPict().Assign(b);
  button.DisPict().Assign(aAgain);
  // Frame k at (x, y) of a strip, as decoded alone.
  const auto expected = [](const TPngImage& strip, int k, int x, int y) {
    // Starts from block 0 and keeps its alpha, as the loop touches only the colour samples.
    TRgba pixel = strip.Pixel(x, y);
    for (int j = 1; j <= k; ++j) {
      const TRgba block = strip.Pixel(x, j * kH + y);
      pixel.r ^= block.r;
      pixel.g ^= block.g;
      pixel.b ^= block.b;
    }
    return pixel;
  };
  const struct {
    const char* slot;
    const TImgBtn::Frames& frames;
    const TPngImage& strip;
  } slots[] = {{"up", button.UpFrames(), a},
               {"down", button.DownFrames(), a},
               {"over", button.OverFrames(), b},
               {"disabled", button.DisFrames(), aAgain}};
  for (const auto& slot : slots) {
    SCOPED_TRACE(slot.slot);
    ASSERT_EQ(slot.frames.size(), static_cast<size_t>(kN));
    for (int k = 0; k < kN; ++k) {
      const TPngImage* frame = slot.frames[static_cast<size_t>(k)]->Png();
      ASSERT_NE(frame, nullptr);
      ASSERT_EQ(frame->Width(), kW);
      ASSERT_EQ(frame->Height(), kH);
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
          ASSERT_EQ(frame->Pixel(x, y), expected(slot.strip, k, x, y)) << "frame " << k << " at " << x << "," << y;
        }
      }
    }
  }
  // The changed pixel shows in the over frames from frame 1 on, and only there.
  EXPECT_NE(button.OverFrames()[1]->Png()->Pixel(1, 1), button.UpFrames()[1]->Png()->Pixel(1, 1));
  // The first tick rebuilds all four, in another order, with the same result.
  button.OnTimer(&button);
  ASSERT_EQ(button.UpFrames().size(), static_cast<size_t>(kN));
  for (int k = 0; k < kN; ++k) {
    EXPECT_EQ(button.UpFrames()[static_cast<size_t>(k)]->Png()->Pixel(2, 1), expected(a, k, 2, 1));
    EXPECT_EQ(button.DownFrames()[static_cast<size_t>(k)]->Png()->Pixel(2, 1), expected(a, k, 2, 1));
    // (1, 1) is the pixel that was changed in b, so frames taken from a would be noticed here from
    // frame 1 on.
    EXPECT_EQ(button.OverFrames()[static_cast<size_t>(k)]->Png()->Pixel(1, 1), expected(b, k, 1, 1));
  }
}

TEST(ImgBtnTest, APaletteStripIsDecodedByItsColours) {
  // Frame 0 red, frame 1 = red XOR (0, 255, 0) = yellow, frame 2 = yellow
  // XOR (255, 0, 255) = blue... drawn with palette entries.
  TPngImage strip(TPngFormat::Palette, 1, 3);
  strip.SetPalette({{255, 0, 0, 255}, {0, 255, 0, 255}, {255, 0, 255, 255}});
  // A palette row holds indices and not colours. The three rows use entries 0, 1 and 2, and
  // decoding has to look the colours up before it XORs them.
  for (int y = 0; y < 3; ++y) strip.Scanline(y)[0] = static_cast<uint8_t>(y);
  TImgBtn button;
  button.SetInterval(0);
  button.SetBounds(0, 0, 1, 1);
  button.SetFramesCount(3);
  TPicture picture;
  picture.Assign(strip);
  button.SetOverPict(picture);
  ASSERT_EQ(button.OverFrames().size(), 3u);
  EXPECT_EQ(button.OverFrames()[1]->Png()->Pixel(0, 0), (TRgba{255, 255, 0, 255}));
  // 255, 255, 0 XOR 255, 0, 255 is 0, 255, 255.
  EXPECT_EQ(button.OverFrames()[2]->Png()->Pixel(0, 0), (TRgba{0, 255, 255, 255}));
}

// A button of 1 x 1 with strips of N frames whose colour tells the frame.
struct AnimatedButton {
  explicit AnimatedButton(uint32_t n) {
    button.SetInterval(0);
    button.SetBounds(0, 0, 1, 1);
    button.SetFramesCount(n);
    // The bases keep the states apart: red 2 is the normal picture's frame 2, 102 the over
    // picture's. Base 200 limits n to 56, beyond which the red would pass 255.
    for (auto [picture, base] : {std::pair{&up, 0}, std::pair{&over, 100}, std::pair{&down, 200}}) {
      TPngImage strip(TPngFormat::RGB, 1, static_cast<int>(n));
      // Blocks chosen so that frame k's red is base + k.
      for (int k = 0; k < static_cast<int>(n); ++k) {
        // Each block holds the difference from the frame before. With base 100 the blocks are 100,
        // 101 ^ 100 = 1 and 102 ^ 101 = 3, which add up by XOR to frames 100, 101 and 102.
        const int previous = k == 0 ? 0 : base + k - 1;
        strip.SetPixel(0, k, {static_cast<uint8_t>((base + k) ^ previous), 0, 0, 255});
      }
      picture->Assign(strip);
    }
    button.SetUpPict(up);
    button.SetOverPict(over);
    button.SetDownPict(down);
  }
  // Follows the picture's PNG without a check, so it may be called only while a PNG is on show.
  int Red() const { return button.Picture().Png()->Pixel(0, 0).r; }
  TImgBtn button;
  TPicture up, over, down;
};

TEST(ImgBtnTest, TheFrameIndexWrapsAndIsSharedByTheStates) {
  AnimatedButton a(4);
  std::vector<int> shown;
  for (int tick = 0; tick < 6; ++tick) {
    // With the interval at 0 the ticks are made by hand. Each shows the frame at the index and
    // then advances the index.
    a.button.OnTimer(nullptr);
    shown.push_back(a.Red());
  }
  EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 3, 0, 1}));
  // The index names the frame of the next tick: six ticks over four frames end by showing frame 1,
  // which leaves 2.
  EXPECT_EQ(a.button.FrameIndex(), 2u);
  // Entering shows the over frame of the same phase.
  a.button.OnMouseEnter(nullptr);
  // Entering shows the frame at index 2 without advancing, so the next tick shows 102 once more.
  // The tick after it shows 103 and wraps the index to 0.
  EXPECT_EQ(a.Red(), 102);
  a.button.OnTimer(nullptr);
  EXPECT_EQ(a.Red(), 102);
  a.button.OnTimer(nullptr);
  EXPECT_EQ(a.Red(), 103);
  EXPECT_EQ(a.button.FrameIndex(), 0u);
}

TEST(ImgBtnTest, FramesCountZeroKeepsTheFramesAndShowsTheFirst) {
  AnimatedButton a(4);
  a.button.OnTimer(nullptr);
  a.button.OnTimer(nullptr);
  // Zero is taken as one. The index, at 2 after two ticks, goes back to 0, while the four frames
  // already built are kept.
  a.button.SetFramesCount(0);
  EXPECT_EQ(a.button.FramesCount(), 1u);
  EXPECT_EQ(a.button.FrameIndex(), 0u);
  EXPECT_EQ(a.button.UpFrames().size(), 4u);
  for (int tick = 0; tick < 3; ++tick) {
    a.button.OnTimer(nullptr);
    EXPECT_EQ(a.Red(), 0);
    EXPECT_EQ(a.button.UpFrames().size(), 4u);
  }
}

TEST(ImgBtnTest, TheFirstTickBuildsFramesWhateverTheOrderOfSetting) {
  // Taking the boxes also empties the list, so boxes left by an earlier test are not counted here.
  TakeShownBoxes();
  TImgBtn button;
  button.SetInterval(0);
  button.SetName(u"LateCount");
  button.SetBounds(0, 0, 1, 1);
  TPicture strip;
  strip.Assign(Strip(TPngFormat::RGB, 1, 1, 3));
  // With FramesCount still 1 the strip does not fit: a box, no frames.
  button.SetUpPict(strip);
  EXPECT_TRUE(button.UpFrames().empty());
  EXPECT_EQ(TakeShownBoxes().size(), 1u);
  // A new count builds nothing by itself; the frames wait for the next tick, which now finds 3
  // rows for 3 frames of 1 row.
  button.SetFramesCount(3);
  EXPECT_TRUE(button.UpFrames().empty());
  button.OnTimer(nullptr);
  EXPECT_EQ(button.UpFrames().size(), 3u);
  EXPECT_TRUE(TakeShownBoxes().empty());
}

TEST(ImgBtnTest, APictureOfTheWrongSizeShowsTheDimensionBox) {
  TakeShownBoxes();
  TImgBtn button;
  button.SetInterval(0);
  button.SetName(u"StartBtn");
  button.SetBounds(0, 0, 104, 99);
  button.SetFramesCount(90);
  TPicture picture;
  // 90 frames of 99 rows need 8910 rows. The caption gives the size found first and the size
  // needed after it.
  picture.Assign(SolidPng(TPngFormat::RGBA, 104, 1000, kUp));
  button.SetDisPict(picture);
  const std::vector<ShownBox> boxes = TakeShownBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"104x1000; 104x8910");
  EXPECT_EQ(boxes[0].text, u"Wymiarowości się nie zgadzają w \"StartBtn\".");
  EXPECT_EQ(boxes[0].icon, MsgIcon::None);
  EXPECT_TRUE(button.DisFrames().empty());
  // The picture is shown unchanged.
  button.SetEnabled(false);
  EXPECT_EQ(button.Picture().Height(), 1000);
}

TEST(ImgBtnTest, PicturesThatAreNoStripNeedNoBoxOrFrames) {
  TakeShownBoxes();
  TImgBtn button;
  button.SetInterval(0);
  button.SetBounds(0, 0, 4, 4);
  button.SetFramesCount(3);
  TPicture exact, bitmap;
  exact.Assign(SolidPng(TPngFormat::RGB, 4, 4, kUp));
  TBitmap other;
  // 7 x 7 is neither the button's size nor a strip of three frames, so a PNG of this size would
  // bring the box.
  other.SetSize(7, 7);
  bitmap.Assign(other);
  button.SetUpPict(exact);    // exactly the button's size: shown whole
  button.SetOverPict(bitmap);  // not a PNG: silently nothing
  button.UpPict().Clear();     // no picture
  EXPECT_TRUE(button.UpFrames().empty());
  EXPECT_TRUE(button.OverFrames().empty());
  EXPECT_TRUE(TakeShownBoxes().empty());
}

TEST(ImgBtnTest, AHugeFramesCountIsReportedWithoutWrapping) {
  TakeShownBoxes();
  TImgBtn button;
  button.SetInterval(0);
  button.SetName(u"Huge");
  button.SetBounds(0, 0, 2, 99);
  // 4294967295 * 99 = 425201762205 needs more than 32 bits; a 32-bit product would wrap to
  // 4294967197.
  button.SetFramesCount(4294967295u);
  TPicture picture;
  picture.Assign(SolidPng(TPngFormat::RGB, 2, 3, kUp));
  button.SetUpPict(picture);
  const std::vector<ShownBox> boxes = TakeShownBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"2x3; 2x425201762205");
}

#ifndef _WIN32
TEST(ImgBtnTest, ItsTimerAnimatesAtItsInterval) {
  AnimatedButton a(3);
  a.button.SetInterval(30);
  // One interval gives one tick, which shows frame 0. The next 60 ms give two more, ending on
  // frame 2 with the index wrapped to 0.
  Headless::AdvanceTimers(std::chrono::milliseconds(30));
  EXPECT_EQ(a.Red(), 0);
  Headless::AdvanceTimers(std::chrono::milliseconds(60));
  EXPECT_EQ(a.Red(), 2);
  EXPECT_EQ(a.button.FrameIndex(), 0u);
}
#else
TEST(ImgBtnTest, ItsTimerAnimatesAtItsInterval) {
  AnimatedButton a(3);
  a.button.SetInterval(10);
  std::set<int> shown;
  // Stays true only while each look finds the frame just before the index: with index 0 the red
  // must be (0 + 2) % 3 = 2.
  bool consistent = true;
  ASSERT_TRUE(WindowThread::PumpUntil(
      [&] {
        if (!a.button.Picture().Png()) return false;
        // However many ticks ran since the last look, each showed the frame
        // at the index and then advanced it.
        consistent = consistent && a.Red() == static_cast<int>((a.button.FrameIndex() + 2) % 3);
        // A set, because real ticks and looks do not keep step: the same frame may be seen twice
        // or one may be missed for a round. The wait ends once 0, 1 and 2 have all been seen.
        shown.insert(a.Red());
        return shown.size() == 3;
      },
      std::chrono::seconds(20)));
  EXPECT_TRUE(consistent);
}
#endif

}  // namespace
