// The control window's commands: Start, Full check, the links, the settings
// tool, Minimise, Close, and the news panel's handlers.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "LauncherFixture.h"
#include "Launcher.h"
#include "ShownBoxes.h"
#include "SiteContent.h"
#include "MainWnd.h"
#include "Settings.h"
#include "platform/Headless.h"
#include "platform/SysUtils.h"
#include "platform/WindowThread.h"

namespace {

class CommandsTest : public testing::Test {
 protected:
  // These records outlive a single test, and taking them also empties them. Tests below check
  // exact counts, so anything left by an earlier test would make them fail.
  void SetUp() override {
    TakeShownBoxes();
    Headless::TakeShellOpens();
    Headless::TakeProgramStarts();
  }
};

// Bytes a text-mode copy would change.
const std::string kRussianIni = std::string("[Language]\r\nName=ru\r\n\xFF\x00\x1A\n", 26);

// gamePath is what the settings record holds, with backslashes; gameFolder is the same folder in
// the form LauncherFolder::Write takes, ending in a slash so that file names can be appended. The
// two must agree. expectedIni points at a string that lives as long as the program.
struct StartCase {
  const char* name;
  const char16_t* gamePath;
  const char* gameFolder;  // as the test names it, "" for the launcher's folder
  const char* customDat;   // nullptr: English
  const std::string* expectedIni;
};

// Found by GoogleTest through argument-dependent lookup, so a failure shows the case's name
// instead of the raw bytes of the struct.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

const std::string kEnglishIni = "[Language]\r\nName=eu\r\n";

class StartTest : public CommandsTest, public testing::WithParamInterface<StartCase> {};

TEST_P(StartTest, CopiesTheLanguagesIniStartsTheClientAndCloses) {
  const StartCase& c = GetParam();
  LauncherSetup setup;
  setup.gamePath = c.gamePath;
  LauncherFolder folder(setup);
  // A plain prefix: "game/" gives "game/eu/localization.ini", while "" gives "eu/localization.ini"
  // directly in the launcher's folder.
  const std::string game = c.gameFolder;
  folder.Write(game + "eu/localization.ini", kEnglishIni);
  folder.Write(game + "ru/localization.ini", kRussianIni);
  // An ini is already in place, so the test also shows that Start replaces an existing file.
  folder.Write(game + "localization.ini", "old");
  // Written before the windows are built, so that it is there whenever they read it.
  if (c.customDat) folder.Write(game + "custom.dat", c.customDat);
  LauncherWindows windows;
  TMainForm& form = windows.Controls();
  // Start is disabled while a job runs, as the Full check test shows, so a click before this point
  // could be lost.
  windows.WaitForJob();

  ClickControl(form, *form.StartBtn);
  EXPECT_EQ(folder.Read(game + "localization.ini"), *c.expectedIni);
  const auto started = Headless::TakeProgramStarts();
  // Asserted, not just expected, because the next lines index the first element.
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].path, folder.ProgramPath() + c.gamePath);
  EXPECT_EQ(started[0].show, TShowCommand::ShowNormal);
  EXPECT_FALSE(windows.Background().Visible()) << "the main window closed";
  // Reports each box with its caption and text, which tells more than a failed count would.
  for (const ShownBox& box : TakeShownBoxes()) {
    ADD_FAILURE() << "unexpected box " << StringToUtf8(box.caption) << ": " << StringToUtf8(box.text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartTest,
    testing::Values(StartCase{"RussianInAGameFolder", u"game\\client.exe", "game/", "100\r\n", &kRussianIni},
                    StartCase{"EnglishInAGameFolder", u"game\\client.exe", "game/", nullptr, &kEnglishIni},
                    StartCase{"RussianWithoutAFolder", u"client.exe", "", "100\r\n", &kRussianIni}),
    [](const testing::TestParamInfo<StartCase>& p) { return std::string(p.param.name); });

// The launcher's windows take a while to go once Start has closed them (about
// two seconds under Wine), and a double-click's second press lands in that
// time: it must not start the client again.
TEST_F(CommandsTest, ASecondClickOnStartWhileTheLauncherClosesStartsNothing) {
  LauncherFolder folder;
  folder.Write("eu/localization.ini", kEnglishIni);
  LauncherWindows windows;
  TMainForm& form = windows.Controls();
  windows.WaitForJob();

  ClickControl(form, *form.StartBtn);
  // Nothing pumps the window thread between the clicks, so this one meets the form just as the
  // first left it, with the button already disabled.
  ClickControl(form, *form.StartBtn);
  EXPECT_EQ(Headless::TakeProgramStarts().size(), 1u);
  EXPECT_FALSE(form.StartBtn->Enabled());
}

// No language folder is written here, so there is nothing to copy. That case passes without a box,
// unlike an unknown language in the next test, which is reported.
TEST_F(CommandsTest, StartWithoutTheSourceKeepsTheOldIniAndStartsAnyway) {
  LauncherFolder folder;
  folder.Write("game/localization.ini", "old");
  LauncherWindows windows;
  windows.WaitForJob();
  ClickControl(windows.Controls(), *windows.Controls().StartBtn);
  EXPECT_EQ(folder.Read("game/localization.ini"), "old");
  EXPECT_EQ(Headless::TakeProgramStarts().size(), 1u);
  EXPECT_TRUE(TakeShownBoxes().empty());
}

TEST_F(CommandsTest, StartWithAnUnknownLanguageReportsItAndStartsAnyway) {
  LauncherFolder folder;
  // A source for English does exist, so the box below comes from the language id and not from a
  // missing file.
  folder.Write("game/eu/localization.ini", "eu");
  LauncherWindows windows;
  windows.WaitForJob();
  // Set after the first job has ended and just before the click, so that Start works with this
  // value. The box's caption repeats it as text.
  windows.Controls().LangId = 5;
  ClickControl(windows.Controls(), *windows.Controls().StartBtn);
  const auto boxes = TakeShownBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Missing Localization.ini source!");
  EXPECT_EQ(boxes[0].caption, u"5");
  EXPECT_EQ(boxes[0].icon, MsgIcon::Error);
  EXPECT_FALSE(folder.Exists("game/localization.ini"));
  EXPECT_EQ(Headless::TakeProgramStarts().size(), 1u);
}

TEST_F(CommandsTest, LinkButtonsOpenTheRecordsAddressesWithTheShell) {
  LauncherSetup setup;
  // Only these two buttons get addresses from the record. Discord and Account fall back to their
  // defaults, and Forum and Fb end up with no address, so six presses lead to four opens.
  setup.extraFields = {{u"WebsiteBtn", u"https://play.example/"}, {u"ShopBtn", u"https://t.example/shop"}};
  LauncherFolder folder(setup);
  LauncherWindows windows;
  TMainForm& form = windows.Controls();
  windows.WaitForJob();

  ClickControl(form, *form.WebsiteBtn);
  ClickControl(form, *form.DiscordBtn);
  ClickControl(form, *form.ShopBtn);
  // These handlers are called directly, without going through the form's mouse handling.
  form.ForumBtnClick(nullptr);
  form.FbBtnClick(nullptr);
  form.AccountBtnClick(nullptr);
  const auto opened = Headless::TakeShellOpens();
  // The indexes below follow the order of the presses, with the two buttons that open nothing left
  // out.
  ASSERT_EQ(opened.size(), 4u) << "the empty addresses open nothing";
  EXPECT_EQ(opened[0].target, u"https://play.example/");
  EXPECT_EQ(opened[1].target, DefaultLinkAddress(LinkButton::Discord));
  EXPECT_EQ(opened[2].target, u"https://t.example/shop");
  EXPECT_EQ(opened[3].target, DefaultLinkAddress(LinkButton::Account));
  for (const auto& o : opened) {
    EXPECT_EQ(o.parent, &windows.Background());
    EXPECT_EQ(o.show, TShowCommand::Show);
  }
}

TEST_F(CommandsTest, TheSettingsToolIsOpenedFromTheLaunchersFolder) {
  LauncherFolder folder;
  LauncherWindows windows;
  windows.WaitForJob();
  windows.Controls().SettingsBtnClick(nullptr);
  const auto opened = Headless::TakeShellOpens();
  ASSERT_EQ(opened.size(), 1u);
  // The target is a full path below the launcher's folder, so it does not depend on the current
  // folder. Unlike the links, it is opened without a parent window.
  EXPECT_EQ(opened[0].target, folder.ProgramPath() + u"config.exe");
  EXPECT_EQ(opened[0].parent, nullptr);
  EXPECT_EQ(opened[0].show, TShowCommand::ShowNormal);
}

TEST_F(CommandsTest, FullCheckDisablesBothButtonsAndRunsANewJob) {
  LauncherFolder folder;
  LauncherWindows windows;
  TMainForm& form = windows.Controls();
  windows.WaitForJob();
  // Kept only to compare addresses: Full check puts another job in form.job, so this pointer must
  // not be dereferenced after the click.
  const TDownloaderThread* first = form.job.get();

  ClickControl(form, *form.FullCheckBtn);
  // Read before anything pumps, so a call the new job makes to the window thread cannot have
  // changed the buttons yet.
  EXPECT_FALSE(form.StartBtn->Enabled());
  EXPECT_FALSE(form.FullCheckBtn->Enabled());
  ASSERT_NE(form.job.get(), first);
  EXPECT_TRUE(form.job->settings.fullCheck);
  EXPECT_FALSE(form.job->settings.spareFlag);
  // Waits for the second job now, since form.job was replaced; both buttons come back once it has
  // ended.
  windows.WaitForJob();
  EXPECT_TRUE(form.StartBtn->Enabled());
  EXPECT_TRUE(form.FullCheckBtn->Enabled());
}

TEST_F(CommandsTest, MinimiseMinimisesTheApplication) {
  LauncherFolder folder;
  LauncherWindows windows;
  windows.WaitForJob();
  ClickControl(windows.Controls(), *windows.Controls().MinBtn);
  EXPECT_TRUE(windows.Background().Minimized());
  EXPECT_FALSE(windows.Controls().Showing()) << "hidden with its owner";
  // Stands in for the window system's restore, which has to bring back the control window along
  // with its owner.
  windows.Background().HandleMinimized(false);
  EXPECT_TRUE(windows.Controls().Showing());
  EXPECT_TRUE(windows.Background().Showing());
}

TEST_F(CommandsTest, NewsPanelNavigatesFreelyUntilThePageHasLoaded) {
  LauncherFolder folder;
  LauncherWindows windows;
  TMainForm& form = windows.Controls();
  windows.WaitForJob();
  TWebBrowser& browser = *form.browser;

  // The handler's result says whether the navigation is cancelled. False lets a redirect on the
  // way to the news page go ahead inside the panel.
  EXPECT_FALSE(Headless::BrowserBeforeNavigate2(browser, u"https://news.varnholt.example/redirected"));
  EXPECT_FALSE(Headless::BrowserNewWindow2(browser));
  // Completion reported with 3, here for a frame, must neither count as loaded nor show the
  // browser; the later call with 4 for the page itself does both.
  Headless::BrowserDocumentComplete(browser, u"https://news.varnholt.example/frame", 3);
  EXPECT_FALSE(form.newsLoaded);
  EXPECT_FALSE(browser.Visible());
  EXPECT_TRUE(Headless::TakeShellOpens().empty());
  EXPECT_TRUE(TakeShownBoxes().empty());

  Headless::BrowserDocumentComplete(browser, u"https://news.varnholt.example/", 4);
  EXPECT_TRUE(form.newsLoaded);
  EXPECT_TRUE(browser.Visible());
}

TEST_F(CommandsTest, AfterLoadingLinksGoToTheShellAndOtherSchemesAreOnlyCancelled) {
  LauncherFolder folder;
  LauncherWindows windows;
  TMainForm& form = windows.Controls();
  windows.WaitForJob();
  TWebBrowser& browser = *form.browser;
  // Brings the form into its loaded state, from which on the navigation handler behaves
  // differently.
  Headless::BrowserDocumentComplete(browser, u"https://news.varnholt.example/", 4);

  struct Nav {
    const char16_t* url;
    bool opened;
  };
  // The upper-case scheme checks that http is recognised whatever its case, and that the address
  // reaches the shell unaltered.
  for (const Nav& nav : {Nav{u"https://forum.varnholt.example/t/1", true}, Nav{u"HTTP://old.example/", true},
                         Nav{u"mailto:admin@varnholt.example", false}, Nav{u"file:///C:/Windows/calc.exe", false},
                         Nav{u"javascript:alert(1)", false}}) {
    // Every navigation is cancelled, including those passed to the shell; otherwise the page would
    // also open inside the panel.
    EXPECT_TRUE(Headless::BrowserBeforeNavigate2(browser, nav.url)) << StringToUtf8(nav.url);
    // Taken on each pass, so the count belongs to this address alone.
    const auto opened = Headless::TakeShellOpens();
    ASSERT_EQ(opened.size(), nav.opened ? 1u : 0u) << StringToUtf8(nav.url);
    if (nav.opened) {
      EXPECT_EQ(opened[0].target, nav.url);
      EXPECT_EQ(opened[0].parent, &windows.Background());
      EXPECT_EQ(opened[0].show, TShowCommand::Show);
    }
  }

  // A new window is refused as well, but with a box that names the browser's current address
  // instead of a shell open.
  EXPECT_TRUE(Headless::BrowserNewWindow2(browser));
  const auto boxes = TakeShownBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"NewWindow2");
  EXPECT_EQ(boxes[0].text, browser.LocationURL());
  EXPECT_EQ(boxes[0].icon, MsgIcon::Information);
}

