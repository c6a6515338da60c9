// The string table, the language stored in custom.dat, and what a language
// change shows: texts, label fonts and the buttons' pack pictures.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "LauncherFixture.h"
#include "ShownBoxes.h"
#include "MainWnd.h"
#include "platform/Headless.h"
#include "platform/Resources.h"
#include "LauncherStrings.h"

namespace {

// Checks both language blocks of the string table, the language a launcher starts in, and what a
// switch changes in the window. A language is the number 0 or 100, and that number is added to
// text numbers and to most pack picture numbers, so one table and one picture check serve both.
// The window tests build a LauncherFolder first and LauncherWindows second, because the folder
// supplies the string table and custom.dat. Tests that switch the language let the job end before
// they change tags, captions or buttons.
struct TextRow {
  int k;
  const char16_t* english;
  const char16_t* russian;
};

// Every text of both blocks as the window must show it, trailing spaces
// included.
const TextRow kTexts[] = {
    {0, u"Caladea|Caladea", u"PTSerif|PT Serif"},
    {1, u"Checking files, please wait...", u"Проверка Файлов"},
    {2, u"Checking ", u"Проверка "},
    {3, u"Could not update files", u"Невозможно проверить файлы"},
    {4, u"Downloading ", u"Загружаем "},
    {5, u"Extracting ", u"Извлекаем "},
    {6, u"Download complete, You may start the game", u"Загрузка завершена, можно начинать играть"},
    {7, u"All files are up to date, You may start the game", u"Все файлы актуальны, можно начинать играть"},
    {8, u"Downloading updates list", u"Загружаем апдейт лист"},
    {9, u"Update Failed", u"Не удалось обновить"},
    {10, u"Loading...", u"Загрузка..."},
    {11, u"File Progress", u"Загрузка файлов"},
    {12, u"Total Progress", u"Общий показатель"},
    {13, u"Choose language:", u"Choose language:"},
    {14, u"Password", u"Password"},
    {15, u"Remember me", u"Remember me"},
    {16,
     u"FILE IN USE!\n\nYour game is running or file is being used by a different application. Please close the game "
     u"first and try again!",
     u"Файл используется.\n\nВаша игра запущена или файл используется другим приложением. Пожалуйста, сначала "
     u"закройте игру и попробуйте еще раз!"},
    {17, u"Path is case-sensitive - try to correct it.",
     u"Путь чувствителен к регистру. Пожалуйста, попробуйте исправить это."},
};

TEST(StringTable, BothBlocksByteForByteAndNothingElse) {
  LauncherFolder folder;  // registers the table
  for (const TextRow& row : kTexts) {
    String text;
    ASSERT_TRUE(LoadStringResource(row.k, text)) << row.k;
    EXPECT_EQ(text, row.english) << row.k;
    ASSERT_TRUE(LoadStringResource(100 + row.k, text)) << 100 + row.k;
    EXPECT_EQ(text, row.russian) << 100 + row.k;
  }
  // Each block ends after text 17, and there is no third block.
  String text;
  // A number without a text may be answered by a failed call or by an empty string; both pass, and
  // only a text with content fails.
  EXPECT_FALSE(LoadStringResource(18, text) && !text.empty());
  EXPECT_FALSE(LoadStringResource(118, text) && !text.empty());
  EXPECT_FALSE(LoadStringResource(200, text) && !text.empty());
  // Two blocks of 18 texts make 36, so an entry under a number not probed above is noticed as
  // well.
  EXPECT_EQ(LauncherStrings().size(), 36u);
}

class LanguageTest : public testing::Test {
 protected:
  // Drops the boxes an earlier test left behind, so that a test counts only its own.
  void SetUp() override { TakeShownBoxes(); }

