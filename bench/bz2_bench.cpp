// Speed of the parallel bzip2 decoder on files of concatenated streams, side
// by side with bunzip2, lbzip2 and a plain libbz2 loop on the same file:
//
//   bz2_bench make <folder>            writes batch.bz2 (~300 files of mixed
//                                      sizes and kinds), tiny.bz2 (10,000
//                                      files of 200 B to 8 KB) and large.bz2
//                                      (one stream of 128 MB), once
//   bz2_bench huge <file> <MiB>        writes one stream of that many MiB of
//                                      text-like bytes (for peak memory)
//   bz2_bench decode <file> <threads>  decodes it with that many threads and
//                                      prints the peak resident memory
//   bz2_bench plain <file>             decodes it with one libbz2 stream after
//                                      another (what the serial mode must match)
//   bz2_bench all <folder> [runs]      make, then compare on each of the three
//   bz2_bench compare <file> [runs] [threads]
//                                      runs each of those commands in turns
//                                      (default 9 runs, threads = the cores),
//                                      prints each run's time and its ratio to
//                                      bunzip2's in the same turn, then medians
//
// Decoding writes nothing: the plain bytes are only counted and summed, so
// that the figures are the decoder's.
#include <curl/curl.h>

#include <bzlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ParallelUnpack.h"

namespace {

constexpr size_t kPiece = 64 << 10;  // what libcurl hands over at most

// Makes one complete bzip2 stream; level times 100 kB is its block size. A failure ends the
// program.
std::string Compress(const std::string& plain, int level) {
  // Room for data that does not shrink: one percent more plus 600 bytes, so 1,000 plain bytes get
  // 1,610.
  unsigned int length = static_cast<unsigned int>(plain.size() + plain.size() / 100 + 600);
  std::string out(length, '\0');
  if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(plain.data()),
                               static_cast<unsigned int>(plain.size()), level, 0, 0) != BZ_OK) {
    std::fprintf(stderr, "compression failed\n");
    std::exit(1);
  }
  // The call has replaced length with the size really used.
  out.resize(length);
  return out;
}

// Lines of words and numbers: bzip2 shrinks it about fourfold.
std::string TextLike(size_t length, std::mt19937& rnd) {
  // Built on the first call and kept. The words come from a generator of their own with a fixed
  // seed, so building them takes nothing from rnd's sequence.
  static std::vector<std::string> words;
  if (words.empty()) {
    std::mt19937 w(2);
    for (int i = 0; i < 5000; ++i) {
      std::string word;
      // The length is drawn once, from 2 to 9 letters.
      for (unsigned n = 2 + w() % 8; n > 0; --n) word.push_back(static_cast<char>('a' + w() % 26));
      words.push_back(word);
    }
  }
  std::string out;
  out.reserve(length + 128);
  while (out.size() < length) {
    for (int i = 0; i < 12; ++i) {
      out += words[rnd() % words.size()];
      out.push_back(' ');
    }
    out += std::to_string(rnd() % (1u << 30));
    out.push_back('\n');
  }
  // Whole lines were added, so the last one may run past length and is cut here.
  out.resize(length);
  return out;
}

