// The one writer of a download phase's entries. The answers of the phase's
// transfers are bzip2 streams, one per entry of the work list from the first
// on; the writer takes them on the thread that runs libcurl's callbacks,
// unpacks, hashes and writes each entry, moves it into place once its digest
// matched, and shows the progress through the job's view. The job's other
// parts read only its verdict.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "EntryFile.h"
#include "file_utils.h"

class TDownloaderThread;
class ParallelUnpack;

// The decompressor and digest of the entry being written (kept out of this
// header: bzlib.h pulls in <windows.h> on Windows).
struct UnpackState;

// What came of the bytes the writer took.
struct WriterVerdict {
  // The entry being written; the end marker once every entry is done. Only
  // the writer moves it.
  ptrdiff_t currentFile = -1;
  int32_t lastBzResult = 0;        // of the latest decompression step; 0 before any data
  bool lastDigestMatched = false;  // of the last stream that ended
  bool digestMismatch = false;     // in any stream of the phase
  String serverText;               // an answer that was no bzip2 data, as far as it was read
  int64_t transferBytes = 0;       // body bytes of the last transfer
};

class TEntryWriter {
 public:
  explicit TEntryWriter(TDownloaderThread& job);
  ~TEntryWriter();
  TEntryWriter(const TEntryWriter&) = delete;
  TEntryWriter& operator=(const TEntryWriter&) = delete;

  // A phase over work: its entries, then the end marker. work must outlive
  // the phase (see WorkListScope).
  void BeginPhase(std::vector<File>& work);
  // Removes what was written of an unfinished entry; the old file stays.
  void EndPhase();

  // Around each transfer whose answer this writer takes (see
  // PerformEntryTransfer). EndTransfer waits until the answer is written, and
  // is true when it failed though the transfer did not: it was no bzip2 data,
  // read to its end for the report, or writing it failed after its last byte.
  void BeginTransfer();
  [[nodiscard]] bool EndTransfer();
  // Takes a chunk of an answer; 0 stops the transfer, after a report where
  // one is due.
  size_t Take(const char* data, size_t length);
  // Before the entry being written is asked for again: the next chunk writes
  // it anew from its start, with a fresh decompressor and digest.
  void Restart();
  // After a failure that ends the phase: what was written of the entry is
  // removed, the old file stays.
  void Discard();
  // How much of the entry being written has arrived: the compressed bytes of
  // its stream so far, from which its answer may go on. 0 when it has not
  // begun or is to be written anew.
  int64_t ResumePoint();
  // Waits until everything taken is written; what came of it.
  const WriterVerdict& Drain();

  TEntryFile file;  // the new content of the entry being written

 private:
  class Sink;

  size_t TakeParallel(const char* data, size_t length);
  size_t TakeServerText(const char* data, size_t length, size_t textOffset, size_t rejectedAt);
  bool OpenFirst();
  bool EntryEnded(const Md5Digest& md, bool& more);
  void PublishChunk(int64_t filePosition, size_t length);
  bool WriteOut(const char* buffer, size_t k);
  void ReportInUse(const File& entry, SystemError error);
  size_t CollectServerText(const char* data, size_t length);
  void RethrowSinkError();

  TDownloaderThread& job_;
  std::vector<File>* workList_ = nullptr;
  std::unique_ptr<UnpackState> unpack_;
  WriterVerdict verdict_;
  // The entry being written is written again from its start by the next
  // chunk: set before an entry whose answer broke off is asked for again.
  bool restartEntry_ = false;
  // The entry being written was opened by the first chunk of a phase or of
  // its repeat: a file of it that cannot be replaced is reported with the
  // text that asks the player to close the game, not with its path.
  bool openedFirst_ = false;
  // An answer that is not bzip2 data is read on, up to a small bound, so that
  // the report holds the server's whole message and not just its first piece.
  std::string serverBytes_;
  bool collectingServerText_ = false;

  // The parallel form (none when the bytes are unpacked on the receiving
  // thread): the in-order stage's sink, then the pipeline that calls it.
  std::unique_ptr<Sink> sink_;
  std::unique_ptr<ParallelUnpack> pipeline_;
  ptrdiff_t fedFrom_ = 0;     // the entry the pipeline's input began with
  ptrdiff_t shownEntry_ = 0;  // the entry the view shows as being fetched
  int64_t streamBytes_ = 0;   // compressed bytes of the current stream fed
  uint64_t fedBytes_ = 0;     // bytes fed since the pipeline's last restart
  // Set by the in-order stage, read on the receiving thread after the
  // pipeline handed them over (Feed, Drain and Restart synchronise).
  bool sinkFailed_ = false;      // it stopped after a report
  bool afterLastEntry_ = false;  // the end marker is reached
  std::exception_ptr sinkError_;
};

// The write function of every file transfer: the job's writer takes the
// chunk (job is the transfer's write data).
size_t DownloadWriteCallback(char* data, size_t size, size_t count, void* job);

// The end of a received piece of a download phase: the bars, the amount, the
// percentage and, once a second, the speed, with length more bytes received;
// filePosition is what the file bar shows.
void PublishReceived(TDownloaderThread& job, int64_t filePosition, int64_t length);

// "512 MB / 1.2 GB" and "42%": the amount and percentage of a download phase.
String FormatDownloadAmount(int64_t received, int64_t total);
String FormatPercent(int64_t received, int64_t total);
