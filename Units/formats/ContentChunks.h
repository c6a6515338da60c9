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
// Each chunk is cut in turn into parts (about 64 KiB) by the same kind of
// rule, starting at the chunk's start. On the site a chunk is stored as
// bzip2 streams of one block one after the other, as a rule one stream per
// part, so that a launcher which holds most of a changed chunk can fetch
// just the parts it lacks with a byte range of the chunk's file. Bytes that
// compress well compress much worse 64 KiB at a time, so the site may give
// such a chunk streams of several consecutive parts each (up to
// kStreamMaxPlainSize bytes): a launcher then fetches the whole stream of
// any part it lacks.
//
// The chunk index is ASCII text, lines ended by LF:
//
//   launcher-chunk-index 2
//   md5 <32 lowercase hex digits>          the file's MD5, as in the manifest
//   size <decimal>                         the plain file's size in bytes
//   chunks <decimal>                       the number of chunks below
//   <offset> <length> <64 lowercase hex> <parts>
//                                          a chunk, in file order, followed by
//   <length> <packed> <32 lowercase hex>   one line per part of it, in order:
//                                          its bytes, the bytes of the stream
//                                          it starts in the chunk's file (0:
//                                          its bytes are in the stream of the
//                                          part before it), the first 16
//                                          bytes of its SHA-256
//
// Numbers are written in decimal without sign or leading zeros. The chunks
// follow each other from offset 0 and their lengths add up to the size; a
// chunk's parts add up to its length and their streams to its file; a
// chunk's first part starts a stream. The
// first line names the form and its version; a reader refuses a version it
// does not know. Version 1, still read, has no part lines and no part count:
// its chunks are fetched whole. On the site the index of a file lives at
// ChunkIndexPath and each chunk at ChunkStorePath, shared by every file and
// version whose index names its hash.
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

// The part rule's sizes, within a chunk: no part but a chunk's last is
// shorter than the minimum, none is longer than the maximum.
constexpr size_t kPartMinSize = 16 * 1024;
constexpr size_t kPartAverageSize = 64 * 1024;
constexpr size_t kPartMaxSize = 256 * 1024;

// Length of the part that starts at data[0], size bytes being left in its
// chunk: as FindChunkEnd, with the part rule's sizes.
size_t FindPartEnd(const uint8_t* data, size_t size);

using Sha256Digest = std::array<uint8_t, 32>;
// A part is known by the first 16 bytes of its SHA-256: enough to find it in
// an older file, while the chunk's whole SHA-256 and the file's MD5 decide
// whether what was put together is right.
using PartDigest = std::array<uint8_t, 16>;

struct PartRef {
  // packed: the bytes of the bzip2 stream the part starts in the chunk's
  // stored file; 0 while not known, and in an index for a part whose bytes
  // are in the stream of the part before it.
  int64_t length = 0;
  int64_t packed = 0;
  PartDigest hash{};
  bool operator==(const PartRef& other) const {
    return length == other.length && packed == other.packed && hash == other.hash;
  }
};

struct ChunkRef {
  int64_t offset = 0;
  int64_t length = 0;
  Sha256Digest sha{};
  std::vector<PartRef> parts;  // empty when the parts were not cut (or the index has none)
  bool operator==(const ChunkRef& other) const {
    return offset == other.offset && length == other.length && sha == other.sha && parts == other.parts;
  }
};

struct ChunkIndex {
  std::array<uint8_t, 16> md5{};  // the engine's Md5Digest: the file's manifest MD5
  int64_t size = 0;               // of the plain file
  std::vector<ChunkRef> chunks;
};

Sha256Digest Sha256Of(const uint8_t* data, size_t size);

// Cuts a chunk's bytes into parts and hashes them (packed left 0).
std::vector<PartRef> CutParts(const uint8_t* chunk, size_t length);

// The source of a stream of bytes to cut: reads up to count bytes into data
// and sets read (0 at the end). False on a read error.
using ChunkReader = std::function<bool(uint8_t* data, size_t count, size_t& read)>;
// Called once per chunk, in file order, after its hash is known, with the
// chunk's bytes (valid during the call only): for a caller that also hashes
// or stores the whole stream in the same pass.
using ChunkVisitor = std::function<void(const ChunkRef& chunk, const uint8_t* bytes)>;

// Called with the stream's bytes in order, a span at a time (the chunks cut
// from one read buffer), on a thread of its own while those chunks are
// hashed: for a caller that also digests the whole stream, which then costs
// no time of the thread that reads and cuts. The bytes are valid during the
// call only.
using SpanVisitor = std::function<void(const uint8_t* bytes, size_t size)>;