// Records of small numbers that drift, with some noise: shrinks by about half.
std::string BinaryLike(size_t length, std::mt19937& rnd) {
  std::string out;
  out.reserve(length + 16);
  int32_t value[4] = {0, 0, 0, 0};
  while (out.size() < length) {
    for (int32_t& v : value) {
      // Each step lies between -31 and 32, so a value wanders and creeps upwards by half a unit on
      // average.
      v += static_cast<int32_t>(rnd() % 64) - 31;
      char bytes[4];
      std::memcpy(bytes, &v, 4);
      out.append(bytes, 4);
    }
    // About one record in four is followed by a stray byte, which shifts the alignment of the
    // records after it.
    if (rnd() % 4 == 0) out.push_back(static_cast<char>(rnd()));
  }
  out.resize(length);
  return out;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

// Makes just the files that cannot be read yet, so repeated runs measure the same bytes. The three
// share one generator: tiny.bz2 made alone differs from one made after batch.bz2. To get the same
// set again, delete all three.
void Make(const std::string& folder) {
  std::mt19937 rnd(1);
  if (access((folder + "/batch.bz2").c_str(), R_OK) != 0) {
    std::string batch;
    size_t plain = 0;
    for (int i = 0; i < 300; ++i) {
      // Sizes spread evenly over the scale from 1 KB to 3 MB.
      const double exponent = std::uniform_real_distribution<double>(std::log(1e3), std::log(3e6))(rnd);
      // The exponent is even between ln 1,000 and ln 3,000,000, so half of the files are smaller
      // than about 55 KB, although the largest reach 3 MB.
      const size_t size = static_cast<size_t>(std::exp(exponent));
      const std::string content = i % 3 == 2 ? BinaryLike(size, rnd) : TextLike(size, rnd);
      // One stream in ten has 100 kB blocks and the others 900 kB, so the decoder meets both sizes
      // within one file.
      batch += Compress(content, i % 10 == 0 ? 1 : 9);
      plain += size;
    }
    WriteFile(folder + "/batch.bz2", batch);
    std::printf("batch.bz2: 300 streams, %.1f MB plain, %.1f MB compressed\n", plain / 1e6,
                batch.size() / 1e6);
  }
  if (access((folder + "/tiny.bz2").c_str(), R_OK) != 0) {
    std::string tiny;
    size_t plain = 0;
    for (int i = 0; i < 10000; ++i) {
      const size_t size = 200 + rnd() % 7800;
      // Kinds alternate, and since a multiple of ten is even, the level 1 streams here all hold
      // text-like data.
      tiny += Compress(i % 2 ? BinaryLike(size, rnd) : TextLike(size, rnd), i % 10 == 0 ? 1 : 9);
      plain += size;
    }
    WriteFile(folder + "/tiny.bz2", tiny);
    std::printf("tiny.bz2: 10000 streams, %.1f MB plain, %.1f MB compressed\n", plain / 1e6,
                tiny.size() / 1e6);
  }
  if (access((folder + "/large.bz2").c_str(), R_OK) != 0) {
    // A single stream leaves no stream boundaries to share work at; what can run in parallel is
    // its blocks.
    const std::string large = Compress(TextLike(128 << 20, rnd), 9);
    WriteFile(folder + "/large.bz2", large);
    std::printf("large.bz2: 1 stream, %.1f MB plain, %.1f MB compressed\n", (128 << 20) / 1e6,
                large.size() / 1e6);
  }
}

// Compressed as it is made: a 1 GiB stream without 1 GiB in memory.
int Huge(const std::string& path, size_t mebibytes) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return 1;
  bz_stream s{};
  if (BZ2_bzCompressInit(&s, 9, 0, 0) != BZ_OK) return 1;
  std::mt19937 rnd(3);
  std::vector<char> packed(1 << 20);
  // Runs the compressor until this action is done, writing out whatever lands in packed. BZ_RUN is
  // done when the input is used up. BZ_FINISH may need several rounds to empty the compressor, so
  // it goes on until BZ_STREAM_END.
  auto pump = [&](int action) {
    int r;
    do {
      s.next_out = packed.data();
      s.avail_out = static_cast<unsigned>(packed.size());
      r = BZ2_bzCompress(&s, action);
      std::fwrite(packed.data(), 1, packed.size() - s.avail_out, out);
    } while (action == BZ_FINISH ? r != BZ_STREAM_END : s.avail_in > 0);
  };
  for (size_t i = 0; i < mebibytes; ++i) {
    std::string plain = TextLike(1 << 20, rnd);
    // The stream keeps a pointer into plain, which lives for this round only; pump returns after
    // all of it has been consumed.
    s.next_in = plain.data();
    s.avail_in = static_cast<unsigned>(plain.size());
    pump(BZ_RUN);
  }
  pump(BZ_FINISH);
  BZ2_bzCompressEnd(&s);
  return std::fclose(out) == 0 ? 0 : 1;
}

// Counts what the decoder delivers and folds it into a checksum that Plain computes in the same
// way, so the two outputs can be compared.
class SummingSink : public Bz2Sink {
 public:
  bool Data(const char* bytes, size_t length) override {
    total += length;
    // The sum depends on byte order but not on how the bytes are split into calls: 1 then 2 gives
    // 33, while 2 then 1 gives 63. It wraps at 64 bits.
    for (size_t i = 0; i < length; ++i) sum = sum * 31 + static_cast<unsigned char>(bytes[i]);
    return true;
  }
  bool StreamEnd() override {
    ++streams;
    return true;
  }
  uint64_t total = 0, sum = 0, streams = 0;
};

