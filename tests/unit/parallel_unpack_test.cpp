// The parallel bzip2 decoder against plain libbz2 on the same bytes: real
// streams made here, whole, damaged, cut, followed by a server's text, fed in
// pieces of any size, with one decoding thread and with four.
#include <gtest/gtest.h>

// curl.h first: on Windows it brings winsock2.h before bzlib.h's windows.h.
#include <curl/curl.h>

#include <bzlib.h>

#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Bz2Blocks.h"
#include "ParallelUnpack.h"

namespace {

std::string Compress(const std::string& plain, int level) {
  unsigned int length = static_cast<unsigned int>(plain.size() + plain.size() / 100 + 600);
  std::string out(length, '\0');
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(plain.data()),
                                     static_cast<unsigned int>(plain.size()), level, 0, 0),
            BZ_OK);
  out.resize(length);
  return out;
}

// Words and numbers: bzip2 shrinks it about fourfold, as game data often.
std::string TextLike(size_t length, uint32_t seed) {
  std::mt19937 rnd(seed);
  static const char* const kWords[] = {"mesh", "texture", "the", "level", "spawn",
                                       "0.25", "\r\n",    "=",   "item"};
  std::string out;
  while (out.size() < length) {
    out += kWords[rnd() % 9];
    out += rnd() % 5 ? ' ' : static_cast<char>('0' + rnd() % 10);
  }
  out.resize(length);
  return out;
}

std::string Random(size_t length, uint32_t seed) {
  std::mt19937 rnd(seed);
  std::string out(length, '\0');
  for (char& c : out) c = static_cast<char>(rnd());
  return out;
}

// Plain bytes made only of the values whose presence the block header's
// byte map records as the three 16-bit words of `magic`: every block of
// their stream carries that magic inside its own bits.
std::string SpellingMagic(uint64_t magic, size_t length, uint32_t seed) {
  std::vector<char> alphabet;
  for (int range = 0; range < 3; ++range) {
    const uint64_t word = (magic >> (32 - 16 * range)) & 0xFFFF;
    for (int i = 0; i < 16; ++i) {
      if (word & (0x8000 >> i)) alphabet.push_back(static_cast<char>(range * 16 + i));
    }
  }
  // No byte four times in a row: the run lengths bzip2 writes after four
  // would add their own values to the map.
  std::mt19937 rnd(seed);
  std::string out(length, '\0');
  char last = -1;
  for (char& c : out) {
    do {
      c = alphabet[rnd() % alphabet.size()];
    } while (c == last);
    last = c;
  }
  return out;
}

std::vector<Bz2Blocks::Magic> ScanAll(const std::string& bytes) {
  Bz2Blocks::MagicScanner scanner;
  std::vector<Bz2Blocks::Magic> found;
  scanner.Scan(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), found);
  return found;
}

// What plain libbz2 makes of the bytes, one stream after another as the
// download loop runs it.
struct Reference {
  std::vector<std::string> streams;  // completed
  std::string partial;               // of the stream that failed or was cut
  int error = BZ_OK;
  int64_t errorStart = 0;
  bool incomplete = false;
};

Reference DecodeWithLibbz2(const std::string& in) {
  Reference ref;
  size_t pos = 0;
  std::vector<char> buffer(65536);
  while (pos < in.size()) {
    bz_stream s{};
    EXPECT_EQ(BZ2_bzDecompressInit(&s, 0, 0), BZ_OK);
    s.next_in = const_cast<char*>(in.data() + pos);
    s.avail_in = static_cast<unsigned>(in.size() - pos);
    std::string out;
    int r;
    do {
      s.next_out = buffer.data();
      s.avail_out = static_cast<unsigned>(buffer.size());
      r = BZ2_bzDecompress(&s);
      out.append(buffer.data(), buffer.size() - s.avail_out);
    } while (r == BZ_OK && (s.avail_in > 0 || s.avail_out == 0));
    const size_t used = s.total_in_lo32;
    BZ2_bzDecompressEnd(&s);
    if (r == BZ_STREAM_END) {
      ref.streams.push_back(out);
      pos += used;
      continue;
    }
    ref.partial = out;
    ref.error = r == BZ_OK ? BZ_OK : r;
    ref.incomplete = r == BZ_OK;
    ref.errorStart = static_cast<int64_t>(pos);
    break;
  }
  return ref;
}

