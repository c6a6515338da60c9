// The window layer's portable logic: regions, label layout, forms' window
// state; and, headless, what the backend records instead of a screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "GraphicsTestSupport.h"
#include "platform/ExtCtrls.h"
#include "platform/Files.h"
#include "platform/Fonts.h"
#include "platform/Forms.h"
#include "platform/Region.h"
#include "platform/Resources.h"
#include "platform/Shell.h"
#include "platform/StdCtrls.h"
#include "platform/WebBrowser.h"
#include "platform/WindowThread.h"
#ifndef _WIN32
#include "platform/Headless.h"
#endif

namespace {

// --- Regions -----------------------------------------------------------------

// The same operations on a plain grid of pixels.
class PixelModel {
 public:
  // The random rectangles end at most at 43 + 19 = 62 across and 35 + 15 = 50 down, so a free
  // margin stays around them and stray pixels beyond their edges would be noticed.
  static constexpr int kW = 64;  // larger than any rectangle the test makes
  static constexpr int kH = 52;

  // Right and bottom are exclusive, as in TRect, so a rectangle without width or height changes
  // nothing. Pixels hold 0 or 1 and nothing else, which Area relies on when it counts the ones.
  void Apply(const TRect& r, bool exclusive) {
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, kH); ++y) {
      for (int x = std::max(r.left, 0); x < std::min(r.right, kW); ++x) {
        char& p = pixels_[static_cast<size_t>(y * kW + x)];
        p = exclusive ? !p : 1;
      }
    }
  }
  bool At(int x, int y) const { return pixels_[static_cast<size_t>(y * kW + x)] != 0; }
  long long Area() const { return std::count(pixels_.begin(), pixels_.end(), 1); }

 private:
  std::vector<char> pixels_ = std::vector<char>(kW * kH, 0);
};

// An ASSERT in here ends this helper but not the test that called it, so after a failure the
// caller goes on with its next step.
void ExpectMatches(const TRegion& region, const PixelModel& model, const std::string& trace) {
  for (int y = 0; y < PixelModel::kH; ++y) {
    for (int x = 0; x < PixelModel::kW; ++x) {
      ASSERT_EQ(region.Contains(x, y), model.At(x, y)) << "pixel " << x << "," << y << " after " << trace;
    }
  }
  ASSERT_EQ(region.Area(), model.Area()) << trace;
  // The rectangles are disjoint and cover exactly the region.
  const std::vector<TRect> rects = region.Rects();
  // Both checks are needed: the sum alone could hide an overlap that makes up for a gap, and
  // disjointness alone would not notice a missing part.
  long long covered = 0;
  for (size_t i = 0; i < rects.size(); ++i) {
    ASSERT_FALSE(rects[i].IsEmpty());
    covered += static_cast<long long>(rects[i].Width()) * rects[i].Height();
    for (size_t j = i + 1; j < rects.size(); ++j) {
      ASSERT_TRUE(IntersectRect(rects[i], rects[j]).IsEmpty()) << trace;
    }
  }
  ASSERT_EQ(covered, model.Area()) << trace;
}

TEST(RegionTest, UnionAndExclusiveOrAgreeWithAPixelModel) {
  // The standard fixes the numbers that std::mt19937 gives for a seed, and the plain % keeps them
  // alike on every library; the standard distributions may differ between libraries.
  std::mt19937 random(20261215);  // fixed random seed: the same run every time
  for (int round = 0; round < 40; ++round) {
    TRegion region;
    PixelModel model;
    std::ostringstream trace;
    for (int step = 0; step < 30; ++step) {
      const int left = static_cast<int>(random() % 44);
      const int top = static_cast<int>(random() % 36);
      // Many 1 x 1 toggles, as the window's cut-outs of transparent pixels.
      const bool pixel = random() % 3 == 0;
      // A width or height of 0 can come up here, so empty rectangles are mixed in with the others
      // and must leave the region as it was.
      const int width = pixel ? 1 : static_cast<int>(random() % 20);
      const int height = pixel ? 1 : static_cast<int>(random() % 16);
      const bool exclusive = random() % 2 == 0;
      const TRect r{left, top, left + width, top + height};
      // The trace holds every operation of the round so far, so a failure message is enough to
      // rebuild the region by hand.
      trace << (exclusive ? " xor(" : " or(") << left << "," << top << "," << width << "," << height << ")";
      if (exclusive) {
        region.Xor(r);
      } else {
        region.Union(r);
      }
      model.Apply(r, exclusive);
      ExpectMatches(region, model, trace.str());
    }
  }
}