using CommandsDeathTest = CommandsTest;

TEST_F(CommandsDeathTest, CloseDuringAJobEndsAtOnceWithDataDatUnchanged) {
  // A batch served slowly, so that the job is still writing files when
  // Close is pressed.
  const TestSite& site = TestSite::Get();
  // The site's fault prefix: the same files, served at /slow/<folder>/.
  const std::string siteFolder = "close-" + std::to_string(CurrentProcessId());
  std::vector<SiteFile> files;
  // Four files of 300000 bytes that do not compress, so the transfer cannot shrink and the slow
  // serving leaves time to press Close.
  for (uint32_t i = 0; i < 4; ++i) {
    files.push_back({"data\\part" + std::to_string(i) + ".bin", Incompressible(300000, i), 0x4000000000000000ull + i});
  }
  // The child runs this too, with its own process id, and so publishes and downloads from a site
  // folder of its own.
  Publish(site, siteFolder, files);
  LauncherSetup setup;
  setup.baseAddress = site.BaseAddress("slow/" + siteFolder);
  LauncherFolder folder(setup, "LAUNCHER_TEST_CLOSE_FOLDER");
  const std::string oldStamp("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  // Both processes write the same stamp before any window exists, so a different value at the end
  // can only come from the job.
  folder.Write("game/data.dat", oldStamp);

  // The block runs in the child, and the exit code tells how it ended: 0 when Close ended the
  // process, 3 when the code after the click was still reached, 4 when no file writing began
  // within 60 seconds.
  EXPECT_EXIT(
      {
        LauncherWindows windows;
        TMainForm& form = windows.Controls();
        if (!WindowThread::PumpUntil([&] { return form.lblStatus->Tag() == -4; }, std::chrono::seconds(60))) {
          std::fprintf(stderr, "the job never started writing files\n");
          std::exit(4);
        }
        ClickControl(form, *form.CloseBtn);
        std::fprintf(stderr, "still running\n");
        std::exit(3);
      },
      testing::ExitedWithCode(0), "");
  // The child did reach the download before Close ended it.
  EXPECT_TRUE(folder.Exists("data")) << "the job created the folders of its downloads";
  // The stamp has to survive a run that was cut short while its files were still being downloaded.
  EXPECT_EQ(folder.Read("game/data.dat"), oldStamp);
}

// Ends the program, with the code exitCode returns then, once its first job
// has ended.
void EndOnceTheFirstJobHasEnded(std::function<int()> exitCode) {
  // The detached thread is never joined and its loop never returns; it goes when the process does.
  // The moved-in exitCode therefore stays alive for the posted calls that refer to it.
  std::thread([exitCode = std::move(exitCode)] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // The check is posted because the forms and their job are used on the window thread, and
      // reading them from here would race with it.
      WindowThread::Post([&exitCode] {
        // Polling starts before the launcher is running, so the form and then its job may still be
        // null. exitCode is called only once the job has finished, when the results it looks at
        // are complete.
        if (MainFormFG && MainFormFG->job && MainFormFG->job->Finished()) ExitProcessNow(exitCode());
      });
    }
  }).detach();
}

