/*
 * Turns progress counts and the final report into single lines of text, and redraws the status
 * line on a terminal. The printer remembers the line last drawn: an unchanged one is skipped, and
 * a shorter one is padded to cover the old. Finish has to come before other output to the
 * terminal, or that output continues on the status line.
 */
#include "Progress.h"

#include <cinttypes>
#include <string>
#include <utility>

namespace site {

std::string FormatBytes(uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  auto value = static_cast<double>(bytes);
  size_t unit = 0;
  // The bound stops at TiB, so larger values just grow in front of that unit. 1536 is divided once
  // and gives "1.5 KiB"; 1023 stays "1023 B".
  while (value >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%" PRIu64 " B", bytes);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  }
  return text;
}

std::string ProgressLine(const Progress& p) {
  // With nothing to read the percentage is 100, which also avoids a division by zero.
  const double percent =
      p.bytesTotal ? 100.0 * static_cast<double>(p.bytesDone) / static_cast<double>(p.bytesTotal) : 100.0;
  char text[160];
  std::snprintf(text, sizeof text, "%" PRIu64 "/%" PRIu64 " files, %s of %s read (%.0f%%)", p.filesDone,
                p.filesTotal, FormatBytes(p.bytesDone).c_str(), FormatBytes(p.bytesTotal).c_str(), percent);
  return text;
}

std::string SummaryLine(const Report& r, double seconds) {
  char text[400];
  std::snprintf(text, sizeof text,
                "%zu files published (%zu compressed, %zu rehashed, %zu unchanged, %zu removed), %s -> %s, "
                "newest timestamp %" PRIx64 ", %.1f s",
                r.files, r.compressed, r.rehashed, r.unchanged, r.removed, FormatBytes(r.sourceBytes).c_str(),
                FormatBytes(r.siteBytes).c_str(), r.newest, seconds);
  std::string line = text;
  // Chunks written or already present do not bring up this part by themselves; an index written or
  // removed, or a chunk pruned, does.
  if (r.chunkIndexes || r.indexesRemoved || r.chunksPruned) {
    std::snprintf(text, sizeof text,
                  "; chunks: %zu indexes written, %zu removed, %zu chunks new, %zu present, %zu pruned "
                  "(time: whole-file bzip2 %.1f s, chunking %.1f s, chunk bzip2 %.1f s)",
                  r.chunkIndexes, r.indexesRemoved, r.chunksWritten, r.chunksPresent, r.chunksPruned,
                  r.wholeSeconds, r.chunkingSeconds, r.chunkCompressSeconds);
    line += text;
  }
  if (r.partsCopied) {
    line += "; " + std::to_string(r.partsCopied) + " parts of new chunks copied from the store";
  }
  if (r.chunksRewritten) {
    line += "; " + std::to_string(r.chunksRewritten) + " stored chunks of another layout written again";
  }
  if (r.signedManifest) {
    line += r.expires ? ", signed (expires " + std::to_string(*r.expires) + " UTC seconds)" : ", signed (no expiry)";
  }
  return line;
}

void ProgressPrinter::Show(const Progress& progress) {
  if (!terminal_) return;
  std::string line = ProgressLine(progress);
  if (line == shown_) return;
  // Pad over the tail of a longer earlier line.
  std::fprintf(stream_, "\r%s%*s", line.c_str(),
               static_cast<int>(shown_.size() > line.size() ? shown_.size() - line.size() : 0), "");
  // The text ends without a newline, so a line-buffered stream could hold it back without this
  // flush.
  std::fflush(stream_);
  shown_ = std::move(line);
}

void ProgressPrinter::Finish() {
  if (terminal_ && !shown_.empty()) std::fputc('\n', stream_);
  // Forgetting the line makes a second Finish do nothing and lets a later Show start afresh.
  shown_.clear();
}

}  // namespace site