// Equality has to depend on the covered pixels and not on how they were put together. The first
// region cuts a corner out of a square, the second joins two columns, the third joins two rows in
// reverse order.
TEST(RegionTest, TheSameSetGivesTheSameRectangles) {
  // An L shape built three ways.
  TRegion a;
  a.Union({0, 0, 10, 10});
  a.Xor({5, 5, 10, 10});
  TRegion b;
  b.Union({0, 0, 5, 10});
  b.Union({5, 0, 10, 5});
  TRegion c;
  c.Union({0, 5, 5, 10});
  c.Union({0, 0, 10, 5});
  EXPECT_EQ(a, b);
  EXPECT_EQ(b, c);
  // The rectangles come as horizontal bands from top to bottom, and the comparison includes their
  // order: a full-width band for rows 0 to 4, then the left half for rows 5 to 9.
  EXPECT_EQ(a.Rects(), (std::vector<TRect>{{0, 0, 10, 5}, {0, 5, 5, 10}}));
  EXPECT_EQ(a.Bounds(), (TRect{0, 0, 10, 10}));
}

TEST(RegionTest, ToggledPixelsAreCutAndALaterRectanglePutsThemBack) {
  // A button with one transparent pixel, then a label overlapping it.
  TRegion region;
  region.Union({10, 10, 20, 20});
  region.Xor({12, 12, 13, 13});
  EXPECT_FALSE(region.Contains(12, 12));
  EXPECT_TRUE(region.Contains(13, 12));
  // The square has 10 * 10 = 100 pixels and the toggle takes one away.
  EXPECT_EQ(region.Area(), 99);
  region.Union({11, 11, 14, 14});
  EXPECT_TRUE(region.Contains(12, 12));
  // Two transparent buttons over one point toggle it twice: back in.
  region.Xor({15, 15, 16, 16});
  region.Xor({15, 15, 16, 16});
  EXPECT_TRUE(region.Contains(15, 15));
  // Empty rectangles change nothing.
  const TRegion before = region;
  region.Union({30, 30, 30, 40});
  // The bottom edge 29 lies above the top edge 30; such a reversed rectangle counts as empty too.
  region.Xor({30, 30, 40, 29});
  EXPECT_EQ(region, before);
}

// --- Labels ------------------------------------------------------------------

TEST(LabelTest, AlignmentPlacesTheTextInsideTheControl) {
  TLabel label;
  label.SetBounds(573, 554, 149, 21);
  TFont font;
  font.name = u"Caladea";
  font.height = -12;
  font.bold = true;
  label.SetFont(font);
  label.SetCaption(u"12.5 MB of 80 MB");
  const int width = label.TextSize().width;
  // The text must be narrower than the control, or the three alignments could not be told apart
  // below.
  ASSERT_GT(width, 0);
  ASSERT_LT(width, 149);

  label.SetAlignment(TAlignment::taRightJustify);
  // TextOrigin is relative to the control and not to its parent: right alignment puts the text's
  // end at 149, the control's width, and left alignment starts at 0 although the control sits at
  // 573.
  EXPECT_EQ(label.TextOrigin().x + width, 149);
  label.SetAlignment(TAlignment::taCenter);
  EXPECT_EQ(label.TextOrigin().x, (149 - width) / 2);
  label.SetAlignment(TAlignment::taLeftJustify);
  EXPECT_EQ(label.TextOrigin().x, 0);
  EXPECT_EQ(label.TextOrigin().y, 0);
  // Without AutoSize the control keeps its bounds whatever the text.
  label.SetCaption(u"1 MB");
  EXPECT_EQ(label.BoundsRect(), (TRect{573, 554, 722, 575}));
}

TEST(LabelTest, AutoSizeFitsTheTextAndKeepsTheAlignedEdge) {
  TLabel left;
  left.SetBounds(1298, 292, 104, 16);
  left.SetAutoSize(true);
  left.SetCaption(u"Choose language:");
  const TTextExtent size = left.TextSize();
  // AutoSize replaces both the 104 and the 16 given above by the text's own size, while the top
  // left corner stays.
  EXPECT_EQ(left.BoundsRect(), (TRect{1298, 292, 1298 + size.width, 292 + size.height}));
  // A bigger font grows it again, from the same left edge.
  TFont font = left.Font();
  font.height = -20;
  left.SetFont(font);
  EXPECT_EQ(left.Left(), 1298);
  EXPECT_EQ(left.Width(), left.TextSize().width);
  EXPECT_GT(left.Width(), size.width);

  TLabel right;
  right.SetAlignment(TAlignment::taRightJustify);
  right.SetBounds(664, 493, 58, 19);
  right.SetAutoSize(true);
  // The right edge is 664 + 58 = 722 and must hold while the text grows, shrinks and finally
  // vanishes. The left edge moves instead, because the alignment is to the right.
  for (const char16_t* caption : {u"5%", u"100%", u""}) {
    right.SetCaption(caption);
    EXPECT_EQ(right.Left() + right.Width(), 722) << StringToUtf8(caption);
    EXPECT_EQ(right.Width(), right.TextSize().width);
  }
  EXPECT_EQ(right.Width(), 0);
  // An empty caption takes the width to 0 but keeps a height.
  EXPECT_GT(right.Height(), 0);
}

