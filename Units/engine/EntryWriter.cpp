// Received bzip2 streams are unpacked, hashed and written as they arrive, one
// stream per entry, switching files wherever a stream ends.
#include "EntryWriter.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "DownloaderThread.h"
#include "ParallelUnpack.h"
#include "Transfer.h"
#include "Unpack.h"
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

// The in-order stage of the parallel form: hashes and writes the checked
// plain bytes of each entry, and finishes the entry where its stream ends.
// Its calls come from one thread at a time, never the receiving thread, and
// never wait for the window thread but to ask for a report's text.
class TEntryWriter::Sink : public Bz2Sink {
 public:
  explicit Sink(TEntryWriter& writer) : writer_(writer) {}

  // Before the first bytes of an entry's stream; on the receiving thread,
  // while no sink call runs.
  void StartEntry() { CHECK_OR_DIE(MD5_Init(&c_) == 1, kUnit); }

  bool Data(const char* bytes, size_t length) override {
    return Guarded([&] {
      CHECK_OR_DIE(MD5_Update(&c_, bytes, length) == 1, kUnit);
      return writer_.WriteOut(bytes, length);
    });
  }

  bool StreamEnd() override {
    return Guarded([&] {
      Md5Digest md;
      CHECK_OR_DIE(MD5_Final(md.data(), &c_) == 1, kUnit);
      bool more = false;
      if (!writer_.EntryEnded(md, more)) return false;
      if (!more) {
        // Bytes after the last entry are reported as an ended decompressor
        // answers them; that is no failure of the sink.
        writer_.afterLastEntry_ = true;
        return false;
      }
      StartEntry();
      return true;
    });
  }

 private:
  // A refusal after a report, or an exception, stops the transfer; the
  // receiving thread learns it from the writer.
  template <class F>
  bool Guarded(F&& body) {
    try {
      if (body()) return true;
    } catch (...) {
      writer_.sinkError_ = std::current_exception();
    }
    if (!writer_.afterLastEntry_) writer_.sinkFailed_ = true;
    return false;
  }

  TEntryWriter& writer_;
  MD5_CTX c_{};
};

TEntryWriter::TEntryWriter(TDownloaderThread& job) : job_(job) {}

TEntryWriter::~TEntryWriter() = default;

size_t TEntryWriter::TakeParallel(const char* data, size_t length) {
  std::vector<File>& work = *workList_;
  if (job_.progress.receivedBytes == 0 || restartEntry_) {
    // Nothing of an earlier answer reaches the entry's new file.
    pipeline_->Restart();
    fedBytes_ = 0;
    sinkFailed_ = false;
    afterLastEntry_ = false;
    if (!OpenFirst()) return 0;
    sink_->StartEntry();
    fedFrom_ = verdict_.currentFile;
    shownEntry_ = fedFrom_;
  }
  const uint64_t pieceStart = fedBytes_;
  const Bz2FeedResult fed = pipeline_->Feed(data, length);
  fedBytes_ += length;
  RethrowSinkError();
  if (fed.notBzip2) return TakeServerText(data, length, fed.textOffset, fed.rejectedAt);
  if (!fed.accepted) {
    const Bz2Verdict stopped = pipeline_->Drain();
    RethrowSinkError();
    // The sink has made its report (a write or a file that failed).
    if (sinkFailed_) return 0;
    if (stopped.error == kBz2NotBzip2) {
      // The in-order stage found the text before the scanner's report of it
      // came through: the same answer, from where its stream should start.
      const uint64_t start = static_cast<uint64_t>(stopped.errorStreamStart);
      const size_t offset = start > pieceStart ? static_cast<size_t>(std::min<uint64_t>(start - pieceStart, length)) : 0;
      return TakeServerText(data, length, offset, std::min(length, offset + 1));
    }
    verdict_.lastBzResult = stopped.error;
    file.Discard();
    MessageBoxNoOwner(AnsiToString(std::string_view(data, length)), u"BZ_Error: " + IntToStr(stopped.error),
                      MsgIcon::None);
    return 0;
  }
  // The entry the bytes belong to, as the scanner sees the stream ends
  // before the in-order stage confirms them.
  const ptrdiff_t shown = fedFrom_ + fed.streamsEnded;
  if (shown != shownEntry_ && static_cast<size_t>(shown) + 1 < work.size()) {
    const File& next = work[static_cast<size_t>(shown)];
    job_.pending.SetStatus(kTextDownloading, next.path).SetFileMax(next.size);
  }
  shownEntry_ = shown;
  streamBytes_ = fed.streamBytes;
  PublishChunk(fed.streamBytes, length);
  return length;
}

