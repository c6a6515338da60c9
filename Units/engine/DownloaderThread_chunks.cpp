// Large entries rebuilt from content-defined chunks. Where the site publishes
// a chunk index for an entry and the player holds some version of its file,
// the launcher cuts that file with the site's rule, fetches only the chunks
// it lacks (plain GETs of static files that any cache can serve), copies the
// rest from the old file, and moves the result over it once the manifest's
// MD5 holds. On any doubt the entry stays in the work list and goes down the
// whole-file path, silently: the outcome is never worse than without chunks.
// libcurl first: <bzlib.h> brings <windows.h>, which must follow winsock2.
#include <curl/curl.h>
#include <bzlib.h>
#include <openssl/md5.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "ContentChunks.h"
#include "DownloaderThread.h"
#include "EntryFile.h"
#include "EntryWriter.h"
#include "Transfer.h"
#include "platform/Files.h"
#include "platform/SysUtils.h"

namespace {

// A chunk's bzip2 stream is at most a little longer than the chunk, even for
// bytes that do not compress: anything longer is not a chunk.
constexpr size_t kChunkStreamLimit = kChunkMaxSize + kChunkMaxSize / 64 + 4096;
// A transfer cut before its end is asked for again, from where it was cut,
// this many times in all.
constexpr int kSmallTransferAttempts = 3;

struct ShaHash {
  size_t operator()(const Sha256Digest& sha) const {
    size_t h;
    std::memcpy(&h, sha.data(), sizeof h);
    return h;
  }
};

// One file of the site held in memory: a chunk index or a chunk's stream.
struct SmallDownload {
  SmallDownload(TDownloaderThread& job_, CURL* handle_, size_t limit_) : job(job_), handle(handle_), limit(limit_) {}

  TDownloaderThread& job;
  CURL* handle;
  size_t limit;
  std::string bytes;
  size_t resumedFrom = 0;    // where the current request's answer starts
  bool statusSeen = false;   // of the current request's answer
  bool refused = false;      // the answer is nothing this download can use
  // The view: how many received bytes may still count on the bars, and the
  // file position they are shown with.
  int64_t* budget = nullptr;
  int64_t filePosition = 0;
};

size_t ReceiveSmallDownload(char* data, size_t size, size_t count, void* context) {
  auto& d = *static_cast<SmallDownload*>(context);
  return GuardedCallback(d.job, [&]() -> size_t {
    const size_t length = size * count;
    if (!d.statusSeen) {
      d.statusSeen = true;
      long status = 0;
      curl_easy_getinfo(d.handle, CURLINFO_RESPONSE_CODE, &status);
      if (status == 200) {
        d.bytes.clear();  // the whole file, whatever was asked for
      } else if (status != 206 || d.resumedFrom == 0) {
        d.refused = true;  // a redirect or any other answer: not the file
        return 0;
      }
    }
    if (d.bytes.size() + length > d.limit) {
      d.refused = true;
      return 0;
    }
    d.bytes.append(data, length);
    if (d.budget) {
      const int64_t counted = std::min<int64_t>(*d.budget, static_cast<int64_t>(length));
      *d.budget -= counted;
      PublishReceived(d.job, d.filePosition, counted);
    }
    return length;
  });
}

// GETs a file of the site into d.bytes. A transfer cut short is continued
// with a range request; a server that ignores the range sends the file
// whole, which replaces what had arrived. A 206 answer from the wrong
// offset cannot be told here: the caller checks what it got by its hash.
bool FetchSmall(SmallDownload& d, const std::string& address) {
  d.bytes.clear();
  d.refused = false;
  curl_easy_reset(d.handle);
  d.job.transfer.url = address;
  SetUpTransfer(d.handle, d.job, ReceiveSmallDownload);
  curl_easy_setopt(d.handle, CURLOPT_WRITEDATA, &d);
  curl_easy_setopt(d.handle, CURLOPT_FAILONERROR, 1L);
  for (int attempt = 0; attempt < kSmallTransferAttempts; ++attempt) {
    d.resumedFrom = d.bytes.size();
    d.statusSeen = false;
    const std::string range = std::to_string(d.resumedFrom) + "-";
    curl_easy_setopt(d.handle, CURLOPT_RANGE, d.resumedFrom > 0 ? range.c_str() : nullptr);
    const CURLcode result = PerformTransfer(d.handle, d.job);
    if (result == CURLE_OK) return d.statusSeen || d.bytes.empty();
    if (d.refused || result == CURLE_HTTP_RETURNED_ERROR) return false;
  }
  return false;
}

// The chunk's plain bytes from its bzip2 stream: exactly length bytes, or
// false.
bool UnpackChunk(const std::string& stream, int64_t length, std::string& plain) {
  plain.resize(static_cast<size_t>(length));
  auto produced = static_cast<unsigned>(length);
  const int result = BZ2_bzBuffToBuffDecompress(plain.data(), &produced, const_cast<char*>(stream.data()),
                                                static_cast<unsigned>(stream.size()), 0, 0);
  return result == BZ_OK && produced == static_cast<unsigned>(length);
}

bool ReadAt(TFile& file, int64_t offset, int64_t length, std::string& bytes) {
  bytes.resize(static_cast<size_t>(length));
  if (!file.Seek(offset)) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    size_t read = 0;
    if (!file.Read(bytes.data() + done, bytes.size() - done, read) || read == 0) return false;
    done += read;
  }
  return true;
}

