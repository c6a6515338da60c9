// Large files brought up to date from content-defined chunks, against the
// loopback update site: what is fetched, and that every way a chunked
// rebuild can go wrong still ends with the published file, through the
// whole-file path, and nothing else in the folder changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "DownloadTestFixture.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kOld = 0x100;
constexpr uint64_t kNew = 0x200;

// 12 MiB that bzip2 cannot shrink: over the size from which a site cuts
// files, and its stream over the limit above which an entry is fetched
// alone by one GET.
std::string OldVersion() { return Incompressible(12 << 20, 31); }

// The old version with three edits: an overwrite, an insertion and a
// deletion, apart from each other.
std::string NewVersion() {
  std::string bytes = OldVersion();
  bytes.replace(2 << 20, 5000, Incompressible(5000, 32));
  bytes.insert(6 << 20, Incompressible(70000, 33));
  bytes.erase(10 << 20, 3000);
  return bytes;
}

class ChunkedUpdateTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    oldVersion_ = OldVersion();
    newVersion_ = NewVersion();
  }

  // The game holds the old version (data.dat says so); the site publishes
  // the new one, a small file beside it, and (unless told not to) the new
  // version's chunks.
  String PublishNewVersion(const std::string& fault = "", bool chunks = true, int partsPerStream = 1) {
    game_.Write("data\\big.pak", oldVersion_);
    game_.Write("small.txt", "small, old");
    h.storedTimestamp = kOld;
    files_ = {{"data\\big.pak", newVersion_, kNew}, {"small.txt", "small, new", kNew}};
    const String base = PublishSite(files_, fault);
    if (chunks) index_ = PublishChunks(site(), name_, files_[0], partsPerStream);
    return base;
  }

  // Bytes of the chunk store the GETs asked for: each range's, or the whole
  // file's for a GET without one.
  int64_t StoreBytesAsked() const {
    const std::vector<std::string> gets = Gets();
    const std::vector<std::string> ranges = GetRanges();
    int64_t bytes = 0;
    for (size_t i = 0; i < gets.size(); ++i) {
      const size_t at = gets[i].find("/chunks/");
      if (at == std::string::npos || gets[i].find("/chunks/index/") != std::string::npos) continue;
      unsigned long long first = 0, last = 0;
      if (std::sscanf(ranges[i].c_str(), "bytes=%llu-%llu", &first, &last) == 2) {
        bytes += static_cast<int64_t>(last - first + 1);
      } else {
        bytes += static_cast<int64_t>(fs::file_size(fs::u8path(SiteFilePath(gets[i].substr(at + 1)))));
      }
    }
    return bytes;
  }

  std::string SiteFilePath(const std::string& relative) const {
    return site().Root() + "/" + name_ + "/" + relative;
  }

  std::vector<std::string> ChunkGets() const {
    std::vector<std::string> chunks;
    for (const std::string& path : Gets()) {
      if (path.find("/chunks/") != std::string::npos && path.find("/chunks/index/") == std::string::npos) {
        chunks.push_back(path);
      }
    }
    return chunks;
  }
  bool WholeFileFetched() const {
    const std::string whole = "/" + name_ + "/data/big.pak.bz2";  // after a fault folder, if any
    const std::vector<std::string> gets = Gets();
    return std::count_if(gets.begin(), gets.end(), [&](const std::string& path) {
             return path.size() >= whole.size() &&
                    path.compare(path.size() - whole.size(), whole.size(), whole) == 0;
           }) == 1;
  }

  // The run ended as a complete update: every file as published, data.dat
  // advanced, no box, and nothing in the game folder but the game's files.
  void ExpectUpdated() {
    ExpectGameFiles(game_, files_);
    EXPECT_EQ(ReadDataDat(h), TimestampBytes(kNew));
    EXPECT_EQ(h.status.Tag(), 6);
    EXPECT_TRUE(TakeShownBoxes().empty());
    std::vector<std::string> names;
    for (const auto& item :
         fs::recursive_directory_iterator(fs::u8path(LocalFromProgramPath(game_.ProgramPath())))) {
      if (item.is_regular_file()) names.push_back(item.path().filename().u8string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"big.pak", "data.dat", "small.txt"}));
  }

  std::string oldVersion_, newVersion_;
  std::vector<SiteFile> files_;
  ChunkIndex index_;
};

