// Local file verification: is each manifest entry already on disk as
// published?

#include "DownloaderThread.h"
#include "Unpack.h"
#include "platform/Dialogs.h"
#include "platform/SysUtils.h"

namespace {

// Files are hashed in reads of this size.
constexpr size_t kCheckChunk = 65536;

// The MD5 of a file's bytes, read through buffer (kCheckChunk bytes). False
// when it cannot be had; opened tells whether the file could be opened at
// all, error why not.
bool FileMd5(const String& path, uint8_t* buffer, Md5Digest& digest, bool& opened, SystemError& error) {
  TFile f = TFile::OpenForReading(path, TFile::Share::ReadWriteDelete, error);
  opened = f.IsOpen();
  if (!opened) return false;
  MD5_CTX c;
  if (MD5_Init(&c) != 1) return false;
  size_t read = 0;
  // A read error ends the digest where it happened.
  while (f.Read(buffer, kCheckChunk, read) && read != 0) {
    if (MD5_Update(&c, buffer, read) != 1) return false;
  }
  f.Close();
  return MD5_Final(digest.data(), &c) == 1;
}

// The MD5 of a large file read once for the chunk step too: the file is cut
// into chunks as the chunked update cuts it, and the cut is kept. False as
// FileMd5, and also for a file below the size the chunk step looks at (its
// digest is then not computed here).
bool CutFileMd5(const String& path, Md5Digest& digest, std::vector<ChunkRef>& chunks) {
  SystemError error = 0;
  TFile f = TFile::OpenForReading(path, TFile::Share::ReadWriteDelete, error);
  int64_t size = 0;
  if (!f.IsOpen() || !f.Size(size) || size < kChunkedFileMinimum) return false;
  MD5_CTX c;
  if (MD5_Init(&c) != 1) return false;
  bool hashed = true;
  // The digest runs beside the cut and the chunks' hashes, on a thread of
  // its own: it is the longest of the three.
  const bool read = ChunkStream(
      [&f](uint8_t* data, size_t count, size_t& got) { return f.Read(data, count, got); }, chunks, nullptr, 0,
      kChunkReadSize, false,
      [&](const uint8_t* bytes, size_t count) { hashed = hashed && MD5_Update(&c, bytes, count) == 1; });
  // A read error ends the digest where it happened, as FileMd5's does; the
  // cut of a file not read whole is not kept.
  if (!read) chunks.clear();
  return hashed && MD5_Final(digest.data(), &c) == 1;
}

// The box of a file that exists but cannot be opened: its path, and the
// system's error number as caption.
void ShowUnopenable(const String& path, SystemError error) {
  MessageBoxNoOwner(path, IntToStr(error), MsgIcon::None);
}

}  // namespace

bool Md5OfFile(const String& path, Md5Digest& digest) {
  SystemError error = 0;
  bool opened = false;
  const std::unique_ptr<uint8_t[]> buffer(new uint8_t[kCheckChunk]);
  if (FileMd5(path, buffer.get(), digest, opened, error)) return true;
  if (!opened) ShowUnopenable(path, error);
  return false;
}

TCheckerThread::TCheckerThread(TDownloaderThread& job, std::mutex& mutex, int32_t& nextIndex,
                               std::vector<File>& files, bool quickMode, uint64_t storedTimestamp,
                               const String& launcherFolder, uint64_t& newestHashed)
    : TThread(true),
      quickMode_(quickMode),
      storedTimestamp_(storedTimestamp),
      files_(files),
      nextIndex_(nextIndex),
      mutex_(mutex),
      job_(job),
      launcherFolder_(launcherFolder),
      newestHashed_(newestHashed),
      buffer_(new uint8_t[kCheckChunk]) {}

TCheckerThread::~TCheckerThread() { TerminateAndWait(); }

void TCheckerThread::MarkCurrent(File& entry) {
  entry.size = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (TimestampIsZero(newestHashed_) || TimestampNewer(entry.timestamp, newestHashed_)) newestHashed_ = entry.timestamp;
}

