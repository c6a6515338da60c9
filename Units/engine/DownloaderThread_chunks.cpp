// Large entries rebuilt from content-defined chunks. Where the site publishes
// a chunk index for an entry and the player holds some version of its file,
// the launcher cuts that file with the site's rule, fetches only the chunks
// it lacks (plain GETs of static files that any cache can serve), copies the
// rest from the old file, and moves the result over it once the manifest's
// MD5 holds. Where the index gives each chunk's parts, a changed chunk is
// put together from the parts the old file still holds and those it lacks,
// fetched by byte ranges of the chunk's file. On any doubt the entry stays
// in the work list and goes down the whole-file path, silently: the outcome
// is never worse than without chunks.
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

// A chunk's file (its parts' bzip2 streams) is at most a little longer than
// the chunk, even for bytes that do not compress: anything longer is not one.
constexpr size_t kChunkStreamLimit = kChunkMaxSize + kChunkMaxSize / 32 + 65536;
// A transfer cut before its end is asked for again, from where it was cut,
// this many times in all.
constexpr int kSmallTransferAttempts = 3;

// Digests are hashes already: their first bytes make a good key.
struct DigestHash {
  template <size_t N>
  size_t operator()(const std::array<uint8_t, N>& digest) const {
    static_assert(N >= sizeof(size_t));
    size_t h;
    std::memcpy(&h, digest.data(), sizeof h);
    return h;
  }
};
// A changed chunk takes the whole of its file rather than ranges of it once
// ranges would bring this share of its bytes or more.
constexpr int64_t kWholeChunkShareNumerator = 3;
constexpr int64_t kWholeChunkShareDenominator = 4;

// One file of the site held in memory: a chunk index or a chunk's stream.
struct SmallDownload {
  SmallDownload(TDownloaderThread& job_, CURL* handle_, size_t limit_)
      : job(job_), handle(handle_), limit(limit_) {}

