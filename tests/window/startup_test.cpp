// The two windows as start-up builds them: the background layer, the
// control window's region, colour key and drag mask, hit tests and moving
// both windows as one.
#include <gtest/gtest.h>

#include "LauncherFixture.h"
#include "ShownBoxes.h"
#include "MainWnd.h"
#include "Settings.h"
#include "platform/Headless.h"
#include "platform/Shell.h"
#include "platform/SysUtils.h"
#include "platform/WindowThread.h"

namespace {

TEST(SkinLayer, PixelsArePremultipliedRoundedToNearest) {
  EXPECT_EQ(PremultipliedPixel({200, 100, 50, 128}), MakePixel(100, 50, 25, 128));
  EXPECT_EQ(PremultipliedPixel({255, 255, 255, 0}), MakePixel(0, 0, 0, 0));
  EXPECT_EQ(PremultipliedPixel({255, 1, 2, 255}), MakePixel(255, 1, 2, 255));
  // 3 * 170 / 255 = 2 exactly; 1 * 128 / 255 = 0.502 rounds up.
  EXPECT_EQ(PremultipliedPixel({3, 1, 0, 170}), MakePixel(2, 1, 0, 170));
  EXPECT_EQ(PremultipliedPixel({1, 1, 1, 128}), MakePixel(1, 1, 1, 128));
}

class StartupTest : public testing::Test {
 protected:
  void SetUp() override { TakeShownBoxes(); }
  LauncherFolder folder;
};

TEST_F(StartupTest, TheBackgroundWindowShowsThePremultipliedSkinAndHoldsNoControls) {
  LauncherWindows windows;
  TMainForm& background = windows.Background();
  EXPECT_EQ(background.ChildCount(), 0);
  EXPECT_EQ(background.lblStatus, nullptr);
  EXPECT_EQ(background.ClientWidth(), 950);
  EXPECT_EQ(background.ClientHeight(), 800);
  const TGraphic* layer = background.LayeredImage();
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->Width(), 950);
  EXPECT_EQ(layer->Height(), 800);
  EXPECT_EQ(layer->DrawnPixel(kSkinTransparentBand + 3, 400), MakePixel(100, 50, 25, 128));
  EXPECT_EQ(layer->DrawnPixel(3, 400), MakePixel(0, 0, 0, 0));
  EXPECT_EQ(layer->DrawnPixel(500, 700), MakePixel(200, 100, 50, 255));
  // The control window has every control, shaped and keyed to white.
  TMainForm& controls = windows.Controls();
  EXPECT_EQ(controls.ChildCount(), 28);
  EXPECT_EQ(controls.Color(), clWhite);
  EXPECT_TRUE(controls.TransparentColor());
  EXPECT_EQ(controls.TransparentColorValue(), clWhite);
  EXPECT_EQ(MainForm, &background);
  EXPECT_EQ(MainFormFG, &controls);
  windows.WaitForJob();
  EXPECT_TRUE(TakeShownBoxes().empty());
}

TEST_F(StartupTest, StartAndFullCheckStayDisabledUntilTheFirstJobHasEnded) {
  LauncherWindows windows;
  TMainForm& form = windows.Controls();
  ASSERT_NE(form.job, nullptr);
  EXPECT_FALSE(form.StartBtn->Enabled());
  EXPECT_FALSE(form.FullCheckBtn->Enabled());
  // As made, before the window thread has run anything: how the job begins.
  EXPECT_EQ(form.lblStatus->Caption(), u"Downloading updates list");
  EXPECT_TRUE(form.downloadStatus->Visible());
  EXPECT_TRUE(form.speedStatus->Visible());
  windows.WaitForJob();
  EXPECT_TRUE(form.StartBtn->Enabled());
  EXPECT_TRUE(form.FullCheckBtn->Enabled());
  EXPECT_EQ(form.lblStatus->Caption(), u"All files are up to date, You may start the game");
  EXPECT_EQ(form.lblStatus->Tag(), 7);
}

