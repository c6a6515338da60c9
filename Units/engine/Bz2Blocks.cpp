#include "Bz2Blocks.h"

// curl.h first: on Windows it brings winsock2.h before bzlib.h's windows.h.
#include <curl/curl.h>

#include <bzlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <stdexcept>

namespace Bz2Blocks {

namespace {

constexpr uint64_t kMagicMask = (uint64_t{1} << kMagicBits) - 1;

void AppendBytes(const ByteView& in, uint64_t from, uint64_t to, std::string& out) {
  while (from < to) {
    const uint64_t offset = from & in.mask;
    uint64_t run = to - from;
    if (in.mask != ~uint64_t{0}) run = std::min(run, in.mask + 1 - offset);
    out.append(reinterpret_cast<const char*>(in.data + offset), static_cast<size_t>(run));
    from += run;
  }
}

// Appends bits to a byte string, the first bit the most significant.
class BitWriter {
 public:
  explicit BitWriter(std::string& out) : out_(out) {}
  void Put(uint64_t value, int count) {  // count <= 56
    acc_ = (acc_ << count) | (value & ((uint64_t{1} << count) - 1));
    pending_ += count;
    while (pending_ >= 8) {
      pending_ -= 8;
      out_.push_back(static_cast<char>(acc_ >> pending_));
    }
  }
  void PutPacked(const std::vector<uint8_t>& bits, uint64_t count) {
    uint64_t i = 0;
    for (; i + 8 <= count; i += 8) Put(bits[i / 8], 8);
    if (i < count) Put(bits[i / 8] >> (8 - (count - i)), static_cast<int>(count - i));
  }
  // Input bytes [from, to) whole, after whatever bits are pending.
  void PutBytes(const ByteView& in, uint64_t from, uint64_t to) {
    if (pending_ == 0) {
      AppendBytes(in, from, to, out_);
      return;
    }
    const int p = pending_;
    unsigned carry = static_cast<unsigned>(acc_) & ((1u << p) - 1);
    for (uint64_t i = from; i < to; ++i) {
      const unsigned b = in.At(i);
      out_.push_back(static_cast<char>((carry << (8 - p)) | (b >> p)));
      carry = b & ((1u << p) - 1);
    }
    acc_ = carry;
  }
  void Flush() {
    if (pending_ > 0) Put(0, 8 - pending_);
  }
  int Pending() const { return pending_; }

