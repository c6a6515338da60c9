// The site's content-defined chunks of large files: the store of chunks
// ("chunks/<2 hex>/<sha-256>.bz2", shared by every file and version) and the
// chunk index of each large file ("chunks/index/<path>.idx"), as
// ContentChunks.h defines them. A launcher holding an older version of a
// file fetches only the chunks, or the parts of chunks, it lacks.
//
// A chunk's stored file is bzip2 streams of one block one after the other,
// one per part, or for a chunk that compresses well one per run of parts
// that fits a block, so that a byte range of it is whole parts. A chunk is
// written under a temporary name and renamed, so a half-written
// chunk is never published, and it is written once: a chunk whose name is in
// the store is trusted to hold those bytes (the name is their hash). The one
// exception is a stored chunk not of that layout (a store of the older
// layout with one stream per chunk, or of another tool): it is written again,
// once, since an index must give the length of each stream in it. Chunks no
// index names any longer stay until PruneChunks. The whole-file stream of a
// large file is joined from the chunks' streams instead of being compressed
// again (SpliceWholeStream).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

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
  std::atomic<size_t> rewritten{0};              // stored chunks of another layout, written again
  std::atomic<size_t> partsCopied{0};            // parts of new chunks whose stored stream was copied
  std::atomic<uint64_t> cutNanoseconds{0};       // reading, cutting and hashing
  std::atomic<uint64_t> compressNanoseconds{0};  // bzip2 of new chunks
};

class ChunkStore {
 public:
  // out is the site folder. threads: chunks compressed at once per pass.
  // Reads the parts of every version-2 index below <out>/chunks/index: the
  // lengths of the streams of the chunks they name, which the indexes this
  // run writes repeat without reading those chunks (an index that does not
  // read is passed over; its chunks are then read).
  ChunkStore(std::filesystem::path out, unsigned threads);

  // Cuts the file into chunks and parts, hashes them and writes every chunk
  // the store lacks, and again every stored chunk not of the present layout.
  // Returns the index (version 2: every part with the length of the stream
  // it starts, or 0 when it is in the stream before),
  // with the MD5 of the bytes the pass read, and with partCrcs the bzip2 CRC
  // of each part in file order (for SpliceWholeStream). Raises
  // SiteError(BadInput) when the file cannot be read, SiteError(IoFailure)
  // when a chunk cannot be read or written, and stops (raising) once cancel
  // is set.
  ChunkIndex Publish(const std::filesystem::path& file, const std::atomic<bool>& cancel,
                     std::vector<uint32_t>* partCrcs = nullptr);

  // Writes again the chunks of index at the positions bad (as
  // SpliceWholeStream gives them), from their bytes in file, and sets their
  // parts' stream lengths in index. Raises SiteError(BadInput) when the file
  // no longer holds those bytes, SiteError(IoFailure) when a chunk cannot be
  // written.
  void Rewrite(const std::filesystem::path& file, ChunkIndex& index, const std::vector<size_t>& bad);

  ChunkTally& Tally() { return tally_; }

 private:
  struct Job;
  enum class Claimed { Present, Write, Check };
  // Write when this pass is the one to write the chunk (not in the store
  // and not claimed by another pass of this run), Check when it is the one
  // to learn the layout of a stored chunk no index describes, else Present.
  Claimed Claim(const ChunkRef& chunk);
  void Store(const Job& job);
  // Compresses the parts and writes the chunk; sets each part's packed (0
  // for a part in the stream before it). With crcs (each part's bzip2 CRC),
  // a part whose stream the store already holds in another chunk's file
  // takes a copy of that stream instead: a changed chunk's other parts cost
  // no bzip2. groupsFirst, shared by the chunks of one pass, says whether
  // the last chunk took streams of several parts, and is set for the next.
  void Write(const Sha256Digest& sha, const uint8_t* bytes, std::vector<PartRef>& parts,
             const uint32_t* crcs = nullptr, std::atomic<bool>* groupsFirst = nullptr);
  // Where a part's stream is stored: in which chunk's file, from where.
  struct StoredPart {
    Sha256Digest chunk{};
    int64_t offset = 0;
    int64_t packed = 0;
    int64_t length = 0;
  };
  // Notes where the parts of a stored chunk of the present layout are.
  void Remember(const Sha256Digest& sha, const std::vector<PartRef>& parts);
  // Appends to out the stored stream of a part with this hash, length and
  // CRC; false (out as it was) when the store holds none that checks.
  bool CopyStoredPart(const PartRef& part, uint32_t crc, std::vector<char>& out);
  // Waits until no chunk of the index is still being written by another
  // pass (two files of a run may share chunks): the index may be published,
  // and its chunks joined, only after them.
  void WaitWritten(const ChunkIndex& index, const std::atomic<bool>& cancel);
  // Sets each part's packed from what the store is known to hold.
  void FillPacked(ChunkIndex& index);

  const std::filesystem::path out_;
  const unsigned threads_;
  std::mutex mutex_;
  std::condition_variable written_;
  std::set<Sha256Digest> claimed_;
  std::set<Sha256Digest> writing_;                      // claimed, not yet in the store (or failed)
  std::map<Sha256Digest, std::vector<PartRef>> known_;  // the parts of stored chunks of the present layout
  std::map<PartDigest, StoredPart> storedParts_;        // by part hash, one place each
  std::mutex rewriting_;                                // one Rewrite at a time
  ChunkTally tally_;
};

// Writes dest as one bzip2 stream of the whole file the index describes,
// made of the blocks of its chunks' streams in the store, without
// compressing anything: the bits of each stream between its header and its
// end, joined, under one header and one end with the CRC of them all. Each
// stream has one block, so its CRC is that of its parts' bytes, which
// follows from theirs (partCrcs, in file order), and the CRC of the whole
// follows from the streams'. False (dest removed) when a stored chunk is not
// of that form (a stream, found by the lengths the index gives, does not
// start and end with that CRC); bad then
// holds the positions in index of every such chunk, for ChunkStore::Rewrite.
// Raises SiteError(IoFailure) when a chunk cannot be read or dest written.
bool SpliceWholeStream(const std::filesystem::path& out, const ChunkIndex& index,
                       const std::vector<uint32_t>& partCrcs, const std::filesystem::path& dest,
                       uint64_t& bz2Bytes, std::vector<size_t>* bad = nullptr);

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
