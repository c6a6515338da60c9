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

// The most bytes a chunk's stream gives one bzip2 block: with a block per
// piece, the blocks of a chunk are known from its length alone. bzip2 fits
// 899,981 bytes in a block at level 9 after its first run-length step, which
// may grow the input by a quarter at most.
constexpr size_t kBlockPiece = 700000;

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

// bzip2's own bound for its output: 1 % more than the input and 600 bytes,
// and a block's end and start per piece.
std::vector<char> CompressInPieces(const uint8_t* bytes, size_t size) {
  std::vector<char> out(size + size / 100 + 600 * (size / kBlockPiece + 2));
  bz_stream stream{};
  if (BZ2_bzCompressInit(&stream, 9, 0, 0) != BZ_OK) {
    throw SiteError(Status::IoFailure, "bzip2 could not start (out of memory?)");
  }
  stream.next_out = out.data();
  stream.avail_out = static_cast<unsigned int>(out.size());
  int code = BZ_RUN_OK;
  for (size_t at = 0; at < size && code == BZ_RUN_OK; at += kBlockPiece) {
    const size_t piece = std::min(kBlockPiece, size - at);
    stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(bytes + at));
    stream.avail_in = static_cast<unsigned int>(piece);
    // The end of a piece ends its block (BZ_FLUSH): the stream's blocks are
    // the pieces, which lets SpliceWholeStream join chunks' blocks.
    const int action = at + piece < size ? BZ_FLUSH : BZ_FINISH;
    do {
      code = BZ2_bzCompress(&stream, action);
    } while (code == (action == BZ_FLUSH ? BZ_FLUSH_OK : BZ_FINISH_OK) && stream.avail_out > 0);
  }
  const bool ended = size == 0 ? BZ2_bzCompress(&stream, BZ_FINISH) == BZ_STREAM_END : code == BZ_STREAM_END;
  out.resize(out.size() - stream.avail_out);
  BZ2_bzCompressEnd(&stream);
  if (!ended) throw SiteError(Status::IoFailure, "bzip2 failed with code " + std::to_string(code));
  return out;
}

// bzip2's CRC-32: polynomial 0x04c11db7, most significant bit first.
class Bz2Crc {
 public:
  Bz2Crc() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = c & 0x80000000u ? (c << 1) ^ 0x04c11db7u : c << 1;
      table_[i] = c;
    }
  }
  uint32_t Of(const uint8_t* data, size_t size) const {
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < size; ++i) crc = (crc << 8) ^ table_[(crc >> 24) ^ data[i]];
    return ~crc;
  }

 private:
  uint32_t table_[256];
};

uint32_t RotateLeft(uint32_t value, size_t times) {
  times %= 32;
  return times == 0 ? value : (value << times) | (value >> (32 - times));
}

// The CRC a stream's end carries: each block's CRC folded in turn.
uint32_t StreamCrc(const Bz2Crc& crc, const uint8_t* bytes, size_t size) {
  uint32_t combined = 0;
  for (size_t at = 0; at < size; at += kBlockPiece) {
    combined = RotateLeft(combined, 1) ^ crc.Of(bytes + at, std::min(kBlockPiece, size - at));
  }
  return combined;
}

uint64_t BitsAt(const std::vector<uint8_t>& bytes, size_t position, int count) {
  uint64_t value = 0;
  for (int k = 0; k < count; ++k, ++position)
    value = value << 1 | ((bytes[position / 8] >> (7 - position % 8)) & 1u);
  return value;
}

constexpr uint64_t kStreamEndMagic = 0x177245385090ull;

// Writes bits one after the other into a file.
class BitWriter {
 public:
  BitWriter(std::FILE* out, const fs::path& path) : out_(out), path_(path) { buffer_.reserve(kFlushAt + 8); }
  void Put(uint32_t value, int bits) {
    pending_ = pending_ << bits | (value & ((uint64_t{1} << bits) - 1));
    count_ += bits;
    while (count_ >= 8) {
      count_ -= 8;
      buffer_.push_back(static_cast<uint8_t>(pending_ >> count_));
    }
    pending_ &= (uint64_t{1} << count_) - 1;
    if (buffer_.size() >= kFlushAt) Flush();
  }
  // The bits [from, to) of bytes, from a whole byte on.
  void Copy(const std::vector<uint8_t>& bytes, size_t fromBit, size_t toBit) {
    size_t at = fromBit;
    for (; at + 32 <= toBit; at += 32) {
      const uint8_t* b = bytes.data() + at / 8;
      Put(uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3], 32);
    }
    for (; at < toBit; ++at) Put((bytes[at / 8] >> (7 - at % 8)) & 1u, 1);
  }
  uint64_t Finish() {
    if (count_ > 0) Put(0, 8 - count_);
    Flush();
    return written_;
  }

 private:
  static constexpr size_t kFlushAt = size_t{1} << 20;
  void Flush() {
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size()) {
      RaiseWrite(path_, std::generic_category().message(errno));
    }
    written_ += buffer_.size();
    buffer_.clear();
  }
  std::FILE* out_;
  const fs::path& path_;
  std::vector<uint8_t> buffer_;
  uint64_t pending_ = 0;
  int count_ = 0;
  uint64_t written_ = 0;
};

}  // namespace

