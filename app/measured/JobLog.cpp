/*
 * Adds up the progress hand-overs of one download phase and writes the totals when it ends.
 * DownloadStarted sets running_ and DownloadFinished clears it, so calls outside a phase change
 * nothing.
 */
#include "JobLog.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/Files.h"
#include "platform/SysUtils.h"

void JobLog::DownloadStarted() {
  if (!Active()) return;
  running_ = true;
  start_ = PerformanceCounter();
  handovers_ = waited_ = applied_ = 0;
}

void JobLog::HandedOver(int64_t began, int64_t applyBegan, int64_t applyEnded, int64_t ended) {
  if (!running_) return;
  ++handovers_;
  // With began 100, applyBegan 130, applyEnded 150 and ended 160, waited_ grows by 60 and applied_
  // by 20.
  waited_ += ended - began;
  applied_ += applyEnded - applyBegan;
}

void JobLog::DownloadFinished(int64_t bytes) {
  if (!running_) return;
  running_ = false;
  // Taken before the formatting and the file write, so their cost stays out of the phase.
  const int64_t end = PerformanceCounter();
  char line[256];
  const int size = std::snprintf(line, sizeof line,
                                 "download %" PRId64 " %" PRId64 " frequency %" PRId64 " bytes %" PRId64
                                 " handovers %" PRId64 " waited %" PRId64 " applied %" PRId64 "\n",
                                 start_, end, PerformanceFrequency(), bytes, handovers_, waited_, applied_);
  try {
    WriteFileBytes(path_, std::string_view(line, static_cast<size_t>(size)));
  } catch (const Exception&) {
    // Only the benchmark misses it.
  }
}

JobLog JobLogFromEnvironment() {
  const char* path = std::getenv("LAUNCHER_JOB_LOG");
  return JobLog(path && *path ? AnsiToString(path) : String());
}
