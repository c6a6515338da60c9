#include "ContentChunks.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "TextDigits.h"
#include "platform/Files.h"
#include "platform/SysUtils.h"

namespace {

// The gear table of the rolling hash: 256 fixed 64-bit values, written out
// here so that every build on every platform cuts at the same places. They
// are the first 256 outputs of splitmix64 started from 0x6c61756e63686572;
// any change to them is a change of the cut rule, and every published chunk
// and every launcher's cut would have to change with it.
constexpr uint64_t kGear[256] = {
    0x2db0d8c4150089caull, 0xabdefa119ce28ab8ull, 0xfeb64a04b590da39ull, 0xcf4e3a91a5840d5eull,
    0x5541cb387fb3c4b2ull, 0x1b228a8a75d4febbull, 0xf93acad73d788534ull, 0x117b0627933d8fc0ull,
    0xd91eca6823e5a12bull, 0x9b5ebd27161f35e3ull, 0x733f8220736893d0ull, 0xbdf16c1f662cab9full,
    0xf07cf784a06bd4bbull, 0xf65b346eca865521ull, 0xab52629a918efd3cull, 0x87120a3ae18d431full,
    0xedaf1cc21bb9f0d6ull, 0x2d31466475fb9dc5ull, 0xabaa729d49dc1ff0ull, 0x5b86f14af9f6bb2bull,
    0x2956c12ed4558b02ull, 0x9a1b4e57070dde8bull, 0x666332a57efb783aull, 0x51b4ef1e681d4420ull,
    0x95acec8734985b60ull, 0xe215c25461cd9cadull, 0x5ecd86aeb747c79eull, 0xf655afe0fcb766c4ull,
    0xc295bcab40d691e9ull, 0xdfcf6e4f4b4163ecull, 0xdcdbbd96bbf6a031ull, 0x34e4551242186544ull,
    0xbeab10e06ac0cb6full, 0xac6b0dcc6bfa0dc9ull, 0x2c410cc4f85100fcull, 0xbfdcf58e3f3d2d57ull,
    0xd4c3d3f2d0671609ull, 0x63416fd575a76d0full, 0x6ad9c1e6b35a2894ull, 0x2282ec027e1cbf6eull,
    0xbbb1d4441b89a86bull, 0x587b8b140b29f797ull, 0x590b987ac590e91aull, 0xd8e33e4b0ebeaf6bull,
    0xbe9352dbd6cc735eull, 0x86ffcb9c15c58922ull, 0x5e9f86ac2dc34246ull, 0xfb3359ecd3ed7755ull,
    0x185521dd8b663b66ull, 0xd04d3a835694f9c1ull, 0xaface4abca2ab872ull, 0x245735f559a0776bull,
    0xa136d45bf8e05829ull, 0x4425f2ad067f91b7ull, 0x0f8a046fa750e51full, 0x5ee0eb0975f9605bull,
    0xf64a5b8668a9b9f4ull, 0xf34d9f224cdf8c00ull, 0x9f7254d4c251a53bull, 0x06fac6313c483ed8ull,
    0x23ba42996f4df6beull, 0xf4d4921642fea853ull, 0xa5889fca77e46058ull, 0x1e9b2ab9d0612aa2ull,
    0x1632bfae9abb202cull, 0xa9910326333c4854ull, 0xf8830f734d52045cull, 0xcea15d18b0073ad7ull,
    0x2dc7d87d0ac09adfull, 0x249266a5f5c676beull, 0x7a4c6ad536ed02bfull, 0x0efcb25d636b10bbull,
    0x41515f4f7548568full, 0xb59e32664f30d65cull, 0x1ad1a835db723530ull, 0xe3614ec729846a7eull,
    0xdc7f38fdfe23565cull, 0x70b126d4c9f7cd03ull, 0xc9e4188f78172507ull, 0x8724bbe99152ce88ull,
    0x8183a6c0d084e465ull, 0x172b65194f43864bull, 0x25a7c28d2d250a9bull, 0xbad7271483a6d655ull,
    0x95ab6a31d1378bceull, 0x5e86d9f5b2bc1cbbull, 0x0e2ff0ee477cc92full, 0x20d3b14618484a04ull,
    0x8fa5d4958ad13e12ull, 0x5d15999a07d932e5ull, 0x26780bb2e4df5090ull, 0x1896278b54b1777full,
    0xf472adf75337ba44ull, 0xd6cd95ebea0d769full, 0x4d61725004041659ull, 0x23c83a7895dfbfb6ull,
    0x4af7ef19a149d104ull, 0x160df42b2b959bfcull, 0x3edfd0f78754c091ull, 0xec44298514572a96ull,
    0xb1827b0fcb725811ull, 0xf77da8f748ebdc0full, 0xc47808ac9759c4d0ull, 0xccddeeb406c6d0b7ull,
    0x2215828afd07b61dull, 0x0607643c464fab07ull, 0x1201a166a8b0a0a1ull, 0x367b2fa446f1f4e4ull,
    0x63bc8746e288efe4ull, 0x83fe731436f3c684ull, 0x5b34b0b4828f4a46ull, 0x62925d9e4c6eeb0full,
    0x5c32a17fa372bfd1ull, 0xa58d036b5c25a7c8ull, 0x906813fcf034ae47ull, 0xf64f949f1d1f0eb7ull,
    0xf45414b396eb0378ull, 0x623ce9982c06cff5ull, 0xfca6f87f509eaf0cull, 0x35e949c7fa45782cull,
    0xe31f6ea256e4a157ull, 0x52d96629add1d4e7ull, 0x46badc011b37aa66ull, 0x58428413c7d0fbb0ull,
    0xa150467cdf8bd088ull, 0x1584bf590b5a99e5ull, 0x93765370a51e0f86ull, 0x8bac7ed43d9651d5ull,
    0x4adeb55ca4544b04ull, 0x13c55cbe340de9ffull, 0x493b1473110ddfd6ull, 0x7768b4c03dee97dcull,
    0xffef3a08640e747full, 0x3154a3b93b97c4d4ull, 0x8a0116af5d05e5f6ull, 0x867b68f2a9d5e97dull,
    0xa5497904535ffe83ull, 0xa7e39631cabdcc0dull, 0x6519eb6c1bcb3bbbull, 0xc410af5ef2e71eb0ull,
    0xeb3cc2bde1def70dull, 0xcaab9d90aa4d716cull, 0x89c2ac4cca43bad3ull, 0x1face5cdf265f586ull,
    0x25dd3612aa4d5276ull, 0x11f936abfe1f92f4ull, 0xa56c2e869197c8afull, 0xf8a5fdd539555bd1ull,
    0x102237c15277b255ull, 0x8c2d437d928ac33dull, 0x4400f594ed658ed0ull, 0x7c9b5286286919c0ull,
    0x62ee26d8d8c0254cull, 0x80f866209bb71c7full, 0x20059fb05893ffebull, 0x1abd529be148e24cull,
    0xc81f7be042323471ull, 0xb46cc99d98e3cfa6ull, 0xedda55db717ff524ull, 0xa1e44e9de76ec6f0ull,
    0x460d6a895c831ea8ull, 0x97df08686e429b19ull, 0x2f9e27ff28804751ull, 0x530b7721ad07fb31ull,
    0x4f6c97fc1eb45e0full, 0x18686e8afda84dc6ull, 0x5966e9b4425222e7ull, 0x29ec2d8d45c250ebull,
    0x660d4247d4406d19ull, 0x1b36ff66b31066edull, 0x5ae4df021255e412ull, 0x3f6e4aa66417c514ull,
    0x3aa6f8462e5d21d1ull, 0xbd50e73c5454903dull, 0x6f987d2e2e457749ull, 0x04814f5f02240c73ull,
    0x5dfd7aab0efb9fdcull, 0xcb68b20c225df85eull, 0xee3654966dbe565dull, 0xc15b222d945df922ull,
    0x566d0ce87f218569ull, 0x061a6c7fdd557739ull, 0x5bfb0841a2d55b5aull, 0xf96267ac84b9d9caull,
    0x5450a8195dc3ea85ull, 0x544c24db756154cbull, 0xb3ee1ae23218cb53ull, 0xd487be507e52641full,
    0x73b76dcb1fbc1609ull, 0xf41d997a9f5ba92full, 0xded1055b5a76a441ull, 0x783aa54047ce58d0ull,
    0xc34da62a1bd683bfull, 0xddd475edbdd2452cull, 0x2604f66fdb7a96deull, 0xeacece692cf3452aull,
    0x695b3c64ff77a025ull, 0x55377b6b52322cc9ull, 0xa3bbcd47acf9c7f2ull, 0x534a646dd0bea914ull,
    0x2aa02ba25a39a1dfull, 0x629332b07531b9abull, 0x1145cccf20016391ull, 0x97fe059a437d9329ull,
    0x8b336ef8ad49d4c4ull, 0xb0c00c60e23d3101ull, 0xead0224d984bf4e9ull, 0xa7a1e0942fdb4dc9ull,
    0xaaf2a5ac81a27750ull, 0x120a0a6a14b524afull, 0x4e819a816c761c9bull, 0xbc069707361b7363ull,
    0x77e65d15d54aebbbull, 0x71522d0ccd6a12eeull, 0x6d5e9c35c17d9db5ull, 0x2849e984c919e714ull,
    0x19f460ff7acc5aa7ull, 0xeb8f367bfae88c4cull, 0x7f5598d486caae6full, 0x28b863d6a7ebb4daull,
    0xba1172b8ddbe4fd4ull, 0xe675f1e2ea87c2ceull, 0x3770a1fc4f9a8d4bull, 0x51ca5986c802bcf3ull,
    0xe9187c89497c3e31ull, 0xe02b910768f1d886ull, 0x59a2e47bfaeb0063ull, 0xfc62aef49eb6a9d2ull,
    0x9ba488a8f6e8491full, 0x7b0252fea76e359eull, 0xd15e4fd028b52f6full, 0x50072d810201cf0full,
    0x551a6ea50015f5a1ull, 0x51c2c6e2bd285108ull, 0x55184efa934e5cf1ull, 0x246cecb75009865bull,
    0x99bf01e00e71efe3ull, 0xc0a5c56dc1a9af7dull, 0xb220502496297409ull, 0x21bbc9740f6b6aa6ull,
    0xfe4aa356299762b8ull, 0x21706d227de314aaull, 0xe8aa60ebc2c35e6cull, 0xe63c99c42b509ad5ull,
    0x25bc4d320596ed7full, 0x2c34087352ee5e6dull, 0x7226a5df27dbbf5full, 0x95c28b5656430e94ull,
    0xaca5332daedb1fb2ull, 0x723f01bc9471ec9bull, 0x9097130baa60945cull, 0x07c9fa1518108baeull,
    0x3c8a94c86c33751full, 0xe858a26f6bb86aa2ull, 0x04310d5f545ee423ull, 0x3b65e482a194220aull,
};

// The hash is shifted left one bit a byte, so its top bit depends on the last
// 64 bytes and nothing before: a cut is a function of the 64 bytes before it.
constexpr size_t kWindow = 64;
static_assert(kChunkMinSize >= kWindow && kPartMinSize >= kWindow);

// Normalised chunking, mildly: before the average size a chunk's cut needs 20
// zero bits (one chance in 1 Mi per byte), after it 19 (one in 512 Ki), so
// that chunk sizes gather somewhat around the average. Stronger
// normalisation (22 and 18 bits) gives tighter sizes but makes an edit's
// neighbours resynchronise slowly: on a 1 GiB file with 20 edits of 512 KiB
// it changed 55 to 58 chunks (6-7 % of the file) where these masks change 28
// or 29 (about 4 %). The bits tested are the top ones, those that see the
// whole window. Parts follow the same rule at a sixteenth of the sizes: 16
// and 15 bits.
constexpr uint64_t TopBits(int bits) { return ~uint64_t{0} << (64 - bits); }

template <size_t kMin, size_t kAverage, size_t kMax, int kBitsBefore, int kBitsAfter>
size_t FindCut(const uint8_t* data, size_t size) {
  if (size <= kMin) return size;
  const size_t end = std::min(size, kMax);
  const size_t average = std::min(end, kAverage);
  uint64_t hash = 0;
  size_t i = kMin - kWindow;
  for (; i < kMin; ++i) hash = (hash << 1) + kGear[data[i]];
  for (; i < average; ++i) {
    hash = (hash << 1) + kGear[data[i]];
    if ((hash & TopBits(kBitsBefore)) == 0) return i + 1;
  }
  for (; i < end; ++i) {
    hash = (hash << 1) + kGear[data[i]];
    if ((hash & TopBits(kBitsAfter)) == 0) return i + 1;
  }
  return end;
}

}  // namespace

