// Content-defined chunks of large game files: the cut rule that the site
// builder and the launcher both apply, the chunk hashes, and the chunk index
// the site publishes beside its manifest.
//
// A file is cut where a rolling hash of its last 64 bytes matches a mask, so
// a cut depends on the bytes around it and not on their offset: an insertion
// near the start of a file moves no cut after the next one. A launcher that
// holds an older version of a file cuts it with the same rule and fetches only
// the chunks whose SHA-256 the site's index names and its own file lacks.
//
// The chunk index is short ASCII text, lines ended by LF:
//
//   launcher-chunk-index 1
//   md5 <32 lowercase hex digits>          the file's MD5, as in the manifest
//   size <decimal>                         the plain file's size in bytes
//   chunks <decimal>                       the number of chunk lines below
//   <offset> <length> <64 lowercase hex>   one line per chunk, in file order
//
// Numbers are written in decimal without sign or leading zeros. The chunks
// follow each other from offset 0 and their lengths add up to the size. The
// first line names the form and its version; a reader refuses a version it
// does not know. On the site the index of a file lives at ChunkIndexPath and
// each chunk at ChunkStorePath, as one bzip2 stream of exactly the chunk's
// bytes, shared by every file and version whose index names its hash.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/String.h"

// The cut rule's sizes: no chunk but a file's last is shorter than the
// minimum, none is longer than the maximum, and on varied data chunks are
// about the average long.
constexpr size_t kChunkMinSize = 256 * 1024;
constexpr size_t kChunkAverageSize = 1024 * 1024;
constexpr size_t kChunkMaxSize = 4 * 1024 * 1024;

// Length of the chunk that starts at data[0]. size is what is available from
// there: at least kChunkMaxSize bytes unless the file ends sooner (then size
// is the rest of the file, and the result may be size). The result is 0 only
// when size is 0. A pure function of the bytes: the same bytes always give the
// same cut, on every platform.
size_t FindChunkEnd(const uint8_t* data, size_t size);

using Sha256Digest = std::array<uint8_t, 32>;

struct ChunkRef {
  int64_t offset = 0;
  int64_t length = 0;
  Sha256Digest sha{};
  bool operator==(const ChunkRef& other) const {
    return offset == other.offset && length == other.length && sha == other.sha;
  }
};

struct ChunkIndex {
  std::array<uint8_t, 16> md5{};  // the engine's Md5Digest: the file's manifest MD5
  int64_t size = 0;               // of the plain file
  std::vector<ChunkRef> chunks;
};

Sha256Digest Sha256Of(const uint8_t* data, size_t size);

// The source of a stream of bytes to cut: reads up to count bytes into data
// and sets read (0 at the end). False on a read error.
using ChunkReader = std::function<bool(uint8_t* data, size_t count, size_t& read)>;
// Called once per chunk, in file order, after its hash is known, with the
// chunk's bytes (valid during the call only): for a caller that also hashes
// or stores the whole stream in the same pass.
using ChunkVisitor = std::function<void(const ChunkRef& chunk, const uint8_t* bytes)>;

// The bytes a chunking pass asks its reader for at a time unless told.
constexpr size_t kChunkReadSize = 1024 * 1024;

// Cuts a whole stream and hashes each chunk into chunks (replacing what it
// held). Memory stays within a few kChunkMaxSize whatever the stream's size;
// the cuts are found in order while the hashes of the chunks already cut are
// computed on up to `threads` threads (0: one per core). False when the
// reader fails; chunks then holds what was cut before.
bool ChunkStream(const ChunkReader& read, std::vector<ChunkRef>& chunks, const ChunkVisitor& visit = nullptr,
                 unsigned threads = 0, size_t readSize = kChunkReadSize);

// ChunkStream over a file. False when the file cannot be opened or read.
bool ChunkFile(const String& path, std::vector<ChunkRef>& chunks, const ChunkVisitor& visit = nullptr,
               unsigned threads = 0);

// ChunkStream over bytes in memory.
std::vector<ChunkRef> ChunkBytes(std::string_view data, unsigned threads = 1);

// An index longer than this is refused without being read: about 80 bytes a
// chunk bounds the files it can describe far above any game file's size.
constexpr size_t kChunkIndexMaxBytes = 8 * 1024 * 1024;

inline constexpr std::string_view kChunkIndexFormatLine = "launcher-chunk-index 1";

// The text of an index; ParseChunkIndex reads it back when its chunks follow
// each other from 0, each 1 to kChunkMaxSize bytes long, and add up to size.
std::string FormatChunkIndex(const ChunkIndex& index);

// Reads the text of an index. False for anything that is not exactly the form
// above: another first line, a line it does not know or out of order, a
// digit that is not lowercase hex, a number out of form, a chunk shorter than
// 1 or longer than kChunkMaxSize, chunks that do not follow each other from 0
// or do not add up to size, a count that is not the number of chunk lines,
// a missing final LF, text past kChunkIndexMaxBytes.
[[nodiscard]] bool ParseChunkIndex(std::string_view text, ChunkIndex& index);

// Where things live on the site, relative to its base address, with '/'
// separators, in UTF-8 and not yet percent-encoded:
//   "chunks/index/" + the manifest path (backslashes made '/') + ".idx"
std::string ChunkIndexPath(const String& manifestPath);
//   "chunks/" + the first 2 hex digits + "/" + the 64 hex digits + ".bz2"
std::string ChunkStorePath(const Sha256Digest& sha);

std::string Sha256Hex(const Sha256Digest& sha);
