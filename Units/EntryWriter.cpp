// Received bzip2 streams are unpacked, hashed and written as they arrive, one
// stream per entry, switching files wherever a stream ends.
#include "Units/EntryWriter.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "Units/DownloaderThread.h"
#include "Units/Transfer.h"
#include "Units/Unpack.h"
#include "platform/Dialogs.h"
#include "platform/SysUtils.h"

namespace {

constexpr const char* kUnit = "Units\\DownloaderThread";
constexpr size_t kBufferSize = 65536;
// How much of an answer that is not bzip2 data is read for the report: a
// server's refusal is a line, an error page a few KiB.
constexpr size_t kServerTextLimit = 4096;

void StartStream(UnpackState& s) {
  s.strm = bz_stream{};
  CHECK_OR_DIE(BZ2_bzDecompressInit(&s.strm, 0, 0) == BZ_OK, kUnit);
  s.streamStarted = true;
}

void EndStream(UnpackState& s) {
  if (s.streamStarted) BZ2_bzDecompressEnd(&s.strm);
  s.streamStarted = false;
}

void StartFile(UnpackState& s) {
  CHECK_OR_DIE(MD5_Init(&s.c) == 1, kUnit);
  EndStream(s);
  StartStream(s);
}

// Compressed bytes the current stream has consumed since it started.
int64_t StreamConsumed(const UnpackState& s) {
  return static_cast<int64_t>((static_cast<uint64_t>(s.strm.total_in_hi32) << 32) | s.strm.total_in_lo32);
}

// The output name of a phase's first entry: the running launcher cannot be
// overwritten, so its successor goes beside it. Windows names one file
// whatever the case of its letters.
String OutputName(const String& path) {
  return CompareTextLocale(path, ExtractFileName(ApplicationExeName())) == 0 ? path + u".new" : path;
}

}  // namespace

TEntryWriter::TEntryWriter(TDownloaderThread& job) : job_(job) {}

TEntryWriter::~TEntryWriter() = default;

// Writes k plain bytes; reports a failed or short write.
bool TEntryWriter::WriteOut(const char* buffer, size_t k) {
  size_t written = 0;
  SystemError error = 0;
  if (file.IsOpen() && file.Write(buffer, k, written, error)) return true;
  MessageBoxNoOwner(u"n = " + IntToStr(static_cast<int64_t>(written)) + u", sizeof(buffer) - strm.avail_out = " +
                        IntToStr(static_cast<int64_t>(k)),
                    IntToStr(error), MsgIcon::Error);
  return false;
}

// The report for an entry whose file cannot be replaced or written beside:
// the text that asks the player to close the game for an entry opened by a
// phase's first chunk, the path for one opened where a stream ended.
void TEntryWriter::ReportInUse(const File& entry, SystemError error) {
  if (openedFirst_) {
    MessageBoxNoOwner(job_.LookUpText(16), IntToStr(error), MsgIcon::Error);
  } else {
    MessageBoxNoOwner(entry.path, IntToStr(error), MsgIcon::None);
  }
}

// More of an answer that is not bzip2 data: kept for the report up to the
// bound, then the transfer is stopped.
size_t TEntryWriter::CollectServerText(const char* data, size_t length) {
  const size_t room = kServerTextLimit - std::min(kServerTextLimit, serverBytes_.size());
  serverBytes_.append(data, std::min(room, length));
  verdict_.serverText = AnsiToString(serverBytes_);
  if (serverBytes_.size() >= kServerTextLimit) {
    collectingServerText_ = false;
    return 0;
  }
  collectingServerText_ = true;
  return length;
}