size_t FindChunkEnd(const uint8_t* data, size_t size) {
  return FindCut<kChunkMinSize, kChunkAverageSize, kChunkMaxSize, 20, 19>(data, size);
}

size_t FindPartEnd(const uint8_t* data, size_t size) {
  return FindCut<kPartMinSize, kPartAverageSize, kPartMaxSize, 16, 15>(data, size);
}

Sha256Digest Sha256Of(const uint8_t* data, size_t size) {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_Digest(data, size, digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

std::vector<PartRef> CutParts(const uint8_t* chunk, size_t length) {
  std::vector<PartRef> parts;
  for (size_t at = 0; at < length;) {
    PartRef part;
    const size_t size = FindPartEnd(chunk + at, length - at);
    part.length = static_cast<int64_t>(size);
    const Sha256Digest sha = Sha256Of(chunk + at, size);
    std::copy_n(sha.begin(), part.hash.size(), part.hash.begin());
    parts.push_back(part);
    at += size;
  }
  return parts;
}

namespace {

// Hashes the chunks cut from one buffer, on up to `threads` threads, and cuts
// them into parts when asked; the chunks' offsets are relative to base's file
// offset baseOffset.
void HashChunks(const uint8_t* base, int64_t baseOffset, ChunkRef* chunks, size_t count, unsigned threads,
                bool cutParts) {
  auto hashOne = [&](size_t i) {
    const uint8_t* bytes = base + (chunks[i].offset - baseOffset);
    chunks[i].sha = Sha256Of(bytes, static_cast<size_t>(chunks[i].length));
    if (cutParts) chunks[i].parts = CutParts(bytes, static_cast<size_t>(chunks[i].length));
  };
  if (count == 0) return;
  const size_t helpers = std::min<size_t>(threads, count) - 1;
  if (helpers == 0) {
    for (size_t i = 0; i < count; ++i) hashOne(i);
    return;
  }
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < count;) hashOne(i);
  };
  std::vector<std::thread> pool;
  pool.reserve(helpers);
  for (size_t t = 0; t < helpers; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
}

}  // namespace

namespace {

// The chunks cut from one buffer, hashed on threads of their own while the
// next buffer is read and cut.
class HashedBatch {
 public:
  HashedBatch() = default;
  HashedBatch(const HashedBatch&) = delete;
  HashedBatch& operator=(const HashedBatch&) = delete;
  ~HashedBatch() { Wait(); }

  // Starts hashing chunks (offsets relative to the file; base holds the
  // byte at baseOffset and must stay until Finish). With one thread the
  // hashing is done here, before Start returns.
  void Start(const uint8_t* base, int64_t baseOffset, std::vector<ChunkRef>&& chunks, unsigned threads,
             bool cutParts, const SpanVisitor& spans) {
    base_ = base;
    baseOffset_ = baseOffset;
    chunks_ = std::move(chunks);
    if (spans && !chunks_.empty()) {
      const uint8_t* first = base_ + (chunks_.front().offset - baseOffset_);
      const auto size =
          static_cast<size_t>(chunks_.back().offset + chunks_.back().length - chunks_.front().offset);
      if (threads <= 1) {
        spans(first, size);
      } else {
        visiting_ = std::thread([&spans, first, size] { spans(first, size); });
      }
    }
    if (threads <= 1) {
      HashChunks(base_, baseOffset_, chunks_.data(), chunks_.size(), 1, cutParts);
    } else {
      hashing_ = std::thread([this, threads, cutParts] {
        HashChunks(base_, baseOffset_, chunks_.data(), chunks_.size(), threads, cutParts);
      });
    }
  }

  // Waits for the hashes, shows the chunks to visit in order and appends
  // them to out.
  void Finish(std::vector<ChunkRef>& out, const ChunkVisitor& visit) {
    Wait();
    for (ChunkRef& chunk : chunks_) {
      if (visit) visit(chunk, base_ + (chunk.offset - baseOffset_));
      out.push_back(std::move(chunk));
    }
    chunks_.clear();
  }

 private:
  void Wait() {
    if (hashing_.joinable()) hashing_.join();
    if (visiting_.joinable()) visiting_.join();
  }

  const uint8_t* base_ = nullptr;
  int64_t baseOffset_ = 0;
  std::vector<ChunkRef> chunks_;
  std::thread hashing_;
  std::thread visiting_;
};

}  // namespace

bool ChunkStream(const ChunkReader& read, std::vector<ChunkRef>& chunks, const ChunkVisitor& visit,
                 unsigned threads, size_t readSize, bool cutParts, const SpanVisitor& spans) {
  chunks.clear();
  if (threads == 0) threads = LogicalProcessorCount();
  readSize = std::max<size_t>(readSize, 1);
  // Two buffers, each with room for the chunk left over from the last pass
  // and at least one more: while one buffer's chunks are hashed, the next is
  // read and cut. The memory stays a few kChunkMaxSize whatever the file.
  const size_t capacity = 2 * kChunkMaxSize + std::min(readSize, kChunkMaxSize);
  std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(capacity), std::vector<uint8_t>(capacity)};
  int current = 0;
  size_t filled = 0;
  int64_t bufferOffset = 0;  // file offset of the current buffer's first byte
  bool ended = false;
  HashedBatch previous;
  while (!ended || filled > 0) {
    uint8_t* buffer = buffers[current].data();
    while (!ended && filled < capacity) {
      size_t got = 0;
      if (!read(buffer + filled, std::min(readSize, capacity - filled), got)) {
        previous.Finish(chunks, visit);
        return false;
      }
      if (got == 0) ended = true;
      filled += got;
    }
    // Cut while a whole maximal chunk is in the buffer, or to the end of the
    // stream once it has ended: a cut never depends on where a read stopped.
    std::vector<ChunkRef> batch;
    size_t position = 0;
    while (position < filled && (ended || filled - position >= kChunkMaxSize)) {
      const size_t length = FindChunkEnd(buffer + position, filled - position);
      ChunkRef chunk;
      chunk.offset = bufferOffset + static_cast<int64_t>(position);
      chunk.length = static_cast<int64_t>(length);
      batch.push_back(chunk);
      position += length;
    }
    // The other buffer is free once its chunks are finished.
    previous.Finish(chunks, visit);
    previous.Start(buffer, bufferOffset, std::move(batch), threads, cutParts, spans);
    current = 1 - current;
    std::memcpy(buffers[current].data(), buffer + position, filled - position);
    filled -= position;
    bufferOffset += static_cast<int64_t>(position);
  }
  previous.Finish(chunks, visit);
  return true;
}

