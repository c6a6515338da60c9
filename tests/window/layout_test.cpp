// The main window's layout as a freshly loaded window holds it, control by
// control, against the designed layout.
#include <gtest/gtest.h>

#include <set>

#include "LauncherFixture.h"
#include "MainWnd.h"
#include "MainWndLayout.h"
#include "Settings.h"
#include "platform/Headless.h"

namespace {

// Compares a loaded main window with tables written out here: kRows for order, place and flags,
// kFonts for label fonts, kButtonPictures for stored pictures. Rows are tied to live controls by
// child index or by name, and a Kind is matched to a control class with dynamic_cast. One test
// reads the layout's form settings directly; the others share a fixture that builds the launcher
// anew for each test. The geometry test looks before the update job has changed the window, while
// the click test waits for the job first.
enum Kind { kImage, kBar, kButton, kLabel, kPanel };

// Expected state of one control. Its place in kRows is the control's child index, so an added or
// moved control shifts the rows after it.
struct Row {
  const char16_t* name;
  Kind kind;
  // Controls with a left of 1298 or more lie outside the 950 wide client area, so they are not
  // seen there even where visible is true, as with MinBtn.
  int left, top, width, height;
  bool visible, enabled;
  // The language buttons hold their language number here, 0 or 100. For lblStatus the loaded
  // window has another value, which the geometry test allows for.
  int tag;
};

// The designed layout, in stored order.
const Row kRows[] = {
    {u"background", kImage, 0, 0, 950, 800, true, true, 0},
    {u"file_progress", kBar, 1298, 329, 553, 7, true, true, 1},
    {u"CloseBtn", kButton, 535, 544, 26, 26, true, true, 0},
    {u"total_progress", kBar, 194, 511, 566, 32, true, true, 1},
    {u"MinBtn", kButton, 1298, 216, 22, 22, true, true, 0},
    {u"ForumBtn", kButton, 1301, 102, 47, 33, false, false, 0},
    {u"FbBtn", kButton, 1301, 141, 47, 33, false, false, 0},
    {u"downloadStatus", kLabel, 573, 554, 149, 21, true, true, 1},
    {u"StartBtn", kButton, 425, 543, 104, 99, true, false, 0},
    {u"FullCheckBtn", kButton, 393, 544, 26, 26, true, false, 0},
    {u"lblStatus", kLabel, 228, 493, 433, 19, true, true, 1},
    {u"engBtn", kButton, 1301, 180, 19, 12, false, false, 0},
    {u"secondlangBtn", kButton, 1301, 198, 19, 12, false, false, 100},
    {u"speedStatus", kLabel, 229, 554, 124, 21, true, true, 1},
    {u"fileProgress", kLabel, 1301, 56, 120, 17, false, false, 1},
    {u"totalProgress", kLabel, 1301, 79, 120, 17, false, false, 1},
    {u"WebsiteBtn", kButton, 250, 432, 20, 17, true, true, 0},
    {u"AccountBtn", kButton, 1354, 102, 77, 77, false, false, 0},
    {u"DiscordBtn", kButton, 273, 431, 21, 17, true, true, 0},
    {u"FacebookBtn", kButton, 1338, 0, 34, 34, false, false, 0},
    {u"InstagramBtn", kButton, 1298, 0, 34, 34, false, false, 0},
    {u"ShopBtn", kButton, 297, 430, 18, 16, true, true, 0},
    {u"SettingsBtn", kButton, 1378, 0, 34, 34, false, false, 0},
    {u"SwitchBtn_EN", kButton, 197, 436, 25, 17, true, true, 0},
    {u"SwitchBtn_RU", kButton, 224, 434, 24, 17, true, true, 100},
    {u"ChooseLang", kLabel, 1298, 292, 104, 16, true, true, 1},
    {u"Percentage", kLabel, 664, 493, 58, 19, true, true, 1},
    {u"Panel1", kPanel, 1298, 359, 341, 196, false, true, 0},
};

struct FontRow {
  const char16_t* label;
  // Family stored in the layout. The window does not show it, as the applied language puts its own
  // family in place.
  const char16_t* name;
  // Negative, which in Windows fonts means the height of the characters without the internal
  // leading.
  int height;
  bool bold;
  TColor colour;
  TFontQuality quality;
  bool ansi;
  const char16_t* caption;
  bool rightAligned;
  // An auto-sized label has no fixed size, so its width and height in kRows are not compared.
  bool autoSize;
};

// One row for each of the seven labels in kRows. The order is free, because rows are looked up by
// name.
const FontRow kFonts[] = {
    {u"downloadStatus", u"Cambria", -12, true, ColorRgb(0x66, 0x5C, 0x52), TFontQuality::fqClearType, true, u"", true,
     false},
    {u"lblStatus", u"Cambria", -15, true, ColorRgb(0x98, 0x97, 0x6F), TFontQuality::fqClearType, true, u"Loading...",
     false, false},
    {u"speedStatus", u"Intro Bold", -12, true, ColorRgb(0x66, 0x5C, 0x52), TFontQuality::fqClearType, true, u"",
     false, false},
    {u"fileProgress", u"Cambria", -15, false, ColorRgb(0xCC, 0xC3, 0xA8), TFontQuality::fqDefault, false,
     u"File Progress", false, false},
    {u"totalProgress", u"Cambria", -15, false, ColorRgb(0xCC, 0xC3, 0xA8), TFontQuality::fqDefault, false,
     u"Total Progress", false, false},
    {u"ChooseLang", u"Purple Purse", -13, false, ColorRgb(0xFA, 0xFA, 0xFA), TFontQuality::fqAntialiased, false,
     u"Choose language:", false, true},
    {u"Percentage", u"Tahoma", -15, true, ColorRgb(0xAE, 0xAB, 0x93), TFontQuality::fqDefault, false, u"", true,
     false},
};

// Stored picture of each button slot (resource name; null: empty).
struct ButtonPictureRow {
  const char16_t* button;
  // What the button shows right after loading: the same as up when it is enabled, the same as dis
  // when it is disabled.
  const char16_t* picture;
  const char16_t* over;
  const char16_t* down;
  const char16_t* up;
  const char16_t* dis;
};

// StartBtn, FullCheckBtn and the two SwitchBtn buttons have no row, since they show pictures from
// the pack, chosen by the language.
const ButtonPictureRow kButtonPictures[] = {
    {u"CloseBtn", u"CLOSEBTN_PICTURE", u"CLOSEBTN_OVERPICT", u"CLOSEBTN_PICTURE", u"CLOSEBTN_PICTURE", nullptr},
    {u"MinBtn", u"MINBTN_PICTURE", u"MINBTN_OVERPICT", u"MINBTN_PICTURE", u"MINBTN_PICTURE", nullptr},
    {u"engBtn", u"ENGBTN_PICTURE", u"ENGBTN_PICTURE", u"ENGBTN_PICTURE", u"ENGBTN_PICTURE", u"ENGBTN_PICTURE"},
    {u"secondlangBtn", u"SECONDLANGBTN_PICTURE", u"SECONDLANGBTN_PICTURE", u"SECONDLANGBTN_PICTURE",
     u"SECONDLANGBTN_PICTURE", u"SECONDLANGBTN_PICTURE"},
    {u"WebsiteBtn", u"WEBSITEBTN_PICTURE", u"WEBSITEBTN_OVERPICT", u"WEBSITEBTN_PICTURE", u"WEBSITEBTN_PICTURE",
     nullptr},
    // Disabled at load: the shown picture is the (empty) disabled one.
    {u"AccountBtn", nullptr, u"ACCOUNTBTN_OVERPICT", u"ACCOUNTBTN_DOWNPICT", u"ACCOUNTBTN_DOWNPICT", nullptr},
    {u"DiscordBtn", u"DISCORDBTN_PICTURE", u"DISCORDBTN_OVERPICT", u"DISCORDBTN_PICTURE", u"DISCORDBTN_PICTURE",
     nullptr},
    {u"FacebookBtn", nullptr, u"FACEBOOKBTN_OVERPICT", u"FACEBOOKBTN_DOWNPICT", u"FACEBOOKBTN_DOWNPICT", nullptr},
    {u"InstagramBtn", nullptr, u"INSTAGRAMBTN_OVERPICT", u"INSTAGRAMBTN_DOWNPICT", u"INSTAGRAMBTN_DOWNPICT",
     nullptr},
    {u"ShopBtn", u"SHOPBTN_PICTURE", u"SHOPBTN_OVERPICT", u"SHOPBTN_PICTURE", u"SHOPBTN_PICTURE", nullptr},
    {u"SettingsBtn", nullptr, u"SETTINGSBTN_OVERPICT", u"SETTINGSBTN_DOWNPICT", u"SETTINGSBTN_DOWNPICT", nullptr},
    {u"ForumBtn", nullptr, nullptr, nullptr, nullptr, nullptr},
    {u"FbBtn", nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The same pixels as the stored picture (or an empty slot for none).
void ExpectStoredPicture(const TPicture& slot, const char16_t* resource, const std::string& where) {
  // A null name demands an empty slot and ends the check, as there is no stored picture to fetch.
  if (!resource) {
    EXPECT_TRUE(slot.Empty()) << where;
    return;
  }
  const TPngImage* png = slot.Png();
  // Ends only this helper, so the caller goes on with the next slot; it also keeps a null png from
  // being read below.
  ASSERT_NE(png, nullptr) << where;
  const TPngImage& stored = FixturePicture(resource);
  EXPECT_EQ(png->Width(), stored.Width()) << where;
  EXPECT_EQ(png->Height(), stored.Height()) << where;
  EXPECT_EQ(png->Format(), stored.Format()) << where;
  // One pixel, the bottom right one, is compared in place of the whole image; in a 26 by 26
  // picture that is pixel 25, 25.
  EXPECT_EQ(png->Pixel(png->Width() - 1, png->Height() - 1), stored.Pixel(stored.Width() - 1, stored.Height() - 1))
      << where;
}

TEST(LayoutTable, FormSettings) {
  const LayoutForm& form = MainFormLayout();
  EXPECT_EQ(String(form.name), u"MainForm");
  EXPECT_EQ(String(form.caption), u"VARNHOLT");
  EXPECT_EQ(form.clientWidth, 950);
  EXPECT_EQ(form.clientHeight, 800);
  EXPECT_EQ(form.color, clBtnFace);
  EXPECT_FALSE(form.transparentColor);
  EXPECT_EQ(String(form.fontName), u"Tahoma");
  EXPECT_EQ(form.fontHeight, -11);
}

class LoadedLayoutTest : public testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse: the folder must exist before the
  // windows start, and form refers to a window they own.
  LauncherFolder folder;
  LauncherWindows windows;
  TMainForm& form = windows.Controls();

  // Looks through the form's children and returns null when no name matches, so callers assert the
  // result before using it.
  TControl* Named(const char16_t* name) {
    for (int i = 0; i < form.ChildCount(); ++i) {
      if (form.Child(i)->Name() == name) return form.Child(i);
    }
    return nullptr;
  }
};

TEST_F(LoadedLayoutTest, EveryControlInStoredOrderWithItsGeometryFlagsAndTag) {
  // As created: the job has shown only how it begins, which the window
  // shows before the job starts (the status names its text by its tag).
  ASSERT_EQ(form.ChildCount(), 28);
  for (int i = 0; i < 28; ++i) {
    const Row& row = kRows[i];
    const TControl& control = *form.Child(i);
    const std::string where = StringToUtf8(row.name);
    EXPECT_EQ(control.Name(), row.name) << "child " << i;
    switch (row.kind) {
      case kImage: EXPECT_NE(dynamic_cast<const TImage*>(&control), nullptr) << where; break;
      case kBar: EXPECT_NE(dynamic_cast<const TALProgressBar*>(&control), nullptr) << where; break;
      case kButton: EXPECT_NE(dynamic_cast<const TImgBtn*>(&control), nullptr) << where; break;
      case kLabel: EXPECT_NE(dynamic_cast<const TLabel*>(&control), nullptr) << where; break;
      case kPanel: EXPECT_NE(dynamic_cast<const TPanel*>(&control), nullptr) << where; break;
    }
    EXPECT_EQ(control.Left(), row.left) << where;
    EXPECT_EQ(control.Top(), row.top) << where;
    // An auto-sized label takes its text's size in the font it shows.
    const auto* label = dynamic_cast<const TLabel*>(&control);
    if (!label || !label->AutoSize()) {
      EXPECT_EQ(control.Width(), row.width) << where;
      EXPECT_EQ(control.Height(), row.height) << where;
    }
    EXPECT_EQ(control.Visible(), row.visible) << where;
    EXPECT_EQ(control.Enabled(), row.enabled) << where;
    // kRows holds the stored tag 1 for lblStatus, but by now the window has set the tag of the
    // first status text.
    EXPECT_EQ(control.Tag(), &control == form.lblStatus ? kTextDownloadingList : row.tag) << where;
  }
  // The checks above must see the window before the job changes it; waiting here lets the job end
  // before the fixture is torn down.
  windows.WaitForJob();
}

TEST_F(LoadedLayoutTest, RightAlignedLabelsKeepTheirRightEdge) {
  for (TLabel* label : {form.downloadStatus, form.Percentage}) {
    for (const char16_t* text : {u"", u"1", u"12.5 MB / 1.2 GB", u"100%"}) {
      label->SetCaption(text);
      // The stored edges agree: 573 + 149 and 664 + 58 are both 722. A new caption may change Left
      // and Width, but not their sum.
      EXPECT_EQ(label->Left() + label->Width(), 722) << StringToUtf8(text);
      // Inside the label the text must end at the right border too, whatever its length.
      EXPECT_EQ(label->TextOrigin().x + label->TextSize().width, label->Width()) << StringToUtf8(text);
    }
  }
  windows.WaitForJob();
}

TEST_F(LoadedLayoutTest, ButtonsBarsAndPanelSettings) {
  for (int i = 0; i < form.ChildCount(); ++i) {
    const auto* button = dynamic_cast<const TImgBtn*>(form.Child(i));
    if (!button) continue;
    // Start is the one animated button: 90 frames at an interval of 30, where the others have a
    // single frame. It also keeps its laid out size, while the others are auto-sized.
    const bool start = button == form.StartBtn;
    EXPECT_EQ(button->FramesCount(), start ? 90u : 1u) << StringToUtf8(button->Name());
    EXPECT_EQ(button->Interval(), start ? 30u : 1000u) << StringToUtf8(button->Name());
    EXPECT_EQ(button->AutoSize(), !start) << StringToUtf8(button->Name());
    // Only these three get the hand cursor; the other buttons, ForumBtn and FbBtn among them, keep
    // the default one.
    const bool link = button == form.WebsiteBtn || button == form.DiscordBtn || button == form.ShopBtn;
    EXPECT_EQ(button->Cursor(), link ? TCursor::crHandPoint : TCursor::crDefault) << StringToUtf8(button->Name());
  }
  EXPECT_EQ(form.file_progress->Max(), 100);
  EXPECT_EQ(form.file_progress->PeakOffsetX(), -27);
  EXPECT_EQ(form.total_progress->PeakOffsetX(), 0);
  EXPECT_EQ(form.Panel1->Caption(), u"Panel1");
  EXPECT_TRUE(form.background->AutoSize());
}

TEST_F(LoadedLayoutTest, LabelFontsCaptionsAndAlignment) {
  for (const FontRow& row : kFonts) {
    auto* label = dynamic_cast<TLabel*>(Named(row.label));
    ASSERT_NE(label, nullptr);
    const std::string where = StringToUtf8(row.label);
    const TFont& font = label->Font();
    // The applied language replaces every label's family with its own.
    EXPECT_EQ(font.name, u"Caladea") << where;
    EXPECT_EQ(font.height, row.height) << where;
    EXPECT_EQ(font.bold, row.bold) << where;
    EXPECT_EQ(font.color, row.colour) << where;
    EXPECT_EQ(font.quality, row.quality) << where;
    EXPECT_EQ(font.charset, row.ansi ? ANSI_CHARSET_ID : DEFAULT_CHARSET_ID) << where;
    EXPECT_EQ(label->Alignment() == TAlignment::taRightJustify, row.rightAligned) << where;
    EXPECT_EQ(label->AutoSize(), row.autoSize) << where;
  }
  // The stored family names stay in the layout for the fonts nobody ships.
  for (const LayoutControl& row : MainFormControls()) {
    if (row.kind != LayoutClass::Label) continue;
    // Finds the row by name and compares only that pair. For speedStatus the layout must still say
    // Intro Bold while the window shows Caladea.
    for (const FontRow& font : kFonts) {
      if (String(font.label) == row.name) {
        EXPECT_EQ(String(row.font->name), font.name);
      }
    }
  }
}

TEST_F(LoadedLayoutTest, StoredPicturesOfButtonsAndBars) {
  for (const ButtonPictureRow& row : kButtonPictures) {
    auto* button = dynamic_cast<TImgBtn*>(Named(row.button));
    ASSERT_NE(button, nullptr);
    const std::string where = StringToUtf8(row.button);
    ExpectStoredPicture(button->Picture(), row.picture, where + ".Picture");
    ExpectStoredPicture(button->OverPict(), row.over, where + ".OverPict");
    ExpectStoredPicture(button->DownPict(), row.down, where + ".DownPict");
    ExpectStoredPicture(button->UpPict(), row.up, where + ".UpPict");
    ExpectStoredPicture(button->DisPict(), row.dis, where + ".DisPict");
  }
  struct BarRow {
    TALProgressBar* bar;
    const char16_t* background;
    const char16_t* barPicture;
    const char16_t* peak;
    const char16_t* decoration;
  };
  for (const BarRow& row : {BarRow{form.file_progress, u"FILE_PROGRESS_BACKGROUND", u"FILE_PROGRESS_BAR",
                                   u"FILE_PROGRESS_PEAK", nullptr},
                            BarRow{form.total_progress, u"TOTAL_PROGRESS_BACKGROUND", u"TOTAL_PROGRESS_BAR",
                                   u"TOTAL_PROGRESS_PEAK", u"TOTAL_PROGRESS_DECORATION"}}) {
    const std::string where = StringToUtf8(row.bar->Name());
    EXPECT_EQ(row.bar->Background().Format(), FixturePicture(row.background).Format()) << where;
    EXPECT_EQ(row.bar->Background().Width(), FixturePicture(row.background).Width()) << where;
    EXPECT_EQ(row.bar->Bar().Width(), FixturePicture(row.barPicture).Width()) << where;
    EXPECT_EQ(row.bar->Peak().Format(), FixturePicture(row.peak).Format()) << where;
    EXPECT_EQ(row.bar->Peak().Width(), FixturePicture(row.peak).Width()) << where;
    if (row.decoration) {
      EXPECT_EQ(row.bar->Decoration().Width(), FixturePicture(row.decoration).Width()) << where;
    } else {
      EXPECT_TRUE(row.bar->Decoration().Empty()) << where;
    }
  }
}

TEST_F(LoadedLayoutTest, EveryStoredPictureIsNamedOnceAndUsed) {
  std::set<String> named;
  for (const LayoutControl& row : MainFormControls()) {
    // A button may use one picture in several slots, as CloseBtn does for picture, down and up, so
    // the names go into a set; null slots are skipped.
    for (const char16_t* n : {row.buttonPictures.picture, row.buttonPictures.overPict, row.buttonPictures.downPict,
                              row.buttonPictures.upPict, row.buttonPictures.disPict, row.barPictures.background,
                              row.barPictures.bar, row.barPictures.peak, row.barPictures.decoration}) {
      if (n) named.insert(n);
    }
  }
  // The buttons name 20 pictures, nine of them using two each and two using one; the bars add
  // three and four, which makes 27.
  EXPECT_EQ(named.size(), 27u);
#ifdef LAUNCHER_LAYOUT_PICTURE_FILES
  // The names the Windows build compiles in, from the artwork's file names.
  std::set<String> compiled;
  std::string files = LAUNCHER_LAYOUT_PICTURE_FILES;
  size_t start = 0;
  // Walks a list separated by semicolons. For a.b;c.d, 7 characters long, end is 3 and start
  // becomes 4; then find returns npos, end is capped at 7, start becomes 8 and the loop ends.
  while (start <= files.size()) {
    const size_t end = std::min(files.find(';', start), files.size());
    std::string stem = files.substr(start, end - start);
    // Turns closebtn.picture into CLOSEBTN_PICTURE. The cast to unsigned char is needed because
    // toupper is undefined for negative char values.
    for (char& c : stem) c = c == '.' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    compiled.insert(AsciiToString(stem));
    start = end + 1;
  }
  // Works in both directions: a compiled picture that no control names fails, and so does a name
  // without a file.
  EXPECT_EQ(compiled, named);
#endif
}

TEST_F(LoadedLayoutTest, HandlersAreBoundToTheirButtons) {
  // Each link button's click opens its own address: the binding is checked
  // by clicking, not by reading a table back.
  windows.WaitForJob();
  // Discards earlier opens, so the three counted below come from these clicks alone.
  Headless::TakeShellOpens();
  for (TImgBtn* button : {form.WebsiteBtn, form.DiscordBtn, form.ShopBtn}) ClickControl(form, *button);
  const auto opened = Headless::TakeShellOpens();
  // Guards the three indexes below. The opens are expected in click order, so two swapped bindings
  // would show up as wrong addresses.
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[0].target, AppSettings.LinkAddress(LinkButton::Website));
  EXPECT_EQ(opened[1].target, AppSettings.LinkAddress(LinkButton::Discord));
  EXPECT_EQ(opened[2].target, AppSettings.LinkAddress(LinkButton::Shop));
}

}  // namespace