TEST_F(CommandsDeathTest, TheLauncherWorksInItsOwnFolderWhereverItWasStarted) {
  const TestSite& site = TestSite::Get();
  const std::string siteFolder = "own-folder-" + std::to_string(CurrentProcessId());
  Publish(site, siteFolder, {{"data\\one.bin", "one", 5}});
  LauncherSetup setup;
  setup.baseAddress = site.BaseAddress(siteFolder);
  LauncherFolder folder(setup, "LAUNCHER_TEST_OWN_FOLDER");
  folder.Write("game/keep.txt", "");
  TempFolder elsewhere;

  // The child moves to another current folder before it starts the launcher, so a path taken
  // relative to the starting place would miss the launcher's folder. Code 3 means that RunLauncher
  // returned before the poller ended the process.
  EXPECT_EXIT(
      {
        std::filesystem::current_path(elsewhere.File(""));
        EndOnceTheFirstJobHasEnded([] { return 0; });
        RunLauncher();
        std::exit(3);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(folder.Read("data/one.bin"), "one");
  EXPECT_FALSE(std::filesystem::exists(elsewhere.File("data/one.bin")));
  // Only the length is checked: a completed run leaves an eight-byte stamp, the same size as the
  // one in the Close test.
  EXPECT_EQ(folder.Read("game/data.dat").size(), 8u);
}

// The benchmarks' builds watch a run through the observer they hand to the
// entry: the windows once both are shown, and the download phase of the job
// the windows start, with its hand-overs.
TEST_F(CommandsDeathTest, TheEntrysObserverWatchesTheWindowsAndTheirJob) {
  const TestSite& site = TestSite::Get();
  const std::string siteFolder = "observed-" + std::to_string(CurrentProcessId());
  Publish(site, siteFolder, {{"data\\one.bin", "one", 5}});
  LauncherSetup setup;
  setup.baseAddress = site.BaseAddress(siteFolder);
  LauncherFolder folder(setup, "LAUNCHER_TEST_OBSERVED_FOLDER");

  EXPECT_EXIT(
      {
        struct Watch final : RunObserver {
          // Counted, not just flagged, so that a second start within the same run would fail the
          // check for exactly one.
          void DownloadStarted() override { ++started; }
          // Counts a hand-over only when its first time is not later than its last; a reversed
          // pair leaves the count as it was, and the check needs at least one good one.
          void HandedOver(int64_t began, int64_t, int64_t, int64_t ended) override {
            handedOver += began <= ended ? 1 : 0;
          }
          void DownloadFinished(int64_t bytes) override { finishedBytes = bytes; }
          void WindowsShown(TForm& background, TForm& control) override {
            // Evaluated during the call, so it records whether both windows were already visible
            // at that moment and arrived in the right order, background first.
            shownInOrder = &background == MainForm && &control == MainFormFG && MainForm->Visible() &&
                           MainFormFG->Visible();
          }
          int started = 0;
          int handedOver = 0;
          // Starts at -1 so that the printed line tells a call that never came from one that
          // reported 0 bytes.
          int64_t finishedBytes = -1;
          bool shownInOrder = false;
        };
        static Watch watch;
        EndOnceTheFirstJobHasEnded([] {
          // The lambda needs no capture because watch is static. The values go to stderr before
          // they are judged, so a failed death test shows which one was wrong.
          std::fprintf(stderr, "started %d, hand-overs %d, finished with %lld bytes, shown %d\n",
                       watch.started, watch.handedOver, static_cast<long long>(watch.finishedBytes),
                       watch.shownInOrder);
          const bool watched =
              watch.started == 1 && watch.handedOver > 0 && watch.finishedBytes > 0 && watch.shownInOrder;
          // 4 means the observer missed something, which keeps it apart from 3, where RunLauncher
          // returned early.
          return watched ? 0 : 4;
        });
        RunLauncher(&watch);
        std::exit(3);
      },
      testing::ExitedWithCode(0), "");
  // Being observed must not change the outcome: the file still arrives in the launcher's folder.
  EXPECT_EQ(folder.Read("data/one.bin"), "one");
}

}  // namespace