bool ChunkFile(const String& path, std::vector<ChunkRef>& chunks, const ChunkVisitor& visit, unsigned threads,
               bool cutParts, const SpanVisitor& spans) {
  SystemError error;
  TFile file = TFile::OpenForReading(path, TFile::Share::Read, error);
  if (!file.IsOpen()) return false;
  return ChunkStream(
      [&file](uint8_t* data, size_t count, size_t& got) { return file.Read(data, count, got); }, chunks,
      visit, threads, kChunkReadSize, cutParts, spans);
}

std::vector<ChunkRef> ChunkBytes(std::string_view data, unsigned threads, bool cutParts) {
  std::vector<ChunkRef> chunks;
  size_t position = 0;
  auto fromMemory = [&](uint8_t* out, size_t count, size_t& got) {
    got = std::min(count, data.size() - position);
    std::memcpy(out, data.data() + position, got);
    position += got;
    return true;
  };
  (void)ChunkStream(fromMemory, chunks, nullptr, threads, kChunkReadSize, cutParts);
  return chunks;
}

namespace {

// The next line without its LF; false when no whole line is left.
bool NextLine(std::string_view& rest, std::string_view& line) {
  const size_t end = rest.find('\n');
  if (end == std::string_view::npos) return false;
  line = rest.substr(0, end);
  rest.remove_prefix(end + 1);
  return true;
}

// "<key> <decimal>"
bool ParseKeyedNumber(std::string_view line, std::string_view key, int64_t& value) {
  return line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ' ' &&
         text_digits::ParseCanonicalDecimal(line.substr(key.size() + 1), value);
}

// The fields of a line, split at single spaces: exactly count of them.
bool SplitFields(std::string_view line, std::string_view* fields, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const size_t space = i + 1 < count ? line.find(' ') : line.size();
    if (space == std::string_view::npos) return false;
    fields[i] = line.substr(0, space);
    line.remove_prefix(std::min(line.size(), space + 1));
  }
  return true;
}