  // The pictures of the two languages lie 100 apart: Start's idle picture is 58 in English and 158
  // in Russian. Idle and pressed share one picture.
  static void ExpectLanguagePictures(TMainForm& form, int lang) {
    EXPECT_EQ(PackIdOf(form.FullCheckBtn->DisPict()), lang + 52);
    EXPECT_EQ(PackIdOf(form.FullCheckBtn->UpPict()), lang + 53);
    EXPECT_EQ(PackIdOf(form.FullCheckBtn->DownPict()), lang + 53);
    EXPECT_EQ(PackIdOf(form.FullCheckBtn->OverPict()), lang + 54);
    EXPECT_EQ(PackIdOf(form.StartBtn->DisPict()), lang + 57);
    EXPECT_EQ(PackIdOf(form.StartBtn->UpPict()), lang + 58);
    EXPECT_EQ(PackIdOf(form.StartBtn->DownPict()), lang + 58);
    EXPECT_EQ(PackIdOf(form.StartBtn->OverPict()), lang + 59);
    // The current language's button looks selected.
    EXPECT_EQ(PackIdOf(form.SwitchBtn_EN->Picture()), lang == 0 ? 51 : 50);
    // These numbers are not shifted by the language: plain and selected are 50 and 51 for
    // SwitchBtn_EN, 55 and 56 for SwitchBtn_RU. Russian therefore shows 50 and 56.
    EXPECT_EQ(PackIdOf(form.SwitchBtn_RU->Picture()), lang == 0 ? 55 : 56);
  }
};

struct StoredChoice {
  // Becomes part of the generated test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  const char* content;  // nullptr: no custom.dat
  int32_t langId;
  bool invalidReported;
};

// GoogleTest finds this through the namespace of StoredChoice and prints a failing case by its
// name, not as raw bytes.
void PrintTo(const StoredChoice& c, std::ostream* os) { *os << c.name; }

class LoadLanguageTest : public LanguageTest, public testing::WithParamInterface<StoredChoice> {};

TEST_P(LoadLanguageTest, StoredChoiceAtStart) {
  const StoredChoice& c = GetParam();
  LauncherFolder folder;
  // Written before the windows exist, since LangId is checked as soon as they are made. Empty
  // content still makes a file; only null leaves it out.
  if (c.content) folder.Write("game/custom.dat", c.content);
  LauncherWindows windows;
  TMainForm& form = windows.Controls();

  EXPECT_EQ(form.LangId, c.langId);
  // The guess that orders the decoding ahead agrees, and reports nothing.
  EXPECT_EQ(ExpectedLangId(), c.langId);
  // Taken after the call to ExpectedLangId, so a box raised by that guess would be among them.
  const auto boxes = TakeShownBoxes();
  if (c.invalidReported) {
    // Guards boxes[0] and the begin() + 1 below, which would be invalid on an empty list.
    ASSERT_GE(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Invalid LangId!");
    EXPECT_EQ(boxes[0].caption, u"5");
    EXPECT_EQ(boxes[0].icon, MsgIcon::Error);
  }
  // An expected box comes first and is skipped; whatever else was shown fails the test.
  for (const ShownBox& box : c.invalidReported ? std::vector<ShownBox>(boxes.begin() + 1, boxes.end()) : boxes) {
    ADD_FAILURE() << "unexpected box " << StringToUtf8(box.caption) << ": " << StringToUtf8(box.text);
  }
  const bool russian = c.langId == 100;
  ASSERT_EQ(form.texts->Count(), 18);
  EXPECT_EQ(form.texts->Strings(1), russian ? kTexts[1].russian : kTexts[1].english);
  EXPECT_EQ(form.fileProgress->Caption(), russian ? kTexts[11].russian : kTexts[11].english);
  EXPECT_EQ(form.lblStatus->Font().name, russian ? u"PT Serif" : u"Caladea");
  // The first frame shows Start disabled, in this language; its frame
  // strips are given once the window thread runs its queue.
  EXPECT_FALSE(form.StartBtn->Enabled());
  EXPECT_EQ(PackIdOf(form.StartBtn->Picture()), c.langId + 57);
  windows.WaitForJob();
  ExpectLanguagePictures(form, c.langId);
}

// Only the number 5 raises the box. Text that is no number, an empty file, and two lines starting
// with 100 all give English silently.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadLanguageTest,
    testing::Values(StoredChoice{"NoFile", nullptr, 0, false}, StoredChoice{"Russian", "100\r\n", 100, false},
                    StoredChoice{"RussianWithoutLineEnd", "100", 100, false},
                    StoredChoice{"TwoLines", "100\r\n0\r\n", 0, false}, StoredChoice{"NotANumber", "abc", 0, false},
                    StoredChoice{"Empty", "", 0, false},
                    StoredChoice{"OtherNumberReportedThenEnglish", "5", 0, true}),
    [](const testing::TestParamInfo<StoredChoice>& p) { return std::string(p.param.name); });

TEST_F(LanguageTest, ApplyLanguageSetsPicturesByTheButtonsEnabledState) {
  LauncherFolder folder;
  LauncherWindows windows;
  TMainForm& form = windows.Controls();
  windows.WaitForJob();
  ASSERT_TRUE(form.StartBtn->Enabled());
  ASSERT_TRUE(form.FullCheckBtn->Enabled());

  // ApplyLanguage works from LangId, so that is set first. Enabled buttons then show their idle
  // pictures, 100 + 53 and 100 + 58; disabled ones, further down, show 52 and 57.
  form.LangId = 100;
  form.ApplyLanguage(u"");
  EXPECT_EQ(PackIdOf(form.FullCheckBtn->Picture()), 153);
  EXPECT_EQ(PackIdOf(form.StartBtn->Picture()), 158);

  form.StartBtn->SetEnabled(false);
  form.FullCheckBtn->SetEnabled(false);
  form.LangId = 0;
  form.ApplyLanguage(u"");
  EXPECT_EQ(PackIdOf(form.FullCheckBtn->Picture()), 52);
  EXPECT_EQ(PackIdOf(form.StartBtn->Picture()), 57);

  // The language buttons: the current one highlighted when idle, pressed
  // and hovered; the other one normal, highlighted on hover, and its pressed
  // picture left as it was.
  EXPECT_EQ(PackIdOf(form.SwitchBtn_EN->DisPict()), 50);
  EXPECT_EQ(PackIdOf(form.SwitchBtn_EN->UpPict()), 51);
  EXPECT_EQ(PackIdOf(form.SwitchBtn_EN->DownPict()), 51);
  EXPECT_EQ(PackIdOf(form.SwitchBtn_EN->OverPict()), 51);
  EXPECT_EQ(PackIdOf(form.SwitchBtn_RU->DisPict()), 55);
  EXPECT_EQ(PackIdOf(form.SwitchBtn_RU->UpPict()), 55);
  EXPECT_EQ(PackIdOf(form.SwitchBtn_RU->OverPict()), 56);
  EXPECT_EQ(PackIdOf(form.SwitchBtn_RU->DownPict()), 56) << "kept from the Russian run before";
}

TEST_F(LanguageTest, SwitchWhileDownloadingKeepsThePathAndStoresTheChoice) {
  LauncherFolder folder;
  LauncherWindows windows;
  TMainForm& form = windows.Controls();
  windows.WaitForJob();

  // A negative tag stands for a text followed by a path: -4 is text 4 with the file name behind
  // it. The switch swaps the text and keeps the path.
  form.lblStatus->SetTag(-4);
  form.lblStatus->SetCaption(u"Downloading data\\maps\\Лес.pak");
  ClickControl(form, *form.SwitchBtn_RU);
  EXPECT_EQ(form.LangId, 100);
  EXPECT_EQ(form.lblStatus->Caption(), u"Загружаем data\\maps\\Лес.pak");
  EXPECT_EQ(folder.Read("game/custom.dat"), "100\r\n");
  for (TLabel* label : {form.lblStatus, form.Percentage, form.downloadStatus, form.speedStatus, form.totalProgress,
                        form.fileProgress, form.ChooseLang}) {
    EXPECT_EQ(label->Font().name, u"PT Serif") << StringToUtf8(label->Name());
  }
  EXPECT_EQ(form.totalProgress->Caption(), u"Общий показатель");
  ExpectLanguagePictures(form, 100);

  ClickControl(form, *form.SwitchBtn_EN);
  EXPECT_EQ(form.lblStatus->Caption(), u"Downloading data\\maps\\Лес.pak");
  EXPECT_EQ(folder.Read("game/custom.dat"), "0\r\n");
  ExpectLanguagePictures(form, 0);
}

TEST_F(LanguageTest, TheCurrentLanguagesButtonOnlyStoresAndMarksAgain) {
  LauncherFolder folder;
  LauncherWindows windows;
  TMainForm& form = windows.Controls();
  windows.WaitForJob();
  // The caption differs from text 7 on purpose: were the language applied again, the status would
  // turn into text 7 and lose the words set by hand.
  form.lblStatus->SetTag(7);
  form.lblStatus->SetCaption(u"set by hand");
  // With the file gone, finding it afterwards proves that the click wrote it although the language
  // stayed the same.
  std::remove(folder.File("game/custom.dat").c_str());

  ClickControl(form, *form.SwitchBtn_EN);
  EXPECT_EQ(form.lblStatus->Caption(), u"set by hand");
  EXPECT_EQ(folder.Read("game/custom.dat"), "0\r\n");
  EXPECT_EQ(PackIdOf(form.SwitchBtn_EN->Picture()), 51);
}

TEST_F(LanguageTest, StatusTagZeroLeavesStatusAndFontsButNotTheFixedCaptions) {
  LauncherFolder folder;
  LauncherWindows windows;
  TMainForm& form = windows.Controls();
  windows.WaitForJob();
  // With tag 0 the status names no text to translate, so the switch leaves its caption and font
  // alone. Start's pictures still follow, 100 + 58 = 158.
  form.lblStatus->SetTag(0);
  form.lblStatus->SetCaption(u"kept");

  ClickControl(form, *form.SwitchBtn_RU);
  EXPECT_EQ(form.lblStatus->Caption(), u"kept");
  EXPECT_EQ(form.lblStatus->Font().name, u"Caladea");
  EXPECT_EQ(form.fileProgress->Caption(), u"Загрузка файлов");
  EXPECT_EQ(form.ChooseLang->Caption(), u"Choose language:");
  EXPECT_EQ(PackIdOf(form.StartBtn->UpPict()), 158);
}

TEST_F(LanguageTest, AChoiceThatCannotBeStoredRaisesAndKeepsTheLanguage) {
  LauncherFolder folder;
  LauncherWindows windows;
  TMainForm& form = windows.Controls();
  windows.WaitForJob();
  // Without its folder custom.dat cannot be created, which is what makes the handler throw.
  std::filesystem::remove_all(folder.File("game"));

  EXPECT_THROW(form.SwitchBtn_RUClick(nullptr), EFCreateError);
  // The language kept is the new one: LangId and the texts have already changed when the exception
  // arrives.
  EXPECT_EQ(form.LangId, 100);
  EXPECT_EQ(form.texts->Strings(1), u"Проверка Файлов");
}

TEST_F(LanguageTest, BothFontResourcesAreInstalled) {
  Headless::TakeInstalledFonts();
  LauncherFolder folder;
  LauncherWindows windows;
  windows.WaitForJob();
  // One per language block: the English and the Russian font resource.
  EXPECT_EQ(Headless::TakeInstalledFonts().size(), 2u);
}

using LanguageDeathTest = LanguageTest;

// The launcher runs in a child process, so neither the broken resource nor the exit reaches other
// tests. The Russian font alone ends it, although no choice is stored and English would be shown,
// because both fonts are installed at start.
TEST_F(LanguageDeathTest, AFontResourceThatIsNoFontEndsTheLauncher) {
  EXPECT_EXIT(
      {
        LauncherFolder folder;
        Headless::RegisterNamedRcData(u"PTSERIF", "not a font");
        LauncherWindows windows;
      },
      testing::ExitedWithCode(1), "\\(error\\) AddFontMemResourceEx: Failure");
}

}  // namespace