TEST(LabelTest, TellsOfEveryCaptionAndVisibilitySetWithoutAForm) {
  TLabel label;
  int changes = 0;
  // The handler runs for every set, whether or not the value differs: the second "a" counts as
  // well, which makes four calls for four sets.
  label.SetOnChange([&] { ++changes; });
  label.SetCaption(u"a");
  label.SetCaption(u"a");
  label.SetVisible(true);
  label.SetVisible(false);
  EXPECT_EQ(changes, 4);
  EXPECT_FALSE(label.Visible());
}

// --- Forms -------------------------------------------------------------------

TEST(FormStateTest, PlaceAtMovesWithOneMoveNewsAndNoneWhenItStays) {
  WindowThread::Bind();
  TForm form;
  form.SetBorderStyle(TFormBorderStyle::bsNone);
  form.SetBounds(10, 20, 50, 40);
  std::vector<TPoint> moves;
  // The handler reads the form's position while it is being told, so Left and Top must already
  // hold the new place when the news arrives.
  form.SetOnMove([&](TObject* sender) {
    EXPECT_EQ(sender, &form);
    moves.push_back({form.Left(), form.Top()});
  });
  form.Show();
  WindowThread::ProcessPending();
  // Showing the form may bring move news of its own; it is handled and dropped first, so the
  // counts below belong to PlaceAt alone.
  moves.clear();
  form.PlaceAt(110, 120);
  // The news is expected by the time PlaceAt returns, as no messages are processed in between.
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].x, 110);
  EXPECT_EQ(moves[0].y, 120);
  form.PlaceAt(110, 120);
  EXPECT_EQ(moves.size(), 1u);
  TRect rect;
  ASSERT_TRUE(form.ReadScreenRect(rect));
  // The size stays 50 x 40, so the window reaches from 110, 120 to 160, 160.
  EXPECT_EQ(rect, (TRect{110, 120, 160, 160}));
  form.Hide();
}

TEST(FormStateTest, OwnedFormsDisappearWithTheirMinimisedOwner) {
  WindowThread::Bind();
  TForm owner, owned;
  for (TForm* form : {&owner, &owned}) {
    form->SetBorderStyle(TFormBorderStyle::bsNone);
    form->SetBounds(100, 100, 60, 40);
  }
  owned.SetOwnerForm(&owner);
  EXPECT_EQ(owned.OwnerForm(), &owner);
  owner.Show();
  owned.Show();
  WindowThread::ProcessPending();
  EXPECT_TRUE(owner.Showing());
  EXPECT_TRUE(owned.Showing());
  // Application::Minimize acts on the main form, so the owner has to be made that first.
  Application::SetMainForm(&owner);
  Application::Minimize();
  WindowThread::ProcessPending();
  EXPECT_TRUE(owner.Minimized());
  EXPECT_FALSE(owner.Showing());
  EXPECT_FALSE(owned.Showing());
  // Visible is what the program asked for and Showing is what is on the screen. Minimising the
  // owner changes the second for the owned form but not the first, which is how it comes back on
  // Restore without another Show.
  EXPECT_TRUE(owned.Visible());
  owner.Restore();
  WindowThread::ProcessPending();
  EXPECT_FALSE(owner.Minimized());
  EXPECT_TRUE(owned.Showing());
  owned.Hide();
  owner.Hide();
  // The form is a local of this test, so the application must let go of it before it is destroyed.
  Application::SetMainForm(nullptr);
}

TEST(FormStateTest, ClosingTheMainFormEndsTheLoopAndAnotherOnlyHides) {
  WindowThread::Bind();
  TForm main, other;
  for (TForm* form : {&main, &other}) {
    form->SetBorderStyle(TFormBorderStyle::bsNone);
    form->SetBounds(0, 0, 20, 20);
    form->Show();
  }
  Application::SetMainForm(&main);
  other.Close();
  EXPECT_FALSE(other.Visible());
  main.Close();
  EXPECT_FALSE(main.Visible());
  // The main form was closed before the loop began, so the request to end has to be kept until
  // RunLoop finds it and returns 0.
  EXPECT_EQ(WindowThread::RunLoop(), 0);
  Application::SetMainForm(nullptr);
}

TEST(FormStateTest, ControlsKeepTheirOrderAndCursors) {
  TForm form;
  form.SetBounds(0, 0, 100, 100);
  TImage a, b;
  TPanel panel;
  a.SetBounds(0, 0, 50, 50);
  b.SetBounds(0, 0, 50, 50);
  b.SetCursor(TCursor::crHandPoint);
  panel.SetBounds(60, 60, 20, 20);
  a.SetParent(&form);
  b.SetParent(&form);
  panel.SetParent(&form);
  // Both images cover this point; the later one to get its parent lies on top, and its cursor is
  // the one that counts.
  EXPECT_EQ(form.CursorAt(10, 10), TCursor::crHandPoint);
  a.BringToFront();
  // A higher index is nearer to the front: of three controls, BringToFront gives index 2 and
  // SendToBack gives index 0.
  EXPECT_EQ(form.Controls(2), &a);
  EXPECT_EQ(form.CursorAt(10, 10), TCursor::crDefault);
  panel.SendToBack();
  EXPECT_EQ(form.Controls(0), &panel);
  // A windowed control lies above every non-windowed one, wherever it is
  // in the order.
  b.SetBounds(55, 55, 40, 40);
  // The panel is at the back of the order, yet it wins at 65, 65, where it overlaps the image. At
  // 90, 90 the panel has already ended, at 80, and the image is found.
  EXPECT_EQ(form.ControlAtPos(65, 65, true), &panel);
  EXPECT_EQ(form.ControlAtPos(90, 90, true), &b);
}

