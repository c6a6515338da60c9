// The site's content-defined chunks of large files: the store of chunks
// ("chunks/<2 hex>/<sha-256>.bz2", one bzip2 stream each, shared by every
// file and version) and the chunk index of each large file
// ("chunks/index/<path>.idx"), as ContentChunks.h defines them. A launcher
// holding an older version of a file fetches only the chunks it lacks.
//
// A chunk is written once: a chunk whose name is in the store is trusted to
// hold those bytes (the name is their hash) and never written again. A chunk
// is written under a temporary name and renamed, so a half-written chunk is
// never published. Chunks no index names any longer stay until PruneChunks.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "ContentChunks.h"
#include "SiteFiles.h"

namespace site {

// Files of at least this many bytes get a chunk index unless told otherwise;
// no smaller bound is taken, since the launcher looks for the index of a file
// only from this size on.
constexpr uint64_t kLeastChunkMin = uint64_t{8} << 20;

// What the chunk passes of one run did, summed over threads.
struct ChunkTally {
  std::atomic<size_t> written{0};                // new chunks put in the store
  std::atomic<size_t> present{0};                // chunks an index names that the store already held
  std::atomic<uint64_t> cutNanoseconds{0};       // reading, cutting and hashing
  std::atomic<uint64_t> compressNanoseconds{0};  // bzip2 of new chunks
};

class ChunkStore {
 public:
  // out is the site folder. threads: chunks compressed at once per pass.
  ChunkStore(std::filesystem::path out, unsigned threads) : out_(std::move(out)), threads_(threads) {}

  // Cuts the file, hashes its chunks and writes every chunk the store lacks.
  // Returns the index, with the MD5 of the bytes the pass read. Raises
  // SiteError(BadInput) when the file cannot be read, SiteError(IoFailure)
  // when a chunk cannot be written, and stops (raising) once cancel is set.
  ChunkIndex Publish(const std::filesystem::path& file, const std::atomic<bool>& cancel);

  ChunkTally& Tally() { return tally_; }

 private:
  // True when this pass is the one to write the chunk: not in the store and
  // not claimed by another pass of this run.
  bool Claim(const Sha256Digest& sha);
  void Write(const Sha256Digest& sha, const uint8_t* bytes, size_t size);

  const std::filesystem::path out_;
  const unsigned threads_;
  std::mutex mutex_;
  std::set<Sha256Digest> claimed_;
  ChunkTally tally_;
};

// The site file of a chunk or an index path as ContentChunks.h names it.
std::filesystem::path ChunkSitePath(const std::filesystem::path& out, const std::string& relative);

// Removes every file below <out>/chunks/index that is not one of keep (index
// paths as ChunkIndexPath gives them), and the folders that leaves empty.
// Returns how many were removed. Raises SiteError(IoFailure).
size_t RemoveOtherIndexes(const std::filesystem::path& out, const std::set<std::string>& keep);

// Removes every chunk of the store that no index below <out>/chunks/index
// names, and nothing else (no index, no file of another name, no folder).
// An index that does not read as one stops it before anything is removed:
// the chunks it names cannot be known. Returns the chunks removed. Raises
// SiteError(IoFailure).
size_t PruneChunks(const std::filesystem::path& out);

// True when the path (backslash-separated, relative to the game folder)
// would be taken for a chunk of the store once ".bz2" is appended.
bool LooksLikeStoredChunk(std::string_view path);

}  // namespace site