int Decode(const std::string& path, unsigned threads) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  SummingSink sink;
  Bz2Verdict v;
  {
    // Lives in its own block, so the decoder is destroyed before the results and the peak memory
    // are printed.
    ParallelUnpack unpack(sink, threads);
    std::vector<char> piece(kPiece);
    size_t n;
    while ((n = std::fread(piece.data(), 1, piece.size(), f)) > 0) {
      // A refused piece ends the reading, but Drain is still called below, as the verdict comes
      // from there.
      if (!unpack.Feed(piece.data(), n).accepted) break;
    }
    v = unpack.Drain();
  }
  std::fclose(f);
  struct rusage usage {};
  // Linux gives ru_maxrss in KiB, hence the division by 1024 for MiB.
  getrusage(RUSAGE_SELF, &usage);
  std::fprintf(stderr, "%llu streams, %llu bytes, sum %016llx, error %d, peak RSS %ld MiB\n",
               static_cast<unsigned long long>(sink.streams), static_cast<unsigned long long>(sink.total),
               static_cast<unsigned long long>(sink.sum), v.error, usage.ru_maxrss / 1024);
  // The exit code matters to Compare, which stops at the first command that fails.
  return v.error == kBz2Ok && !v.incomplete ? 0 : 1;
}

int Plain(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 1;
  std::vector<char> in(kPiece), out(kPiece);
  bz_stream s{};
  BZ2_bzDecompressInit(&s, 0, 0);
  uint64_t total = 0, sum = 0, streams = 0;
  size_t n;
  int r = BZ_OK;
  while ((n = std::fread(in.data(), 1, in.size(), f)) > 0) {
    s.next_in = in.data();
    s.avail_in = static_cast<unsigned>(n);
    // A full output buffer means more plain bytes may be waiting inside libbz2 even when the input
    // is used up, so the loop goes on for either reason.
    while (s.avail_in > 0 || s.avail_out == 0) {
      s.next_out = out.data();
      s.avail_out = static_cast<unsigned>(out.size());
      r = BZ2_bzDecompress(&s);
      const size_t k = out.size() - s.avail_out;
      total += k;
      for (size_t i = 0; i < k; ++i) sum = sum * 31 + static_cast<unsigned char>(out[i]);
      if (r == BZ_STREAM_END) {
        ++streams;
        // The rest of the piece belongs to the next stream. It is saved because the reset clears
        // the structure: a stream ending at byte 40,000 of a 65,536-byte piece leaves 25,536 bytes
        // to carry over.
        const unsigned left = s.avail_in;
        char* next = s.next_in;
        BZ2_bzDecompressEnd(&s);
        s = bz_stream{};
        BZ2_bzDecompressInit(&s, 0, 0);
        s.next_in = next;
        s.avail_in = left;
        r = BZ_OK;
        // The reset left avail_out at 0, which would send the loop round again without input.
        if (left == 0) break;
        continue;
      }
      if (r != BZ_OK) break;
    }
    if (r != BZ_OK) break;
  }
  // Also frees the decoder that was opened after the last stream's end and met no further data.
  BZ2_bzDecompressEnd(&s);
  std::fclose(f);
  std::fprintf(stderr, "%llu streams, %llu bytes, sum %016llx\n", static_cast<unsigned long long>(streams),
               static_cast<unsigned long long>(total), static_cast<unsigned long long>(sum));
  return r == BZ_OK ? 0 : 1;
}