#ifdef _WIN32

// --- The Win32 backend's system calls ------------------------------------------

TEST(Win32WindowLayerTest, StringTableEntriesComeOutExactly) {
  // The same variable is used throughout, so the check for an empty text after number 5 shows that
  // a failed load clears what the previous one left.
  String text;
  ASSERT_TRUE(LoadStringResource(4, text));
  EXPECT_EQ(text, u"Downloading ");
  ASSERT_TRUE(LoadStringResource(16, text));
  EXPECT_EQ(text, u"FILE IN USE!\n\nYour game is running");
  ASSERT_TRUE(LoadStringResource(104, text));
  EXPECT_EQ(text, u"Загружаем ");
  EXPECT_FALSE(LoadStringResource(5, text));
  EXPECT_TRUE(text.empty());
  // String table numbers have 16 bits, so 70000 cannot name an entry and must not be cut down to
  // one that can.
  EXPECT_FALSE(LoadStringResource(70000, text));
}

TEST(Win32WindowLayerTest, NamedFontResourceInstallsPrivately) {
  std::string_view bytes;
  ASSERT_EQ(FindNamedRcData(u"caladea", bytes), ResourceLookup::Found);
  ASSERT_GT(bytes.size(), 1000u);
  // The length is given because the signature contains zero bytes; without it the literal would
  // end at the first of them.
  EXPECT_EQ(bytes.substr(0, 4), std::string_view("\x00\x01\x00\x00", 4));
  EXPECT_GE(InstallPrivateFont(bytes), 1u);
  // The result is the number of faces installed, so 0 is how a refusal is told.
  EXPECT_EQ(InstallPrivateFont("not a font at all, not at all"), 0u);
  EXPECT_EQ(FindNamedRcData(u"PTSERIF", bytes), ResourceLookup::NotFound);
  EXPECT_EQ(FindNamedRcData(u"", bytes), ResourceLookup::NotFound);
}

TEST(Win32WindowLayerTest, CopiesReplacingAndReportsAMissingSourceOrProgram) {
  const String folder = Utf8ToString(::testing::TempDir()) + u"window-layer-copy";
  SystemError error = 0;
  ASSERT_TRUE(ForceDirectories(folder, error));
  const String from = folder + u"\\from.ini";
  const String to = folder + u"\\to.ini";
  WriteFileBytes(from, std::string_view("new\r\n\0x", 7));
  // The old content is longer than the new seven bytes, and the read buffer is larger than both. A
  // copy that overwrote without shortening the file would leave a tail that shows in the
  // comparison.
  WriteFileBytes(to, "old and longer");
  ASSERT_TRUE(CopyFileReplacing(from, to, error));
  TFile file = TFile::OpenForReading(to, TFile::Share::Read, error);
  ASSERT_TRUE(file.IsOpen());
  char buffer[32];
  size_t read = 0;
  ASSERT_TRUE(file.Read(buffer, sizeof buffer, read));
  EXPECT_EQ(std::string(buffer, read), std::string("new\r\n\0x", 7));
  // The next copy names the same target, so the file is closed first and the error can come from
  // the missing source alone.
  file.Close();
  EXPECT_FALSE(CopyFileReplacing(folder + u"\\missing.ini", to, error));
  EXPECT_EQ(error, 2u);  // ERROR_FILE_NOT_FOUND
  uint32_t startError = 0;
  EXPECT_FALSE(StartProgram(folder + u"\\no game.exe", TShowCommand::ShowNormal, startError));
  EXPECT_NE(startError, 0u);
}