// The bytes a chunking pass asks its reader for at a time unless told.
constexpr size_t kChunkReadSize = 1024 * 1024;

// Cuts a whole stream and hashes each chunk into chunks (replacing what it
// held). Memory stays within a few kChunkMaxSize whatever the stream's size;
// the cuts are found in order while the hashes of the chunks already cut are
// computed on up to `threads` threads (0: one per core); with cutParts each
// chunk is also cut into parts there, and they are hashed. False when the
// reader fails; chunks then holds what was cut before.
// Every span is visited before the chunks it holds are, and before
// ChunkStream returns.
bool ChunkStream(const ChunkReader& read, std::vector<ChunkRef>& chunks, const ChunkVisitor& visit = nullptr,
                 unsigned threads = 0, size_t readSize = kChunkReadSize, bool cutParts = false,
                 const SpanVisitor& spans = nullptr);

// ChunkStream over a file. False when the file cannot be opened or read.
bool ChunkFile(const String& path, std::vector<ChunkRef>& chunks, const ChunkVisitor& visit = nullptr,
               unsigned threads = 0, bool cutParts = false, const SpanVisitor& spans = nullptr);

// ChunkStream over bytes in memory.
std::vector<ChunkRef> ChunkBytes(std::string_view data, unsigned threads = 1, bool cutParts = false);

// An index longer than this is refused without being read: about 50 bytes a
// part (800 KB for a 1 GiB file) bounds the files it can describe far above
// almost any game file's size; a larger file is fetched whole, as a file
// without an index.
constexpr size_t kChunkIndexMaxBytes = 32 * 1024 * 1024;

// A stream of a chunk's stored file holds at most this many plain bytes,
// whether of one part or of several: bzip2's first step grows its input by a
// quarter at most, and at level 9 one block takes 899,981 bytes after it.
constexpr size_t kStreamMaxPlainSize = 700000;
static_assert(kStreamMaxPlainSize >= kPartMaxSize && kStreamMaxPlainSize + kStreamMaxPlainSize / 4 < 899981);

// A stream of a chunk's stored file is at most this long: bzip2 of bytes
// that do not compress grows them by well under 1 %, and a stream's header
// and end are 14 bytes.
constexpr int64_t kPartStreamMaxSize =
    static_cast<int64_t>(kStreamMaxPlainSize + kStreamMaxPlainSize / 64 + 1024);

inline constexpr std::string_view kChunkIndexFormatLine = "launcher-chunk-index 2";
inline constexpr std::string_view kChunkIndexFormatLineV1 = "launcher-chunk-index 1";

// The text of an index: version 2 when every chunk has its parts, each with
// its stream's length, and version 1 when no chunk has parts. ParseChunkIndex
// reads it back when its chunks follow each other from 0, each 1 to
// kChunkMaxSize bytes long, and add up to size.
std::string FormatChunkIndex(const ChunkIndex& index);

// Reads the text of an index, of version 2 or 1. False for anything that is
// not exactly the form above: another first line, a line it does not know or
// out of order, a digit that is not lowercase hex, a number out of form, a
// chunk shorter than 1 or longer than kChunkMaxSize, chunks that do not
// follow each other from 0 or do not add up to size, a count that is not the
// number of chunk lines; in version 2 a chunk without parts, a part shorter
// than 1 or longer than kPartMaxSize, a stream shorter than 14 bytes or
// longer than kPartStreamMaxSize, a chunk whose first part starts no stream,
// a stream of more than kStreamMaxPlainSize plain bytes, parts that do not
// add up to their chunk's length; a missing final LF, text past
// kChunkIndexMaxBytes.
[[nodiscard]] bool ParseChunkIndex(std::string_view text, ChunkIndex& index);

// Where the stream a part starts begins in its chunk's stored file: the sum
// of the streams before it. For a part whose bytes are in the stream before
// it, where the next stream begins.
int64_t PartStreamOffset(const ChunkRef& chunk, size_t part);

// Where things live on the site, relative to its base address, with '/'
// separators, in UTF-8 and not yet percent-encoded:
//   "chunks/index/" + the manifest path (backslashes made '/') + ".idx"
std::string ChunkIndexPath(const String& manifestPath);
//   "chunks/" + the first 2 hex digits + "/" + the 64 hex digits + ".bz2"
std::string ChunkStorePath(const Sha256Digest& sha);

std::string Sha256Hex(const Sha256Digest& sha);
