// Forms: composition of their controls, mouse routing, and timers.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "GraphicsTestSupport.h"
#include "platform/ExtCtrls.h"
#include "platform/Forms.h"
#include "platform/WindowThread.h"
#ifndef _WIN32
#include "platform/HeadlessTimers.h"
#endif

namespace {

constexpr TRgba kRed{255, 0, 0, 255};
constexpr TRgba kBlue{0, 0, 255, 255};
constexpr TRgba kFace{240, 240, 240, 255};

TEST(FormTest, ComposesItsControlsInOrderOverItsColour) {
  TForm form;
  form.SetBounds(0, 0, 40, 20);
  TImage below, above, hidden;
  below.Picture().Assign(SolidPng(TPngFormat::RGB, 10, 10, kRed));
  below.SetBounds(0, 0, 10, 10);
  above.Picture().Assign(SolidPng(TPngFormat::RGBA, 10, 10, {0, 0, 255, 128}));
  above.SetBounds(5, 5, 10, 10);
  // This picture covers the whole form and is added last, so if an invisible control were drawn
  // every check before SetVisible(true) would see green.
  hidden.Picture().Assign(SolidPng(TPngFormat::RGB, 40, 20, {0, 255, 0, 255}));
  hidden.SetBounds(0, 0, 40, 20);
  hidden.SetVisible(false);
  // The order of the SetParent calls is the stacking order: a control added later is drawn over
  // the earlier ones.
  below.SetParent(&form);
  above.SetParent(&form);
  hidden.SetParent(&form);
  Settle(form);

  EXPECT_EQ(ScreenAt(form, 2, 2), kRed);
  // Half blue over red, and half blue over the button face.
  EXPECT_EQ(ScreenAt(form, 7, 7), (TRgba{127, 0, 128, 255}));
  // The face keeps 127/255 of its 240, which is 119.5 and gives 120; blue adds 128 to that and
  // reaches 248.
  EXPECT_EQ(ScreenAt(form, 12, 12), (TRgba{120, 120, 248, 255}));
  EXPECT_EQ(ScreenAt(form, 30, 2), kFace);

  // A picture change is drawn on the next paint; a larger picture is cut
  // at the control's bounds.
  below.Picture().Assign(SolidPng(TPngFormat::RGB, 20, 20, kBlue));
  Settle(form);
  EXPECT_EQ(ScreenAt(form, 2, 2), kBlue);
  // The new picture is 20 pixels high but the control ends at y = 10, so y = 12 still shows the
  // form.
  EXPECT_EQ(ScreenAt(form, 2, 12), kFace);

  hidden.SetVisible(true);
  Settle(form);
  EXPECT_EQ(ScreenAt(form, 30, 2), (TRgba{0, 255, 0, 255}));
}

TEST(FormTest, AutoSizeTakesThePicturesSize) {
  TImage image;
  image.SetBounds(3, 4, 50, 50);
  image.SetAutoSize(true);
  image.Picture().Assign(SolidPng(TPngFormat::RGB, 7, 9, kRed));
  // The corner stays at 3,4 and the picture is 7 by 9, so the right and bottom edges become 10 and
  // 13.
  EXPECT_EQ(image.BoundsRect(), (TRect{3, 4, 10, 13}));
  // Switching auto-size off keeps the size last taken; the 20 by 20 picture that follows must not
  // change the bounds.
  image.SetAutoSize(false);
  image.Picture().Assign(SolidPng(TPngFormat::RGB, 20, 20, kRed));
  EXPECT_EQ(image.BoundsRect(), (TRect{3, 4, 10, 13}));
}

// A control that writes down what its form hands it.
class Recorder : public TImage {
 public:
  // The handlers capture this, so a Recorder has to stay at the address where it was built;
  // copying or moving one would leave them logging to the old object.
  explicit Recorder(std::string name) : name_(std::move(name)) {
    SetOnMouseEnter([this](TObject*) { log.push_back(name_ + " enter"); });
    SetOnMouseLeave([this](TObject*) { log.push_back(name_ + " leave"); });
    SetOnClick([this](TObject*) { log.push_back(name_ + " click"); });
  }
  std::vector<std::string> log;

 protected:
  // The inherited method is not called here or in MouseUp, yet clicks are still logged, so a click
  // does not depend on the control's own press and release handling.
  void MouseDown(TMouseButton, TShiftState, int x, int y) override {
    log.push_back(name_ + " down " + std::to_string(x) + "," + std::to_string(y));
  }
  void MouseUp(TMouseButton, TShiftState, int x, int y) override {
    log.push_back(name_ + " up " + std::to_string(x) + "," + std::to_string(y));
  }