TEST(Win32WindowLayerTest, BrowserIsMadeOrStaysAbsentAndGoesCleanly) {
  WindowThread::Bind();
  TForm form;
  form.SetBorderStyle(TFormBorderStyle::bsNone);
  form.SetBounds(0, 0, 200, 100);
  // A null result is accepted here, since the machine may be unable to provide the browser object.
  // The checks on it are then skipped, and the line printed at the end tells which way the run
  // went.
  auto browser = TWebBrowser::Create(form, {10, 10, 110, 60});
  const bool made = browser != nullptr;
  if (browser) {
    EXPECT_NE(browser->Handle(), nullptr);
    EXPECT_FALSE(browser->Visible());
    browser->Navigate(u"about:blank", kNavNoReadFromCache);
    // The condition is never true, so this simply processes messages for 200 milliseconds and
    // gives the navigation time to proceed. How far it gets is left open; the state just has to
    // lie in its range.
    WindowThread::PumpUntil([] { return false; }, std::chrono::milliseconds(200));
    const int32_t state = browser->ReadyState();
    EXPECT_GE(state, 0);
    EXPECT_LE(state, READYSTATE_COMPLETE_VALUE);
  }
  browser.reset();
  // The form outlives its browser: destroying the host first must leave the
  // form working.
  form.Show();
  form.Update();
  EXPECT_NE(form.Handle(), nullptr);
  form.Hide();
  std::printf("browser object: %s\n", made ? "made" : "not available");
}

#else

// --- Headless records ----------------------------------------------------------

TEST(HeadlessWindowTest, LabelsDrawGlyphsOverTheSkinWithoutABox) {
  TForm form;
  form.SetBounds(0, 0, 100, 40);
  TImage skin;
  skin.SetBounds(0, 0, 100, 40);
  skin.Picture().Assign(SolidPng(TPngFormat::RGB, 100, 40, {200, 0, 0, 255}));
  skin.SetParent(&form);
  TLabel label;
  label.SetBounds(10, 5, 50, 20);
  TFont font;
  font.height = -15;  // cell 18, advance 9
  font.color = ColorRgb(0, 0, 255);
  label.SetFont(font);
  // With 9 pixels per character the A starts at column 10, the space at 19 and the B at 28. The
  // label ends before column 60, so the D, which starts at 55, is cut in the middle.
  label.SetCaption(u"A B CDEFGHI");  // 99 pixels: cut at the label's 50
  label.SetParent(&form);
  Settle(form);
  const TRgba red{200, 0, 0, 255};
  const TRgba blue{0, 0, 255, 255};
  EXPECT_EQ(ScreenAt(form, 12, 20), blue);  // inside the A
  EXPECT_EQ(ScreenAt(form, 12, 6), red);    // above the glyph, inside the label
  EXPECT_EQ(ScreenAt(form, 23, 20), red);   // the space
  EXPECT_EQ(ScreenAt(form, 30, 20), blue);  // the B
  EXPECT_EQ(ScreenAt(form, 59, 20), blue);  // last column of the label
  EXPECT_EQ(ScreenAt(form, 62, 20), red);   // text beyond the label is cut
  // "AB" is 18 pixels wide and now fills columns 42 to 59, so the place of the old A must show the
  // skin again.
  label.SetAlignment(TAlignment::taRightJustify);
  label.SetCaption(u"AB");
  Settle(form);
  EXPECT_EQ(ScreenAt(form, 12, 20), red);
  EXPECT_EQ(ScreenAt(form, 59, 20), red);  // the gap after B, at the right edge
  EXPECT_EQ(ScreenAt(form, 58, 20), blue);
}

TEST(HeadlessWindowTest, FormAtHonoursRegionsLayersColourKeysAndOwnership) {
  WindowThread::Bind();
  TForm back, front;
  back.SetBorderStyle(TFormBorderStyle::bsNone);
  back.SetBounds(100, 100, 40, 30);
  TBitmap skin;
  // The rows from 20 down stay fully transparent, so a point there is to fall through this window,
  // unlike one in the white part above.
  skin.SetSize(40, 30);  // transparent black
  skin.Canvas().SetBrushColor(clWhite);
  skin.Canvas().FillRect({0, 0, 40, 20});  // opaque top part
  uint32_t error = 0;
  ASSERT_TRUE(back.SetLayeredImage(skin, error));
  ASSERT_NE(back.LayeredImage(), nullptr);
  EXPECT_EQ(back.LayeredImage()->DrawnPixel(5, 5), MakePixel(255, 255, 255));
  EXPECT_EQ(back.LayeredImage()->DrawnPixel(5, 25), 0u);

  front.SetBorderStyle(TFormBorderStyle::bsNone);
  front.SetBounds(100, 100, 40, 30);
  front.SetOwnerForm(&back);
  front.SetColor(clWhite);
  TImage button;
  button.SetBounds(0, 0, 10, 10);
  button.Picture().Assign(SolidPng(TPngFormat::RGB, 10, 10, {0, 0, 255, 255}));
  button.SetParent(&front);
  TRegion region;
  region.Union({0, 0, 20, 10});
  // Cutting out one pixel splits the 20 x 10 rectangle into four: the rows above it, the pieces
  // left and right of it, and the rows below it.
  region.Xor({3, 3, 4, 4});
  front.SetWindowRegion(region);
  front.SetTransparentColorValue(clWhite);
  front.SetTransparentColor(true);
  ASSERT_NE(front.WindowRegion(), nullptr);
  EXPECT_EQ(front.WindowRegion()->Rects().size(), 4u);

  // The owned form is shown first and still lies above its owner.
  front.Show();
  back.Show();
  Settle(front);
  EXPECT_EQ(Headless::FormAt(105, 105), &front);  // the button
  EXPECT_EQ(Headless::FormAt(103, 103), &back);   // the pixel cut from the region
  EXPECT_EQ(Headless::FormAt(115, 105), &back);   // in the region, but white: keyed out
  EXPECT_EQ(Headless::FormAt(105, 115), &back);   // outside the region, opaque skin
  EXPECT_EQ(Headless::FormAt(105, 125), nullptr);  // skin alpha 0
  EXPECT_EQ(Headless::FormAt(99, 105), nullptr);

  // Dragging: a form that answers htCaption moves; the other does not.
  back.SetOnHitTest([](int, int, THitTest& answer) {
    answer = THitTest::htCaption;
    return true;
  });
  std::vector<std::string> moves;
  back.SetOnMove([&](TObject*) { moves.push_back("back"); });
  front.SetOnMove([&](TObject*) { moves.push_back("front"); });
  // This point belongs to the front form's button. That form does not answer htCaption, so nothing
  // moves, even though the form behind it would.
  EXPECT_EQ(Headless::DragWindow(105, 105, 10, 0), nullptr);
  EXPECT_EQ(Headless::DragWindow(105, 115, 10, 5), &back);
  EXPECT_EQ(moves, std::vector<std::string>{"back"});
  EXPECT_EQ(back.Left(), 110);
  EXPECT_EQ(back.Top(), 105);
  // An owned form does not follow when its owner is dragged.
  EXPECT_EQ(front.Left(), 100);
  front.Hide();
  back.Hide();
}

