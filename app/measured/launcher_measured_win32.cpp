// The Windows entry point of the measuring launcher (launcher_measured.exe):
// the launcher's own program with the benchmarks' logs installed, built
// beside launcher.exe from the same libraries. The benchmark scripts pack and
// run this one; launcher.exe itself names no log and takes no time stamps.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "FrameLog_win32.h"
#include "JobLog.h"
#include "Launcher.h"
#include "platform/Forms.h"

namespace {

// The frame log and the job log, as the one observer of the run.
class MeasuredRun final : public RunObserver {
 public:
  MeasuredRun() : jobLog_(JobLogFromEnvironment()) {}
  bool Active() const { return frameLog_.Active() || jobLog_.Active(); }

  void DownloadStarted() override { jobLog_.DownloadStarted(); }
  void HandedOver(int64_t began, int64_t applyBegan, int64_t applyEnded, int64_t ended) override {
    jobLog_.HandedOver(began, applyBegan, applyEnded, ended);
  }
  void DownloadFinished(int64_t bytes) override { jobLog_.DownloadFinished(bytes); }
  void WindowsShown(TForm& background, TForm& control) override {
    frameLog_.WindowsShown({static_cast<HWND>(background.Handle()), static_cast<HWND>(control.Handle())});
  }

 private:
  // First: it reads the counter at the program's entry.
  const FrameLog frameLog_;
  JobLog jobLog_;
};

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  MeasuredRun run;
  // With neither log named the run is the shipped program's.
  return RunLauncher(run.Active() ? &run : nullptr);
}