TEST_F(StartupTest, RegionHoldsVisibleControlsAndThePanelButNotTransparentButtonPixels) {
  LauncherWindows windows;
  TMainForm& form = windows.Controls();
  ASSERT_NE(form.WindowRegion(), nullptr);
  const TRegion& region = *form.WindowRegion();
  struct Point {
    const char* what;
    int x, y;
    bool inRegion;
  };
  for (const Point& p : {
           Point{"a label", 230, 495, true},
           Point{"a progress bar", 300, 520, true},
           Point{"the close button", 548, 557, true},
           Point{"the hidden panel's rectangle", 1300, 360, true},
           Point{"skin outside every control", 100, 100, false},
           Point{"the transparent pixel of Full check", 393, 544, false},
           Point{"its opaque neighbour", 394, 544, true},
           Point{"a hidden label (fileProgress)", 1310, 60, false},
       }) {
    EXPECT_EQ(region.Contains(p.x, p.y), p.inRegion) << p.what;
  }
  windows.WaitForJob();
}

TEST_F(StartupTest, DragMaskMarksVisibleLabelsAndBarsOnly) {
  LauncherWindows windows;
  TMainForm& form = windows.Controls();
  // Painted once the windows are up (the window thread's first calls), from
  // the controls as they were made.
  WindowThread::ProcessPending();
  ASSERT_EQ(form.dragMask->Width(), 950);
  ASSERT_EQ(form.dragMask->Height(), 800);
  EXPECT_TRUE(DragMaskAt(*form.dragMask, 230, 495)) << "lblStatus";
  EXPECT_TRUE(DragMaskAt(*form.dragMask, 300, 520)) << "total_progress";
  EXPECT_FALSE(DragMaskAt(*form.dragMask, 548, 557)) << "CloseBtn";
  EXPECT_FALSE(DragMaskAt(*form.dragMask, 100, 100)) << "skin only";

  // A label hidden later (as the job hides its texts) is out of both.
  EXPECT_TRUE(DragMaskAt(*form.dragMask, 700, 560)) << "downloadStatus";
  form.downloadStatus->SetVisible(false);
  TBitmap mask;
  PaintDragMask(DragHandles(form), form.ClientWidth(), form.ClientHeight(), mask);
  EXPECT_FALSE(DragMaskAt(mask, 700, 560));
  EXPECT_FALSE(ControlWindowRegion(form).Contains(700, 560));
  windows.WaitForJob();
}

TEST_F(StartupTest, AHitTestBeforeTheWindowThreadHasRunPaintsTheDragMaskAsTheWindowWasMade) {
  LauncherWindows windows;
  TMainForm& form = windows.Controls();
  // Hidden after the window was made, before anything posted has run.
  form.downloadStatus->SetVisible(false);
  EXPECT_EQ(form.HandleHitTest(form.Left() + 230, form.Top() + 495), THitTest::htCaption) << "lblStatus";
  EXPECT_EQ(form.HandleHitTest(form.Left() + 548, form.Top() + 557), THitTest::htClient) << "CloseBtn";
  EXPECT_TRUE(DragMaskAt(*form.dragMask, 700, 560)) << "downloadStatus, visible when the window was made";
  // The posted painting then finds the mask made and keeps it.
  WindowThread::ProcessPending();
  EXPECT_TRUE(DragMaskAt(*form.dragMask, 700, 560));
  windows.WaitForJob();
}

TEST(StartupShortcut, EveryStartPlacesTheDesktopShortcutOnceTheWindowsAreUp) {
  TakeShownBoxes();
  TempFolder desktop;
  const String desktopPath = desktop.ProgramPath();
  Headless::SetDesktopFolder(desktopPath.substr(0, desktopPath.size() - 1));
  LauncherSetup setup;
  setup.placeShortcut = true;
  LauncherFolder folder(setup);
  {
    LauncherWindows windows;
    // The window thread's first calls, once the windows are up.
    WindowThread::ProcessPending();
    ShellLinkFields link;
    EXPECT_TRUE(LoadShellLink(DesktopFolder() + u"\\VARNHOLT.lnk", link));
    EXPECT_EQ(link.path, ApplicationExeName());
    EXPECT_EQ(link.workingFolder, ApplicationFolder());
    windows.WaitForJob();
  }
  Headless::SetDesktopFolder(String());
  EXPECT_TRUE(TakeShownBoxes().empty());
}

TEST_F(StartupTest, OverlappingButtonsPutBackWhatAnEarlierOneCutOut) {
  LauncherWindows windows;
  TMainForm& form = windows.Controls();
  windows.WaitForJob();
  // Full check is disabled again, so its picture is the one with the
  // transparent corner; a later button laid over that corner fills it.
  form.FullCheckBtn->SetEnabled(false);
  form.FullCheckBtn->Picture().Assign(*form.FullCheckBtn->DisPict().Graphic());
  ASSERT_FALSE(ControlWindowRegion(form).Contains(393, 544));
  // An earlier control's rectangle does not (the pixel is cut after it),
  // a later one's does.
  form.CloseBtn->SetBounds(380, 530, 26, 26);
  EXPECT_FALSE(ControlWindowRegion(form).Contains(393, 544));
  form.SwitchBtn_EN->SetBounds(385, 540, 25, 17);
  EXPECT_TRUE(ControlWindowRegion(form).Contains(393, 544));
}