fs::path ChunkSitePath(const fs::path& out, const std::string& relative) {
  return out / fs::u8path(relative);
}

bool ChunkStore::Claim(const Sha256Digest& sha) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!claimed_.insert(sha).second) return false;
  std::error_code ec;
  if (fs::exists(ChunkSitePath(out_, ChunkStorePath(sha)), ec)) return false;
  writing_.insert(sha);
  return true;
}

void ChunkStore::WaitWritten(const ChunkIndex& index, const std::atomic<bool>& cancel) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (const ChunkRef& chunk : index.chunks) {
    // A pass that failed leaves chunks it had queued unwritten; the run is
    // cancelled then, which ends the wait.
    while (writing_.count(chunk.sha) && !cancel) written_.wait_for(lock, std::chrono::milliseconds(100));
  }
}

void ChunkStore::Write(const Sha256Digest& sha, const uint8_t* bytes, size_t size) {
  const auto started = std::chrono::steady_clock::now();
  // Written or failed, no pass waits for it any longer (a failure stops the
  // run, and a pass that then reads the chunk fails too).
  struct Done {
    ChunkStore& store;
    const Sha256Digest& sha;
    ~Done() {
      const std::lock_guard<std::mutex> lock(store.mutex_);
      store.writing_.erase(sha);
      store.written_.notify_all();
    }
  } done{*this, sha};
  const fs::path target = ChunkSitePath(out_, ChunkStorePath(sha));
  const std::vector<char> compressed = CompressInPieces(bytes, size);
  const size_t length = compressed.size();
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

ChunkIndex ChunkStore::Publish(const fs::path& file, const std::atomic<bool>& cancel,
                               std::vector<uint32_t>* streamCrcs) {
  static const Bz2Crc crc;
  if (streamCrcs) streamCrcs->clear();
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
    if (streamCrcs) streamCrcs->push_back(StreamCrc(crc, bytes, static_cast<size_t>(chunk.length)));
    if (!Claim(chunk.sha)) {
      ++tally_.present;
    } else if (!writers.Submit(chunk.sha, bytes, static_cast<size_t>(chunk.length))) {
      stopped = true;
    }
  };
  ChunkIndex index;
  const bool readAll = ChunkStream(read, index.chunks, visit, threads_);
  writers.Finish();
  WaitWritten(index, cancel);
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

bool SpliceWholeStream(const fs::path& out, const ChunkIndex& index, const std::vector<uint32_t>& streamCrcs,
                       const fs::path& dest, uint64_t& bz2Bytes) {
  UniqueFile file(OpenFile(dest, "wb"));
  if (!file) RaiseWrite(dest, std::generic_category().message(errno));
  bool spliced = true;
  try {
    BitWriter writer(file.get(), dest);
    writer.Put('B' << 16 | 'Z' << 8 | 'h', 24);
    writer.Put('9', 8);
    uint32_t combined = 0;
    for (size_t i = 0; i < index.chunks.size() && spliced; ++i) {
      const fs::path chunkPath = ChunkSitePath(out, ChunkStorePath(index.chunks[i].sha));
      const std::string text = ReadSmallFile(chunkPath, 2 * kChunkMaxSize, Status::IoFailure);
      const std::vector<uint8_t> stream(text.begin(), text.end());
      // "BZh9", the blocks, the end magic, the CRC, up to 7 zero bits.
      spliced = stream.size() >= 14 && text.compare(0, 4, "BZh9") == 0;
      size_t end = 0;
      for (int pad = 0; pad < 8 && spliced && end == 0; ++pad) {
        const size_t at = stream.size() * 8 - 80 - static_cast<size_t>(pad);
        if (BitsAt(stream, at, 48) == kStreamEndMagic && BitsAt(stream, at + 48, 32) == streamCrcs[i] &&
            BitsAt(stream, at + 80, pad) == 0) {
          end = at;
        }
      }
      spliced = spliced && end > 32;
      if (!spliced) break;
      writer.Copy(stream, 32, end);
      const auto blocks = static_cast<size_t>((index.chunks[i].length + kBlockPiece - 1) / kBlockPiece);
      combined = RotateLeft(combined, blocks) ^ streamCrcs[i];
    }
    if (spliced) {
      writer.Put(static_cast<uint32_t>(kStreamEndMagic >> 24), 24);
      writer.Put(static_cast<uint32_t>(kStreamEndMagic & 0xffffff), 24);
      writer.Put(combined, 32);
      bz2Bytes = writer.Finish();
    }
    if (std::fclose(file.release()) != 0) RaiseWrite(dest, std::generic_category().message(errno));
  } catch (...) {
    file.reset();
    std::error_code ignored;
    fs::remove(dest, ignored);
    throw;
  }
  if (!spliced) {
    std::error_code ignored;
    fs::remove(dest, ignored);
  }
  return spliced;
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