size_t TEntryWriter::Take(const char* data, size_t length) {
  if (!unpack_) unpack_ = std::make_unique<UnpackState>();
  UnpackState& s = *unpack_;
  std::vector<File>& work = *workList_;
  PhaseProgress& progress = job_.progress;
  verdict_.transferBytes += static_cast<int64_t>(length);
  if (collectingServerText_) return CollectServerText(data, length);

  if (progress.receivedBytes == 0 || restartEntry_) {
    // The first file of a phase, or an entry asked for again after its answer
    // broke off: written from its start, with a fresh decompressor and digest.
    File& entry = work[static_cast<size_t>(verdict_.currentFile)];
    const String name = verdict_.currentFile == 0 ? OutputName(entry.path) : entry.path;
    openedFirst_ = true;
    SystemError error = 0;
    if (!file.Open(job_.GamePath(name), name != entry.path, error)) {
      ReportInUse(entry, error);
      return 0;
    }
    StartFile(s);
    job_.pending.SetStatus(kTextDownloading, entry.path)
        .SetDownloadVisible(true)
        .SetSpeedVisible(true)
        .SetFilePosition(0)
        .SetFileMax(entry.size)
        .SetSpeedText(String());
    job_.PublishProgress();
    if (progress.receivedBytes == 0) progress.sampleBytes = 0;
    restartEntry_ = false;
  }

  static thread_local char buffer[kBufferSize];
  const char* streamStart = data;  // where the current stream's bytes begin in this chunk
  s.strm.next_in = const_cast<char*>(data);
  s.strm.avail_in = static_cast<unsigned>(length);
  bool outputFull = false;
  // The decompressor may hold output after taking the last input byte: keep
  // asking while the buffer comes back full.
  while (s.strm.avail_in > 0 || outputFull) {
    s.strm.next_out = buffer;
    s.strm.avail_out = kBufferSize;
    verdict_.lastBzResult = s.streamStarted ? BZ2_bzDecompress(&s.strm) : BZ_PARAM_ERROR;
    const size_t k = kBufferSize - s.strm.avail_out;
    outputFull = s.strm.avail_out == 0;

    if (verdict_.lastBzResult == BZ_OK) {
      CHECK_OR_DIE(MD5_Update(&s.c, buffer, sizeof(buffer) - s.strm.avail_out) == 1, kUnit);
      if (!WriteOut(buffer, k)) return 0;
      continue;
    }

    if (verdict_.lastBzResult == BZ_STREAM_END) {
      outputFull = false;
      Md5Digest md;
      CHECK_OR_DIE(MD5_Update(&s.c, buffer, sizeof(buffer) - s.strm.avail_out) == 1, kUnit);
      CHECK_OR_DIE(MD5_Final(md.data(), &s.c) == 1, kUnit);
      if (!WriteOut(buffer, k)) return 0;
      EndStream(s);  // its counters stay for this chunk's file position

      File& done = work[static_cast<size_t>(verdict_.currentFile)];
      verdict_.lastDigestMatched = md == done.hash;
      if (!verdict_.lastDigestMatched) {
        // What arrived is not what was published: the old file stays.
        file.Discard();
        verdict_.digestMismatch = true;
        MessageBoxNoOwner(u"Hashes mismatch!", done.path, MsgIcon::Error);
      } else if (SystemError error = 0; !file.Commit(error)) {
        // A program opened the old file after the entry began.
        ReportInUse(done, error);
        return 0;
      }
      openedFirst_ = false;

      // The end marker is the list's last record; no manifest entry, whatever
      // its size, stands in for it.
      ++verdict_.currentFile;
      streamStart = s.strm.next_in;
      File& next = work[static_cast<size_t>(verdict_.currentFile)];
      // After the last entry nothing is opened: bytes that still follow meet
      // an ended decompressor and are reported below.
      if (static_cast<size_t>(verdict_.currentFile) + 1 >= work.size()) continue;

      SystemError error = 0;
      if (!file.Open(job_.GamePath(next.path), false, error)) {
        ReportInUse(next, error);
        return 0;
      }
      const char* nextIn = s.strm.next_in;
      const unsigned availIn = s.strm.avail_in;
      StartFile(s);
      s.strm.next_in = const_cast<char*>(nextIn);
      s.strm.avail_in = availIn;
      job_.pending.SetStatus(kTextDownloading, next.path).SetFilePosition(0).SetFileMax(next.size);
      continue;
    }

    if (verdict_.lastBzResult == BZ_DATA_ERROR_MAGIC) {
      // Not bzip2 data, such as the server's "Missing" answer: keep it for
      // the report, reading on while it comes in pieces, and be ready to
      // stream into the same file again.
      const unsigned left = s.strm.avail_in;
      EndStream(s);
      StartStream(s);
      progress.receivedBytes += static_cast<int64_t>(length - left);
      serverBytes_.clear();
      return CollectServerText(streamStart, static_cast<size_t>(data + length - streamStart)) == 0
                 ? 0
                 : length;
    }

    file.Discard();
    EndStream(s);
    MessageBoxNoOwner(AnsiToString(std::string_view(data, length)), u"BZ_Error: " + IntToStr(verdict_.lastBzResult),
                      MsgIcon::None);
    return 0;
  }

  progress.receivedBytes += static_cast<int64_t>(length);
  job_.pending.SetFilePosition(StreamConsumed(s))
      .SetTotalPosition(progress.receivedBytes)
      .SetDownloadText(FormatDownloadAmount(progress.receivedBytes, progress.totalBytes))
      .SetPercentText(FormatPercent(progress.receivedBytes, progress.totalBytes));
  const int64_t now = PerformanceCounter();
  if (now - progress.sampleTime > progress.counterFrequency) {
    const double seconds =
        static_cast<double>(now - progress.sampleTime) / static_cast<double>(progress.counterFrequency);
    job_.pending.SetSpeedText(FormatSpeed(static_cast<double>(progress.receivedBytes - progress.sampleBytes) / seconds));
    progress.sampleTime = now;
    progress.sampleBytes = progress.receivedBytes;
  }
  job_.PublishProgress();
  return length;
}