// Not bzip2 data, such as the server's "Missing" answer, where a stream
// should start at textOffset of the chunk: every entry before it is written.
// Keeps the text for the report, reading on while it comes in pieces, and is
// ready to stream into the same file again.
size_t TEntryWriter::TakeServerText(const char* data, size_t length, size_t textOffset, size_t rejectedAt) {
  pipeline_->Restart();
  fedBytes_ = 0;
  verdict_.lastBzResult = kBz2NotBzip2;
  fedFrom_ = verdict_.currentFile;
  job_.progress.receivedBytes += static_cast<int64_t>(rejectedAt);
  serverBytes_.clear();
  return CollectServerText(data + textOffset, length - textOffset) == 0 ? 0 : length;
}

void TEntryWriter::RethrowSinkError() {
  if (sinkError_) std::rethrow_exception(std::exchange(sinkError_, nullptr));
}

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
    MessageBoxNoOwner(job_.LookUpText(kTextFileInUse), IntToStr(error), MsgIcon::Error);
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

// The first file of a phase, or an entry asked for again after its answer
// broke off: written from its start. Shows it as the entry being fetched.
bool TEntryWriter::OpenFirst() {
  PhaseProgress& progress = job_.progress;
  const File& entry = (*workList_)[static_cast<size_t>(verdict_.currentFile)];
  const String name = verdict_.currentFile == 0 ? OutputName(entry.path) : entry.path;
  openedFirst_ = true;
  SystemError error = 0;
  if (!file.Open(job_.GamePath(name), name != entry.path, error)) {
    ReportInUse(entry, error);
    return false;
  }
  job_.pending.SetStatus(kTextDownloading, entry.path)
      .SetDownloadVisible(true)
      .SetSpeedVisible(true)
      .SetFilePosition(0)
      .SetFileMax(entry.size)
      .SetSpeedText(String());
  job_.PublishProgress();
  if (progress.receivedBytes == 0) progress.sampleBytes = 0;
  restartEntry_ = false;
  return true;
}

// The stream of the entry being written ended with digest md: the entry
// takes its file's place, or on a mismatch the old file stays; then the next
// entry's file is begun. more is false once the end marker is reached (the
// list's last record: no manifest entry, whatever its size, stands in for
// it). False after a report: the transfer stops.
bool TEntryWriter::EntryEnded(const Md5Digest& md, bool& more) {
  std::vector<File>& work = *workList_;
  const File& done = work[static_cast<size_t>(verdict_.currentFile)];
  verdict_.lastDigestMatched = md == done.hash;
  if (!verdict_.lastDigestMatched) {
    // What arrived is not what was published: the old file stays.
    file.Discard();
    verdict_.digestMismatch = true;
    MessageBoxNoOwner(u"Hashes mismatch!", done.path, MsgIcon::Error);
  } else if (SystemError error = 0; !file.Commit(error)) {
    // A program opened the old file after the entry began.
    ReportInUse(done, error);
    return false;
  }
  openedFirst_ = false;
  ++verdict_.currentFile;
  more = static_cast<size_t>(verdict_.currentFile) + 1 < work.size();
  if (!more) return true;
  const File& next = work[static_cast<size_t>(verdict_.currentFile)];
  SystemError error = 0;
  if (!file.Open(job_.GamePath(next.path), false, error)) {
    ReportInUse(next, error);
    return false;
  }
  return true;
}

void TEntryWriter::PublishChunk(int64_t filePosition, size_t length) {
  PublishReceived(job_, filePosition, static_cast<int64_t>(length));
}