// Records what the pipeline hands over, and how: one call at a time, never
// on the feeding thread.
class RecordingSink : public Bz2Sink {
 public:
  bool Data(const char* bytes, size_t length) override {
    Enter();
    current.append(bytes, length);
    ++dataCalls;
    const bool ok = dataCalls != refuseDataCall;
    Leave();
    return ok;
  }
  bool StreamEnd() override {
    Enter();
    streams.push_back(current);
    current.clear();
    const bool more = streams.size() != lastStream;
    Leave();
    return more;
  }
  void Enter() {
    if (inside.fetch_add(1) != 0) overlapped = true;
    if (std::this_thread::get_id() == feeder) onFeeder = true;
  }
  void Leave() { inside.fetch_sub(1); }

  std::thread::id feeder = std::this_thread::get_id();
  std::vector<std::string> streams;
  std::string current;
  size_t lastStream = 0;      // StreamEnd answers false after this many
  size_t refuseDataCall = 0;  // Data answers false on this call
  size_t dataCalls = 0;
  std::atomic<int> inside{0};
  bool overlapped = false;
  bool onFeeder = false;
};

struct Outcome {
  std::vector<std::string> streams;
  std::string partial;
  Bz2Verdict verdict;
  bool notBzip2 = false;
  uint64_t textAt = 0;     // input byte where the text was said to start
  uint64_t textPiece = 0;  // ... in the piece that starts here
  bool refused = false;
};

Outcome RunPipeline(const std::string& in, unsigned threads, size_t pieceSize, size_t largeOutput = 8 << 20) {
  RecordingSink sink;
  Outcome o;
  {
    ParallelUnpack unpack(sink, threads, largeOutput);
    for (size_t at = 0; at < in.size(); at += pieceSize) {
      const size_t n = std::min(pieceSize, in.size() - at);
      const Bz2FeedResult r = unpack.Feed(in.data() + at, n);
      if (r.notBzip2) {
        o.notBzip2 = true;
        o.textAt = at + r.textOffset;
        o.textPiece = at;
        EXPECT_LE(r.textOffset, n);
        EXPECT_GT(r.rejectedAt, r.textOffset);
      }
      if (!r.accepted) {
        o.refused = true;
        break;
      }
    }
    o.verdict = unpack.Drain();
  }
  EXPECT_FALSE(sink.overlapped);
  EXPECT_FALSE(sink.onFeeder);
  o.streams = sink.streams;
  o.partial = sink.current;
  return o;
}

// Ours must match libbz2: the same completed streams, the same error at the
// same stream; of a failing or cut stream only whole checked blocks.
void ExpectSameAsLibbz2(const std::string& in, const Outcome& o) {
  const Reference ref = DecodeWithLibbz2(in);
  ASSERT_EQ(o.streams.size(), ref.streams.size());
  for (size_t i = 0; i < ref.streams.size(); ++i)
    ASSERT_TRUE(o.streams[i] == ref.streams[i]) << "stream " << i;
  EXPECT_EQ(o.verdict.streamsCompleted, static_cast<int64_t>(ref.streams.size()));
  EXPECT_EQ(o.verdict.error, ref.error);
  EXPECT_EQ(o.verdict.incomplete, ref.incomplete);
  if (ref.error != BZ_OK) {
    EXPECT_EQ(o.verdict.errorStreamStart, ref.errorStart);
  }
  EXPECT_EQ(ref.partial.compare(0, o.partial.size(), o.partial), 0) << "delivered bytes are not libbz2's";
  if (ref.error == BZ_DATA_ERROR_MAGIC) {
    // Reported at once by the piece that holds the text, or, when the
    // in-order stage got there first, by the stop (its stream start checked
    // above). Text that began in an earlier piece is reported from this
    // piece's start.
    if (o.notBzip2) {
      EXPECT_EQ(o.textAt, std::max(static_cast<uint64_t>(ref.errorStart), o.textPiece));
    } else {
      EXPECT_EQ(o.verdict.error, kBz2NotBzip2);
    }
  } else {
    EXPECT_FALSE(o.notBzip2);
  }
  // A damage may be found after the last piece was taken; good data is never
  // refused.
  if (ref.error == BZ_OK) {
    EXPECT_FALSE(o.refused);
  }
}