TEST(HeadlessWindowTest, RecordsShellOpensProgramStartsAndCopies) {
  TForm parent;
  EXPECT_TRUE(ShellOpen(u"https://example.org/", &parent, TShowCommand::Show));
  EXPECT_TRUE(ShellOpen(u"C:\\Game\\config.exe", nullptr, TShowCommand::ShowNormal));
  const auto opens = Headless::TakeShellOpens();
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].target, u"https://example.org/");
  EXPECT_EQ(opens[0].parent, &parent);
  EXPECT_EQ(opens[0].show, TShowCommand::Show);
  EXPECT_EQ(opens[1].parent, nullptr);
  EXPECT_EQ(opens[1].show, TShowCommand::ShowNormal);
  // Taking the records also empties them, so a second call finds nothing.
  EXPECT_TRUE(Headless::TakeShellOpens().empty());

  uint32_t error = 0;
  EXPECT_TRUE(StartProgram(u"C:\\Game Folder\\game.exe", TShowCommand::ShowNormal, error));
  const auto starts = Headless::TakeProgramStarts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].path, u"C:\\Game Folder\\game.exe");
  // Both functions draw on the same starts: once one of them has taken the record, the other has
  // nothing to give.
  EXPECT_TRUE(Headless::TakeStartedPrograms().empty());

  const std::string folder = ::testing::TempDir() + "copy-test";
  std::remove((folder + "/to.ini").c_str());
  SystemError made = 0;
  ASSERT_TRUE(ForceDirectories(Utf8ToString(folder), made));
  const std::string bytes("[x]\r\nlang=ru\r\n\0tail", 18);
  // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
  // before the copy reads them.
  std::ofstream(folder + "/from.ini", std::ios::binary) << bytes;
  std::ofstream(folder + "/to.ini", std::ios::binary) << "old content that is longer";
  const String from = Utf8ToString(folder + "/from.ini");
  const String to = Utf8ToString(folder + "/to.ini");
  ASSERT_TRUE(CopyFileReplacing(from, to, error));
  std::ifstream in(folder + "/to.ini", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
  EXPECT_FALSE(CopyFileReplacing(Utf8ToString(folder + "/missing.ini"), to, error));
  EXPECT_NE(error, 0u);
  const auto copies = Headless::TakeCopiedFiles();
  // A failed copy is recorded as well, marked as not copied, so a caller's attempts can be checked
  // and not just its successes.
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_TRUE(copies[0].copied);
  EXPECT_EQ(copies[0].from, from);
  EXPECT_FALSE(copies[1].copied);
}

TEST(HeadlessWindowTest, FontsAreAcceptedByTheirSignature) {
  struct Case {
    std::string bytes;
    uint32_t faces;
  };
  // These eight bytes leave room for two offsets of four bytes each after the collection header. A
  // collection that announces two faces therefore fits, while one that announces nine would need
  // 36 bytes.
  const std::string zeros(8, '\0');
  const Case cases[] = {
      {std::string("\x00\x01\x00\x00", 4) + zeros, 1},
      {"OTTO" + zeros, 1},
      {std::string("ttcf\x00\x01\x00\x00\x00\x00\x00\x02", 12) + zeros, 2},
      {std::string("ttcf\x00\x01\x00\x00\x00\x00\x00\x09", 12) + zeros, 0},  // 9 offsets do not fit
      {"GIF89a" + zeros, 0},
      {"", 0},
  };
  Headless::TakeInstalledFonts();
  for (const Case& c : cases) EXPECT_EQ(InstallPrivateFont(c.bytes), c.faces) << c.bytes.size();
  // The three accepted fonts are recorded and the refused ones are not.
  EXPECT_EQ(Headless::TakeInstalledFonts().size(), 3u);
}