TEST_F(StartupTest, HitTestsTellTheDragHandlesFromTheControls) {
  LauncherWindows windows;
  TMainForm& background = windows.Background();
  TMainForm& controls = windows.Controls();
  windows.WaitForJob();
  const int left = controls.Left();
  const int top = controls.Top();

  dragHit = true;
  EXPECT_EQ(background.HandleHitTest(left + 5, top + 5), THitTest::htCaption);
  EXPECT_FALSE(dragHit);

  EXPECT_EQ(controls.HandleHitTest(left + 230, top + 495), THitTest::htCaption) << "a label";
  EXPECT_TRUE(dragHit);

  EXPECT_EQ(controls.HandleHitTest(left + 548, top + 557), THitTest::htClient) << "the button gets the mouse";
  EXPECT_FALSE(dragHit);

  controls.SetEnabled(false);
  EXPECT_EQ(controls.HandleHitTest(left + 230, top + 495), THitTest::htNowhere);
  controls.SetEnabled(true);
}

TEST_F(StartupTest, MovingEitherWindowCarriesTheOtherWithoutEcho) {
  LauncherWindows windows;
  TMainForm& background = windows.Background();
  TMainForm& controls = windows.Controls();
  windows.WaitForJob();
  ASSERT_EQ(background.Left(), controls.Left());
  ASSERT_EQ(background.Top(), controls.Top());
  int backgroundMoves = 0;
  int controlMoves = 0;
  // Counted beside the windows' own move handling.
  background.SetOnMove([&](TObject* sender) {
    ++backgroundMoves;
    background.WMMove(sender);
  });
  controls.SetOnMove([&](TObject* sender) {
    ++controlMoves;
    controls.WMMove(sender);
  });

  // Pressed on skin outside every control: the point falls through the
  // control window to the background window, which moves; the control
  // window follows and sends nothing back.
  int x = background.Left() + 100;
  int y = background.Top() + 100;
  ASSERT_EQ(Headless::FormAt(x, y), &background);
  EXPECT_EQ(Headless::DragWindow(x, y, 40, 25), &background);
  EXPECT_EQ(controls.Left(), background.Left());
  EXPECT_EQ(controls.Top(), background.Top());
  EXPECT_EQ(backgroundMoves, 1);
  EXPECT_EQ(controlMoves, 1);

  // Pressed on a fully transparent pixel of the Full-check button: the same.
  x = background.Left() + 393;
  y = background.Top() + 544;
  backgroundMoves = controlMoves = 0;
  EXPECT_EQ(Headless::DragWindow(x, y, -10, 5), &background);
  EXPECT_EQ(backgroundMoves, 1);
  EXPECT_EQ(controlMoves, 1);

  // Pressed on a label: the control window moves, the background follows,
  // and its move does not come back.
  backgroundMoves = controlMoves = 0;
  x = controls.Left() + 230;
  y = controls.Top() + 495;
  ASSERT_EQ(Headless::FormAt(x, y), &controls);
  EXPECT_EQ(Headless::DragWindow(x, y, -30, 12), &controls);
  EXPECT_EQ(background.Left(), controls.Left());
  EXPECT_EQ(background.Top(), controls.Top());
  EXPECT_EQ(controlMoves, 1);
  EXPECT_EQ(backgroundMoves, 1);

  // Pressed on a button: nothing moves.
  const int left = controls.Left();
  EXPECT_EQ(Headless::DragWindow(controls.Left() + 548, controls.Top() + 557, 50, 50), nullptr);
  EXPECT_EQ(controls.Left(), left);
  EXPECT_EQ(background.Left(), left);
}

TEST_F(StartupTest, TheNewsPanelIsCreatedHiddenAndLoadsWithoutTheCache) {
  LauncherWindows windows;
  TMainForm& form = windows.Controls();
  // Made, and its page asked for, once the windows are shown and the window
  // thread runs.
  EXPECT_EQ(form.browser, nullptr);
  WindowThread::ProcessPending();
  ASSERT_NE(form.browser, nullptr);
  EXPECT_FALSE(form.browser->Visible());
  EXPECT_EQ(form.browser->BoundsRect(), form.Panel1->BoundsRect());
  const auto navigations = Headless::BrowserNavigations(*form.browser);
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_EQ(navigations[0].url, u"https://news.varnholt.example/");
  EXPECT_EQ(navigations[0].flags, 4);
  EXPECT_FALSE(form.newsLoaded);
  windows.WaitForJob();
}

