#include "SiteChunks.h"

#include <bzlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <memory>
#include <string_view>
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

// Stores the chunks a pass hands it on threads of their own. At most a few
// chunks wait at a time, so that a file of new content does not pile up in
// memory while the cut runs ahead of bzip2.
template <typename Job>
class ChunkWriters {
 public:
  ChunkWriters(unsigned threads, std::function<void(const Job&)> store)
      : store_(std::move(store)), limit_(2 * size_t{threads}) {
    for (unsigned t = 0; t < threads; ++t) pool_.emplace_back([this] { Work(); });
  }
  ~ChunkWriters() { Stop(); }
  ChunkWriters(const ChunkWriters&) = delete;
  ChunkWriters& operator=(const ChunkWriters&) = delete;

  // False once a job failed: the pass stops.
  bool Submit(Job&& job) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return queue_.size() < limit_ || failure_; });
    if (failure_) return false;
    queue_.push_back(std::move(job));
    ready_.notify_one();
    return true;
  }

  // Waits for every chunk handed over; raises the first failure.
  void Finish() {
    Stop();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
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
        store_(job);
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

  std::function<void(const Job&)> store_;
  const size_t limit_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> pool_;
};

// Appends one bzip2 stream of the bytes (a part, or consecutive parts of at
// most kStreamMaxPlainSize bytes: always one block) to out and returns its
// length. bzip2's own bound for its output is 1 % more than the input and
// 600 bytes.
int64_t CompressPart(const uint8_t* bytes, size_t size, std::vector<char>& out) {
  const size_t before = out.size();
  out.resize(before + size + size / 100 + 600);
  auto length = static_cast<unsigned int>(out.size() - before);
  const int code = BZ2_bzBuffToBuffCompress(out.data() + before, &length,
                                            const_cast<char*>(reinterpret_cast<const char*>(bytes)),
                                            static_cast<unsigned int>(size), 9, 0, 0);
  if (code != BZ_OK) throw SiteError(Status::IoFailure, "bzip2 failed with code " + std::to_string(code));
  out.resize(before + length);
  return length;
}

// bzip2's CRC-32: polynomial 0x04c11db7, most significant bit first. Eight
// bytes a step (one table per byte position): the cut pass computes it over
// every byte of a large file on its one reading thread.
class Bz2Crc {
 public:
  Bz2Crc() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = c & 0x80000000u ? (c << 1) ^ 0x04c11db7u : c << 1;
      table_[0][i] = c;
    }
    for (int t = 1; t < 8; ++t) {
      for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t c = table_[t - 1][i];
        table_[t][i] = (c << 8) ^ table_[0][c >> 24];
      }
    }
  }
  uint32_t Of(const uint8_t* data, size_t size) const {
    uint32_t crc = 0xffffffffu;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
      const uint8_t* b = data + i;
      crc ^= uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
      crc = table_[7][crc >> 24] ^ table_[6][(crc >> 16) & 0xff] ^ table_[5][(crc >> 8) & 0xff] ^
            table_[4][crc & 0xff] ^ table_[3][b[4]] ^ table_[2][b[5]] ^ table_[1][b[6]] ^ table_[0][b[7]];
    }
    for (; i < size; ++i) crc = (crc << 8) ^ table_[0][(crc >> 24) ^ data[i]];
    return ~crc;
  }
  // The CRC of a's bytes followed by b's, from their CRCs and b's length: the
  // CRC's start and final inversions cancel, so it is a's CRC carried past
  // b's bytes as zeros (times x to the power of b's bits, modulo the
  // polynomial) added to b's.
  static uint32_t Combine(uint32_t a, uint32_t b, uint64_t bLength) {
    uint32_t power = 1;         // x^0
    uint32_t square = 1u << 8;  // x^8: one byte of zeros
    for (uint64_t n = bLength; n != 0; n >>= 1) {
      if (n & 1) power = Multiply(power, square);
      square = Multiply(square, square);
    }
    return Multiply(a, power) ^ b;
  }

 private:
  // a times b modulo the polynomial, most significant bit first.
  static uint32_t Multiply(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (int bit = 31; bit >= 0; --bit) {
      product = product & 0x80000000u ? (product << 1) ^ 0x04c11db7u : product << 1;
      if ((b >> bit) & 1u) product ^= a;
    }
    return product;
  }

  uint32_t table_[8][256];
};