TEST(HeadlessWindowTest, NamedResourcesAndStrings) {
  Headless::RegisterNamedRcData(u"CALADEA", "font bytes");
  std::string_view bytes;
  // The name was registered in capitals, so the lookup must ignore case, as Windows does with
  // resource names.
  ASSERT_EQ(FindNamedRcData(u"caladea", bytes), ResourceLookup::Found);
  EXPECT_EQ(bytes, "font bytes");
  EXPECT_EQ(FindNamedRcData(u"", bytes), ResourceLookup::NotFound);
  EXPECT_EQ(FindNamedRcData(u"PTSERIF_MISSING", bytes), ResourceLookup::NotFound);

  // The registered strings are shared by the whole process, so they are cleared before the test
  // and again after it.
  Headless::ClearStrings();
  Headless::RegisterString(4, u"Downloading ");
  Headless::RegisterString(5, u"");
  String text = u"stale";
  ASSERT_TRUE(LoadStringResource(4, text));
  EXPECT_EQ(text, u"Downloading ");
  // An entry that is registered but empty is reported just like a missing one, and the text is
  // cleared.
  EXPECT_FALSE(LoadStringResource(5, text));
  EXPECT_TRUE(text.empty());
  EXPECT_FALSE(LoadStringResource(6, text));
  Headless::ClearStrings();
}

TEST(HeadlessWindowTest, BrowserEventsReachTheHandlersAndAbsenceIsNull) {
  WindowThread::Bind();
  TForm form;
  Headless::SetBrowserAvailable(false);
  EXPECT_EQ(TWebBrowser::Create(form, {1298, 359, 1639, 555}), nullptr);
  Headless::SetBrowserAvailable(true);
  auto browser = TWebBrowser::Create(form, {1298, 359, 1639, 555});
  ASSERT_NE(browser, nullptr);
  EXPECT_FALSE(browser->Visible());
  EXPECT_EQ(browser->BoundsRect(), (TRect{1298, 359, 1639, 555}));
  EXPECT_EQ(browser->Parent(), &form);
  browser->Navigate(u"https://news.example/", kNavNoReadFromCache);
  const auto navigations = Headless::BrowserNavigations(*browser);
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_EQ(navigations[0].flags, 4);

  std::vector<std::string> seen;
  browser->SetOnDocumentComplete([&](TObject* sender, TBrowserObject, const String& url) {
    EXPECT_EQ(sender, browser.get());
    seen.push_back("complete " + StringToUtf8(url) + " " + std::to_string(browser->ReadyState()));
  });
  browser->SetOnBeforeNavigate2(
      [&](TObject*, TBrowserObject, const String& url, int32_t, const String&, const String&, bool& cancel) {
        // Finding the prefix at position 0 means that the address starts with it, so https goes
        // through and the mailto address is cancelled.
        cancel = url.rfind(u"https:", 0) != 0;
        seen.push_back("before " + StringToUtf8(url));
      });
  browser->SetOnNewWindow2([&](TObject*, TBrowserObject*, bool& cancel) {
    cancel = true;
    throw Exception(u"handler failed");
  });
  // The last argument becomes the ready state that the handler reads: 3 for the frame while the
  // page is still loading, then 4 for the page itself.
  Headless::BrowserDocumentComplete(*browser, u"https://news.example/frame", 3);
  Headless::BrowserDocumentComplete(*browser, u"https://news.example/", READYSTATE_COMPLETE_VALUE);
  EXPECT_EQ(browser->LocationURL(), u"https://news.example/");
  EXPECT_FALSE(Headless::BrowserBeforeNavigate2(*browser, u"https://a.example/"));
  EXPECT_TRUE(Headless::BrowserBeforeNavigate2(*browser, u"mailto:x@example.org"));
  // Earlier message boxes are dropped here, so the single one found below must come from the
  // throwing handler.
  Headless::TakeMessageBoxes();
  // A throwing handler is shown and its answer dropped.
  EXPECT_FALSE(Headless::BrowserNewWindow2(*browser));
  const auto boxes = Headless::TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"handler failed");
  EXPECT_EQ(seen, (std::vector<std::string>{"complete https://news.example/frame 3",
                                            "complete https://news.example/ 4", "before https://a.example/",
                                            "before mailto:x@example.org"}));
}