TEST_F(StartupTest, WithoutAnHtmlEngineThereIsNoNewsPanelAndNothingIsReported) {
  Headless::SetBrowserAvailable(false);
  LauncherWindows windows;
  windows.WaitForJob();
  Headless::SetBrowserAvailable(true);
  EXPECT_EQ(windows.Controls().browser, nullptr);
  EXPECT_TRUE(TakeShownBoxes().empty());
}

TEST_F(StartupTest, TaskbarProgressStartsEmptyAndFollowsTheJob) {
  Headless::TakeTaskbarCalls();
  LauncherWindows windows;
  ASSERT_NE(windows.Controls().taskbarList, nullptr);
  // The taskbar is set up once the windows are up, not while they are made.
  EXPECT_TRUE(Headless::TakeTaskbarCalls().empty());
  windows.WaitForJob();
  const auto calls = Headless::TakeTaskbarCalls();
  ASSERT_FALSE(calls.empty()) << "the job reports to the window's taskbar";
  // What the button is told first is a state: the empty one, or the job's
  // own if the job got there before the taskbar was set up.
  EXPECT_TRUE(calls.front().isState);
  EXPECT_TRUE(calls.back().isState);
  EXPECT_EQ(calls.back().state, TaskbarState::NoProgress);
  EXPECT_NE(windows.Controls().taskbarList, nullptr);
}

TEST_F(StartupTest, WithoutATaskbarNoTaskbarCallIsMade) {
  Headless::SetTaskbarAvailable(false);
  Headless::TakeTaskbarCalls();
  LauncherWindows windows;
  windows.WaitForJob();
  Headless::SetTaskbarAvailable(true);
  EXPECT_EQ(windows.Controls().taskbarList, nullptr);
  EXPECT_TRUE(Headless::TakeTaskbarCalls().empty());
}

TEST_F(StartupTest, AFrameStripTallerThanTheButtonCutsNothingBelowIt) {
  LauncherWindows windows;
  TMainForm& form = windows.Controls();
  windows.WaitForJob();
  // Start shows a whole two-frame strip whose second block has transparent
  // pixels: they lie below the button and are none of its pixels.
  TPngImage strip(TPngFormat::RGBA, 104, 2 * 99);
  for (int y = 0; y < strip.Height(); ++y) {
    for (int x = 0; x < strip.Width(); ++x) strip.SetPixel(x, y, {1, 2, 3, static_cast<uint8_t>(y < 99 ? 255 : 0)});
  }
  strip.SetPixel(0, 0, {0, 0, 0, 0});
  // Runs of transparent pixels: inside a row, and up to its right end.
  for (int x = 10; x < 20; ++x) strip.SetPixel(x, 1, {0, 0, 0, 0});
  for (int x = 100; x < 104; ++x) strip.SetPixel(x, 2, {0, 0, 0, 0});
  form.StartBtn->Picture().Assign(strip);
  ASSERT_EQ(form.StartBtn->Width(), 104);
  const TRegion region = ControlWindowRegion(form);
  EXPECT_FALSE(region.Contains(425, 543)) << "the button's own transparent pixel";
  EXPECT_TRUE(region.Contains(426, 543));
  EXPECT_TRUE(region.Contains(434, 544));
  for (int x = 435; x < 445; ++x) EXPECT_FALSE(region.Contains(x, 544)) << x;
  EXPECT_TRUE(region.Contains(445, 544));
  EXPECT_TRUE(region.Contains(524, 545));
  for (int x = 525; x < 529; ++x) EXPECT_FALSE(region.Contains(x, 545)) << x;
  EXPECT_FALSE(region.Contains(430, 543 + 120)) << "below the button";
}

TEST_F(StartupTest, TheControlWindowIsOwnedByTheMainWindow) {
  LauncherWindows windows;
  EXPECT_EQ(Application::MainForm(), &windows.Background());
  EXPECT_EQ(windows.Controls().OwnerForm(), &windows.Background());
  EXPECT_EQ(windows.Background().OwnerForm(), nullptr);
  windows.WaitForJob();
}

}  // namespace