  TDownloaderThread& job;
  CURL* handle;
  size_t limit;  // of the whole file
  std::string bytes;
  // The part of the file to fetch: from rangeFirst to rangeLast (inclusive),
  // or the whole file when rangeLast is negative.
  int64_t rangeFirst = 0;
  int64_t rangeLast = -1;
  size_t resumedFrom = 0;   // where the current request's answer starts, within the part
  bool statusSeen = false;  // of the current request's answer
  bool refused = false;     // the answer is nothing this download can use
  bool whole = false;       // the server answered a range with the whole file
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
        if (d.rangeLast >= 0) d.whole = true;
      } else if (status != 206 || (d.resumedFrom == 0 && d.rangeLast < 0)) {
        d.refused = true;  // a redirect or any other answer: not the file
        return 0;
      }
    }
    const size_t limit =
        d.whole || d.rangeLast < 0 ? d.limit : static_cast<size_t>(d.rangeLast - d.rangeFirst + 1);
    if (d.bytes.size() + length > limit) {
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

// GETs a file of the site, or the part of it d's range names, into d.bytes.
// A transfer cut short is continued with a range request; a server that
// ignores the range sends the file whole, which replaces what had arrived
// (d.whole tells). A 206 answer from the wrong offset cannot be told here:
// the caller checks what it got by its hash.
bool FetchSmall(SmallDownload& d, const std::string& address) {
  d.bytes.clear();
  d.refused = false;
  d.whole = false;
  curl_easy_reset(d.handle);
  d.job.transfer.url = address;
  SetUpTransfer(d.handle, d.job, ReceiveSmallDownload);
  curl_easy_setopt(d.handle, CURLOPT_WRITEDATA, &d);
  curl_easy_setopt(d.handle, CURLOPT_FAILONERROR, 1L);
  for (int attempt = 0; attempt < kSmallTransferAttempts; ++attempt) {
    if (d.whole) {
      // A range answered with the whole file, cut short: the rest of the file.
      d.rangeFirst = 0;
      d.rangeLast = -1;
    }
    d.resumedFrom = d.bytes.size();
    d.statusSeen = false;
    const int64_t from = d.rangeFirst + static_cast<int64_t>(d.resumedFrom);
    const std::string range =
        std::to_string(from) + "-" + (d.rangeLast >= 0 ? std::to_string(d.rangeLast) : "");
    curl_easy_setopt(d.handle, CURLOPT_RANGE, from > 0 || d.rangeLast >= 0 ? range.c_str() : nullptr);
    const CURLcode result = PerformTransfer(d.handle, d.job);
    if (result == CURLE_OK) return d.statusSeen || d.bytes.empty();
    if (d.refused || result == CURLE_HTTP_RETURNED_ERROR) return false;
  }
  return false;
}

// The plain bytes of one or more bzip2 streams one after the other (a
// chunk's file, or a run of its parts' streams): exactly length bytes, or
// false.
bool UnpackStreams(const char* data, size_t size, int64_t length, std::string& plain) {
  plain.resize(static_cast<size_t>(length));
  size_t in = 0;
  size_t out = 0;
  while (in < size) {
    bz_stream stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return false;
    stream.next_in = const_cast<char*>(data + in);
    stream.avail_in = static_cast<unsigned>(size - in);
    stream.next_out = plain.data() + out;
    stream.avail_out = static_cast<unsigned>(plain.size() - out);
    int result = BZ_OK;
    for (;;) {
      const unsigned inBefore = stream.avail_in;
      const unsigned outBefore = stream.avail_out;
      result = BZ2_bzDecompress(&stream);
      // Stops at the stream's end, an error, or when nothing moved: the
      // input ended early or the stream holds more than length.
      if (result != BZ_OK || (stream.avail_in == inBefore && stream.avail_out == outBefore)) break;
    }
    in = size - stream.avail_in;
    out = plain.size() - stream.avail_out;
    BZ2_bzDecompressEnd(&stream);
    if (result != BZ_STREAM_END) return false;
  }
  return out == plain.size();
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

// Where a part the new version needs lies in the old file.
struct LocalPart {
  int64_t offset = 0;
  int64_t length = 0;
};

// How a chunk the old file does not hold is put together: from its whole
// file, or part by part, each part from the old file (local) or from a run
// of parts fetched by one byte range of the chunk's file.
struct ChunkFetch {
  const ChunkRef* chunk = nullptr;
  bool whole = true;
  int64_t bytes = 0;                              // plain bytes it brings
  std::vector<const LocalPart*> local;            // per part: where the old file holds it, or null
  std::vector<std::pair<size_t, size_t>> ranges;  // runs of whole streams to fetch, in parts: [first, end)
};

// The chunks the new version needs that the old file does not hold, with
// the number of places each fills (a chunk used twice is fetched once), and
// how each is to be fetched.
struct ChunkPlan {
  std::unordered_map<Sha256Digest, const ChunkRef*, DigestHash> local;  // by hash, in the old file
  std::unordered_map<PartDigest, LocalPart, DigestHash> localParts;     // of the old chunks no longer named
  std::unordered_map<Sha256Digest, int, DigestHash> missingUses;
  std::vector<ChunkFetch> fetches;  // in the order they are first needed
  int64_t missingBytes = 0;         // plain bytes to fetch, each chunk once
};

// Cuts the old file's chunks that the new version does not name into parts:
// a changed chunk's other parts are among them. False on a read error.
bool CutOldParts(TFile& old, const ChunkIndex& wanted, const std::vector<ChunkRef>& have, ChunkPlan& plan) {
  std::unordered_set<Sha256Digest, DigestHash> named;
  for (const ChunkRef& c : wanted.chunks) named.insert(c.sha);
  std::string bytes;
  for (const ChunkRef& c : have) {
    if (named.count(c.sha) != 0) continue;
    if (!ReadAt(old, c.offset, c.length, bytes)) return false;
    int64_t at = c.offset;
    for (const PartRef& part : CutParts(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) {
      plan.localParts.emplace(part.hash, LocalPart{at, part.length});
      at += part.length;
    }
  }
  return true;
}

ChunkFetch PlanFetch(const ChunkRef& c, const ChunkPlan& plan) {
  ChunkFetch fetch;
  fetch.chunk = &c;
  fetch.bytes = c.length;
  if (c.parts.empty() || plan.localParts.empty()) return fetch;
  int64_t fetched = 0;
  fetch.local.resize(c.parts.size());
  for (size_t i = 0; i < c.parts.size(); ++i) {
    const auto found = plan.localParts.find(c.parts[i].hash);
    if (found != plan.localParts.end() && found->second.length == c.parts[i].length) {
      fetch.local[i] = &found->second;
    }
  }
  // A range is whole streams: a part the old file lacks brings every part
  // that shares its stream.
  for (size_t first = 0; first < c.parts.size();) {
    size_t end = first + 1;
    while (end < c.parts.size() && c.parts[end].packed == 0) ++end;
    if (std::any_of(fetch.local.begin() + static_cast<std::ptrdiff_t>(first),
                    fetch.local.begin() + static_cast<std::ptrdiff_t>(end),
                    [](const LocalPart* local) { return local == nullptr; })) {
      for (size_t k = first; k < end; ++k) {
        fetch.local[k] = nullptr;
        fetched += c.parts[k].length;
      }
      if (!fetch.ranges.empty() && fetch.ranges.back().second == first) {
        fetch.ranges.back().second = end;
      } else {
        fetch.ranges.emplace_back(first, end);
      }
    }
    first = end;
  }
  fetch.whole = fetched * kWholeChunkShareDenominator >= c.length * kWholeChunkShareNumerator;
  if (fetch.whole) {
    fetch.local.clear();
    fetch.ranges.clear();
  } else {
    fetch.bytes = fetched;
  }
  return fetch;
}

bool PlanChunks(TFile& old, const ChunkIndex& wanted, const std::vector<ChunkRef>& have, ChunkPlan& plan) {
  for (const ChunkRef& c : have) plan.local.emplace(c.sha, &c);
  bool anyParts = false;
  for (const ChunkRef& c : wanted.chunks) {
    if (plan.local.count(c.sha) != 0) continue;
    anyParts = anyParts || !c.parts.empty();
    ++plan.missingUses[c.sha];
  }
  if (anyParts && !CutOldParts(old, wanted, have, plan)) return false;
  std::unordered_set<Sha256Digest, DigestHash> listed;
  for (const ChunkRef& c : wanted.chunks) {
    if (plan.local.count(c.sha) != 0 || !listed.insert(c.sha).second) continue;
    plan.fetches.push_back(PlanFetch(c, plan));
    plan.missingBytes += plan.fetches.back().bytes;
  }
  return true;
}

// What was gathered for a changed chunk: its whole file, or per part the
// bytes the old file holds and per run of parts to fetch their streams.
struct GatheredChunk {
  const ChunkFetch* fetch = nullptr;
  bool haveWhole = false;
  std::string whole;
  std::vector<std::string> localBytes;  // per part; empty for a part fetched
  std::vector<std::string> runs;        // per range of the fetch

  // The chunk's bytes, or empty text when what was gathered does not unpack
  // to exactly the chunk the index names.
  std::string PutTogether() const {
    const ChunkRef& c = *fetch->chunk;
    std::string plain;
    if (haveWhole) {
      if (!UnpackStreams(whole.data(), whole.size(), c.length, plain)) return {};
    } else {
      plain.reserve(static_cast<size_t>(c.length));
      std::string unpacked;
      size_t run = 0;
      for (size_t i = 0; i < c.parts.size();) {
        if (fetch->local[i]) {
          plain += localBytes[i];
          ++i;
          continue;
        }
        const auto [first, end] = fetch->ranges[run];
        int64_t length = 0;
        for (size_t k = first; k < end; ++k) length += c.parts[k].length;
        if (first != i || !UnpackStreams(runs[run].data(), runs[run].size(), length, unpacked)) return {};
        plain += unpacked;
        i = end;
        ++run;
      }
    }
    if (static_cast<int64_t>(plain.size()) != c.length ||
        Sha256Of(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()) != c.sha) {
      return {};
    }
    return plain;
  }
};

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
    old = TFile::OpenForReading(target_, TFile::Share::ReadWriteDelete, error);
    ChunkPlan plan;
    if (!old.IsOpen() || !PlanChunks(old, wanted, have, plan)) return false;
    old.Close();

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
  // Fetches what a chunk needs from the site and reads what it needs from
  // the old file; the bytes are put together later, on another thread.
  bool Gather(const ChunkFetch& fetch, TFile& old, SmallDownload& stream, GatheredChunk& gathered) {
    const ChunkRef& c = *fetch.chunk;
    gathered.fetch = &fetch;
    const std::string address = SiteFileAddress(job_, ChunkStorePath(c.sha));
    const auto takeWhole = [&] {
      gathered.whole = std::move(stream.bytes);
      gathered.haveWhole = true;
      gathered.localBytes.clear();
      gathered.runs.clear();
      stream.bytes = std::string();
    };
    if (fetch.whole) {
      stream.rangeFirst = 0;
      stream.rangeLast = -1;
      if (!FetchSmall(stream, address)) return false;
      takeWhole();
      return true;
    }
    gathered.localBytes.resize(c.parts.size());
    for (size_t i = 0; i < c.parts.size(); ++i) {
      const LocalPart* local = fetch.local[i];
      if (local && !ReadAt(old, local->offset, local->length, gathered.localBytes[i])) return false;
    }
    for (const auto& [first, end] : fetch.ranges) {
      stream.rangeFirst = PartStreamOffset(c, first);
      stream.rangeLast = PartStreamOffset(c, end) - 1;
      if (!FetchSmall(stream, address)) return false;
      if (stream.whole) {
        takeWhole();  // a server without ranges: the chunk's file it is
        return true;
      }
      gathered.runs.push_back(std::move(stream.bytes));
      stream.bytes = std::string();
    }
    return true;
  }

  bool Assemble(const ChunkIndex& wanted, const ChunkPlan& plan, int64_t& budget) {
    SystemError error = 0;
    // Fails when a program holds the file: the whole-file path says so.
    TEntryFile out;
    if (!out.Open(target_, false, error)) return false;
    TFile old = TFile::OpenForReading(target_, TFile::Share::ReadWriteDelete, error);
    if (!old.IsOpen()) return false;
    BackgroundMd5 md5;
    std::unordered_map<Sha256Digest, int, DigestHash> uses = plan.missingUses;
    std::unordered_map<Sha256Digest, std::string, DigestHash> kept;  // fetched, needed again
    // The chunks to fetch, in the order they are first needed. A few are
    // fetched ahead of the writing and put together on other threads
    // meanwhile: unpacking costs more than receiving on a fast line.
    const size_t ahead = 2 * size_t{LogicalProcessorCount()};
    size_t nextFetch = 0;
    std::deque<std::future<std::string>> unpacking;  // empty text: the chunk is not what its name says
    SmallDownload stream(job_, handle_, kChunkStreamLimit);
    stream.budget = &budget;
    int64_t placed = 0;
    const auto fetchAhead = [&]() -> bool {
      while (unpacking.size() < ahead && nextFetch < plan.fetches.size()) {
        GatheredChunk gathered;
        stream.filePosition = placed;
        if (!Gather(plan.fetches[nextFetch++], old, stream, gathered)) return false;
        unpacking.push_back(
            std::async(std::launch::async, [g = std::move(gathered)] { return g.PutTogether(); }));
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