TEST(HeadlessWindowTest, TaskbarRecordsUnlessUnavailable) {
  TForm form;
  Headless::TakeTaskbarCalls();
  Headless::SetTaskbarAvailable(false);
  EXPECT_EQ(CreateTaskbarProgressFor(form), nullptr);
  Headless::SetTaskbarAvailable(true);
  TaskbarSlot taskbar = CreateTaskbarProgressFor(form);
  ASSERT_NE(taskbar, nullptr);
  taskbar->SetProgressState(TaskbarState::NoProgress);
  taskbar->SetProgressValue(5, 10);
  // State and value changes share one list, so the record also keeps the order in which they were
  // made.
  const auto calls = Headless::TakeTaskbarCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].isState);
  EXPECT_EQ(calls[0].state, TaskbarState::NoProgress);
  EXPECT_FALSE(calls[1].isState);
  EXPECT_EQ(calls[1].completed, 5u);
  EXPECT_EQ(calls[1].total, 10u);
}

// A taskbar set up late gets the progress as it stands, in the order that
// gives the same button: a value told on a button without progress turns
// the progress on, so a later "no progress" must come after it.
TEST(HeadlessWindowTest, DeferredTaskbarHandsOnTheProgressSoFar) {
  // isState tells which half counts: the state, or the completed and total numbers. The other half
  // is filler that the test does not look at.
  struct Told {
    bool isState;
    TaskbarState state;
    uint64_t completed, total;
  };
  struct Case {
    const char* name;
    std::vector<Told> before;
    std::vector<Told> handedOn;
  };
  constexpr TaskbarState kNone = TaskbarState::NoProgress, kNormal = TaskbarState::Normal;
  // What is handed on is the last state and the last value, in the order in which those two were
  // told. After None, Normal, 1 of 9 and 4 of 9 that leaves Normal and 4 of 9; earlier ones are
  // dropped.
  const std::vector<Case> cases = {
      {"nothing told", {}, {}},
      {"state only", {{true, kNone, 0, 0}}, {{true, kNone, 0, 0}}},
      {"value only", {{false, kNormal, 3, 9}}, {{false, kNormal, 3, 9}}},
      {"state then values", {{true, kNone, 0, 0}, {true, kNormal, 0, 0}, {false, kNormal, 1, 9}, {false, kNormal, 4, 9}},
       {{true, kNormal, 0, 0}, {false, kNormal, 4, 9}}},
      {"values then no progress", {{true, kNormal, 0, 0}, {false, kNormal, 9, 9}, {true, kNone, 0, 0}},
       {{false, kNormal, 9, 9}, {true, kNone, 0, 0}}},
  };
  TForm form;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls recorded for the previous case are removed first, so the check for silence before
    // Attach starts from an empty list.
    Headless::TakeTaskbarCalls();
    TDeferredTaskbarProgress deferred;
    for (const Told& t : c.before) {
      if (t.isState) {
        deferred.SetProgressState(t.state);
      } else {
        deferred.SetProgressValue(t.completed, t.total);
      }
    }
    EXPECT_TRUE(Headless::TakeTaskbarCalls().empty()) << "nothing reaches a taskbar before it exists";
    EXPECT_FALSE(deferred.Attached());
    ASSERT_TRUE(deferred.Attach(CreateTaskbarProgressFor(form)));
    EXPECT_TRUE(deferred.Attached());
    // These calls were made by Attach itself, since nothing else has been told since.
    auto calls = Headless::TakeTaskbarCalls();
    ASSERT_EQ(calls.size(), c.handedOn.size());
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].isState, c.handedOn[i].isState) << i;
      if (c.handedOn[i].isState) {
        EXPECT_EQ(calls[i].state, c.handedOn[i].state) << i;
      } else {
        EXPECT_EQ(calls[i].completed, c.handedOn[i].completed) << i;
        EXPECT_EQ(calls[i].total, c.handedOn[i].total) << i;
      }
    }
    // Afterwards every call goes straight through, nothing replayed again.
    deferred.SetProgressValue(7, 8);
    deferred.SetProgressState(kNone);
    calls = Headless::TakeTaskbarCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[0].isState);
    EXPECT_EQ(calls[0].completed, 7u);
    EXPECT_TRUE(calls[1].isState);
    EXPECT_EQ(calls[1].state, kNone);
  }
  // Without a taskbar nothing is told to anyone.
  TDeferredTaskbarProgress deferred;
  deferred.SetProgressState(TaskbarState::Normal);
  Headless::SetTaskbarAvailable(false);
  // Attaching nothing is refused and leaves the object unattached. Progress told before or after
  // that is accepted without effect on any taskbar.
  EXPECT_FALSE(deferred.Attach(CreateTaskbarProgressFor(form)));
  // Availability is a setting shared by the process, so it is switched back on for whatever runs
  // next.
  Headless::SetTaskbarAvailable(true);
  EXPECT_FALSE(deferred.Attached());
  deferred.SetProgressValue(1, 2);
  EXPECT_TRUE(Headless::TakeTaskbarCalls().empty());
}

#endif  // !_WIN32

}  // namespace