// The MD5 of the assembled file, on a thread of its own, in order, while the
// next chunks are read, fetched and unpacked: over a large file the digest
// costs as much as everything else together.
class BackgroundMd5 {
 public:
  BackgroundMd5() {
    ok_ = MD5_Init(&context_) == 1;
    thread_ = std::thread([this] { Run(); });
  }
  ~BackgroundMd5() { Stop(); }
  BackgroundMd5(const BackgroundMd5&) = delete;
  BackgroundMd5& operator=(const BackgroundMd5&) = delete;

  // Waits while a few chunks are still to be hashed: memory stays bounded.
  void Add(std::string bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return queued_.size() < kMostQueued; });
    queued_.push_back(std::move(bytes));
    ready_.notify_one();
  }
  // False when the digest could not be computed.
  bool Finish(Md5Digest& digest) {
    Stop();
    return ok_ && MD5_Final(digest.data(), &context_) == 1;
  }

 private:
  static constexpr size_t kMostQueued = 4;

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
      ready_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
  }
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return ending_ || !queued_.empty(); });
      if (queued_.empty()) return;
      std::string bytes = std::move(queued_.front());
      queued_.pop_front();
      room_.notify_one();
      lock.unlock();
      if (ok_ && MD5_Update(&context_, bytes.data(), bytes.size()) != 1) ok_ = false;
      lock.lock();
    }
  }

  MD5_CTX context_{};
  bool ok_ = false;  // touched by the hashing thread only until Stop
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<std::string> queued_;
  bool ending_ = false;
  std::thread thread_;
};

// The chunks the new version needs that the old file does not hold, with
// the number of places each fills: a chunk used twice is fetched once.
struct ChunkPlan {
  std::unordered_map<Sha256Digest, const ChunkRef*, ShaHash> local;  // by hash, in the old file
  std::unordered_map<Sha256Digest, int, ShaHash> missingUses;
  int64_t missingBytes = 0;  // plain bytes of the chunks to fetch, each once
};

ChunkPlan PlanChunks(const ChunkIndex& wanted, const std::vector<ChunkRef>& have) {
  ChunkPlan plan;
  for (const ChunkRef& c : have) plan.local.emplace(c.sha, &c);
  for (const ChunkRef& c : wanted.chunks) {
    if (plan.local.count(c.sha) != 0) continue;
    if (plan.missingUses[c.sha]++ == 0) plan.missingBytes += c.length;
  }
  return plan;
}