// The parts of a changed chunk that the old file still holds are not
// fetched: each run of parts it lacks comes by one range of the chunk's file,
// widened to whole streams where a stream holds several parts. A site whose
// index has no parts, and a server that answers ranges with the whole file,
// cost whole chunks.
TEST_F(ChunkedUpdateTest, AnEditedLargeFileIsRebuiltFromThePartsItLacks) {
  struct Case {
    const char* name;
    std::string fault;
    int partsPerStream;  // 0: an index without parts
    bool ranges;         // the store is asked for ranges of chunks
  };
  const Case cases[] = {
      {"an index with parts", "", 1, true},
      {"streams of two parts", "", 2, true},
      {"an index without parts", "", 0, false},
      {"a server without ranges", "no-range", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    name_ = std::string("parts-") + std::to_string(&c - cases) + "-" + std::to_string(CurrentProcessId());
    const String base = PublishNewVersion(c.fault, true, c.partsPerStream);
    h.Run(h.Settings(base));
    ExpectUpdated();
    EXPECT_FALSE(WholeFileFetched());
    // Each edit changes the chunk it falls in and at most its neighbour.
    const std::vector<std::string> chunks = ChunkGets();
    EXPECT_GE(chunks.size(), 3u);
    EXPECT_LE(chunks.size(), 12u);
    const std::vector<std::string> ranges = GetRanges();
    const bool ranged = std::any_of(ranges.begin(), ranges.end(),
                                    [](const std::string& r) { return r.size() > 6 && r.back() != '-'; });
    EXPECT_EQ(ranged, c.ranges);
    // The three edits bring 75,000 new bytes; with parts, the rest of what
    // is fetched is a few parts around each edit, not whole chunks.
    const int64_t asked = StoreBytesAsked();
    std::printf("%-28s %lld bytes of the store asked for\n", c.name, static_cast<long long>(asked));
    if (c.partsPerStream > 0) {
      EXPECT_LE(asked, 75000 + 3 * 2 * c.partsPerStream * static_cast<int64_t>(kPartMaxSize + 1024));
    } else {
      EXPECT_GE(asked, 3 * static_cast<int64_t>(kChunkMinSize));
    }
    // The small file still came in a batch.
    EXPECT_EQ(Batches().back(), "small.txt.bz2");
  }
}

// A player's file that is no version the site ever published is rebuilt as
// well: every chunk is fetched, and still the one file is right.
TEST_F(ChunkedUpdateTest, AFileOfNoPublishedVersionTakesEveryChunk) {
  const String base = PublishNewVersion();
  game_.Write("data\\big.pak", Incompressible(9 << 20, 77));
  h.Run(h.Settings(base));
  ExpectUpdated();
  EXPECT_FALSE(WholeFileFetched());
  std::vector<std::string> unique = ChunkGets();
  std::sort(unique.begin(), unique.end());
  unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
  EXPECT_EQ(unique.size(), ChunkGets().size());
}

// A chunk's transfer cut after some bytes goes on from there.
TEST_F(ChunkedUpdateTest, ACutChunkTransferResumesWhereItWasCut) {
  const String base = PublishNewVersion("store-drop-once-after-4000");
  h.Run(h.Settings(base));
  ExpectUpdated();
  EXPECT_FALSE(WholeFileFetched());
  // The first GET of the store was cut after 4000 bytes of what it asked
  // for; the next asks for the rest of it.
  const std::vector<std::string> gets = Gets();
  const std::vector<std::string> ranges = GetRanges();
  std::vector<std::string> storeRanges;
  for (size_t i = 0; i < gets.size(); ++i) {
    if (gets[i].find("/chunks/") != std::string::npos &&
        gets[i].find("/chunks/index/") == std::string::npos) {
      storeRanges.push_back(ranges[i]);
    }
  }
  ASSERT_GE(storeRanges.size(), 2u);
  unsigned long long first = 0, last = 0;
  std::string resumed = "bytes=4000-";
  if (std::sscanf(storeRanges[0].c_str(), "bytes=%llu-%llu", &first, &last) == 2) {
    resumed = "bytes=" + std::to_string(first + 4000) + "-" + std::to_string(last);
  }
  EXPECT_EQ(storeRanges[1], resumed);
}

// Every way the chunked path can fail ends with the whole file, silently.
TEST_F(ChunkedUpdateTest, EveryFailureEndsWithTheWholeFile) {
  struct Case {
    const char* name;
    std::string fault;
    bool chunks;
    std::function<void()> spoil;
  };
  const auto firstNewChunk = [this] {
    const std::vector<ChunkRef> old = ChunkBytes(oldVersion_);
    for (const ChunkRef& c : index_.chunks) {
      if (std::none_of(old.begin(), old.end(), [&](const ChunkRef& o) { return o.sha == c.sha; })) {
        return SiteFilePath(ChunkStorePath(c.sha));
      }
    }
    ADD_FAILURE() << "no new chunk";
    return std::string();
  };
  const std::string indexPath = ChunkIndexPath(u"data\\big.pak");
  const std::vector<Case> cases = {
      {"no index", "", false, nullptr},
      {"a truncated index", "", true,
       [&] {
         const std::string text = FormatChunkIndex(index_);
         site().Write(name_ + "/" + indexPath, text.substr(0, text.size() / 2));
       }},
      {"an index of another version", "", true,
       [&] {
         ChunkIndex stale = index_;
         stale.md5[0] ^= 1;
         site().Write(name_ + "/" + indexPath, FormatChunkIndex(stale));
       }},
      {"a chunk missing (404)", "", true, [&] { fs::remove(fs::u8path(firstNewChunk())); }},
      {"a chunk that does not match its hash", "", true,
       [&] {
         std::ofstream(fs::u8path(firstNewChunk()), std::ios::binary) << Bz2(Incompressible(300000, 5));
       }},
      {"a chunk answered with an error page", "store-status-500", true, nullptr},
      {"a chunk's parts not where the index says", "", true,
       [&] {
         // The same parts, each stream one byte later than the index says.
         const std::string path = firstNewChunk();
         const std::string stored = ReadWholeFile(path);
         std::ofstream(fs::u8path(path), std::ios::binary) << std::string(1, '\0') << stored;
       }},
      {"ranges answered from the file's start", "range-from-0", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    name_ =
        std::string("whole-") + std::to_string(&c - cases.data()) + "-" + std::to_string(CurrentProcessId());
    const String base = PublishNewVersion(c.fault, c.chunks);
    if (c.spoil) c.spoil();
    h.Run(h.Settings(base));
    ExpectUpdated();
    EXPECT_TRUE(WholeFileFetched());
  }
}

// The chunked path asks nothing of a site without chunks beyond one index
// per large file with an old version, and a file below the size the site
// cuts from is never asked about.
TEST_F(ChunkedUpdateTest, ASmallOldFileIsNotAskedAbout) {
  const String base = PublishNewVersion();
  game_.Write("data\\big.pak", "an old version far below the size of chunked files");
  h.Run(h.Settings(base));
  ExpectUpdated();
  EXPECT_TRUE(WholeFileFetched());
  for (const std::string& path : Gets()) EXPECT_EQ(path.find("/chunks/"), std::string::npos) << path;
}

// A large file whose stream is small (it compresses well) is fetched whole:
// that costs less than its index and a pass over the old file.
TEST_F(ChunkedUpdateTest, AFileWithASmallStreamIsFetchedWhole) {
  game_.Write("zeros.bin", std::string(9 << 20, 'a'));
  h.storedTimestamp = kOld;
  files_ = {{"zeros.bin", std::string(9 << 20, '\0'), kNew}};
  const String base = PublishSite(files_);
  PublishChunks(site(), name_, files_[0]);
  h.Run(h.Settings(base));
  ExpectGameFiles(game_, files_);
  EXPECT_EQ(h.status.Tag(), 6);
  EXPECT_TRUE(TakeShownBoxes().empty());
  for (const std::string& path : Gets()) EXPECT_EQ(path.find("/chunks/"), std::string::npos) << path;
}

}  // namespace