uint32_t RotateLeft(uint32_t value, size_t times) {
  times %= 32;
  return times == 0 ? value : (value << times) | (value >> (32 - times));
}

uint64_t BitsAt(const uint8_t* bytes, size_t position, int count) {
  uint64_t value = 0;
  for (int k = 0; k < count; ++k, ++position)
    value = value << 1 | ((bytes[position / 8] >> (7 - position % 8)) & 1u);
  return value;
}

// A chunk whose parts' streams come to less than this percentage of its
// bytes compresses well: it is tried in streams of several parts too.
constexpr size_t kCompressibleShare = 97;
// A chunk whose streams of several parts come to less than this percentage
// of its bytes compresses so well that one stream per part is not tried,
// when the chunk before it in the file took streams of several parts.
constexpr size_t kWellShare = 90;

constexpr uint64_t kStreamEndMagic = 0x177245385090ull;
// A level-9 stream's header and its first block's magic, whole bytes.
constexpr std::string_view kStreamStart("BZh91AY&SY", 10);

// True when stream[0, size) is a stream as Write makes it, of bytes whose
// CRC is crc (a part's, or a run of parts'): the header, a first block with
// that CRC (a stream of more blocks would carry it there only by chance),
// and at the very end the end magic with the CRC again and up to 7 zero
// bits. endBit is where the end
// magic starts: the block's bits are [32, endBit).
bool IsPartStream(const uint8_t* stream, size_t size, uint32_t crc, size_t& endBit) {
  if (size < 24 || std::memcmp(stream, kStreamStart.data(), kStreamStart.size()) != 0 ||
      BitsAt(stream, 80, 32) != crc) {
    return false;
  }
  for (int pad = 0; pad < 8; ++pad) {
    const size_t at = size * 8 - 80 - static_cast<size_t>(pad);
    if (BitsAt(stream, at, 48) == kStreamEndMagic && BitsAt(stream, at + 48, 32) == crc &&
        BitsAt(stream, at + 80, pad) == 0) {
      endBit = at;
      return true;
    }
  }
  return false;
}

// Where the streams of a chunk start, as positions in its parts: a stream
// runs from one start to the next (or to the chunk's end).
using StreamStarts = std::vector<size_t>;

// One stream per part: the layout of chunks whose parts a launcher fetches
// one by one.
StreamStarts StreamPerPart(const std::vector<PartRef>& parts) {
  StreamStarts starts(parts.size());
  for (size_t j = 0; j < parts.size(); ++j) starts[j] = j;
  return starts;
}

// As many consecutive parts per stream as one block takes: the layout of
// chunks whose bytes compress well, and lose much of that in small streams.
StreamStarts StreamsOfParts(const std::vector<PartRef>& parts) {
  StreamStarts starts;
  int64_t inStream = 0;
  for (size_t j = 0; j < parts.size(); ++j) {
    if (starts.empty() || inStream + parts[j].length > static_cast<int64_t>(kStreamMaxPlainSize)) {
      starts.push_back(j);
      inStream = 0;
    }
    inStream += parts[j].length;
  }
  return starts;
}

// The layout an index gives: a stream starts at every part whose packed is
// not 0.
StreamStarts StreamsOfIndex(const std::vector<PartRef>& parts) {
  StreamStarts starts;
  for (size_t j = 0; j < parts.size(); ++j) {
    if (parts[j].packed != 0) starts.push_back(j);
  }
  return starts;
}

