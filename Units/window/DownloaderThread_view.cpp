// The view side of the update job: what the job shows reaches the window's
// controls here, on the window thread, while the job waits. Part of the
// window library, so that the engine links no control.
#include "ALProgressBar.h"
#include "DownloaderThread.h"
#include "ImgBtn.h"
#include "platform/StdCtrls.h"
#include "platform/SysUtils.h"

// Carries the fields of pending marked as changed to their controls. The locals and pending can be
// used by reference inside the call because the job waits until it has run.
void TDownloaderThread::PublishProgress() {
  // The clock is read only for an observer, which gets four readings: before the hand-over, at the
  // start and end of the work on the window thread, and once the job runs again.
  const bool timed = observer != nullptr;
  const int64_t began = timed ? PerformanceCounter() : 0;
  int64_t applyBegan = 0;
  int64_t applyEnded = 0;
  Synchronize([this, timed, &applyBegan, &applyEnded] {
    if (timed) applyBegan = PerformanceCounter();
    PendingView& p = pending;
    const DownloadSettings& s = settings;
    if (p.downloadVisible.changed) s.downloadLabel->SetVisible(p.downloadVisible.value);
    if (p.speedVisible.changed) s.speedLabel->SetVisible(p.speedVisible.value);
    if (p.filePosition.changed) s.fileBar->SetPosition(p.filePosition.value);
    if (p.fileMax.changed) s.fileBar->SetMax(p.fileMax.value);
    if (p.totalPosition.changed) {
      s.totalBar->SetPosition(p.totalPosition.value);
      // The taskbar shows the bar as it stands now, before a new maximum.
      if (taskbar && *taskbar) {
        (*taskbar)->SetProgressValue(static_cast<uint64_t>(s.totalBar->Position()),
                                     static_cast<uint64_t>(s.totalBar->Max()));
      }
    }
    if (p.totalMax.changed) s.totalBar->SetMax(p.totalMax.value);
    if (p.statusId.changed) s.statusLabel->SetTag(p.statusId.value);
    if (p.statusText.changed) {
      const StatusCaption& status = p.statusText.value;
      // Without a text id the caption is the text alone; otherwise the string looked up by id
      // comes first and the text is appended to it.
      s.statusLabel->SetCaption(status.textId == StatusCaption::kNoText ? status.text
                                                                        : s.texts->Strings(status.textId) + status.text);
    }
    if (p.downloadText.changed) s.downloadLabel->SetCaption(p.downloadText.value);
    if (p.percentText.changed) s.percentLabel->SetCaption(p.percentText.value);
    if (p.speedText.changed) s.speedLabel->SetCaption(p.speedText.value);
    // Both the pointer and what it points to may be empty, so each is tested before use.
    if (p.taskbarState.changed && taskbar && *taskbar) {
      (*taskbar)->SetProgressState(p.taskbarState.value);
    }
    // Cleared while the job still waits, so no change it marks later can be lost. A field added to
    // pending needs its flag in this list, or it would be applied again at every call.
    for (bool* flag : {&p.downloadVisible.changed, &p.speedVisible.changed, &p.filePosition.changed,
                       &p.fileMax.changed, &p.totalPosition.changed, &p.totalMax.changed,
                       &p.statusId.changed, &p.statusText.changed, &p.downloadText.changed,
                       &p.percentText.changed, &p.speedText.changed, &p.taskbarState.changed}) {
      *flag = false;
    }
    if (timed) applyEnded = PerformanceCounter();
  });
  if (timed) observer->HandedOver(began, applyBegan, applyEnded, PerformanceCounter());
}

void TDownloaderThread::PublishButtons() {
  Synchronize([this] {
    settings.startButton->SetEnabled(buttonsEnabled);
    settings.fullCheckButton->SetEnabled(buttonsEnabled);
  });
}

// For the job's own use of a text: the lookup runs on the window thread and fills the local before
// Synchronize returns.
String TDownloaderThread::LookUpText(int id) {
  String text;
  Synchronize([&] { text = settings.texts->Strings(id); });
  return text;
}

// Sets the bar directly, without Synchronize, so it has to be called on the window thread. It
// leaves pending and the taskbar as they are.
void TDownloaderThread::ApplyCheckPosition(int64_t position) { settings.totalBar->SetPosition(position); }