void PublishReceived(TDownloaderThread& job, int64_t filePosition, int64_t length) {
  PhaseProgress& progress = job.progress;
  progress.receivedBytes += length;
  job.pending.SetFilePosition(filePosition)
      .SetTotalPosition(progress.receivedBytes)
      .SetDownloadText(FormatDownloadAmount(progress.receivedBytes, progress.totalBytes))
      .SetPercentText(FormatPercent(progress.receivedBytes, progress.totalBytes));
  const int64_t now = PerformanceCounter();
  if (now - progress.sampleTime > progress.counterFrequency) {
    const double seconds =
        static_cast<double>(now - progress.sampleTime) / static_cast<double>(progress.counterFrequency);
    job.pending.SetSpeedText(FormatSpeed(static_cast<double>(progress.receivedBytes - progress.sampleBytes) / seconds));
    progress.sampleTime = now;
    progress.sampleBytes = progress.receivedBytes;
  }
  job.PublishProgress();
}

size_t TEntryWriter::Take(const char* data, size_t length) {
  verdict_.transferBytes += static_cast<int64_t>(length);
  if (collectingServerText_) return CollectServerText(data, length);
  if (pipeline_) return TakeParallel(data, length);
  if (!unpack_) unpack_ = std::make_unique<UnpackState>();
  UnpackState& s = *unpack_;
  std::vector<File>& work = *workList_;
  PhaseProgress& progress = job_.progress;

  if (progress.receivedBytes == 0 || restartEntry_) {
    if (!OpenFirst()) return 0;
    StartFile(s);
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

      bool more = false;
      if (!EntryEnded(md, more)) return 0;
      streamStart = s.strm.next_in;
      // After the last entry nothing is opened: bytes that still follow meet
      // an ended decompressor and are reported below.
      if (!more) continue;
      const File& next = work[static_cast<size_t>(verdict_.currentFile)];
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

  PublishChunk(StreamConsumed(s), length);
  return length;
}

void TEntryWriter::BeginPhase(std::vector<File>& work) {
  const unsigned threads = job_.settings.decoderThreads != 0 ? job_.settings.decoderThreads
                                                             : LogicalProcessorCount();
  if (threads > 1 && !pipeline_) {
    sink_ = std::make_unique<Sink>(*this);
    pipeline_ = std::make_unique<ParallelUnpack>(*sink_, threads);
  }
  workList_ = &work;
  verdict_ = WriterVerdict();
  verdict_.currentFile = 0;
  restartEntry_ = false;
}

void TEntryWriter::EndPhase() {
  Discard();
  workList_ = nullptr;
}

const WriterVerdict& TEntryWriter::Drain() {
  if (pipeline_) {
    // Text where a stream should start that arrived with the answer's last
    // bytes is found here: the answer was no bzip2 data there.
    if (pipeline_->Drain().error == kBz2NotBzip2 && !collectingServerText_) verdict_.lastBzResult = kBz2NotBzip2;
    RethrowSinkError();
  }
  return verdict_;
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

bool TEntryWriter::EndTransfer() {
  Drain();
  // The parallel form may fail after the transfer's last byte.
  return std::exchange(collectingServerText_, false) || (pipeline_ && sinkFailed_);
}

CURLcode PerformEntryTransfer(CURL* handle, TDownloaderThread& job) {
  job.writer.BeginTransfer();
  CURLcode result = PerformTransfer(handle, job);
  // The answer was no bzip2 data, read whole for the report: it failed.
  if (job.writer.EndTransfer() && result == CURLE_OK) result = CURLE_WRITE_ERROR;
  return result;
}

void TEntryWriter::Restart() {
  Discard();
  restartEntry_ = true;
}

void TEntryWriter::Discard() {
  // No sink call may write into the file as it goes.
  if (pipeline_) pipeline_->Restart();
  file.Discard();
}

int64_t TEntryWriter::ResumePoint() {
  Drain();
  if (restartEntry_ || !file.IsOpen()) return 0;
  if (pipeline_) return streamBytes_;
  if (!unpack_ || !unpack_->streamStarted) return 0;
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
