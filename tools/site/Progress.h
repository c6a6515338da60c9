// What launcher-site shows on stderr while it works and when it is done.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "SiteBuilder.h"

namespace site {

// "1.5 GiB", "312 KiB", "17 B".
std::string FormatBytes(uint64_t bytes);

// One line: files done / total, bytes read / to read, percent.
std::string ProgressLine(const Progress& progress);

// The closing line of a successful run.
std::string SummaryLine(const Report& report, double seconds);

// Redraws one status line in place on a terminal; shows nothing otherwise,
// so that logs of scheduled runs hold only the summary.
class ProgressPrinter {
 public:
  ProgressPrinter(std::FILE* stream, bool terminal) : stream_(stream), terminal_(terminal) {}
  void Show(const Progress& progress);
  // Ends the status line, if one is shown.
  void Finish();

 private:
  std::FILE* stream_;
  bool terminal_;
  std::string shown_;  // the line on screen now
};

}  // namespace site
