// The content-defined chunker's speed beside a plain read of the same file:
// finding the cuts alone, cutting with the chunks' SHA-256 on one thread and
// on every core, and that with the chunks cut into parts and those hashed
// too. Prints the figures; asserts nothing.
//
//   chunk_bench <file> [rounds] [--store <site folder>]
//
// With --store it then publishes the file's chunks into that site's chunk
// store as launcher-site does (cut into chunks and parts, hash, bzip2 of the
// chunks the store lacks) and prints that pass alone: the chunk side of publishing a new
// version, without the whole-file stream.
//
// Run it on a file the page cache holds (read it once before), so that the
// figures measure the work, not the disk.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ContentChunks.h"
#include "SiteChunks.h"
#include "SiteError.h"
#include "platform/Files.h"

namespace {

double Seconds(const std::function<void()>& run, int rounds) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void Print(const char* what, int64_t bytes, double seconds) {
  std::printf("%-40s %8.3f s %9.0f MB/s\n", what, seconds, static_cast<double>(bytes) / seconds / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string store;
  if (args.size() >= 2 && args[args.size() - 2] == "--store") {
    store = args.back();
    args.resize(args.size() - 2);
  }
  if (args.empty() || args.size() > 2) {
    std::fprintf(stderr, "usage: chunk_bench <file> [rounds] [--store <site folder>]\n");
    return 2;
  }
  const String path = Utf8ToString(args[0]);
  const int rounds = args.size() > 1 ? std::max(1, std::atoi(args[1].c_str())) : 3;
  std::vector<uint8_t> data;
  double readSeconds = Seconds(
      [&] {
        data.clear();
        SystemError error;
        TFile file = TFile::OpenForReading(path, TFile::Share::Read, error);
        if (!file.IsOpen()) {
          std::fprintf(stderr, "cannot open %s\n", argv[1]);
          std::exit(1);
        }
        std::vector<uint8_t> block(kChunkReadSize);
        for (size_t got = 0; file.Read(block.data(), block.size(), got) && got > 0;)
          data.insert(data.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
      },
      rounds);
  const auto size = static_cast<int64_t>(data.size());
  std::printf("%s: %lld bytes, best of %d rounds\n", argv[1], static_cast<long long>(size), rounds);
  Print("plain read into memory", size, readSeconds);

  size_t cuts = 0;
  Print("cuts only (FindChunkEnd, one core)", size,
        Seconds(
            [&] {
              cuts = 0;
              for (size_t at = 0; at < data.size(); ++cuts)
                at += FindChunkEnd(data.data() + at, data.size() - at);
            },
            rounds));
  std::vector<ChunkRef> chunks;
  Print("ChunkFile, one thread", size, Seconds([&] { (void)ChunkFile(path, chunks, nullptr, 1); }, rounds));
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::string all = "ChunkFile, " + std::to_string(cores) + " threads";
  Print(all.c_str(), size, Seconds([&] { (void)ChunkFile(path, chunks, nullptr, cores); }, rounds));
  const std::string parts = "ChunkFile with parts, " + std::to_string(cores) + " threads";
  Print(parts.c_str(), size, Seconds([&] { (void)ChunkFile(path, chunks, nullptr, cores, true); }, rounds));
  std::printf("%zu chunks, average %.0f bytes\n", cuts,
              static_cast<double>(size) / static_cast<double>(cuts));
  if (!store.empty()) {
    site::ChunkStore chunkStore(std::filesystem::u8path(store), cores);
    const std::atomic<bool> cancel{false};
    const auto start = std::chrono::steady_clock::now();
    try {
      (void)chunkStore.Publish(std::filesystem::u8path(args[0]), cancel);
    } catch (const site::SiteError& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Print("chunk pass into the store", size, seconds);
    std::printf("chunks written %zu, already present %zu, bzip2 of new chunks %.1f s (summed over threads)\n",
                chunkStore.Tally().written.load(), chunkStore.Tally().present.load(),
                static_cast<double>(chunkStore.Tally().compressNanoseconds) / 1e9);
  }
  return 0;
}
