// The window's side of an update job, without a window: the controls the job
// writes, the English texts, a taskbar that remembers what it was told, and a
// window thread (the test's own) that pumps while the job runs.
#pragma once

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "ALProgressBar.h"
#include "DownloaderThread.h"
#include "ImgBtn.h"
#include "TestSite.h"
#include "platform/Controls.h"
#include "platform/StdCtrls.h"
#include "platform/Taskbar.h"

class RecordingTaskbar : public TTaskbarProgress {
 public:
  void SetProgressValue(uint64_t completed_, uint64_t total_) override {
    completed = completed_;
    total = total_;
    history.emplace_back(completed_, total_);
    ++valueCalls;
  }
  void SetProgressState(TaskbarState state_) override {
    state = state_;
    ++stateCalls;
  }

  uint64_t completed = 0;
  uint64_t total = 0;
  TaskbarState state = TaskbarState::NoProgress;
  std::vector<std::pair<uint64_t, uint64_t>> history;
  int valueCalls = 0;
  int stateCalls = 0;
};

// The English texts 0..17 of the window's text list.
void FillEnglishTexts(TStringList& texts);

struct JobHarness {
  JobHarness();
  ~JobHarness();
  JobHarness(const JobHarness&) = delete;
  JobHarness& operator=(const JobHarness&) = delete;

  // The game client's folder of this harness (a fresh one in the launcher's
  // folder): it holds data.dat.
  std::string DataDat() const;

  DownloadSettings Settings(const String& baseAddress) const;
  // Runs one job to its end on a thread of its own while this thread pumps.
  // Fails the test when the job has not ended within the timeout.
  void Run(const DownloadSettings& settings, std::chrono::seconds timeout = std::chrono::seconds(120));
  TLabel status, percent, download, speed;
  TALProgressBar fileBar, totalBar;
  TImgBtn startButton, fullCheckButton;
  TStringList texts;
  TaskbarSlot taskbar;
  RecordingTaskbar* recordingTaskbar = nullptr;  // refers to the one in taskbar
  uint64_t storedTimestamp = 0;
  String lastBaseAddress;  // where the last job ended up fetching from
  String gameFolder;       // relative to the launcher's folder, with "\\"
  String launcherFolder;   // the jobs' launcher folder (TestLauncherFolder when made)
  RunObserver* observer = nullptr;  // installed in each job Run starts
};

// Runs VerifyLocalFiles on a thread of its own, as the job's thread would,
// while this thread pumps the window thread's calls until it has returned.
void RunVerification(TDownloaderThread& job, std::vector<File>& work, bool quickMode);
