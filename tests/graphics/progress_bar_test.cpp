// The skinned progress bar, checked on the pixels its form shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "GraphicsTestSupport.h"
#include "ALProgressBar.h"
#include "platform/Forms.h"

namespace {

// Builds a progress bar on a form, gives it artwork in known colours and reads the form's pixels
// back to see which layer ended up where. BarForm is the shared setup: Kind turns one pixel into a
// layer name, and Runs joins the names along a line into text that a test compares with its
// expectation. The main table test feeds values, direction and peak through the setters and checks
// one such line per case. The remaining tests cover defaults, offsets, decoration, repainting by
// the form and hiding.
constexpr int kLeft = 10, kTop = 5;  // the bar's place on its form
constexpr int kW = 566, kH = 32;
constexpr TRgba kBackground{10, 20, 30, 255};
constexpr TRgba kPeak{255, 0, 255, 255};

// The bar artwork: a different colour in every column and row, so that a
// shifted or scaled copy would show.
TRgba BarArt(int x, int y) { return {200, static_cast<uint8_t>(x % 256), static_cast<uint8_t>(4 * y), 255}; }

TPngImage BarPicture() {
  TPngImage bar(TPngFormat::RGBA, kW, kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) bar.SetPixel(x, y, BarArt(x, y));
  }
  return bar;
}

// The bar starts at 200 x 20 and takes its 566 x 32 from the background picture, so the
// coordinates in the tests count on SetBackground having run. The 600 x 60 form holds the grown
// bar, which ends at 576 x 37.
struct BarForm {
  BarForm() {
    form.SetBounds(0, 0, 600, 60);
    bar.SetParent(&form);
    bar.SetBounds(kLeft, kTop, 200, 20);
    bar.SetBackground(SolidPng(TPngFormat::RGB, kW, kH, kBackground));
    bar.SetBar(BarPicture());
  }
  void WithPeak(int width = 76) { bar.SetPeak(SolidPng(TPngFormat::RGBA, width, kH, kPeak)); }

  // What lies at (x, y) of the bar, by its colour.
  std::string Kind(int x, int y) const {
    // The colours cannot be confused: the artwork has red 200 throughout, while the background has
    // red 10 and the peak red 255. "other" therefore means blending, a shifted copy or a pixel
    // that the bar did not paint.
    const TRgba p = ScreenAt(form, kLeft + x, kTop + y);
    if (p == kBackground) return "background";
    if (p == kPeak) return "peak";
    if (p == BarArt(x, y)) return "bar";
    return "other";
  }
  // Runs of kinds along row y (or column x), as "bar 0-282, background 283-565".
  std::string Runs(bool alongRow, int at) const {
    std::string runs;
    const int n = alongRow ? kW : kH;
    int start = 0;
    // The loop goes one step past the end so that the last run is written too; the i < n test
    // stops it from reading a pixel there. With a half-filled row, i = 283 writes "bar 0-282" and
    // i = 566 writes "background 283-565".
    for (int i = 1; i <= n; ++i) {
      const std::string here = alongRow ? Kind(start, at) : Kind(at, start);
      if (i < n && (alongRow ? Kind(i, at) : Kind(at, i)) == here) continue;
      if (!runs.empty()) runs += ", ";
      runs += here + " " + std::to_string(start) + "-" + std::to_string(i - 1);
      start = i;
    }
    return runs;
  }
  std::string Row() const { return Runs(true, kH / 2); }

  // The form is declared before the bar and so destroyed after it, which keeps the parent alive
  // while its child goes.
  TForm form;
  TALProgressBar bar;
};

TEST(ALProgressBarTest, StartsAt200x20With0Of100) {
  TALProgressBar bar;
  EXPECT_EQ(bar.Width(), 200);
  EXPECT_EQ(bar.Height(), 20);
  EXPECT_EQ(bar.Min(), 0);
  EXPECT_EQ(bar.Max(), 100);
  EXPECT_EQ(bar.Position(), 0);
  EXPECT_EQ(bar.Direction(), pdLeftToRight);
  EXPECT_TRUE(bar.Peak().Empty());
  // Without a form it still paints (into nowhere).
  bar.SetPosition(50);
  EXPECT_EQ(bar.Position(), 50);
}

