// The parallel bzip2 decoder and plain libbz2, one stream after another, must
// agree on every input: the same plain bytes for each completed stream, the
// same error (code and the stream where it happened), the same cut. The one
// allowed difference: of a stream that fails or is cut, the parallel decoder
// delivers only blocks that passed their checks, so its bytes of that stream
// are a prefix of libbz2's.
//
// The input is either taken as it is, or made into bzip2 streams of up to
// four files (any level; some of bytes whose block header spells a magic),
// then damaged at a few places; either way it is fed in pieces of any size
// to one to four decoding threads.
#include <fuzzer/FuzzedDataProvider.h>

// curl.h first: on Windows it brings winsock2.h before bzlib.h's windows.h.
#include <curl/curl.h>

#include <bzlib.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Bz2Blocks.h"
#include "FuzzSupport.h"
#include "ParallelUnpack.h"

namespace {

std::string CompressNow(const std::string& plain, int level) {
  unsigned int length = static_cast<unsigned int>(plain.size() + plain.size() / 100 + 600);
  std::string out(length, '\0');
  FUZZ_CHECK(BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(plain.data()),
                                      static_cast<unsigned int>(plain.size()), level, 0, 0) == BZ_OK);
  out.resize(length);
  return out;
}

// The fuzzer mostly changes the damage and the pieces of an input and keeps
// its files, and bzip2 is slow on repeated content: the streams of recent
// inputs are kept.
std::string Compress(const std::string& plain, int level) {
  static std::map<std::pair<std::string, int>, std::string> recent;
  auto key = std::make_pair(plain, level);
  if (const auto it = recent.find(key); it != recent.end()) return it->second;
  if (recent.size() >= 64) recent.clear();
  std::string stream = CompressNow(plain, level);
  recent.emplace(std::move(key), stream);
  return stream;
}

// Bytes taken only from the values whose byte-map words spell the magic: the
// block header then holds a magic that is no block's start or stream's end.
std::string SpellMagic(FuzzedDataProvider& in, uint64_t magic, size_t length) {
  std::vector<char> alphabet;
  for (int range = 0; range < 3; ++range) {
    const uint64_t word = (magic >> (32 - 16 * range)) & 0xFFFF;
    for (int i = 0; i < 16; ++i) {
      if (word & (0x8000 >> i)) alphabet.push_back(static_cast<char>(range * 16 + i));
    }
  }
  std::string out;
  uint32_t state = in.ConsumeIntegral<uint32_t>() | 1;
  char last = -1;
  while (out.size() < length) {
    state = state * 1103515245u + 12345u;
    const char c = alphabet[(state >> 16) % alphabet.size()];
    if (c == last) continue;  // runs of four would add their lengths to the map
    out.push_back(c);
    last = c;
  }
  return out;
}

struct Reference {
  std::vector<std::string> streams;
  std::string partial;
  int error = BZ_OK;
  uint64_t errorStart = 0;
  bool incomplete = false;
};

Reference DecodeWithLibbz2(const std::string& in) {
  Reference ref;
  size_t pos = 0;
  static char buffer[65536];
  while (pos < in.size()) {
    bz_stream s{};
    FUZZ_CHECK(BZ2_bzDecompressInit(&s, 0, 0) == BZ_OK);
    s.next_in = const_cast<char*>(in.data() + pos);
    s.avail_in = static_cast<unsigned>(in.size() - pos);
    std::string out;
    int r;
    do {
      s.next_out = buffer;
      s.avail_out = sizeof buffer;
      r = BZ2_bzDecompress(&s);
      out.append(buffer, sizeof buffer - s.avail_out);
    } while (r == BZ_OK && (s.avail_in > 0 || s.avail_out == 0));
    const size_t used = s.total_in_lo32;
    BZ2_bzDecompressEnd(&s);
    if (r == BZ_STREAM_END) {
      ref.streams.push_back(out);
      pos += used;
      continue;
    }
    ref.partial = out;
    ref.error = r;
    ref.incomplete = r == BZ_OK;
    ref.errorStart = pos;
    break;
  }
  return ref;
}

class Sink : public Bz2Sink {
 public:
  bool Data(const char* bytes, size_t length) override {
    FUZZ_CHECK(std::this_thread::get_id() != feeder);
    current.append(bytes, length);
    return true;
  }
  bool StreamEnd() override {
    FUZZ_CHECK(std::this_thread::get_id() != feeder);
    streams.push_back(current);
    current.clear();
    return true;
  }
  std::thread::id feeder = std::this_thread::get_id();
  std::vector<std::string> streams;
  std::string current;
};