// The end of the stream that starts at starts[s], in parts.
size_t StreamEnd(const StreamStarts& starts, size_t s, const std::vector<PartRef>& parts) {
  return s + 1 < starts.size() ? starts[s + 1] : parts.size();
}

// The CRC of the parts [first, end) together, from theirs.
uint32_t StreamCrc(const std::vector<PartRef>& parts, const uint32_t* crcs, size_t first, size_t end) {
  uint32_t crc = crcs[first];
  for (size_t j = first + 1; j < end; ++j)
    crc = Bz2Crc::Combine(crc, crcs[j], static_cast<uint64_t>(parts[j].length));
  return crc;
}

// Finds the streams of a stored chunk of the layout starts, whose parts have
// the CRCs crcs: true, with each part's packed set (0 for a part in the
// stream before it), when the file is exactly those streams one after the
// other. A stream ends on a byte, and the next starts with kStreamStart
// there; only a place whose bits before it end the stream with the CRC of
// its parts is taken for its end.
bool SplitStreams(const uint8_t* data, size_t size, const uint32_t* crcs, const StreamStarts& starts,
                  std::vector<PartRef>& parts) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  size_t endBit = 0;
  for (PartRef& part : parts) part.packed = 0;
  for (size_t s = 0; s < starts.size(); ++s) {
    const size_t last = StreamEnd(starts, s, parts);
    const uint32_t crc = StreamCrc(parts, crcs, starts[s], last);
    size_t end = std::string_view::npos;
    if (last == parts.size()) {
      if (IsPartStream(data + at, size - at, crc, endBit)) end = size;
    } else {
      for (size_t next = text.find(kStreamStart, at + 24); next != std::string_view::npos && end > size;
           next = text.find(kStreamStart, next + 1)) {
        if (IsPartStream(data + at, next - at, crc, endBit)) end = next;
      }
    }
    if (end > size || static_cast<int64_t>(end - at) > kPartStreamMaxSize) return false;
    parts[starts[s]].packed = static_cast<int64_t>(end - at);
    at = end;
  }
  return at == size;
}

// The file of a stored chunk, read whole into a buffer kept from one chunk
// to the next.
class StoredChunk {
 public:
  // Room for any chunk of the present layout or the older one.
  StoredChunk() : buffer_(2 * kChunkMaxSize + 1) {}
  void Read(const fs::path& path) {
    const UniqueFile in(OpenFile(path, "rb"));
    if (!in) Raise(path, std::generic_category().message(errno));
    size_ = std::fread(buffer_.data(), 1, buffer_.size(), in.get());
    if (std::ferror(in.get())) Raise(path, std::generic_category().message(errno));
    if (size_ == buffer_.size()) Raise(path, "larger than any chunk");
  }
  [[nodiscard]] const uint8_t* Data() const { return buffer_.data(); }
  [[nodiscard]] size_t Size() const { return size_; }

 private:
  [[noreturn]] static void Raise(const fs::path& path, const std::string& why) {
    throw SiteError(Status::IoFailure, "cannot read " + ShowPath(path) + ": " + why);
  }
  std::vector<uint8_t> buffer_;
  size_t size_ = 0;
};

bool SameCut(const std::vector<PartRef>& a, const std::vector<PartRef>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const PartRef& x, const PartRef& y) {
    return x.length == y.length && x.hash == y.hash;
  });
}

int64_t PackedSize(const std::vector<PartRef>& parts) {
  int64_t size = 0;
  for (const PartRef& part : parts) size += part.packed;
  return size;
}