TEST(ALProgressBarTest, SettingTheBackgroundSizesTheBarAndRepaints) {
  BarForm f;
  EXPECT_EQ(f.bar.Width(), kW);
  EXPECT_EQ(f.bar.Height(), kH);
  EXPECT_FALSE(f.bar.Background().HasAlphaChannel());
  // The picture was handed over as RGBA, so this shows that the bar's own copy has no alpha
  // channel.
  EXPECT_FALSE(f.bar.Bar().HasAlphaChannel());
  // Painted at once, beyond the 200 x 20 it had: no paint of the form ran.
  EXPECT_EQ(f.Kind(kW - 1, kH - 1), "background");
}

struct Case {
  const char* what;
  int64_t min, max, position;
  int peakWidth;  // 0: no peak
  int32_t peakX;
  TProgressDirection direction;
  bool alongRow;
  int at;
  const char* runs;
};

TEST(ALProgressBarTest, FilledLengthAndPeakFollowTheValues) {
  const int64_t kBig = 5000000000;
  // The filled length F is the extent times (position - Min) / (Max - Min), rounded down: 566 * 50
  // / 100 = 283. The peak is centred on the end of the fill, with half its width rounded down on
  // either side. A width of 76 gives 283 - 38 = 245 to 320; a width of 75 gives 37 on either side,
  // so 246 to 319. Position 1 of 1000 gives F = 0, yet the right half of the peak still shows.
  const Case cases[] = {
      {"half, no peak", 0, 100, 50, 0, 0, pdLeftToRight, true, 16, "bar 0-282, background 283-565"},
      {"half with a 76-pixel peak", 0, 100, 50, 76, 0, pdLeftToRight, true, 16,
       "bar 0-244, peak 245-320, background 321-565"},
      {"at Max: full, no peak", 0, 100, 100, 76, 0, pdLeftToRight, true, 16, "bar 0-565"},
      {"past Max: full, no peak", 0, 100, 101, 76, 0, pdLeftToRight, true, 16, "bar 0-565"},
      {"F = 0: the peak on the start edge", 0, 1000, 1, 76, 0, pdLeftToRight, true, 16,
       "peak 0-37, background 38-565"},
      {"at Min: nothing", 0, 100, 0, 76, 0, pdLeftToRight, true, 16, "background 0-565"},
      {"Max = Min", 0, 0, 5, 76, 0, pdLeftToRight, true, 16, "background 0-565"},
      {"Max < Min", 10, 5, 7, 76, 0, pdLeftToRight, true, 16, "background 0-565"},
      {"beyond 32 bits", 0, kBig, kBig / 2, 0, 0, pdLeftToRight, true, 16, "bar 0-282, background 283-565"},
      {"the whole 64-bit range", INT64_MIN, INT64_MAX, 0, 0, 0, pdLeftToRight, true, 16,
       "bar 0-282, background 283-565"},
      {"far past Max: full, no wrap", 0, 100, 1000000000000, 76, 0, pdLeftToRight, true, 16, "bar 0-565"},
      {"negative peak offset", 0, 100, 50, 76, -27, pdLeftToRight, true, 16,
       "bar 0-217, peak 218-293, background 294-565"},
      {"odd peak: one pixel narrower", 0, 100, 50, 75, 0, pdLeftToRight, true, 16,
       "bar 0-245, peak 246-319, background 320-565"},
      {"right to left, F = 100", 0, 566, 100, 0, 0, pdRightToLeft, true, 16, "background 0-465, bar 466-565"},
      {"right to left with peak", 0, 566, 100, 76, 0, pdRightToLeft, true, 16,
       "background 0-427, peak 428-503, bar 504-565"},
      {"bottom to top, F = 10", 0, 32, 10, 0, 0, pdBottomToTop, false, 100, "background 0-21, bar 22-31"},
      {"top to bottom, F = 10", 0, 32, 10, 0, 0, pdTopToBottom, false, 100, "bar 0-9, background 10-31"},
      {"top to bottom, peak across", 0, 32, 10, 76, 0, pdTopToBottom, false, 283, "peak 0-25, background 26-31"},
      {"top to bottom, beside the peak", 0, 32, 10, 76, 0, pdTopToBottom, false, 244, "bar 0-9, background 10-31"},
      {"an unknown direction grows upwards", 0, 32, 10, 0, 0, static_cast<TProgressDirection>(7), false, 100,
       "background 0-21, bar 22-31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BarForm f;
    if (c.peakWidth) f.WithPeak(c.peakWidth);
    f.bar.SetPeakX(c.peakX);
    f.bar.SetProgressDirection(c.direction);
    // The setters run one after another, so the bar passes through mixed states, such as a new Min
    // with the old Max of 100. A setter that clamped against the others would spoil the final
    // values.
    f.bar.SetMin(c.min);
    f.bar.SetMax(c.max);
    f.bar.SetPosition(c.position);
    EXPECT_EQ(f.Runs(c.alongRow, c.at), c.runs);
    // Values are stored as given.
    EXPECT_EQ(f.bar.Position(), c.position);
    EXPECT_EQ(f.bar.Max(), c.max);
  }
}

TEST(ALProgressBarTest, OffsetsMoveThePeakAcrossTheDirection) {
  BarForm f;
  // With F = 283 the 10-pixel peak covers columns 278 to 287, so column 280 cuts through it.
  f.bar.SetPeak(SolidPng(TPngFormat::RGBA, 10, 8, kPeak));
  f.bar.SetPosition(50);
  // Centred across: rows (32 - 8) / 2 = 12 to 19.
  EXPECT_EQ(f.Runs(false, 280), "bar 0-11, peak 12-19, bar 20-31");
  f.bar.SetPeakY(-12);
  EXPECT_EQ(f.Runs(false, 280), "peak 0-7, bar 8-31");
  EXPECT_EQ(f.bar.PeakOffsetY(), -12);
}

TEST(ALProgressBarTest, TheDecorationIsBlendedOnTopAtItsOffset) {
  BarForm f;
  TPngImage decoration(TPngFormat::RGBA, kW, kH);  // transparent
  for (int y = 0; y < kH; ++y) {
    for (int x = 100; x < 110; ++x) decoration.SetPixel(x, y, {255, 255, 255, 128});
  }
  // The stripe in columns 100 to 109 moves to 105 to 114, and the tests just outside, at 104 and
  // 115, pin both edges.
  f.bar.SetDecorX(5);
  f.bar.SetDecoration(decoration);
  EXPECT_TRUE(f.bar.Decoration().HasAlphaChannel());
  EXPECT_EQ(f.Kind(104, 3), "background");
  // Half white over the background: 128 + 10, 20, 30 * 127/255.
  EXPECT_EQ(ScreenAt(f.form, kLeft + 105, kTop + 3), (TRgba{133, 138, 143, 255}));
  EXPECT_EQ(ScreenAt(f.form, kLeft + 114, kTop + 3), (TRgba{133, 138, 143, 255}));
  EXPECT_EQ(f.Kind(115, 3), "background");
  // Over the bar too, and shown with the bar at every position.
  f.bar.SetPosition(100);
  const TRgba art = BarArt(107, 3);
  EXPECT_EQ(ScreenAt(f.form, kLeft + 107, kTop + 3),
            (TRgba{static_cast<uint8_t>(128 + MulDiv255(art.r, 127)), static_cast<uint8_t>(128 + MulDiv255(art.g, 127)),
                   static_cast<uint8_t>(128 + MulDiv255(art.b, 127)), 255}));
}

TEST(ALProgressBarTest, TheFormsOwnPaintShowsTheSame) {
  BarForm f;
  f.WithPeak();
  f.bar.SetPosition(50);
  const std::string direct = f.Row();
  // The setters painted the bar directly; this makes the form paint it again by the ordinary
  // route, and both must give the same row.
  f.form.Invalidate();
  Settle(f.form);
  EXPECT_EQ(f.Row(), direct);
  EXPECT_EQ(ScreenAt(f.form, 2, 2), (TRgba{240, 240, 240, 255}));
}

TEST(ALProgressBarTest, AHiddenBarDrawsNothing) {
  BarForm f;
  f.form.Invalidate();
  Settle(f.form);
  // The form is painted before and after hiding, so its plain colour is in place. At position 50
  // the tested pixel would lie in the filled part, and any drawing by the hidden bar would show.
  f.bar.SetVisible(false);
  Settle(f.form);
  f.bar.SetPosition(50);
  EXPECT_EQ(ScreenAt(f.form, kLeft + 10, kTop + 10), (TRgba{240, 240, 240, 255}));
}

}  // namespace