 private:
  std::string name_;
};

using Log = std::vector<std::string>;

// Two overlapping controls: a covers x 0 to 39 and b covers 30 to 69, so x = 35 lies in both and
// b, added later, is on top. The form is declared first and therefore destroyed last, after both
// controls. As a sits at the form's origin, the coordinates in its log equal those given to the
// form.
struct RoutingForm {
  RoutingForm() {
    form.SetBounds(0, 0, 100, 50);
    a.SetBounds(0, 0, 40, 40);
    b.SetBounds(30, 0, 40, 40);  // over a's right part
    a.SetParent(&form);
    b.SetParent(&form);
  }
  // Returns a's entries followed by b's and empties both logs. The order within one control is
  // real, but the order between the two is not: an entry of b may have happened before one of a
  // that stands ahead of it.
  Log Take() {
    Log all = a.log;
    all.insert(all.end(), b.log.begin(), b.log.end());
    a.log.clear();
    b.log.clear();
    return all;
  }
  TForm form;
  Recorder a{"a"}, b{"b"};
};

TEST(FormTest, PointerEntersAndLeavesTheTopmostControl) {
  RoutingForm f;
  f.form.HandleMouseMove(10, 10, 0);
  EXPECT_EQ(f.Take(), (Log{"a enter"}));
  f.form.HandleMouseMove(35, 10, 0);  // where both are: b is on top
  EXPECT_EQ(f.Take(), (Log{"a leave", "b enter"}));
  // Moving inside the same control must log nothing, since enter and leave mark a change of
  // control.
  f.form.HandleMouseMove(36, 11, 0);
  EXPECT_EQ(f.Take(), Log{});
  f.form.HandleMouseMove(90, 45, 0);
  EXPECT_EQ(f.Take(), (Log{"b leave"}));
  f.form.HandleMouseMove(10, 10, 0);
  f.form.HandleMouseLeave();
  EXPECT_EQ(f.Take(), (Log{"a enter", "a leave"}));
}

TEST(FormTest, ThePressedControlGetsTheReleaseWherever) {
  RoutingForm f;
  f.form.HandleMouseMove(10, 10, 0);
  f.form.HandleMouseDown(TMouseButton::mbLeft, 10, 10, ssLeft);
  // The leave is logged although the button is still down; the press ties the release to a, not
  // the hover state.
  f.form.HandleMouseMove(90, 45, ssLeft);
  f.form.HandleMouseUp(TMouseButton::mbLeft, 90, 45, 0);
  // Released outside: no click.
  EXPECT_EQ(f.Take(), (Log{"a enter", "a down 10,10", "a leave", "a up 90,45"}));

  f.form.HandleMouseMove(10, 10, 0);
  f.form.HandleMouseDown(TMouseButton::mbLeft, 10, 10, ssLeft);
  f.form.HandleMouseUp(TMouseButton::mbLeft, 12, 11, 0);
  // The click comes before the control's own release handling.
  EXPECT_EQ(f.Take(), (Log{"a enter", "a down 10,10", "a click", "a up 12,11"}));

  // A right press and release is no click.
  f.form.HandleMouseDown(TMouseButton::mbRight, 10, 10, ssRight);
  f.form.HandleMouseUp(TMouseButton::mbRight, 10, 10, 0);
  EXPECT_EQ(f.Take(), (Log{"a down 10,10", "a up 10,10"}));
}

TEST(FormTest, PressesPassADisabledControlToTheOneBelow) {
  RoutingForm f;
  // Disabling b takes it out of the search for a press but not out of the hover tracking, which is
  // why b still logs an enter below.
  f.b.SetEnabled(false);
  f.form.HandleMouseMove(35, 10, 0);
  f.form.HandleMouseDown(TMouseButton::mbLeft, 35, 10, ssLeft);
  f.form.HandleMouseUp(TMouseButton::mbLeft, 35, 10, 0);
  // The pointer is over b (which ignores what it is told while disabled);
  // the press and the click go to a below it.
  EXPECT_EQ(f.Take(), (Log{"a down 35,10", "a click", "a up 35,10", "b enter"}));
  // A press where no control is reaches none (the pointer left b).
  f.form.HandleMouseDown(TMouseButton::mbLeft, 90, 45, ssLeft);
  f.form.HandleMouseUp(TMouseButton::mbLeft, 90, 45, 0);
  EXPECT_EQ(f.Take(), (Log{"b leave"}));
}

TEST(FormTest, AClickHandlerMayDestroyItsControl) {
  TForm form;
  form.SetBounds(0, 0, 20, 20);
  auto control = std::make_unique<TImage>();
  control->SetBounds(0, 0, 20, 20);
  control->SetParent(&form);
  // The control is destroyed while the form is still delivering the release. The click comes
  // before the release handling, so the form has to notice that the control is gone before it
  // hands over the release.
  control->SetOnClick([&](TObject*) { control.reset(); });
  form.HandleMouseDown(TMouseButton::mbLeft, 5, 5, ssLeft);
  form.HandleMouseUp(TMouseButton::mbLeft, 5, 5, 0);
  EXPECT_EQ(control, nullptr);
  EXPECT_EQ(form.ControlCount(), 0);
  // One more move would touch the destroyed control if the form still remembered it as pressed or
  // hovered.
  form.HandleMouseMove(6, 6, 0);
}

TEST(FormTest, AControlOutlivingItsFormIsDetached) {
  TImage image;
  {
    TForm form;
    image.SetParent(&form);
    EXPECT_EQ(form.ControlCount(), 1);
  }
  EXPECT_EQ(image.Parent(), nullptr);
  // With the form gone, a repaint request has to cope with having no parent instead of reaching
  // the dead form.
  image.Invalidate();
}

#ifndef _WIN32
TEST(TimerTest, TicksFollowTheClockInOrder) {
  std::vector<std::string> ticks;
  TTimer fast, slow;
  fast.SetInterval(30);
  slow.SetInterval(50);
  fast.SetOnTimer([&](TObject* sender) {
    EXPECT_EQ(sender, &fast);
    ticks.push_back("fast");
  });
  slow.SetOnTimer([&](TObject*) { ticks.push_back("slow"); });
  Headless::AdvanceTimers(std::chrono::milliseconds(29));
  EXPECT_TRUE(ticks.empty());
  // By 140 ms fast is due at 30, 60, 90 and 120 and slow at 50 and 100, which merge by time into
  // the order expected below.
  Headless::AdvanceTimers(std::chrono::milliseconds(111));  // to 140
  EXPECT_EQ(ticks, (std::vector<std::string>{"fast", "slow", "fast", "fast", "slow", "fast"}));

  ticks.clear();
  slow.SetEnabled(false);
  // Set at 140 ms, this makes the next tick due at 240. Had the old period been kept, a tick at
  // 150 would show up within the 99 ms that follow.
  fast.SetInterval(100);  // a new period from now
  Headless::AdvanceTimers(std::chrono::milliseconds(99));
  EXPECT_TRUE(ticks.empty());
  Headless::AdvanceTimers(std::chrono::milliseconds(1));
  EXPECT_EQ(ticks, (std::vector<std::string>{"fast"}));
  // An interval of 0 stops the timer, so the count stays at one through a whole second.
  fast.SetInterval(0);
  Headless::AdvanceTimers(std::chrono::milliseconds(1000));
  EXPECT_EQ(ticks.size(), 1u);
}

TEST(TimerTest, AHandlerMayDestroyATimer) {
  auto other = std::make_unique<TTimer>();
  other->SetInterval(10);
  int otherTicks = 0;
  other->SetOnTimer([&](TObject*) { ++otherTicks; });
  TTimer killer;
  killer.SetInterval(10);
  killer.SetOnTimer([&](TObject*) { other.reset(); });
  // Both timers are due at 10 ms and the one set up first ticks first. The killer then destroys
  // it, so nine further ticks up to 100 ms must not come; later resets find the pointer already
  // null.
  Headless::AdvanceTimers(std::chrono::milliseconds(100));
  EXPECT_EQ(otherTicks, 1);  // it was due first, once
}
#else
TEST(TimerTest, WindowMessagesDriveTheTicks) {
  int ticks = 0;
  TTimer timer;
  timer.SetInterval(10);
  timer.SetOnTimer([&](TObject* sender) {
    EXPECT_EQ(sender, &timer);
    ++ticks;
  });
  // Three ticks end the wait early; the 20 seconds are just a limit for a slow machine.
  ASSERT_TRUE(WindowThread::PumpUntil([&] { return ticks >= 3; }, std::chrono::seconds(20)));
  timer.SetEnabled(false);
  const int stopped = ticks;
  // The condition is never true, so this pumps for the full 100 ms, ten periods of the timer, and
  // a tick still arriving after the disabling would be counted.
  WindowThread::PumpUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(ticks, stopped);
}
#endif

}  // namespace
