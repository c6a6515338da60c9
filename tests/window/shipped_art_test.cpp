// The default artwork as the launcher ships it: the image pack the build
// makes (Moltrane pack), loaded and verified by TPngPack, and its Start and
// Full-check pictures driven through a real TImgBtn set up as the layout's
// button, in both languages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ShownBoxes.h"
#include "ImgBtn.h"
#include "MainWndLayout.h"
#include "PngPack.h"
#include "SkinImages.h"
#include "platform/Forms.h"
#include "platform/Headless.h"

namespace {

// Not the launcher's own resource id: the window tests register their
// fixture pack there.
constexpr int kShippedPackResource = 41;

TPngPack& ShippedPack() {
  static TPngPack* pack = [] {
    std::ifstream in(LAUNCHER_DEFAULT_PACK, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty()) << "no " << LAUNCHER_DEFAULT_PACK;
    Headless::RegisterRcData(kShippedPackResource, bytes);
    // Ends the process on a damaged pack, as the launcher does.
    return new TPngPack(kShippedPackResource);
  }();
  return *pack;
}

std::unique_ptr<TPicture> PackPicture(int32_t id) {
  TPngImage image;
  ShippedPack().GetImage(id, image);
  auto picture = std::make_unique<TPicture>();
  picture->Assign(image);
  return picture;
}

// Every sample of a picture, for comparing two of them.
std::string Pixels(const TPicture& picture) {
  const TPngImage* png = picture.Png();
  if (!png) return {};
  std::string bytes;
  for (int y = 0; y < png->Height(); ++y) {
    for (int x = 0; x < png->Width(); ++x) {
      const TRgba p = png->Pixel(x, y);
      bytes += {static_cast<char>(p.r), static_cast<char>(p.g), static_cast<char>(p.b), static_cast<char>(p.a)};
    }
  }
  return bytes;
}

// Sum of the absolute sample differences of two pictures of one size.
long Distance(const TPicture& a, const TPicture& b) {
  const std::string pa = Pixels(a), pb = Pixels(b);
  long sum = 0;
  for (size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    sum += std::abs(static_cast<int>(static_cast<uint8_t>(pa[i])) - static_cast<int>(static_cast<uint8_t>(pb[i])));
  }
  return sum;
}

const LayoutControl& LayoutRow(std::u16string_view name) {
  for (const LayoutControl& row : MainFormControls()) {
    if (name == row.name) return row;
  }
  ADD_FAILURE() << "no such control";
  return MainFormControls()[0];
}

TEST(ShippedArtTest, EveryPictureTheWindowAsksForDecodesAtItsSizeAndFormat) {
  for (const SkinImageRule& rule : SkinImageRules()) {
    SCOPED_TRACE(rule.Id);
    TPngImage image;
    ShippedPack().GetImage(rule.Id, image);
    EXPECT_EQ(SkinImageProblem(rule, image), "") << rule.Use;
  }
}

// Start of one language: disabled, normal (a strip), hover (a strip).
struct StartIds {
  const char* language;
  int32_t disabled, normal, hover;
};
const StartIds kStart[] = {{"English", 57, 58, 59}, {"Russian", 157, 158, 159}};

TEST(ShippedArtTest, StartAnimatesALoopOfDistinctFramesInEveryState) {
  const LayoutControl& row = LayoutRow(u"StartBtn");
  for (const StartIds& ids : kStart) {
    SCOPED_TRACE(ids.language);
    TakeShownBoxes();
    TForm form;
    form.SetBounds(0, 0, 950, 800);
    TImgBtn button;
    button.SetName(row.name);
    button.SetInterval(0);  // ticks by hand
    button.SetBounds(row.left, row.top, row.width, row.height);
    button.SetParent(&form);
    button.SetFramesCount(row.framesCount);
    // As the language routine sets them.
    button.SetDisPict(*PackPicture(ids.disabled));
    button.SetUpPict(*PackPicture(ids.normal));
    button.SetDownPict(*PackPicture(ids.normal));
    button.SetOverPict(*PackPicture(ids.hover));
    EXPECT_TRUE(TakeShownBoxes().empty()) << "a picture does not fit the button";

    for (const TImgBtn::Frames* frames : {&button.UpFrames(), &button.OverFrames()}) {
      ASSERT_EQ(frames->size(), row.framesCount);
      std::set<std::string> distinct;
      long largestStep = 0;
      for (size_t k = 0; k < frames->size(); ++k) {
        const TPicture& frame = *(*frames)[k];
        ASSERT_EQ(frame.Width(), row.width);
        ASSERT_EQ(frame.Height(), row.height);
        distinct.insert(Pixels(frame));
        if (k > 0) largestStep = std::max(largestStep, Distance(*(*frames)[k - 1], frame));
      }
      EXPECT_EQ(distinct.size(), frames->size()) << "frames repeat: not a real animation";
      // The last frame leads back into the first no harder than any step.
      EXPECT_LE(Distance(*frames->back(), *frames->front()), largestStep) << "the loop jumps";
    }
    for (size_t k = 0; k < button.UpFrames().size(); k += 15) {
      EXPECT_NE(Pixels(*button.UpFrames()[k]), Pixels(*button.OverFrames()[k])) << "hover frame " << k;
    }

    // Driven on a form: ticks move the shown frame, the pointer switches to
    // the hover strip in the same phase, disabling shows the still picture.
    form.HandleMouseMove(10, 10, 0);
    std::set<std::string> shown;
    for (int tick = 0; tick < 5; ++tick) {
      button.OnTimer(nullptr);
      shown.insert(Pixels(button.Picture()));
    }
    EXPECT_EQ(shown.size(), 5u);
    const uint32_t phase = button.FrameIndex();
    form.HandleMouseMove(row.left + 50, row.top + 50, 0);
    EXPECT_EQ(button.CurrentState(), TImgBtn::kOver);
    button.OnTimer(nullptr);
    EXPECT_EQ(Pixels(button.Picture()), Pixels(*button.OverFrames()[phase]));
    button.SetEnabled(false);
    EXPECT_EQ(button.CurrentState(), TImgBtn::kDisabled);
    EXPECT_EQ(Pixels(button.Picture()), Pixels(*PackPicture(ids.disabled)));
    EXPECT_NE(Pixels(button.Picture()), Pixels(*button.UpFrames()[0]));
  }
}

TEST(ShippedArtTest, EachLanguageHasItsOwnStartAndFullCheckArtwork) {
  // Full-check: disabled, normal, hover; Start: disabled and both strips.
  for (int32_t id : {52, 53, 54, 57, 58, 59}) {
    SCOPED_TRACE(id);
    EXPECT_NE(Pixels(*PackPicture(id)), Pixels(*PackPicture(id + 100)));
  }
  for (int32_t base : {0, 100}) {
    SCOPED_TRACE(base);
    const std::string disabled = Pixels(*PackPicture(base + 52));
    const std::string normal = Pixels(*PackPicture(base + 53));
    const std::string hover = Pixels(*PackPicture(base + 54));
    EXPECT_NE(disabled, normal);
    EXPECT_NE(normal, hover);
    EXPECT_NE(disabled, hover);
  }
}

}  // namespace