struct Case {
  const char* name;
  std::function<std::string()> input;
};

std::string Batch() {
  std::string in;
  for (int i = 0; i < 12; ++i) {
    const size_t size = i % 3 == 0 ? 20000 + 7000 * i : 300 + 97 * i;
    in += Compress(i % 2 ? Random(size, i) : TextLike(size, i), i % 4 ? 9 : 1);
  }
  return in;
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"batch", Batch},
      {"levels",
       [] {
         std::string in;
         for (int level = 1; level <= 9; ++level) in += Compress(TextLike(1000 * level, level), level);
         return in;
       }},
      {"one_block", [] { return Compress(TextLike(90000, 3), 1); }},
      {"many_blocks", [] { return Compress(TextLike(700000, 4), 1) + Compress("tail", 9); }},
      {"empty_and_one_byte",
       [] { return Compress("", 9) + Compress("x", 9) + Compress("", 1) + Compress("yz", 2); }},
      {"false_block_magic",
       [] { return Compress(SpellingMagic(Bz2Blocks::kBlockMagic, 250000, 5), 1) + Compress("after", 9); }},
      {"false_end_magic",
       [] {
         return Compress(SpellingMagic(Bz2Blocks::kEndMagic, 250000, 6), 1) + Compress(TextLike(5000, 6), 9);
       }},
      {"damaged_block",
       [] {
         std::string in = Compress(TextLike(400000, 7), 1);
         const auto magics = ScanAll(in);
         in[magics[2].bit / 8 + 3000] ^= 0x10;  // inside the third block's codes
         return Compress("first", 9) + in;
       }},
      {"damaged_combined_crc",
       [] {
         std::string in = Compress(TextLike(250000, 8), 1);
         const auto magics = ScanAll(in);
         const uint64_t crcBit = magics.back().bit + Bz2Blocks::kMagicBits + 5;
         in[crcBit / 8] ^= static_cast<char>(0x80 >> (crcBit % 8));
         return Compress("first", 9) + in + Compress("never", 9);
       }},
      {"cut_mid_block",
       [] {
         const std::string in = Compress("whole", 9) + Compress(TextLike(300000, 9), 1);
         return in.substr(0, in.size() - 40000);
       }},
      {"cut_in_header", [] { return Compress("whole", 9) + std::string("BZ"); }},
      {"text_after_stream", [] { return Compress(TextLike(3000, 10), 9) + "Missing data\\b.bin.bz2"; }},
      {"text_only", [] { return std::string("<html><body>502 Bad Gateway</body></html>"); }},
      {"bad_level_digit", [] { return Compress("ok", 9) + "BZh0" + Compress("ok", 9).substr(4); }},
  };
  return cases;
}

class ParallelUnpackTest : public testing::TestWithParam<std::tuple<size_t, unsigned>> {};

TEST_P(ParallelUnpackTest, DecodesAsLibbz2Does) {
  const auto [pieceSize, threads] = GetParam();
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::string in = c.input();
    // A byte at a time only where it stays quick.
    if (pieceSize == 1 && in.size() > 300000) continue;
    ExpectSameAsLibbz2(in, RunPipeline(in, threads, pieceSize));
  }
}

INSTANTIATE_TEST_SUITE_P(Pieces, ParallelUnpackTest,
                         testing::Combine(testing::Values(size_t{1}, size_t{7}, size_t{65536},
                                                          size_t{1} << 30),
                                          testing::Values(1u, 4u)),
                         [](const testing::TestParamInfo<std::tuple<size_t, unsigned>>& param) {
                           const size_t piece = std::get<0>(param.param);
                           return (piece > (1 << 20) ? std::string("whole")
                                                     : "piece" + std::to_string(piece)) +
                                  "_threads" + std::to_string(std::get<1>(param.param));
                         });