void TEntryWriter::BeginPhase(std::vector<File>& work) {
  workList_ = &work;
  verdict_ = WriterVerdict();
  verdict_.currentFile = 0;
  restartEntry_ = false;
}

void TEntryWriter::EndPhase() {
  file.Discard();
  workList_ = nullptr;
}

void TEntryWriter::BeginTransfer() {
  collectingServerText_ = false;
  // A transfer that fails before any data has no verdict, and a report
  // speaks of this transfer's answer, not of an earlier one's.
  verdict_.lastBzResult = 0;
  verdict_.transferBytes = 0;
  verdict_.serverText.clear();
  serverBytes_.clear();
}

bool TEntryWriter::EndTransfer() { return std::exchange(collectingServerText_, false); }

CURLcode PerformEntryTransfer(CURL* handle, TDownloaderThread& job) {
  job.writer.BeginTransfer();
  CURLcode result = PerformTransfer(handle, job);
  // The answer was no bzip2 data, read whole for the report: it failed.
  if (job.writer.EndTransfer() && result == CURLE_OK) result = CURLE_WRITE_ERROR;
  return result;
}

void TEntryWriter::Restart() {
  file.Discard();
  restartEntry_ = true;
}

void TEntryWriter::Discard() { file.Discard(); }

int64_t TEntryWriter::ResumePoint() const {
  if (restartEntry_ || !file.IsOpen() || !unpack_ || !unpack_->streamStarted) return 0;
  return StreamConsumed(*unpack_);
}

void FailedCheck(const char* expression, const char* unit, int line) {
  MessageBoxNoOwner(u"Assertion failed: " + AsciiToString(expression) + u", file " + AsciiToString(unit) +
                        u", line " + IntToStr(line),
                    u"Runtime error", MsgIcon::Error);
  ExitProcessNow(3);
}

size_t DownloadWriteCallback(char* data, size_t size, size_t count, void* context) {
  auto& job = *static_cast<TDownloaderThread*>(context);
  return GuardedCallback(job, [&] { return job.writer.Take(data, size * count); });
}

String FormatDownloadAmount(int64_t received, int64_t total) {
  const auto r = static_cast<double>(received);
  const auto t = static_cast<double>(total);
  return (received > 1000000000 ? FormatNumber("%.1lf GB / ", r * 1e-9) : FormatNumber("%.0lf MB / ", r * 1e-6)) +
         (total > 1000000000 ? FormatNumber("%.1lf GB", t * 1e-9) : FormatNumber("%.0lf MB", t * 1e-6));
}

String FormatPercent(int64_t received, int64_t total) {
  // A phase with nothing to count (a self entry published without size)
  // shows 0 rather than dividing by zero.
  const int64_t percent = total > 0 ? received * 100 / total : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%u%%", static_cast<uint32_t>(percent));
  return AsciiToString(text);
}
