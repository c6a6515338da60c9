#include "SiteChunks.h"

#include <bzlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "Console.h"
#include "SitePaths.h"
#include "TextDigits.h"

namespace site {

namespace fs = std::filesystem;

namespace {

uint64_t NanosecondsSince(std::chrono::steady_clock::time_point start) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

[[noreturn]] void RaiseWrite(const fs::path& path, const std::string& why) {
  throw SiteError(Status::IoFailure, "cannot write " + ShowPath(path) + ": " + why);
}

bool IsLowerHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Compresses the chunks a pass hands it on threads of their own. At most a
// few chunks wait at a time, so that a file of new content does not pile up
// in memory while the cut runs ahead of bzip2.
class ChunkWriters {
 public:
  ChunkWriters(unsigned threads, std::function<void(const Sha256Digest&, const std::vector<uint8_t>&)> write)
      : write_(std::move(write)), limit_(2 * size_t{threads}) {
    for (unsigned t = 0; t < threads; ++t) pool_.emplace_back([this] { Work(); });
  }
  ~ChunkWriters() { Stop(); }
  ChunkWriters(const ChunkWriters&) = delete;
  ChunkWriters& operator=(const ChunkWriters&) = delete;

  // False once a write failed: the pass stops.
  bool Submit(const Sha256Digest& sha, const uint8_t* bytes, size_t size) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return queue_.size() < limit_ || failure_; });
    if (failure_) return false;
    queue_.push_back({sha, std::vector<uint8_t>(bytes, bytes + size)});
    ready_.notify_one();
    return true;
  }

  // Waits for every chunk handed over; raises the first failure.
  void Finish() {
    Stop();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  struct Job {
    Sha256Digest sha;
    std::vector<uint8_t> bytes;
  };

  void Work() {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty() || stopping_; });
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
        room_.notify_one();
      }
      try {
        write_(job.sha, job.bytes);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
        queue_.clear();
        room_.notify_all();
      }
    }
  }

  void Stop() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      ready_.notify_all();
    }
    for (std::thread& t : pool_) t.join();
    pool_.clear();
  }

  std::function<void(const Sha256Digest&, const std::vector<uint8_t>&)> write_;
  const size_t limit_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> pool_;
};

}  // namespace

fs::path ChunkSitePath(const fs::path& out, const std::string& relative) {
  return out / fs::u8path(relative);
}

bool ChunkStore::Claim(const Sha256Digest& sha) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!claimed_.insert(sha).second) return false;
  std::error_code ec;
  return !fs::exists(ChunkSitePath(out_, ChunkStorePath(sha)), ec);
}

void ChunkStore::Write(const Sha256Digest& sha, const uint8_t* bytes, size_t size) {
  const auto started = std::chrono::steady_clock::now();
  const fs::path target = ChunkSitePath(out_, ChunkStorePath(sha));
  // bzip2's own bound for its output: 1 % more than the input and 600 bytes.
  std::vector<char> compressed(size + size / 100 + 600);
  auto length = static_cast<unsigned int>(compressed.size());
  const int code = BZ2_bzBuffToBuffCompress(compressed.data(), &length,
                                            const_cast<char*>(reinterpret_cast<const char*>(bytes)),
                                            static_cast<unsigned int>(size), 9, 0, 0);
  if (code != BZ_OK) throw SiteError(Status::IoFailure, "bzip2 failed with code " + std::to_string(code));
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) RaiseWrite(target.parent_path(), ec.message());
  fs::path temp = target;
  temp += ".part";
  UniqueFile out(OpenFile(temp, "wb"));
  if (!out) RaiseWrite(temp, std::generic_category().message(errno));
  const bool written = std::fwrite(compressed.data(), 1, length, out.get()) == length;
  const bool closed = std::fclose(out.release()) == 0;
  if (written && closed) fs::rename(temp, target, ec);
  if (!written || !closed || ec) {
    const std::string why = ec ? ec.message() : std::generic_category().message(errno);
    fs::remove(temp, ec);
    RaiseWrite(target, why);
  }
  ++tally_.written;
  tally_.compressNanoseconds += NanosecondsSince(started);
}