// Writes bits one after the other into a file.
class BitWriter {
 public:
  BitWriter(std::FILE* out, const fs::path& path) : out_(out), path_(path) { buffer_.reserve(kFlushAt + 8); }
  void Put(uint32_t value, int bits) { Put64(value, bits); }
  // Up to 56 bits.
  void Put64(uint64_t value, int bits) {
    pending_ = pending_ << bits | (value & ((uint64_t{1} << bits) - 1));
    count_ += bits;
    while (count_ >= 8) {
      count_ -= 8;
      buffer_.push_back(static_cast<uint8_t>(pending_ >> count_));
    }
    pending_ &= (uint64_t{1} << count_) - 1;
    if (buffer_.size() >= kFlushAt) Flush();
  }
  // The bits [fromBit, toBit) of bytes; the byte that holds bit toBit - 1
  // is the last one read. 56 bits a step, from 8 bytes read at once.
  void Copy(const uint8_t* bytes, size_t fromBit, size_t toBit) {
    const size_t lastByte = (toBit + 7) / 8;
    size_t at = fromBit;
    for (; at + 56 <= toBit && at / 8 + 8 <= lastByte; at += 56) {
      const uint8_t* b = bytes + at / 8;
      uint64_t word = 0;
      for (int k = 0; k < 8; ++k) word = word << 8 | b[k];
      Put64((word << (at % 8)) >> 8, 56);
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

struct ChunkStore::Job {
  Sha256Digest sha{};
  std::vector<uint8_t> bytes;
  std::vector<PartRef> parts;
  std::vector<uint32_t> crcs;                      // of each part
  bool check = false;                              // a stored chunk whose layout is not known yet
  std::shared_ptr<std::atomic<bool>> groupsFirst;  // the pass's: the last chunk written took streams of parts
};

ChunkStore::ChunkStore(fs::path out, unsigned threads) : out_(std::move(out)), threads_(threads) {
  const fs::path indexes = ChunkSitePath(out_, "chunks/index");
  std::error_code ec;
  if (!fs::is_directory(indexes, ec)) return;
  for (fs::recursive_directory_iterator it(indexes, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->path().extension() != ".idx") continue;
    ChunkIndex index;
    try {
      if (!ParseChunkIndex(ReadSmallFile(it->path(), kChunkIndexMaxBytes, Status::IoFailure), index))
        continue;
    } catch (const SiteError&) {
      continue;
    }
    for (ChunkRef& chunk : index.chunks) {
      if (chunk.parts.empty()) continue;
      Remember(chunk.sha, chunk.parts);
      known_.emplace(chunk.sha, std::move(chunk.parts));
    }
  }
}

void ChunkStore::Remember(const Sha256Digest& sha, const std::vector<PartRef>& parts) {
  int64_t offset = 0;
  for (size_t j = 0; j < parts.size(); ++j) {
    const PartRef& part = parts[j];
    // A stream of several parts is no one part's to copy.
    if (part.packed != 0 && (j + 1 == parts.size() || parts[j + 1].packed != 0)) {
      storedParts_.emplace(part.hash, StoredPart{sha, offset, part.packed, part.length});
    }
    offset += part.packed;
  }
}

bool ChunkStore::CopyStoredPart(const PartRef& part, uint32_t crc, std::vector<char>& out) {
  StoredPart where;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = storedParts_.find(part.hash);
    if (found == storedParts_.end() || found->second.length != part.length) return false;
    where = found->second;
  }
  // The stream is taken only when it is whole and carries the part's CRC:
  // a chunk file pruned or damaged since its index was written costs a
  // bzip2 pass, nothing worse.
  std::ifstream in(ChunkSitePath(out_, ChunkStorePath(where.chunk)), std::ios::binary);
  const size_t before = out.size();
  out.resize(before + static_cast<size_t>(where.packed));
  size_t endBit = 0;
  if (in.seekg(where.offset) && in.read(out.data() + before, static_cast<std::streamsize>(where.packed)) &&
      IsPartStream(reinterpret_cast<const uint8_t*>(out.data() + before), static_cast<size_t>(where.packed),
                   crc, endBit)) {
    return true;
  }
  out.resize(before);
  return false;
}

ChunkStore::Claimed ChunkStore::Claim(const ChunkRef& chunk) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!claimed_.insert(chunk.sha).second) return Claimed::Present;
  std::error_code ec;
  const uintmax_t size = fs::file_size(ChunkSitePath(out_, ChunkStorePath(chunk.sha)), ec);
  if (ec) {
    writing_.insert(chunk.sha);
    return Claimed::Write;
  }
  // An index names the chunk with its streams' lengths: trusted as the name
  // is, once the file's size agrees, and not read.
  const auto known = known_.find(chunk.sha);
  if (known != known_.end() && SameCut(known->second, chunk.parts) &&
      static_cast<uintmax_t>(PackedSize(known->second)) == size) {
    return Claimed::Present;
  }
  writing_.insert(chunk.sha);
  return Claimed::Check;
}