// "<offset> <length> <sha256 hex>", and in version 2 " <parts>"
bool ParseChunkLine(std::string_view line, bool withParts, ChunkRef& chunk, int64_t& parts) {
  std::string_view f[4];
  if (line.find(' ') == std::string_view::npos || !SplitFields(line, f, withParts ? 4 : 3)) return false;
  parts = 0;
  return text_digits::ParseCanonicalDecimal(f[0], chunk.offset) &&
         text_digits::ParseCanonicalDecimal(f[1], chunk.length) &&
         text_digits::ParseHex(f[2], chunk.sha, false) &&
         (!withParts || text_digits::ParseCanonicalDecimal(f[3], parts));
}

// "<length> <packed> <32 hex>"
bool ParsePartLine(std::string_view line, PartRef& part) {
  std::string_view f[3];
  return SplitFields(line, f, 3) && text_digits::ParseCanonicalDecimal(f[0], part.length) &&
         text_digits::ParseCanonicalDecimal(f[1], part.packed) &&
         text_digits::ParseHex(f[2], part.hash, false) && part.length >= 1 &&
         part.length <= static_cast<int64_t>(kPartMaxSize) &&
         (part.packed == 0 || (part.packed >= 14 && part.packed <= kPartStreamMaxSize));
}

}  // namespace

