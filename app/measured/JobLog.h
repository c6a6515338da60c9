// The job's log of its download phase, for the benchmarks
// (bench/run-window-speed.sh, bench/run-small-files.sh,
// bench/run-download-shapes.sh). Installed as the job's observer, it writes,
// once every file of a download phase is in place, one line of
// performance-counter readings:
//   download <start> <end> frequency <counts per second> bytes <received>
//   handovers <calls> waited <counts> applied <counts>
// (one line: the second row follows the first after a space).
// "waited" is how long the job waited in its progress hand-overs of the
// phase, "applied" the part of it the window thread spent on the view.
// A later phase replaces the line. A log that cannot be written is left
// out; the job goes on.
#pragma once

#include <cstdint>
#include <utility>

#include "RunObserver.h"
#include "platform/String.h"

class JobLog final : public RunObserver {
 public:
  // Writes to path; with an empty path, nothing is measured or written.
  explicit JobLog(String path) : path_(std::move(path)) {}
  bool Active() const { return !path_.empty(); }

  void DownloadStarted() override;
  void HandedOver(int64_t began, int64_t applyBegan, int64_t applyEnded, int64_t ended) override;
  void DownloadFinished(int64_t bytes) override;

 private:
  String path_;
  bool running_ = false;
  int64_t start_ = 0;
  int64_t handovers_ = 0;
  int64_t waited_ = 0;
  int64_t applied_ = 0;
};

// The log the environment variable LAUNCHER_JOB_LOG names; an inactive one
// without the variable.
JobLog JobLogFromEnvironment();