void ChunkStore::WaitWritten(const ChunkIndex& index, const std::atomic<bool>& cancel) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (const ChunkRef& chunk : index.chunks) {
    // A pass that failed leaves chunks it had queued unwritten; the run is
    // cancelled then, which ends the wait.
    while (writing_.count(chunk.sha) && !cancel) written_.wait_for(lock, std::chrono::milliseconds(100));
  }
}

void ChunkStore::FillPacked(ChunkIndex& index) {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (ChunkRef& chunk : index.chunks) {
    const auto known = known_.find(chunk.sha);
    if (known == known_.end() || !SameCut(known->second, chunk.parts)) {
      throw SiteError(Status::IoFailure, "chunk " + Sha256Hex(chunk.sha) + " was not stored");
    }
    chunk.parts = known->second;
  }
}

void ChunkStore::Write(const Sha256Digest& sha, const uint8_t* bytes, std::vector<PartRef>& parts,
                       const uint32_t* crcs, std::atomic<bool>* groupsFirst) {
  const auto started = std::chrono::steady_clock::now();
  const fs::path target = ChunkSitePath(out_, ChunkStorePath(sha));
  size_t length = 0;
  for (const PartRef& part : parts) length += static_cast<size_t>(part.length);
  // Bytes that compress well compress worse 64 KiB at a time (text-like
  // data by a third and more): such a chunk takes streams of several parts
  // when they save more than a fiftieth. Whole-file streams are joined from
  // these, so a first install pays for small streams too. A launcher that
  // lacks a part then fetches its whole stream.
  std::vector<char> larger;
  std::vector<PartRef> grouped;
  const auto compressGroups = [&] {
    grouped = parts;
    const StreamStarts starts = StreamsOfParts(parts);
    int64_t offset = 0;
    for (size_t s = 0; s < starts.size(); ++s) {
      int64_t inStream = 0;
      for (size_t j = starts[s]; j < StreamEnd(starts, s, parts); ++j) {
        inStream += grouped[j].length;
        grouped[j].packed = 0;
      }
      grouped[starts[s]].packed = CompressPart(bytes + offset, static_cast<size_t>(inStream), larger);
      offset += inStream;
    }
  };
  // The chunks of a file are mostly alike: where the one before took
  // streams of several parts, these are compressed first, and taken alone
  // when they come to less than kWellShare percent of the chunk.
  std::vector<char> compressed;
  bool takeGroups = false;
  if (groupsFirst && *groupsFirst) {
    compressGroups();
    takeGroups = larger.size() * 100 < length * kWellShare;
  }
  size_t copied = 0;
  if (!takeGroups) {
    size_t at = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
      PartRef& part = parts[i];
      const size_t before = compressed.size();
      if (crcs && CopyStoredPart(part, crcs[i], compressed)) {
        part.packed = static_cast<int64_t>(compressed.size() - before);
        ++copied;
      } else {
        part.packed = CompressPart(bytes + at, static_cast<size_t>(part.length), compressed);
      }
      at += static_cast<size_t>(part.length);
    }
    if (compressed.size() * 100 < length * kCompressibleShare) {
      if (grouped.empty()) compressGroups();
      takeGroups = larger.size() * 50 < compressed.size() * 49;
    }
  }
  if (takeGroups) {
    compressed.swap(larger);
    parts.swap(grouped);
    copied = 0;
  }
  if (groupsFirst) *groupsFirst = takeGroups;
  tally_.partsCopied += copied;
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) RaiseWrite(target.parent_path(), ec.message());
  fs::path temp = target;
  temp += ".part";
  UniqueFile out(OpenFile(temp, "wb"));
  if (!out) RaiseWrite(temp, std::generic_category().message(errno));
  const bool written = std::fwrite(compressed.data(), 1, compressed.size(), out.get()) == compressed.size();
  const bool closed = std::fclose(out.release()) == 0;
  if (written && closed) fs::rename(temp, target, ec);
  if (!written || !closed || ec) {
    const std::string why = ec ? ec.message() : std::generic_category().message(errno);
    fs::remove(temp, ec);
    RaiseWrite(target, why);
  }
  tally_.compressNanoseconds += NanosecondsSince(started);
}

