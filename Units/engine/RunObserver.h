// What a measuring build of the launcher watches of a run: the benchmarks
// time the job's download phase and the windows' first frame through an
// observer that only those builds install (the job log and the frame log,
// app/measured). The shipped program installs none; its job then takes no
// time stamps at all, and no log is named or written.
//
// The job calls its observer on the job's own thread, the windows on the
// window thread; jobs run one after another, never two at once.
#pragma once

#include <cstdint>

class TForm;

class RunObserver {
 public:
  virtual ~RunObserver() = default;

  // The download phase is about to send its first request.
  virtual void DownloadStarted() {}
  // One progress hand-over to the window thread (performance-counter
  // readings): the job asked at began and was released at ended; the window
  // thread applied the view from applyBegan to applyEnded.
  virtual void HandedOver(int64_t /*began*/, int64_t /*applyBegan*/, int64_t /*applyEnded*/,
                          int64_t /*ended*/) {}
  // Every file of the download phase is in place; bytes: the phase's
  // response bytes. A phase that fails never gets here.
  virtual void DownloadFinished(int64_t /*bytes*/) {}
  // The launcher's two windows have been shown, before the message loop
  // starts.
  virtual void WindowsShown(TForm& /*background*/, TForm& /*control*/) {}
};