class ChunkedRebuild {
 public:
  ChunkedRebuild(TDownloaderThread& job, CURL* handle, const File& entry)
      : job_(job), handle_(handle), entry_(entry), target_(job.GamePath(entry.path)) {}

  // True when the entry's file now holds the published bytes.
  bool Run() {
    TFile old;
    int64_t oldSize = 0;
    SystemError error = 0;
    old = TFile::OpenForReading(target_, TFile::Share::ReadWriteDelete, error);
    if (!old.IsOpen() || !old.Size(oldSize) || oldSize < kChunkedFileMinimum) return false;
    old.Close();

    job_.pending.SetStatus(kTextDownloading, entry_.path).SetFilePosition(0).SetFileMax(1);
    job_.PublishProgress();
    SmallDownload index(job_, handle_, kChunkIndexMaxBytes);
    if (!FetchSmall(index, SiteFileAddress(job_, ChunkIndexPath(entry_.path)))) return false;
    ChunkIndex wanted;
    if (!ParseChunkIndex(index.bytes, wanted) || wanted.md5 != entry_.hash) return false;
    // The new version is written beside the old one, which stays until the
    // end: without room for both, the whole-file path takes the entry (and
    // reports a full disk as it always does).
    int64_t room = 0;
    if (!FreeDiskSpace(ExtractFilePath(target_), room) || room < wanted.size) return false;
    std::vector<ChunkRef> have;
    if (!job_.TakeOldFileCut(entry_.path, have) && !ChunkFile(target_, have)) return false;
    const ChunkPlan plan = PlanChunks(wanted, have);

    // The bars: the entry now costs about its share of new chunks.
    const int64_t share = wanted.size > 0 ? static_cast<int64_t>(static_cast<double>(entry_.size) *
                                                                 static_cast<double>(plan.missingBytes) /
                                                                 static_cast<double>(wanted.size))
                                          : 0;
    PhaseProgress& progress = job_.progress;
    const int64_t receivedBefore = progress.receivedBytes;
    progress.totalBytes -= entry_.size - share;
    job_.pending.SetTotalMax(progress.totalBytes).SetFileMax(wanted.size);
    int64_t budget = share;
    if (Assemble(wanted, plan, budget)) {
      PublishReceived(job_, wanted.size, budget);
      return true;
    }
    progress.totalBytes += entry_.size - share;
    progress.receivedBytes = receivedBefore;
    job_.pending.SetTotalMax(progress.totalBytes).SetTotalPosition(receivedBefore);
    job_.PublishProgress();
    return false;
  }