void ChunkStore::Store(const Job& job) {
  // Stored or failed, no pass waits for it any longer (a failure stops the
  // run, and a pass that then reads the chunk fails too).
  struct Done {
    ChunkStore& store;
    const Sha256Digest& sha;
    ~Done() {
      const std::lock_guard<std::mutex> lock(store.mutex_);
      store.writing_.erase(sha);
      store.written_.notify_all();
    }
  } done{*this, job.sha};
  std::vector<PartRef> parts = job.parts;
  bool fits = false;
  if (job.check) {
    // No index describes the stored chunk: it is read once, and kept if it
    // is already one stream per part, or, when it compresses well, in
    // streams of several parts (as Write would store it).
    StoredChunk stored;
    stored.Read(ChunkSitePath(out_, ChunkStorePath(job.sha)));
    fits = SplitStreams(stored.Data(), stored.Size(), job.crcs.data(), StreamPerPart(parts), parts) ||
           (stored.Size() * 100 < job.bytes.size() * kCompressibleShare &&
            SplitStreams(stored.Data(), stored.Size(), job.crcs.data(), StreamsOfParts(parts), parts));
  }
  if (!fits) Write(job.sha, job.bytes.data(), parts, job.crcs.data(), job.groupsFirst.get());
  ++(fits ? tally_.present : job.check ? tally_.rewritten : tally_.written);
  const std::lock_guard<std::mutex> lock(mutex_);
  Remember(job.sha, parts);
  known_[job.sha] = std::move(parts);
}

ChunkIndex ChunkStore::Publish(const fs::path& file, const std::atomic<bool>& cancel,
                               std::vector<uint32_t>* partCrcs) {
  static const Bz2Crc crc;
  const auto started = std::chrono::steady_clock::now();
  const UniqueFile in(OpenFile(file, "rb"));
  if (!in) {
    throw SiteError(Status::BadInput,
                    "cannot read " + ShowPath(file) + ": " + std::generic_category().message(errno));
  }
  ChunkWriters<Job> writers(threads_, [this](const Job& job) { Store(job); });
  const auto groupsFirst = std::make_shared<std::atomic<bool>>(false);
  Md5Context md5;
  std::vector<uint32_t> crcs;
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
    const size_t first = crcs.size();
    size_t at = 0;
    for (const PartRef& part : chunk.parts) {
      crcs.push_back(crc.Of(bytes + at, static_cast<size_t>(part.length)));
      at += static_cast<size_t>(part.length);
    }
    const Claimed claimed = Claim(chunk);
    if (claimed == Claimed::Present) {
      ++tally_.present;
      return;
    }
    Job job{chunk.sha,
            std::vector<uint8_t>(bytes, bytes + chunk.length),
            chunk.parts,
            std::vector<uint32_t>(crcs.begin() + static_cast<std::ptrdiff_t>(first), crcs.end()),
            claimed == Claimed::Check,
            groupsFirst};
    if (!writers.Submit(std::move(job))) stopped = true;
  };
  ChunkIndex index;
  // The MD5 runs on a thread of its own beside the cut and the hashes.
  const bool readAll = ChunkStream(read, index.chunks, visit, threads_, kChunkReadSize, true,
                                   [&md5](const uint8_t* bytes, size_t size) { md5.Update(bytes, size); });
  writers.Finish();
  WaitWritten(index, cancel);
  if (cancel) throw SiteError(Status::IoFailure, "cancelled");
  if (!readAll) {
    throw SiteError(Status::BadInput,
                    "cannot read " + ShowPath(file) + ": " + std::generic_category().message(readError));
  }
  FillPacked(index);
  index.md5 = md5.Final();
  for (const ChunkRef& chunk : index.chunks) index.size += chunk.length;
  if (partCrcs) *partCrcs = std::move(crcs);
  tally_.cutNanoseconds += NanosecondsSince(started);
  return index;
}

