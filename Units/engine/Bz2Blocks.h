// The bit-level structure of bzip2 data that lets its blocks be decoded apart
// from each other by stock libbz2: finding the block and end-of-stream magics
// at any bit offset, and re-wrapping one block as a stream of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Bz2Blocks {

constexpr uint64_t kBlockMagic = 0x314159265359ULL;
constexpr uint64_t kEndMagic = 0x177245385090ULL;
constexpr int kMagicBits = 48;
// An end of stream: its magic and the stream's combined CRC; the next stream
// starts at the next whole byte.
constexpr int kEndBits = kMagicBits + 32;
// "BZh" and the level digit.
constexpr int kHeaderBytes = 4;

enum class MagicKind : uint8_t { Block, End };

struct Magic {
  uint64_t bit;  // where its first bit is, counted from the first byte scanned
  MagicKind kind;
};

// Input bytes at absolute positions: a ring whose size is a power of two
// (mask = size - 1), or one array that starts at position 0 (mask all ones).
struct ByteView {
  const uint8_t* data;
  uint64_t mask;
  uint8_t At(uint64_t i) const { return data[i & mask]; }
};

// count bits (at most 57) from bit position `bit`, the first one read the
// most significant, as bzip2 writes them.
uint64_t ReadBits(const ByteView& in, uint64_t bit, int count);

// bzip2's rotation of a stream's combined CRC by each block CRC.
inline uint32_t CombineCrc(uint32_t combined, uint32_t blockCrc) {
  return ((combined << 1) | (combined >> 31)) ^ blockCrc;
}

// The most bits one block of a stream of this level (1-9) can take when
// written by any encoder that does not pad its coding tables: every symbol
// at the longest code length libbz2 accepts, the most selectors and table
// steps. Longer blocks need redundant table steps that no encoder writes.
uint64_t MaxBlockBits(int level);

// Finds both magics at every bit offset in bytes that arrive in pieces of any
// size; a magic split over two pieces is found as well.
class MagicScanner {
 public:
  MagicScanner();
  // Scans the next bytes of the input and appends, in order, each magic whose
  // last bit lies in them.
  void Scan(const uint8_t* data, size_t length, std::vector<Magic>& found);
  // Every magic that starts before this bit has been reported.
  uint64_t KnownBefore() const { return bytes_ * 8 >= kMagicBits - 1 ? bytes_ * 8 - (kMagicBits - 1) : 0; }
  uint64_t Bytes() const { return bytes_; }
  void Reset() {
    window_ = 0;
    bytes_ = 0;
  }

 private:
  const uint16_t* table_;  // shared by all scanners
  uint64_t window_ = 0;
  uint64_t bytes_ = 0;
};

// What a wrapped stream holds besides the input's bits.
struct WrapLayout {
  // Its first bytes, up to here, hold only the header and the input's bits:
  // a decoder that fails having read no more failed on the input itself.
  size_t inputOnlyBytes;
  size_t leadOutput;  // plain bytes of a lead-in block, before the block's own
};

// Builds streams that libbz2 decodes to the plain bytes of one block taken
// from another stream.
class BlockWrapper {
 public:
  // Builds the lead-in blocks (with libbz2, once per process).
  static const BlockWrapper& Get();

  // The bits [from, to) of the input, a block from its magic to where the
  // next magic is expected, as a stream of its own: "BZh" and the level, the
  // bits shifted to the byte boundary, an end magic and the block's CRC as
  // the stream's. Replaces out.
  WrapLayout Wrap(const ByteView& in, uint64_t from, uint64_t to, int level, std::string& out) const;
  // The block at `from` with every input byte after it up to the byte
  // `endByte` and no end: decoding it fails as libbz2 fails on these same
  // bytes, or wants more input. A one-byte lead-in block comes first, of a
  // length that puts the block's bits at the same offset within their bytes
  // as in the input, so that the input's last byte goes in whole, with all
  // the bits libbz2 would see of it.
  WrapLayout WrapOpen(const ByteView& in, uint64_t from, uint64_t endByte, int level, std::string& out) const;

 private:
  BlockWrapper();
  WrapLayout Begin(const ByteView& in, uint64_t from, uint64_t to, int level, std::string& out) const;

  struct LeadIn {
    std::vector<uint8_t> bits;  // packed, first bit the most significant
    uint64_t length = 0;        // in bits
  };
  LeadIn leadIns_[8];  // by the length's remainder after the header, modulo 8
  uint32_t leadInCrc_ = 0;
};

class AllocCache;

// Decodes wrapped blocks with libbz2 on one thread, keeping what libbz2
// allocates between decodes: starting a decompressor costs its state and, at
// the header, block arrays of up to 3.6 MB, which a batch of tiny files
// would otherwise pay per file.
class BlockDecoder {
 public:
  enum class Result : uint8_t {
    Done,      // passed libbz2's checks with every byte of its input used
    Large,     // the same, its plain bytes longer than the room given
    Failed,    // libbz2 failed within the input's own bits: damaged
    Unsure,    // failed only where the wrapping begins, or wants more input:
               // the next magic is not this block's end
    Overflow,  // the plain bytes outgrew the room given (no spill asked)
    NoMemory,
  };
  struct Outcome {
    Result result;
    size_t length;  // plain bytes written to out after the lead-in's
    size_t lead;    // the lead-in's bytes at the start of out
  };

  BlockDecoder();
  BlockDecoder(const BlockDecoder&) = delete;
  BlockDecoder& operator=(const BlockDecoder&) = delete;
  ~BlockDecoder();

  // The block [from, to) into out; past `capacity` plain bytes it goes on
  // without keeping them when spill (Large), else stops (Overflow).
  Outcome Piece(const ByteView& in, uint64_t from, uint64_t to, int level, char* out, size_t capacity,
                bool spill);
  // The block at `from` with the input up to `endByte` and no end: Failed
  // when these bytes are damaged, else Unsure.
  Outcome Open(const ByteView& in, uint64_t from, uint64_t endByte, int level);
  // A block already found good, its plain bytes handed to emit as they come.
  // False if it fails or emit does.
  bool Stream(const ByteView& in, uint64_t from, uint64_t to, int level,
              const std::function<bool(const char*, size_t)>& emit);

 private:
  Outcome Run(const WrapLayout& layout, uint64_t definite, bool open, char* out, size_t capacity, bool spill);

  std::unique_ptr<AllocCache> cache_;
  std::string wrapped_;
  std::unique_ptr<char[]> scratch_;
};

}  // namespace Bz2Blocks