TEST(ParallelUnpackCases, PlantedMagicsAreThere) {
  // The fixtures above only test something if their magics are really inside
  // the blocks' bits: more magics than blocks and ends.
  const std::string falseBlock = Compress(SpellingMagic(Bz2Blocks::kBlockMagic, 250000, 5), 1);
  size_t blocks = 0;
  for (const auto& m : ScanAll(falseBlock)) blocks += m.kind == Bz2Blocks::MagicKind::Block;
  EXPECT_GE(blocks, 2 * 3u);  // three real blocks, each with one planted
  const std::string falseEnd = Compress(SpellingMagic(Bz2Blocks::kEndMagic, 250000, 6), 1);
  size_t ends = 0;
  for (const auto& m : ScanAll(falseEnd)) ends += m.kind == Bz2Blocks::MagicKind::End;
  EXPECT_GE(ends, 1 + 3u);
}

TEST(MagicScannerTest, FindsMagicsAtEveryBitOffsetAcrossPieces) {
  for (int shift = 0; shift < 8; ++shift) {
    // Random bits with a block magic and an end magic planted at known bits.
    std::string bytes = Random(64, 40 + shift);
    const uint64_t at[] = {static_cast<uint64_t>(77 + shift), static_cast<uint64_t>(300 + 3 * shift)};
    const uint64_t magic[] = {Bz2Blocks::kBlockMagic, Bz2Blocks::kEndMagic};
    for (int k = 0; k < 2; ++k) {
      for (int b = 0; b < 48; ++b) {
        const uint64_t bit = at[k] + b;
        const char mask = static_cast<char>(0x80 >> (bit % 8));
        bytes[bit / 8] =
            static_cast<char>(((magic[k] >> (47 - b)) & 1) ? bytes[bit / 8] | mask : bytes[bit / 8] & ~mask);
      }
    }
    for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, size_t{64}}) {
      SCOPED_TRACE(testing::Message() << "shift " << shift << " piece " << piece);
      Bz2Blocks::MagicScanner scanner;
      std::vector<Bz2Blocks::Magic> found;
      for (size_t i = 0; i < bytes.size(); i += piece) {
        scanner.Scan(reinterpret_cast<const uint8_t*>(bytes.data() + i), std::min(piece, bytes.size() - i),
                     found);
      }
      ASSERT_EQ(found.size(), 2u);
      EXPECT_EQ(found[0].bit, at[0]);
      EXPECT_EQ(found[0].kind, Bz2Blocks::MagicKind::Block);
      EXPECT_EQ(found[1].bit, at[1]);
      EXPECT_EQ(found[1].kind, Bz2Blocks::MagicKind::End);
    }
  }
}

TEST(BlockWrapperTest, EachBlockAloneDecodesToItsOwnBytes) {
  const std::string plain = TextLike(500000, 11);
  const std::string in = Compress(plain, 1);
  const auto magics = ScanAll(in);
  const Bz2Blocks::ByteView view{reinterpret_cast<const uint8_t*>(in.data()), ~uint64_t{0}};
  std::string joined, wrapped;
  std::vector<char> out(2 << 20);
  for (size_t i = 0; i + 1 < magics.size(); ++i) {
    const auto layout =
        Bz2Blocks::BlockWrapper::Get().Wrap(view, magics[i].bit, magics[i + 1].bit, 1, wrapped);
    unsigned length = static_cast<unsigned>(out.size());
    ASSERT_EQ(BZ2_bzBuffToBuffDecompress(out.data(), &length, wrapped.data(),
                                         static_cast<unsigned>(wrapped.size()), 0, 0),
              BZ_OK)
        << "block " << i;
    ASSERT_GE(length, layout.leadOutput);
    joined.append(out.data() + layout.leadOutput, length - layout.leadOutput);
  }
  EXPECT_GE(magics.size(), 6u);
  EXPECT_TRUE(joined == plain);
}