void ChunkStore::Rewrite(const fs::path& file, ChunkIndex& index, const std::vector<size_t>& bad) {
  // Two passes may find the same chunk bad: one writes it at a time, under
  // the one temporary name.
  const std::lock_guard<std::mutex> rewriting(rewriting_);
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes;
  for (const size_t i : bad) {
    ChunkRef& chunk = index.chunks.at(i);
    bytes.resize(static_cast<size_t>(chunk.length));
    in.seekg(chunk.offset);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!in || Sha256Of(bytes.data(), bytes.size()) != chunk.sha) {
      throw SiteError(Status::BadInput, ShowPath(file) + " changed while it was published; run again");
    }
    Write(chunk.sha, bytes.data(), chunk.parts);
    ++tally_.rewritten;
    const std::lock_guard<std::mutex> lock(mutex_);
    Remember(chunk.sha, chunk.parts);
    known_[chunk.sha] = chunk.parts;
  }
}

bool SpliceWholeStream(const fs::path& out, const ChunkIndex& index, const std::vector<uint32_t>& partCrcs,
                       const fs::path& dest, uint64_t& bz2Bytes, std::vector<size_t>* bad) {
  if (bad) bad->clear();
  size_t parts = 0;
  for (const ChunkRef& chunk : index.chunks) parts += chunk.parts.size();
  if (parts != partCrcs.size()) return false;
  UniqueFile file(OpenFile(dest, "wb"));
  if (!file) RaiseWrite(dest, std::generic_category().message(errno));
  bool spliced = true;
  try {
    BitWriter writer(file.get(), dest);
    writer.Put('B' << 16 | 'Z' << 8 | 'h', 24);
    writer.Put('9', 8);
    uint32_t combined = 0;
    StoredChunk stored;
    const uint32_t* crc = partCrcs.data();
    for (size_t i = 0; i < index.chunks.size() && (spliced || bad); ++i) {
      const ChunkRef& chunk = index.chunks[i];
      stored.Read(ChunkSitePath(out, ChunkStorePath(chunk.sha)));
      // Each stream where the index says, each with the CRC of its parts at
      // both ends. Once a chunk failed, the rest are only checked, for bad.
      bool fits = static_cast<int64_t>(stored.Size()) == PackedSize(chunk.parts);
      const StreamStarts starts = StreamsOfIndex(chunk.parts);
      size_t at = 0;
      for (size_t s = 0; s < starts.size() && fits; ++s) {
        const auto packed = static_cast<size_t>(chunk.parts[starts[s]].packed);
        const uint32_t streamCrc = StreamCrc(chunk.parts, crc, starts[s], StreamEnd(starts, s, chunk.parts));
        size_t endBit = 0;
        fits = IsPartStream(stored.Data() + at, packed, streamCrc, endBit);
        if (fits && spliced) {
          writer.Copy(stored.Data() + at, 32, endBit);
          combined = RotateLeft(combined, 1) ^ streamCrc;
        }
        at += packed;
      }
      crc += chunk.parts.size();
      if (!fits) {
        spliced = false;
        if (bad) bad->push_back(i);
      }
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
