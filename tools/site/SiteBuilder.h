// Turns a game folder into the update site the launcher reads: files.xml,
// one .bz2 stream per file, the launcher's own entry and download.php, and
// for large files their chunk indexes and chunks (SiteChunks.h).
//
// Reruns are incremental. A state file in the site folder remembers, for
// every published file, its source size and modification time, the MD5 of
// its content, the size of its .bz2 and its timestamp. A file whose size and
// time are unchanged is neither read nor written; one whose size or time
// changed is hashed, and compressed again only if its content changed. Only
// changed content gets the timestamp of the new publication, so the
// launcher's quick check, which looks only at files newer than its last
// update, fetches exactly what changed.
//
// The published site changes only when a run succeeds: new streams are
// written beside the old ones and put in place after every file has been
// read, then the chunk indexes, then files.xml is replaced in one rename, then
// the state file, and last the streams and indexes of files that are gone are
// removed. New chunks go into the store as they are made: an index or a
// manifest that names a chunk is published only after it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SiteChunks.h"
#include "SiteError.h"

namespace site {

struct Options {
  std::filesystem::path game;   // the game folder as installed next to the launcher
  std::filesystem::path out;    // the site folder; created when missing
  std::filesystem::path self;   // the launcher to publish as the self entry; empty: none
  std::filesystem::path php;    // the download.php to copy; empty: the one built in
  bool writePhp = true;         // false: leave the site's download.php alone
  std::filesystem::path state;  // empty: <out>/.site-state
  // Glob patterns (see Pattern in SitePaths.h) on the backslash paths.
  std::vector<std::string> critical;  // always verified by hash
  std::vector<std::string> once;      // fetched only when missing
  std::vector<std::string> exclude;   // not published
  unsigned jobs = 0;                  // files compressed at once; 0: one per logical processor
  // Timestamp of files whose content changes in this run. 0: the current
  // Unix time in seconds, or one more than the newest earlier timestamp if
  // that is not smaller, so that every publication is newer than the last.
  uint64_t publication = 0;
  // A --critical, --once or --exclude pattern that matches no file is a
  // warning; with strict it is bad input, found before the site is touched.
  bool strict = false;
  // The Ed25519 private keys (PEM) to sign files.xml with, 1 to 4 (two while
  // launchers move from an old key to a new one); none: the site is
  // published unsigned and a files.xml.sig of an earlier run is removed.
  // They must lie outside the game and site folders, which are published.
  std::vector<std::filesystem::path> signingKeys;
  // With signingKeys: the signature expires this many days after the run.
  std::optional<uint64_t> expiresDays;
  // Game files of at least this many bytes get a chunk index and their
  // chunks in the store (see SiteChunks.h); at least kLeastChunkMin.
  uint64_t chunkMin = kLeastChunkMin;
  // After publishing, remove the chunks no index names any longer.
  bool pruneChunks = false;
};

// The longest --expires-days taken (about a hundred years).
constexpr uint64_t kMaxExpiresDays = 36500;

// The largest timestamp that the launcher, which compares timestamps as the
// bit patterns of doubles, orders like the integer.
constexpr uint64_t kMaxTimestamp = 0x7FEFFFFFFFFFFFFFull;

struct Progress {
  uint64_t filesDone = 0;
  uint64_t filesTotal = 0;
  uint64_t bytesDone = 0;   // source bytes read so far
  uint64_t bytesTotal = 0;  // source bytes of the files that must be read
};

// Called on the thread that called BuildSite, at most ten times a second
// while files are read, and once when all are.
using ProgressFn = std::function<void(const Progress&)>;

struct Report {
  Status status = Status::Ok;
  std::string message;       // why it failed; empty on success
  uint64_t publication = 0;  // timestamp of content changed in this run
  uint64_t newest = 0;       // the newest timestamp in files.xml
  size_t files = 0;          // entries in files.xml, the self entry not counted
  size_t compressed = 0;     // .bz2 streams written (self included)
  size_t rehashed = 0;       // read for the MD5 only: size or time changed, content did not
  size_t unchanged = 0;      // neither read nor written
  size_t removed = 0;        // .bz2 files of vanished files removed
  uint64_t sourceBytes = 0;  // plain bytes of everything published
  uint64_t siteBytes = 0;    // .bz2 bytes of everything published
  std::vector<std::string> warnings;  // patterns that matched no file, a signature removed
  bool signedManifest = false;        // files.xml.sig was written
  std::optional<int64_t> expires;     // its expiry, seconds since 1970 UTC
  size_t chunkIndexes = 0;            // chunk indexes written
  size_t indexesRemoved = 0;          // indexes of files no longer published or no longer large
  size_t chunksWritten = 0;           // chunks new to the store
  size_t chunksPresent = 0;           // chunks an index names that the store held already
  size_t chunksRewritten = 0;         // stored chunks of another layout, written again
  size_t partsCopied = 0;             // parts of new chunks whose stored stream was copied, not compressed
  size_t chunksPruned = 0;            // with pruneChunks: chunks no index names, removed
  // Where the time went, summed over threads: the whole-file .bz2 streams,
  // reading, cutting and hashing for the chunks, and bzip2 of new chunks.
  double wholeSeconds = 0;
  double chunkingSeconds = 0;
  double chunkCompressSeconds = 0;
};

// Never throws for bad input or I/O failures: they come back as the report's
// status (BadInput, IoFailure) and message. Bad input is found before the
// site is touched: a missing or unreadable game folder, --out or the state
// file inside it or it inside --out, a file that cannot be read, a name the
// launcher cannot take (":" and other characters Windows refuses, "*", two
// files or a file and a folder whose paths differ only in case as Windows
// compares them, invalid UTF-8, paths over 4094 bytes), a file that is both
// --critical and --once, a --self name that is also a game file, a signing
// key that does not read as an Ed25519 private key or that lies in the game
// or site folder, a --chunk-min below kLeastChunkMin, a game file named like a
// chunk of the store. Excluded files count for none of these.
Report BuildSite(const Options& options, const ProgressFn& progress = {});

// Removes the chunks of the site folder's store that no chunk index names
// (see PruneChunks), touching nothing else; the report's chunksPruned says
// how many. Fails with IoFailure when an index cannot be read.
Report PruneSiteChunks(const std::filesystem::path& out);

// The download.php this program carries.
std::string_view EmbeddedDownloadPhp();

}  // namespace site