TEST(ParallelUnpackBehaviour, ABlockPastTheOutputBoundIsDeliveredWhole) {
  // 3 MB of one byte value compress to a few hundred bytes in two blocks; with
  // a 64 KiB bound each is checked once and streamed by a second decode.
  const std::string plain = std::string(3000000, 'a') + TextLike(100000, 12);
  const std::string in = Compress(plain, 9) + Compress("next", 9);
  for (unsigned threads : {1u, 4u}) {
    const Outcome o = RunPipeline(in, threads, 4096, 64 << 10);
    ASSERT_EQ(o.streams.size(), 2u);
    EXPECT_TRUE(o.streams[0] == plain);
    EXPECT_EQ(o.streams[1], "next");
    EXPECT_EQ(o.verdict.error, kBz2Ok);
  }
}

TEST(ParallelUnpackBehaviour, BytesAfterTheLastExpectedStreamAreReported) {
  const std::string in = Compress("a", 9) + Compress("b", 9) + "Missing c.bz2";
  for (unsigned threads : {1u, 4u}) {
    RecordingSink sink;
    sink.lastStream = 2;
    ParallelUnpack unpack(sink, threads);
    unpack.Feed(in.data(), in.size());
    const Bz2Verdict v = unpack.Drain();
    EXPECT_EQ(v.error, kBz2AfterLastStream);
    EXPECT_EQ(v.errorStreamStart, static_cast<int64_t>(in.size() - 13));
    EXPECT_EQ(v.streamsCompleted, 2);
    ASSERT_EQ(sink.streams.size(), 2u);
    EXPECT_EQ(sink.streams[1], "b");
    // Nothing more is taken.
    EXPECT_FALSE(unpack.Feed("x", 1).accepted);
  }
}

TEST(ParallelUnpackBehaviour, ARefusedWriteStopsThePipeline) {
  std::string in;
  for (int i = 0; i < 50; ++i) in += Compress(TextLike(2000, 20 + i), 9);
  for (unsigned threads : {1u, 4u}) {
    RecordingSink sink;
    sink.refuseDataCall = 3;
    ParallelUnpack unpack(sink, threads);
    for (size_t at = 0; at < in.size(); at += 1000)
      unpack.Feed(in.data() + at, std::min<size_t>(1000, in.size() - at));
    const Bz2Verdict v = unpack.Drain();
    EXPECT_TRUE(v.sinkStopped);
    EXPECT_EQ(sink.dataCalls, 3u);
    EXPECT_EQ(sink.streams.size(), 2u);
    EXPECT_FALSE(unpack.Feed(in.data(), 10).accepted);
  }
}

TEST(ParallelUnpackBehaviour, TheReceivingThreadSeesStreamEndsAtOnce) {
  const std::string a = Compress(TextLike(5000, 30), 9);
  const std::string b = Compress(TextLike(7000, 31), 9);
  RecordingSink sink;
  ParallelUnpack unpack(sink, 2);
  Bz2FeedResult r = unpack.Feed(a.data(), 100);
  EXPECT_EQ(r.streamsEnded, 0);
  EXPECT_EQ(r.streamBytes, 100);
  r = unpack.Feed(a.data() + 100, a.size() - 100);
  EXPECT_EQ(r.streamsEnded, 1);  // the answer ends at the stream's end
  EXPECT_EQ(r.streamBytes, 0);
  r = unpack.Feed(b.data(), 10);
  EXPECT_EQ(r.streamsEnded, 1);
  EXPECT_EQ(r.streamBytes, 10);
  unpack.Feed(b.data() + 10, b.size() - 10);
  const Bz2Verdict v = unpack.Drain();
  EXPECT_EQ(v.streamsCompleted, 2);
  EXPECT_FALSE(v.incomplete);
}