// Sorts its own copy, so the caller's values stay in run order. An even count averages the middle
// two: 1, 2, 4, 8 gives 3. It needs at least one value.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs every command once per turn rather than one command many times, so a slow spell of the
// machine touches them all and the ratios within a turn stay comparable.
int Compare(const std::string& self, const std::string& path, int runs, unsigned threads) {
  const std::string quiet = " >/dev/null 2>&1";
  struct Command {
    std::string name, line;
    std::vector<double> seconds, ratios;
  };
  // The order is relied on below: bunzip2 comes first as the base of the ratios, and the serial
  // decoder and the plain loop come last.
  std::vector<Command> commands = {
      {"bunzip2", "bunzip2 -c '" + path + "'" + quiet, {}, {}},
      {"lbzip2 -n " + std::to_string(threads),
       "lbzip2 -d -n " + std::to_string(threads) + " -c '" + path + "'" + quiet,
       {},
       {}},
      {"ours, " + std::to_string(threads) + " threads",
       "'" + self + "' decode '" + path + "' " + std::to_string(threads) + quiet,
       {},
       {}},
      {"ours, serial", "'" + self + "' decode '" + path + "' 1" + quiet, {}, {}},
      {"plain libbz2 loop", "'" + self + "' plain '" + path + "'" + quiet, {}, {}},
  };
  const bool haveLbzip2 = std::system("command -v lbzip2 >/dev/null 2>&1") == 0;
  // Removing index 1 keeps bunzip2 at the front and the last two in place, as those are found from
  // the end.
  if (!haveLbzip2) commands.erase(commands.begin() + 1);
  std::printf("%s: %d runs in turns (seconds; ratio = bunzip2's time / this one's, same turn)\n",
              path.c_str(), runs);
  for (int run = 0; run < runs; ++run) {
    for (Command& c : commands) {
      const auto start = std::chrono::steady_clock::now();
      // The time covers the shell and the start of the process too, for each command alike.
      if (std::system(c.line.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", c.line.c_str());
        return 1;
      }
      c.seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("  run %d:", run + 1);
    for (Command& c : commands) {
      // Worked out after the whole turn, when bunzip2's time for it is known: 10 s against 4 s
      // gives 2.50x.
      c.ratios.push_back(commands[0].seconds.back() / c.seconds.back());
      std::printf("  %s %.2fs (%.2fx)", c.name.c_str(), c.seconds.back(), c.ratios.back());
    }
    std::printf("\n");
    // Shows each turn at once even when the output goes to a pipe or a file.
    std::fflush(stdout);
  }
  std::printf("  medians:\n");
  for (const Command& c : commands) {
    std::printf("    %-22s %7.2f s   %.2fx bunzip2 (median of the runs' own ratios)\n", c.name.c_str(),
                Median(c.seconds), Median(c.ratios));
  }
  // The plain loop is last and the serial decoder just before it. Speed is the inverse of time, so
  // 12 s for the loop and 10 s for the decoder print 1.20x.
  std::printf("    serial speed / plain loop speed: %.2fx\n",
              Median(commands.back().seconds) / Median(commands[commands.size() - 2].seconds));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 3) {
    Make(argv[2]);
    return 0;
  }
  if (mode == "huge" && argc == 4) return Huge(argv[2], static_cast<size_t>(std::atol(argv[3])));
  if (mode == "decode" && argc == 4) return Decode(argv[2], static_cast<unsigned>(std::atoi(argv[3])));
  if (mode == "plain" && argc == 3) return Plain(argv[2]);
  char self[4096];
  // Compare starts this same program again for its own decoders, so it needs the full path.
  // readlink adds no terminator; one byte is held back for it.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return 1;
  self[length] = '\0';
  // Shared by compare and all, which both take the number of runs as their third argument.
  const int runs = argc > 3 ? std::atoi(argv[3]) : 9;
  if (mode == "compare" && argc >= 3) {
    const unsigned threads =
        argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : std::thread::hardware_concurrency();
    return Compare(self, argv[2], runs, threads);
  }
  if (mode == "all" && argc >= 3) {
    const std::string folder = argv[2];
    Make(folder);
    for (const char* name : {"/batch.bz2", "/tiny.bz2", "/large.bz2"}) {
      if (Compare(self, folder + name, runs, std::thread::hardware_concurrency()) != 0) return 1;
    }
    return 0;
  }
  // Reached by an unknown mode and by a known one with the wrong number of arguments; exit code 2
  // tells this from a failed run's 1.
  std::fprintf(stderr,
               "usage: bz2_bench all <folder> [runs] | make <folder> | huge <file> <MiB> | decode <file> "
               "<threads> | plain <file> | compare <file> [runs] "
               "[threads]\n");
  return 2;
}