ChunkIndex ChunkStore::Publish(const fs::path& file, const std::atomic<bool>& cancel) {
  const auto started = std::chrono::steady_clock::now();
  const UniqueFile in(OpenFile(file, "rb"));
  if (!in) {
    throw SiteError(Status::BadInput,
                    "cannot read " + ShowPath(file) + ": " + std::generic_category().message(errno));
  }
  ChunkWriters writers(threads_, [this](const Sha256Digest& sha, const std::vector<uint8_t>& bytes) {
    Write(sha, bytes.data(), bytes.size());
  });
  Md5Context md5;
  int readError = 0;
  bool stopped = false;
  const auto read = [&](uint8_t* data, size_t count, size_t& got) {
    if (cancel || stopped) return false;
    got = std::fread(data, 1, count, in.get());
    if (got < count && std::ferror(in.get())) {
      readError = errno;
      return false;
    }
    return true;
  };
  const auto visit = [&](const ChunkRef& chunk, const uint8_t* bytes) {
    md5.Update(bytes, static_cast<size_t>(chunk.length));
    if (!Claim(chunk.sha)) {
      ++tally_.present;
    } else if (!writers.Submit(chunk.sha, bytes, static_cast<size_t>(chunk.length))) {
      stopped = true;
    }
  };
  ChunkIndex index;
  const bool readAll = ChunkStream(read, index.chunks, visit, threads_);
  writers.Finish();
  if (cancel) throw SiteError(Status::IoFailure, "cancelled");
  if (!readAll) {
    throw SiteError(Status::BadInput,
                    "cannot read " + ShowPath(file) + ": " + std::generic_category().message(readError));
  }
  index.md5 = md5.Final();
  for (const ChunkRef& chunk : index.chunks) index.size += chunk.length;
  tally_.cutNanoseconds += NanosecondsSince(started);
  return index;
}

size_t RemoveOtherIndexes(const fs::path& out, const std::set<std::string>& keep) {
  const fs::path root = ChunkSitePath(out, "chunks/index");
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return 0;
  // Compared as Windows compares names: a file renamed only in case has its
  // index under the old spelling on such a disk, and that is its index now.
  std::set<std::u32string> kept;
  for (const std::string& path : keep) kept.insert(FoldKey(path));
  std::vector<fs::path> stale;
  std::vector<fs::path> folders;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) {
      folders.push_back(it->path());
    } else if (!kept.count(FoldKey(it->path().lexically_relative(out).generic_u8string()))) {
      stale.push_back(it->path());
    }
  }
  if (ec) throw SiteError(Status::IoFailure, "cannot list " + ShowPath(root) + ": " + ec.message());
  for (const fs::path& file : stale) {
    if (!fs::remove(file, ec) && ec) {
      throw SiteError(Status::IoFailure, "cannot remove " + ShowPath(file) + ": " + ec.message());
    }
  }
  // Deepest first, so that a folder emptied by its children goes too.
  std::sort(folders.begin(), folders.end(),
            [](const fs::path& a, const fs::path& b) { return a.native().size() > b.native().size(); });
  folders.push_back(root);
  for (const fs::path& folder : folders) {
    if (fs::is_empty(folder, ec) && !ec) fs::remove(folder, ec);
  }
  return stale.size();
}

size_t PruneChunks(const fs::path& out) {
  std::set<Sha256Digest> named;
  std::error_code ec;
  const fs::path indexes = ChunkSitePath(out, "chunks/index");
  if (fs::is_directory(indexes, ec)) {
    for (fs::recursive_directory_iterator it(indexes, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file(ec) || it->path().extension() != ".idx") continue;
      ChunkIndex index;
      if (!ParseChunkIndex(ReadSmallFile(it->path(), kChunkIndexMaxBytes, Status::IoFailure), index)) {
        throw SiteError(Status::IoFailure, ShowPath(it->path()) +
                                               " is not a chunk index; no chunk was removed (remove or "
                                               "republish it first)");
      }
      for (const ChunkRef& chunk : index.chunks) named.insert(chunk.sha);
    }
    if (ec) throw SiteError(Status::IoFailure, "cannot list " + ShowPath(indexes) + ": " + ec.message());
  }
  const fs::path store = ChunkSitePath(out, "chunks");
  if (!fs::is_directory(store, ec)) return 0;
  std::vector<fs::path> unnamed;
  for (fs::directory_iterator folder(store, ec), end; !ec && folder != end; folder.increment(ec)) {
    const std::string prefix = folder->path().filename().u8string();
    if (prefix.size() != 2 || !IsLowerHex(prefix) || !folder->is_directory(ec)) continue;
    for (fs::directory_iterator it(folder->path(), ec); !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().u8string();
      Sha256Digest sha{};
      if (name.size() == 68 && name.compare(64, 4, ".bz2") == 0 && name.compare(0, 2, prefix) == 0 &&
          text_digits::ParseHex(std::string_view(name).substr(0, 64), sha, false) &&
          it->is_regular_file(ec) && !named.count(sha)) {
        unnamed.push_back(it->path());
      }
    }
  }
  if (ec) throw SiteError(Status::IoFailure, "cannot list " + ShowPath(store) + ": " + ec.message());
  for (const fs::path& chunk : unnamed) {
    if (!fs::remove(chunk, ec) && ec) {
      throw SiteError(Status::IoFailure, "cannot remove " + ShowPath(chunk) + ": " + ec.message());
    }
  }
  return unnamed.size();
}

bool LooksLikeStoredChunk(std::string_view path) {
  if (path.size() != 6 + 1 + 2 + 1 + 64) return false;
  std::string lower(path);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower.compare(0, 7, "chunks\\") == 0 && lower[9] == '\\' && IsLowerHex(lower.substr(7, 2)) &&
         IsLowerHex(lower.substr(10));
}

}  // namespace site