std::string FormatChunkIndex(const ChunkIndex& index) {
  const bool withParts = !index.chunks.empty() && !index.chunks.front().parts.empty();
  std::string text(withParts ? kChunkIndexFormatLine : kChunkIndexFormatLineV1);
  text += "\nmd5 " + text_digits::Hex(index.md5);
  text += "\nsize " + std::to_string(index.size);
  text += "\nchunks " + std::to_string(index.chunks.size()) + "\n";
  for (const ChunkRef& chunk : index.chunks) {
    text +=
        std::to_string(chunk.offset) + ' ' + std::to_string(chunk.length) + ' ' + text_digits::Hex(chunk.sha);
    if (withParts) text += ' ' + std::to_string(chunk.parts.size());
    text += '\n';
    if (!withParts) continue;
    for (const PartRef& part : chunk.parts) {
      text += std::to_string(part.length) + ' ' + std::to_string(part.packed) + ' ' +
              text_digits::Hex(part.hash) + '\n';
    }
  }
  return text;
}

bool ParseChunkIndex(std::string_view text, ChunkIndex& index) {
  if (text.size() > kChunkIndexMaxBytes) return false;
  std::string_view line;
  ChunkIndex read;
  int64_t count = 0;
  if (!NextLine(text, line) || (line != kChunkIndexFormatLine && line != kChunkIndexFormatLineV1))
    return false;
  const bool withParts = line == kChunkIndexFormatLine;
  if (!NextLine(text, line) || line.substr(0, 4) != "md5 " ||
      !text_digits::ParseHex(line.substr(4), read.md5, false)) {
    return false;
  }
  if (!NextLine(text, line) || !ParseKeyedNumber(line, "size", read.size)) return false;
  if (!NextLine(text, line) || !ParseKeyedNumber(line, "chunks", count)) return false;
  // Each chunk line takes more than 64 bytes, each part line more than 32: a
  // count the rest of the text cannot hold is refused before anything is
  // reserved for it.
  if (static_cast<uint64_t>(count) > text.size() / 64) return false;
  read.chunks.reserve(static_cast<size_t>(count));
  int64_t next = 0;
  while (NextLine(text, line)) {
    ChunkRef chunk;
    int64_t parts = 0;
    if (!ParseChunkLine(line, withParts, chunk, parts) || chunk.offset != next || chunk.length < 1 ||
        chunk.length > static_cast<int64_t>(kChunkMaxSize) || chunk.length > read.size - next) {
      return false;
    }
    if (withParts) {
      if (parts < 1 || static_cast<uint64_t>(parts) > text.size() / 32) return false;
      chunk.parts.resize(static_cast<size_t>(parts));
      int64_t covered = 0;
      int64_t inStream = 0;  // plain bytes of the stream the part is in
      for (PartRef& part : chunk.parts) {
        if (!NextLine(text, line) || !ParsePartLine(line, part) || part.length > chunk.length - covered ||
            (part.packed == 0 && covered == 0)) {
          return false;
        }
        inStream = part.packed == 0 ? inStream + part.length : part.length;
        if (inStream > static_cast<int64_t>(kStreamMaxPlainSize)) return false;
        covered += part.length;
      }
      if (covered != chunk.length) return false;
    }
    next += chunk.length;
    read.chunks.push_back(std::move(chunk));
  }
  if (!text.empty() || static_cast<int64_t>(read.chunks.size()) != count || next != read.size) return false;
  index = std::move(read);
  return true;
}

int64_t PartStreamOffset(const ChunkRef& chunk, size_t part) {
  int64_t offset = 0;
  for (size_t i = 0; i < part && i < chunk.parts.size(); ++i) offset += chunk.parts[i].packed;
  return offset;
}

std::string ChunkIndexPath(const String& manifestPath) {
  std::string path = StringToUtf8(manifestPath);
  std::replace(path.begin(), path.end(), '\\', '/');
  return "chunks/index/" + path + ".idx";
}

std::string ChunkStorePath(const Sha256Digest& sha) {
  const std::string hex = Sha256Hex(sha);
  return "chunks/" + hex.substr(0, 2) + "/" + hex + ".bz2";
}

std::string Sha256Hex(const Sha256Digest& sha) { return text_digits::Hex(sha); }