TEST(ParallelUnpackBehaviour, RestartForgetsWhatWasFed) {
  const std::string plain = TextLike(600000, 40);
  const std::string in = Compress(plain, 1);
  for (unsigned threads : {1u, 4u}) {
    RecordingSink sink;
    ParallelUnpack unpack(sink, threads);
    unpack.Feed(in.data(), in.size() / 2);
    EXPECT_TRUE(unpack.Drain().incomplete);
    unpack.Restart();
    sink.current.clear();  // the caller starts the entry's file again
    unpack.Feed(in.data(), in.size());
    const Bz2Verdict v = unpack.Drain();
    EXPECT_EQ(v.streamsCompleted, 1);
    ASSERT_EQ(sink.streams.size(), 1u);
    EXPECT_TRUE(sink.streams[0] == plain);
  }
}

TEST(ParallelUnpackBehaviour, AStreamCarriesOverFromOneTransferToTheNext) {
  const std::string plain = TextLike(400000, 41);
  const std::string in = Compress(plain, 2);
  RecordingSink sink;
  ParallelUnpack unpack(sink, 3);
  unpack.Feed(in.data(), 12345);
  EXPECT_TRUE(unpack.Drain().incomplete);
  unpack.Feed(in.data() + 12345, in.size() - 12345);
  const Bz2Verdict v = unpack.Drain();
  EXPECT_FALSE(v.incomplete);
  ASSERT_EQ(sink.streams.size(), 1u);
  EXPECT_TRUE(sink.streams[0] == plain);
}

// The stream of one block with `steps` pairs of code-length steps that cancel
// out (+1 -1) put into its first coding table: valid for libbz2, and longer
// than any encoder writes a block.
std::string PadCodingTable(const std::string& stream, size_t steps) {
  const Bz2Blocks::ByteView in{reinterpret_cast<const uint8_t*>(stream.data()), ~uint64_t{0}};
  uint64_t at = 32 + 48 + 32 + 1 + 24;
  const uint64_t used = Bz2Blocks::ReadBits(in, at, 16);
  at += 16;
  for (int i = 0; i < 16; ++i) at += (used & (0x8000 >> i)) ? 16 : 0;
  at += 3;
  const uint64_t selectors = Bz2Blocks::ReadBits(in, at, 15);
  at += 15;
  for (uint64_t i = 0; i < selectors; ++i) {
    while (Bz2Blocks::ReadBits(in, at++, 1) == 1) {
    }
  }
  const uint64_t length = Bz2Blocks::ReadBits(in, at, 5);
  at += 5;
  // Up then down, or down then up: the length stays within 1..20 throughout.
  const uint64_t pair = length < 20 ? 0xB : 0xE;
  std::vector<bool> bits;
  for (uint64_t b = 0; b < at; ++b) bits.push_back(Bz2Blocks::ReadBits(in, b, 1) != 0);
  for (size_t i = 0; i < steps; ++i) {
    for (int b = 3; b >= 0; --b) bits.push_back(((pair >> b) & 1) != 0);
  }
  for (uint64_t b = at; b < stream.size() * 8; ++b) bits.push_back(Bz2Blocks::ReadBits(in, b, 1) != 0);
  std::string out((bits.size() + 7) / 8, '\0');
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) out[i / 8] = static_cast<char>(out[i / 8] | (0x80 >> (i % 8)));
  }
  return out;
}

TEST(ParallelUnpackBehaviour, ABlockLongerThanAnyEncoderWritesIsReportedWithoutWaitingForEver) {
  // Longer than the input the receiving thread may store ahead: it must not
  // wait for an in-order stage that waits for the block's end.
  const std::string plain = TextLike(50000, 50);
  const std::string padded = PadCodingTable(Compress(plain, 9), 14 << 20);
  ASSERT_GT(padded.size(), size_t{7} << 20);
  const Reference ref = DecodeWithLibbz2(padded);
  ASSERT_EQ(ref.streams.size(), 1u);  // libbz2 takes it
  EXPECT_TRUE(ref.streams[0] == plain);
  for (unsigned threads : {1u, 4u}) {
    const Outcome o = RunPipeline(padded, threads, 65536);
    EXPECT_EQ(o.verdict.error, kBz2DataError);
    EXPECT_EQ(o.verdict.errorStreamStart, 0);
    EXPECT_TRUE(o.streams.empty());
    EXPECT_TRUE(o.refused);
  }
}

}  // namespace