 private:
  std::string& out_;
  uint64_t acc_ = 0;
  int pending_ = 0;
};


std::vector<uint8_t> Pack(const std::vector<bool>& bits) {
  std::vector<uint8_t> packed((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) packed[i / 8] = static_cast<uint8_t>(packed[i / 8] | (0x80 >> (i % 8)));
  }
  return packed;
}

}  // namespace

uint64_t ReadBits(const ByteView& in, uint64_t bit, int count) {
  uint64_t acc = 0;
  const uint64_t first = bit / 8;
  const uint64_t last = (bit + static_cast<uint64_t>(count) - 1) / 8;
  for (uint64_t i = first; i <= last; ++i) acc = (acc << 8) | in.At(i);
  const uint64_t spare = (last + 1) * 8 - (bit + static_cast<uint64_t>(count));
  return (acc >> spare) & (count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1);
}

uint64_t MaxBlockBits(int level) {
  // Magic, CRC, randomised bit, origin pointer; the used-byte maps; group and
  // selector counts; 32767 selectors of up to 6 bits; 6 tables of 258 code
  // lengths, each at most 19 steps of 2 bits and a stop bit from the last;
  // one symbol for each byte of the block and the end, at 20 bits each.
  const uint64_t header = 48 + 32 + 1 + 24 + 16 + 16 * 16 + 3 + 15;
  const uint64_t selectors = 32767 * 6;
  const uint64_t tables = 6 * (5 + 258 * 39);
  const uint64_t symbols = (static_cast<uint64_t>(level) * 100000 + 1) * 20;
  return header + selectors + tables + symbols;
}

namespace {

// For each pair of bytes: the shifts (bit t for the block magic, 8 + t for
// the end magic) at which a magic ending t bits before the end of the next
// byte has these two as its two whole bytes before that one. Compressed data
// looks random, so one pair in 4096 needs a closer look and the rest costs a
// look-up each.
struct PairTable {
  uint16_t shifts[65536] = {};
  PairTable() {
    for (int t = 0; t < 8; ++t) {
      shifts[(kBlockMagic >> (8 - t)) & 0xFFFF] |= static_cast<uint16_t>(1 << t);
      shifts[(kEndMagic >> (8 - t)) & 0xFFFF] |= static_cast<uint16_t>(256 << t);
    }
  }
};

const PairTable& Pairs() {
  static const PairTable table;
  return table;
}

}  // namespace

MagicScanner::MagicScanner() : table_(Pairs().shifts) {}

void MagicScanner::Scan(const uint8_t* data, size_t length, std::vector<Magic>& found) {
  const uint16_t* const table = table_;
  uint64_t window = window_;
  // A magic that ends in the byte at i, t bits before its end.
  auto check = [&](uint16_t shifts, uint64_t endOfByte) {
    // The larger t, the earlier the magic starts: found in input order.
    for (int t = 7; t >= 0; --t) {
      const uint64_t candidate = (window >> t) & kMagicMask;
      if (endOfByte < kMagicBits + static_cast<uint64_t>(t)) continue;  // would start before the input
      const uint64_t start = endOfByte - static_cast<uint64_t>(t) - kMagicBits;
      if ((shifts & (1 << t)) && candidate == kBlockMagic) found.push_back({start, MagicKind::Block});
      if ((shifts & (256 << t)) && candidate == kEndMagic) found.push_back({start, MagicKind::End});
    }
  };
  // The first two bytes pair with the last ones of the previous piece.
  size_t i = 0;
  for (; i < length && i < 2; ++i) {
    const uint16_t shifts = table[window & 0xFFFF];
    window = (window << 8) | data[i];
    if (shifts) check(shifts, (bytes_ + i + 1) * 8);
  }
  // Then the pair is read from the piece itself, so that one look-up does
  // not wait for the previous one.
  for (; i < length; ++i) {
    const uint16_t shifts = table[(data[i - 2] << 8) | data[i - 1]];
    if (shifts == 0) continue;
    window = 0;
    for (size_t k = i >= 7 ? i - 7 : 0; k <= i; ++k) window = (window << 8) | data[k];
    if (i < 7) window |= window_ << (8 * (i + 1));
    check(shifts, (bytes_ + i + 1) * 8);
  }
  // The last eight bytes, for the next piece.
  window = window_;
  for (size_t k = length > 8 ? length - 8 : 0; k < length; ++k) window = (window << 8) | data[k];
  window_ = window;
  bytes_ += length;
}

const BlockWrapper& BlockWrapper::Get() {
  static const BlockWrapper wrapper;
  return wrapper;
}

BlockWrapper::BlockWrapper() {
  // One byte compressed by libbz2 itself: a valid block of one symbol and the
  // end. Its length is then tuned by selectors that nothing uses (libbz2
  // reads and ignores selectors beyond those its symbols need).
  char plain = 'x';
  char packed[256];
  unsigned int packedLength = sizeof packed;
  if (BZ2_bzBuffToBuffCompress(packed, &packedLength, &plain, 1, 1, 0, 0) != BZ_OK)
    throw std::runtime_error("bzip2 cannot compress one byte");
  const ByteView in{reinterpret_cast<const uint8_t*>(packed), ~uint64_t{0}};
  MagicScanner scanner;
  std::vector<Magic> magics;
  scanner.Scan(in.data, packedLength, magics);
  if (magics.size() != 2 || magics[0].bit != 32 || magics[1].kind != MagicKind::End)
    throw std::runtime_error("unexpected bzip2 block layout");
  const uint64_t start = magics[0].bit;
  const uint64_t end = magics[1].bit;
  leadInCrc_ = static_cast<uint32_t>(ReadBits(in, start + 48, 32));

  // After magic, CRC, randomised bit and origin: the maps, groups, selectors.
  uint64_t at = start + 48 + 32 + 1 + 24;
  const uint64_t used = ReadBits(in, at, 16);
  at += 16;
  for (int i = 0; i < 16; ++i) {
    if (used & (0x8000 >> i)) at += 16;
  }
  at += 3;
  const uint64_t selectorCountAt = at;
  const uint64_t selectorCount = ReadBits(in, at, 15);
  at += 15;
  for (uint64_t s = 0; s < selectorCount; ++s) {
    while (ReadBits(in, at++, 1) == 1) {
    }
  }
  const uint64_t selectorsEnd = at;

  for (uint64_t extra = 0; extra < 8; ++extra) {
    std::vector<bool> bits;
    auto copy = [&](uint64_t from, uint64_t to) {
      for (uint64_t b = from; b < to; ++b) bits.push_back(ReadBits(in, b, 1) != 0);
    };
    copy(start, selectorCountAt);
    for (int b = 14; b >= 0; --b) bits.push_back((((selectorCount + extra) >> b) & 1) != 0);
    copy(selectorCountAt + 15, selectorsEnd);
    for (uint64_t e = 0; e < extra; ++e) bits.push_back(false);
    copy(selectorsEnd, end);
    LeadIn& lead = leadIns_[bits.size() % 8];
    lead.length = bits.size();
    lead.bits = Pack(bits);
  }
}

WrapLayout BlockWrapper::Begin(const ByteView& in, uint64_t from, uint64_t to, int level,
                               std::string& out) const {
  out.clear();
  BitWriter w(out);
  w.Put(('B' << 24) | ('Z' << 16) | ('h' << 8) | ('0' + level), 32);
  w.PutPacked(leadIns_[from % 8].bits, leadIns_[from % 8].length);
  WrapLayout layout{0, 1};
  // Completes the byte that the lead-in began; the input's bytes follow whole.
  const int head = 8 - static_cast<int>(from % 8);
  w.Put(ReadBits(in, from, head), head);
  AppendBytes(in, from / 8 + 1, to, out);
  return layout;
}

WrapLayout BlockWrapper::Wrap(const ByteView& in, uint64_t from, uint64_t to, int level,
                              std::string& out) const {
  // The block's bits shifted to the header's byte boundary: a piece of a
  // batch of tiny files would pay a lead-in block's decode as much as its
  // own.
  out.clear();
  out.reserve(static_cast<size_t>((to - from) / 8) + 32);
  BitWriter w(out);
  w.Put(('B' << 24) | ('Z' << 16) | ('h' << 8) | ('0' + level), 32);
  const int head = static_cast<int>((8 - from % 8) % 8);
  if (head) w.Put(ReadBits(in, from, head), head);
  w.PutBytes(in, (from + static_cast<uint64_t>(head)) / 8, to / 8);
  if (to % 8) w.Put(ReadBits(in, to / 8 * 8, static_cast<int>(to % 8)), static_cast<int>(to % 8));
  // The first byte that holds a bit of the end put after the block.
  const size_t inputOnly = static_cast<size_t>((32 + to - from) / 8);
  w.Put(kEndMagic, kMagicBits);
  w.Put(ReadBits(in, from + kMagicBits, 32), 32);  // one block: its CRC is the stream's
  w.Flush();
  return {inputOnly, 0};
}

WrapLayout BlockWrapper::WrapOpen(const ByteView& in, uint64_t from, uint64_t endByte, int level,
                                  std::string& out) const {
  WrapLayout layout = Begin(in, from, endByte, level, out);
  layout.inputOnlyBytes = out.size();
  return layout;
}

constexpr size_t kScratchBytes = 256 << 10;

// What libbz2 allocates, kept for the next decode: a few blocks, reused by
// size.
class AllocCache {
 public:
  AllocCache() = default;
  AllocCache(const AllocCache&) = delete;
  AllocCache& operator=(const AllocCache&) = delete;
  ~AllocCache() {
    for (Slot& s : slots_) std::free(s.memory);
  }
  static void* Alloc(void* opaque, int items, int size) {
    return static_cast<AllocCache*>(opaque)->Take(static_cast<size_t>(items) * static_cast<size_t>(size));
  }
  static void Free(void* opaque, void* memory) { static_cast<AllocCache*>(opaque)->Give(memory); }