void Damage(FuzzedDataProvider& in, std::string& answer) {
  if (answer.empty()) return;
  const size_t at = in.ConsumeIntegralInRange<size_t>(0, answer.size() - 1);
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      answer[at] = static_cast<char>(answer[at] ^ (1 << in.ConsumeIntegralInRange<int>(0, 7)));
      break;
    case 1:
      answer.erase(at, in.ConsumeIntegralInRange<size_t>(1, 64));
      break;
    case 2:
      answer.insert(at, in.ConsumeRandomLengthString(64));
      break;
    default:
      answer.resize(at);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartUp();
  Bz2Blocks::BlockWrapper::Get();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const unsigned threads = in.ConsumeIntegralInRange<unsigned>(1, 4);
  // Small: blocks past it take the check-then-stream path.
  const size_t largeOutput = in.ConsumeBool() ? size_t{4096} : ParallelUnpack::kLargeBlockOutput;
  std::string answer;
  if (in.ConsumeBool()) {
    answer = in.ConsumeRandomLengthString(1 << 16);
  } else {
    const size_t count = in.ConsumeIntegralInRange<size_t>(1, 4);
    for (size_t i = 0; i < count; ++i) {
      const int level = in.ConsumeIntegralInRange<int>(1, 9);
      std::string plain;
      switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
          plain = SpellMagic(in, Bz2Blocks::kBlockMagic, in.ConsumeIntegralInRange<size_t>(1, 150000));
          break;
        case 1:
          plain = SpellMagic(in, Bz2Blocks::kEndMagic, in.ConsumeIntegralInRange<size_t>(1, 150000));
          break;
        default: {
          const std::string piece = in.ConsumeRandomLengthString(512);
          const size_t repeat = in.ConsumeIntegralInRange<size_t>(1, 200);
          for (size_t r = 0; r < repeat; ++r) plain += piece;
          break;
        }
      }
      answer += Compress(plain, level);
    }
    const size_t damages = in.ConsumeIntegralInRange<size_t>(0, 3);
    for (size_t d = 0; d < damages; ++d) Damage(in, answer);
  }

  const Reference ref = DecodeWithLibbz2(answer);
  Sink sink;
  Bz2Verdict verdict;
  bool notBzip2 = false;
  uint64_t textAt = 0, textPiece = 0;
  {
    ParallelUnpack unpack(sink, threads, largeOutput);
    for (size_t from = 0; from < answer.size();) {
      size_t length = answer.size() - from;
      if (in.remaining_bytes() > 0) length = std::min(length, in.ConsumeIntegralInRange<size_t>(1, 70000));
      const Bz2FeedResult r = unpack.Feed(answer.data() + from, length);
      if (r.notBzip2) {
        FUZZ_CHECK(!notBzip2);
        FUZZ_CHECK(r.textOffset <= length && r.rejectedAt > r.textOffset && r.rejectedAt <= length);
        notBzip2 = true;
        textAt = from + r.textOffset;
        textPiece = from;
      }
      from += length;
      if (!r.accepted) break;
    }
    verdict = unpack.Drain();
  }

  FUZZ_CHECK(sink.streams.size() == ref.streams.size());
  for (size_t i = 0; i < ref.streams.size(); ++i) FUZZ_CHECK(sink.streams[i] == ref.streams[i]);
  FUZZ_CHECK(verdict.streamsCompleted == static_cast<int64_t>(ref.streams.size()));
  FUZZ_CHECK(verdict.error == ref.error);
  FUZZ_CHECK(verdict.incomplete == ref.incomplete);
  FUZZ_CHECK(!verdict.sinkStopped);
  if (ref.error != BZ_OK) FUZZ_CHECK(verdict.errorStreamStart == static_cast<int64_t>(ref.errorStart));
  FUZZ_CHECK(ref.partial.compare(0, sink.current.size(), sink.current) == 0);
  FUZZ_CHECK(notBzip2 == (ref.error == BZ_DATA_ERROR_MAGIC));
  if (notBzip2) FUZZ_CHECK(textAt == std::max<uint64_t>(ref.errorStart, textPiece));
  return 0;
}
