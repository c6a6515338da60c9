/*
 * Runs update jobs and file checks against window controls that exist without a window. The
 * constructor picks a game folder and prepares the controls, Settings hands their addresses to a
 * job, and Run starts the job and pumps window calls on the test's thread until it has finished.
 * The jobs write straight into the harness's members, so a test reads the outcome there
 * afterwards, and the harness has to outlive its jobs.
 */
#include "JobHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "SiteContent.h"
#include "platform/SysUtils.h"
#include "platform/WindowThread.h"

// The texts are looked up by position, so their order is fixed: the empty one holds place 0 and
// "Checking files, please wait..." is number 1.
void FillEnglishTexts(TStringList& texts) {
  texts.Clear();
  for (const char16_t* text :
       {u"", u"Checking files, please wait...", u"Checking ", u"Could not update files", u"Downloading ",
        u"Extracting ", u"Download complete, You may start the game",
        u"All files are up to date, You may start the game", u"Downloading updates list", u"Update Failed",
        u"Loading...", u"File Progress", u"Total Progress", u"Choose language:", u"Password",
        u"Remember me",
        u"FILE IN USE!\n\nYour game is running or file is being used by a different application. Please "
        u"close the game first and try again!",
        u"Path is case-sensitive - try to correct it."}) {
    texts.Add(text);
  }
}

JobHarness::JobHarness() {
  static std::atomic<int> serial{0};
  // The process id and a counter keep harnesses apart, even in test programs running at the same
  // time, with names such as "game-1234-1\".
  gameFolder = Utf8ToString(SameInDeathTestChild("GAME", [] {
    return "game-" + std::to_string(CurrentProcessId()) + "-" + std::to_string(++serial) + "\\";
  }));
  launcherFolder = TestLauncherFolder();
  FillEnglishTexts(texts);
  auto recording = std::make_unique<RecordingTaskbar>();
  // The plain pointer is taken before the move, because the slot owns the taskbar afterwards and
  // recording is left empty.
  recordingTaskbar = recording.get();
  taskbar = std::move(recording);
  startButton.SetEnabled(false);
  fullCheckButton.SetEnabled(false);
}

JobHarness::~JobHarness() {
  // With an error code remove_all reports failure instead of throwing, which a destructor must not
  // do.
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::u8path(LocalFromProgramPath(launcherFolder + gameFolder)), ignored);
}

std::string JobHarness::DataDat() const { return LocalFromProgramPath(launcherFolder + gameFolder + u"data.dat"); }

DownloadSettings JobHarness::Settings(const String& baseAddress) const {
  DownloadSettings s;
  s.baseAddress = baseAddress;
  s.gamePath = gameFolder + u"game.exe";
  s.statusLabel = const_cast<TLabel*>(&status);
  s.percentLabel = const_cast<TLabel*>(&percent);
  s.downloadLabel = const_cast<TLabel*>(&download);
  s.speedLabel = const_cast<TLabel*>(&speed);
  s.fileBar = const_cast<TALProgressBar*>(&fileBar);
  s.totalBar = const_cast<TALProgressBar*>(&totalBar);
  s.startButton = const_cast<TImgBtn*>(&startButton);
  s.fullCheckButton = const_cast<TImgBtn*>(&fullCheckButton);
  s.texts = const_cast<TStringList*>(&texts);
  s.launcherFolder = launcherFolder;
  return s;
}

void JobHarness::Run(const DownloadSettings& settings, std::chrono::seconds timeout) {
  TDownloaderThread job(true, settings, &taskbar, &storedTimestamp);
  job.observer = observer;
  job.Start();
  const bool ended = WindowThread::PumpUntil([&] { return job.Finished(); }, timeout);
  // Copied before the assertion, which returns on failure. The job works on its own settings, so a
  // changed address shows there and not in the caller's.
  lastBaseAddress = job.settings.baseAddress;
  ASSERT_TRUE(ended) << "the job did not end";
}

void RunVerification(TDownloaderThread& job, std::vector<File>& work, bool quickMode) {
  std::atomic<bool> done{false};
  std::thread checker([&] {
    VerifyLocalFiles(job, work, quickMode, 0);
    // Set before the wake-up, so that the pumping thread finds it true when it looks again.
    done = true;
    WindowThread::Wake();
  });
  // Pumping has to come before join: a checker waiting for a window call to be carried out would
  // never end if this thread were already blocked in join.
  WindowThread::PumpUntil([&] { return done.load(); });
  checker.join();
}