void TCheckerThread::Execute() {
  const auto showProgress = [this] { job_.ApplyCheckPosition(static_cast<int64_t>(currentIndex_.load())); };
  for (;;) {
    File* e;
    bool atEnd;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      currentIndex_ = static_cast<uint64_t>(nextIndex_);
      // The end marker, the list's last record, is never passed: every
      // checker stops on it. A manifest entry never does, whatever its size.
      atEnd = static_cast<size_t>(nextIndex_) + 1 >= files_.size();
      e = &files_[static_cast<size_t>(nextIndex_)];
      if (!atEnd) ++nextIndex_;
    }
    // Queued once the lock is let go: queuing wakes the window thread, which
    // often took the processor from the checker that still held the lock,
    // and the other checker then waited for both, once per file.
    Queue(showProgress);
    if (atEnd) return;
    const String path = launcherFolder_ + e->path;
    if (!FileExists(path)) continue;  // missing: it is fetched
    if (e->once) {
      e->size = 0;
      continue;
    }
    // A full check, or a critical entry, shows a file it cannot open.
    const bool boxOnFailure = e->critical || !quickMode_;
    // A quick check trusts files that are not newer than the last update.
    // A newer entry whose file already holds the published bytes (a full
    // check or a cut run put it in place) costs a read, not a download; a
    // file that cannot be read is then simply fetched, without a box.
    if (!boxOnFailure && TimestampValue(e->timestamp) <= TimestampValue(storedTimestamp_)) {
      e->size = 0;
      continue;
    }
    Synchronize(showProgress);
    Md5Digest digest;
    // A large newer file is most likely an older version that the chunk
    // step will cut: cut it in the same read.
    if (!boxOnFailure && e->size >= kChunkedStreamMinimum) {
      std::vector<ChunkRef> chunks;
      if (CutFileMd5(path, digest, chunks)) {
        if (digest == e->hash) {
          MarkCurrent(*e);
        } else if (!chunks.empty()) {
          job_.KeepOldFileCut(e->path, std::move(chunks));
        }
        continue;
      }
    }
    bool opened = false;
    SystemError error = 0;
    if (FileMd5(path, buffer_.get(), digest, opened, error)) {
      if (digest == e->hash) MarkCurrent(*e);
    } else if (!opened && boxOnFailure) {
      ShowUnopenable(path, error);
    }
  }
}

uint64_t VerifyLocalFiles(TDownloaderThread& job, std::vector<File>& work, bool quickMode,
                          uint64_t storedTimestamp) {
  if (job.Terminated()) return 0;

  // Critical entries first, in their order.
  size_t k = 0;
  while (k < work.size() && work[k].critical) ++k;
  for (size_t j = k + 1; j < work.size(); ++j) {
    if (work[j].critical) std::swap(work[j], work[k++]);
  }

  job.pending.SetStatus(kTextChecking).SetTotalMax(static_cast<int64_t>(work.size())).SetTotalPosition(0);
  job.PublishProgress();

  std::mutex mutex;
  int32_t nextIndex = 0;
  uint64_t newestHashed = 0;
  work.emplace_back();  // the end marker stops the checkers

  const unsigned processors = LogicalProcessorCount();
  std::vector<std::unique_ptr<TCheckerThread>> checkers;
  for (unsigned i = 0; i < processors; ++i) {
    checkers.push_back(std::make_unique<TCheckerThread>(job, mutex, nextIndex, work,
                                                        quickMode, storedTimestamp, job.settings.launcherFolder,
                                                        newestHashed));
    checkers.back()->Start();
  }
  // Freeing a checker drops its progress updates that have not run yet.
  while (!checkers.empty()) {
    checkers.back()->WaitFor();
    checkers.pop_back();
  }

  job.progress.totalBytes = 0;
  std::vector<File> left;
  left.reserve(work.size());
  for (File& f : work) {
    if (f.size == 0) continue;
    job.progress.totalBytes += f.size;
    left.push_back(std::move(f));
  }
  work = std::move(left);
  if (!work.empty()) work.emplace_back();

  job.pending.SetStatusText(String());
  job.PublishProgress();
  return newestHashed;
}