 private:
  bool Assemble(const ChunkIndex& wanted, const ChunkPlan& plan, int64_t& budget) {
    SystemError error = 0;
    // Fails when a program holds the file: the whole-file path says so.
    TEntryFile out;
    if (!out.Open(target_, false, error)) return false;
    TFile old = TFile::OpenForReading(target_, TFile::Share::ReadWriteDelete, error);
    if (!old.IsOpen()) return false;
    BackgroundMd5 md5;
    std::unordered_map<Sha256Digest, int, ShaHash> uses = plan.missingUses;
    std::unordered_map<Sha256Digest, std::string, ShaHash> kept;  // fetched, needed again
    // The chunks to fetch, in the order they are first needed. A few are
    // fetched ahead of the writing and unpacked on other threads meanwhile:
    // unpacking costs more than receiving on a fast line.
    std::vector<const ChunkRef*> toFetch;
    std::unordered_set<Sha256Digest, ShaHash> listed;
    for (const ChunkRef& c : wanted.chunks) {
      if (plan.local.count(c.sha) == 0 && listed.insert(c.sha).second) toFetch.push_back(&c);
    }
    const size_t ahead = 2 * size_t{LogicalProcessorCount()};
    size_t nextFetch = 0;
    std::deque<std::future<std::string>> unpacking;  // empty text: the chunk is not what its name says
    SmallDownload stream(job_, handle_, kChunkStreamLimit);
    stream.budget = &budget;
    int64_t placed = 0;
    const auto fetchAhead = [&]() -> bool {
      while (unpacking.size() < ahead && nextFetch < toFetch.size()) {
        const ChunkRef& c = *toFetch[nextFetch++];
        stream.filePosition = placed;
        if (!FetchSmall(stream, SiteFileAddress(job_, ChunkStorePath(c.sha)))) return false;
        unpacking.push_back(std::async(std::launch::async, [packed = std::move(stream.bytes), &c] {
          std::string plain;
          if (!UnpackChunk(packed, c.length, plain) ||
              Sha256Of(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()) != c.sha) {
            plain.clear();
          }
          return plain;
        }));
        stream.bytes = std::string();
      }
      return true;
    };
    std::string bytes;
    for (const ChunkRef& c : wanted.chunks) {
      const auto local = plan.local.find(c.sha);
      if (local != plan.local.end()) {
        if (!ReadAt(old, local->second->offset, c.length, bytes)) return false;
      } else if (const auto held = kept.find(c.sha); held != kept.end()) {
        bytes = held->second;
      } else {
        if (!fetchAhead()) return false;
        bytes = unpacking.front().get();
        unpacking.pop_front();
        if (bytes.empty()) return false;
      }
      if (plan.missingUses.count(c.sha) != 0) {
        if (--uses[c.sha] > 0) {
          kept[c.sha] = bytes;
        } else {
          kept.erase(c.sha);
        }
      }
      size_t written = 0;
      if (!out.Write(bytes.data(), bytes.size(), written, error)) return false;
      md5.Add(std::move(bytes));
      bytes = std::string();
      placed += c.length;
      job_.pending.SetFilePosition(placed);
      job_.PublishProgress();
    }
    Md5Digest digest;
    if (!md5.Finish(digest) || digest != entry_.hash || placed != wanted.size) return false;
    old.Close();
    return out.Commit(error);
  }

  TDownloaderThread& job_;
  CURL* handle_;
  const File& entry_;
  String target_;
};

}  // namespace

void TDownloaderThread::KeepOldFileCut(const String& path, std::vector<ChunkRef> chunks) {
  std::lock_guard<std::mutex> lock(oldFileCutsMutex_);
  oldFileCuts_[path] = std::move(chunks);
}

bool TDownloaderThread::TakeOldFileCut(const String& path, std::vector<ChunkRef>& chunks) {
  std::lock_guard<std::mutex> lock(oldFileCutsMutex_);
  const auto found = oldFileCuts_.find(path);
  if (found == oldFileCuts_.end()) return false;
  chunks = std::move(found->second);
  oldFileCuts_.erase(found);
  return true;
}

void UpdateFromChunks(TDownloaderThread& job, std::vector<File>& work) {
  std::unique_ptr<CURL, void (*)(CURL*)> handle(nullptr, curl_easy_cleanup);
  bool rebuilt = false;
  for (File& entry : work) {
    // The end marker, and entries whose whole stream is small: fetched whole
    // they cost less than an index and a pass over the old file, and a
    // first install of many small files asks the disk nothing more.
    if (entry.size < kChunkedStreamMinimum) continue;
    if (!FileExists(job.GamePath(entry.path))) continue;
    if (!handle) handle.reset(curl_easy_init());
    if (!handle) return;
    if (ChunkedRebuild(job, handle.get(), entry).Run()) {
      entry.size = 0;
      rebuilt = true;
    }
  }
  if (!rebuilt) return;
  const auto end = std::remove_if(work.begin(), work.end() - 1, [](const File& f) { return f.size == 0; });
  work.erase(end, work.end() - 1);
}