 private:
  struct Slot {
    void* memory;
    size_t size;
    bool used;
  };
  void* Take(size_t size) {
    Slot* best = nullptr;
    for (Slot& s : slots_) {
      if (!s.used && s.size >= size && (!best || s.size < best->size)) best = &s;
    }
    if (best) {
      best->used = true;
      return best->memory;
    }
    void* memory = std::malloc(size);
    if (memory && slots_.size() < 4) slots_.push_back({memory, size, true});
    return memory;
  }
  void Give(void* memory) {
    for (Slot& s : slots_) {
      if (s.memory == memory) {
        s.used = false;
        return;
      }
    }
    std::free(memory);
  }
  std::vector<Slot> slots_;
};

BlockDecoder::BlockDecoder() : cache_(std::make_unique<AllocCache>()), scratch_(new char[kScratchBytes]) {}

BlockDecoder::~BlockDecoder() = default;

namespace {

bool StartDecompress(bz_stream& s, AllocCache& cache) {
  s = bz_stream{};
  s.bzalloc = AllocCache::Alloc;
  s.bzfree = AllocCache::Free;
  s.opaque = &cache;
  return BZ2_bzDecompressInit(&s, 0, 0) == BZ_OK;
}

}  // namespace

// Decodes the wrapped stream into out (capacity bytes); past that into the
// scratch buffer when spill, else gives up with Overflow. `definite`: a
// failure while the decoder has read no more bytes than this lies in the
// input's own bits.
BlockDecoder::Outcome BlockDecoder::Run(const WrapLayout& layout, uint64_t definite, bool open, char* out,
                                        size_t capacity, bool spill) {
  bz_stream s;
  if (!StartDecompress(s, *cache_)) return {Result::NoMemory, 0, 0};
  s.next_in = wrapped_.data();
  s.avail_in = static_cast<unsigned>(wrapped_.size());
  char* to = out;
  size_t room = capacity;
  size_t produced = 0;
  bool spilled = false;
  Result result;
  for (;;) {
    s.next_out = to;
    s.avail_out = static_cast<unsigned>(std::min<size_t>(room, UINT_MAX));
    const int r = BZ2_bzDecompress(&s);
    if (!spilled) produced += room - s.avail_out;
    if (r == BZ_STREAM_END) {
      result = s.avail_in == 0 && !open ? (spilled ? Result::Large : Result::Done) : Result::Unsure;
      break;
    }
    if (r != BZ_OK) {
      if (r == BZ_MEM_ERROR) {
        result = Result::NoMemory;
      } else {
        result = open || s.total_in_lo32 <= definite ? Result::Failed : Result::Unsure;
      }
      break;
    }
    if (s.avail_out == 0) {
      if (!spill) {
        result = Result::Overflow;
        break;
      }
      spilled = true;
      to = scratch_.get();
      room = kScratchBytes;
      continue;
    }
    result = Result::Unsure;  // wants more input
    break;
  }
  BZ2_bzDecompressEnd(&s);
  const size_t lead = std::min(produced, layout.leadOutput);
  return {result, produced - lead, lead};
}

BlockDecoder::Outcome BlockDecoder::Piece(const ByteView& in, uint64_t from, uint64_t to, int level,
                                          char* out, size_t capacity, bool spill) {
  const auto layout = BlockWrapper::Get().Wrap(in, from, to, level, wrapped_);
  return Run(layout, layout.inputOnlyBytes, false, out, capacity, spill);
}

BlockDecoder::Outcome BlockDecoder::Open(const ByteView& in, uint64_t from, uint64_t endByte, int level) {
  const auto layout = BlockWrapper::Get().WrapOpen(in, from, endByte, level, wrapped_);
  return Run(layout, layout.inputOnlyBytes, true, scratch_.get(), kScratchBytes, true);
}

bool BlockDecoder::Stream(const ByteView& in, uint64_t from, uint64_t to, int level,
                          const std::function<bool(const char*, size_t)>& emit) {
  const auto layout = BlockWrapper::Get().Wrap(in, from, to, level, wrapped_);
  bz_stream s;
  if (!StartDecompress(s, *cache_)) return false;
  s.next_in = wrapped_.data();
  s.avail_in = static_cast<unsigned>(wrapped_.size());
  size_t skip = layout.leadOutput;
  bool ok = false;
  for (;;) {
    s.next_out = scratch_.get();
    s.avail_out = kScratchBytes;
    const int r = BZ2_bzDecompress(&s);
    size_t length = kScratchBytes - s.avail_out;
    const size_t dropped = std::min(skip, length);
    skip -= dropped;
    length -= dropped;
    if ((r == BZ_OK || r == BZ_STREAM_END) && length > 0 && !emit(scratch_.get() + dropped, length)) break;
    if (r == BZ_STREAM_END) {
      ok = s.avail_in == 0;
      break;
    }
    if (r != BZ_OK || (s.avail_out > 0 && s.avail_in == 0)) break;
  }
  BZ2_bzDecompressEnd(&s);
  return ok;
}

}  // namespace Bz2Blocks
