// Whole update jobs: manifest, verification, downloads and data.dat, against
// the loopback update site.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "DownloadTestFixture.h"
#include "JobHarness.h"
#include "JobLog.h"
#include "ShownBoxes.h"
#include "SiteContent.h"
#include "TestSite.h"
#include "DownloaderThread.h"
#include "platform/Files.h"
#ifndef _WIN32
#include "platform/Headless.h"
#endif
#include "platform/SysUtils.h"

namespace {

std::vector<SiteFile> SampleGame() {
  return {
      {"bin\\game.exe", "MZ game client " + std::string(3000, 'x'), 0x65000010, true},
      {"data\\big.pak", Incompressible(9600000, 7), 0x65000020},  // over 9 MiB as bzip2: alone
      {"data\\maps\\\xD0\xBC\xD0\xB8\xD1\x80.map", "map data", 0x65000030},
      {"data\\zeros.bin", std::string(300000, '\0'), 0x65000005},
      {"empty.txt", "", 0x65000001},
      {"user.cfg", "defaults", 0x65000002, false, true},
      {"readme & notes.txt", "text", 0x65000003},
  };
}

TEST_F(DownloadTest, AFullUpdateOfAnEmptyFolderThenNothingToDo) {
  const std::vector<SiteFile> files = SampleGame();
  const String base = PublishSite(files);
  h.Run(h.Settings(base));

  EXPECT_TRUE(TakeShownBoxes().empty());
  ExpectGameFiles(game_, files);
  EXPECT_EQ(ReadDataDat(h), TimestampBytes(0x65000030));
  EXPECT_EQ(h.storedTimestamp, 0x65000030u);
  EXPECT_EQ(h.status.Caption(), u"Download complete, You may start the game");
  EXPECT_EQ(h.status.Tag(), 6);
  EXPECT_TRUE(h.startButton.Enabled());
  // The large file came alone, the others in one batch.
  EXPECT_EQ(Gets(), std::vector<std::string>{"/" + name_ + "/data/big.pak.bz2"});
  const std::vector<std::string> batches = Batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(std::count(batches[0].begin(), batches[0].end(), '*'), 5);

  // The next job (quick: a timestamp is stored) fetches nothing.
  const size_t before = Requests().size();
  h.Run(h.Settings(base));
  EXPECT_EQ(Requests().size(), before + 1);  // files.xml only
  EXPECT_EQ(h.status.Caption(), u"All files are up to date, You may start the game");
  EXPECT_EQ(h.status.Tag(), 7);
  EXPECT_TRUE(TakeShownBoxes().empty());
}

TEST_F(DownloadTest, QuickAndFullChecksRepairWhatTheyLookAt) {
  const std::vector<SiteFile> files = SampleGame();
  const String base = PublishSite(files);
  h.Run(h.Settings(base));
  ASSERT_EQ(h.status.Tag(), 6);
  const std::string dataDat = ReadDataDat(h);

  // Damaged behind the launcher's back: a critical file and an ordinary one.
  game_.Write("bin\\game.exe", "broken");
  game_.Write("readme & notes.txt", "broken");
  game_.Write("user.cfg", "the player's own settings");

  // Quick: only the critical file is hashed.
  h.Run(h.Settings(base));
  EXPECT_EQ(game_.Read("bin\\game.exe"), files[0].content);
  EXPECT_EQ(game_.Read("readme & notes.txt"), "broken");
  EXPECT_EQ(h.status.Tag(), 6);
  EXPECT_EQ(ReadDataDat(h), dataDat);  // nothing newer was fetched

  // Full: every file is hashed; a once-only file that exists is left alone.
  DownloadSettings full = h.Settings(base);
  full.fullCheck = true;
  h.Run(full);
  EXPECT_EQ(game_.Read("readme & notes.txt"), "text");
  EXPECT_EQ(game_.Read("user.cfg"), "the player's own settings");
  EXPECT_EQ(ReadDataDat(h), dataDat);

  // A missing once-only file is fetched again.
  game_.Remove("user.cfg");
  h.Run(full);
  EXPECT_EQ(game_.Read("user.cfg"), "defaults");
  EXPECT_TRUE(TakeShownBoxes().empty());
}

TEST_F(DownloadTest, ANewerPublicationIsFetchedInQuickMode) {
  std::vector<SiteFile> files = {{"a.txt", "one", 0x100}, {"b.txt", "two", 0x100}};
  const String base = PublishSite(files);
  h.Run(h.Settings(base));
  ASSERT_EQ(ReadDataDat(h), TimestampBytes(0x100));

  files[1] = {"b.txt", "two, changed", 0x200};
  PublishSite(files);
  h.Run(h.Settings(base));
  EXPECT_EQ(game_.Read("b.txt"), "two, changed");
  EXPECT_EQ(Batches().back(), "b.txt.bz2");
  EXPECT_EQ(ReadDataDat(h), TimestampBytes(0x200));
}

// A file stamped newer than data.dat that already holds the published bytes
// (a full check repaired it, or a run was cut before data.dat) is read, not
// fetched again, and counts for data.dat as a fetched one does.
TEST_F(DownloadTest, ANewerEntryAlreadyOnDiskIsNotFetchedAgain) {
  std::vector<SiteFile> files = {{"a.txt", "one", 0x100}, {"b.txt", "two", 0x100}, {"c.txt", "three", 0x100}};
  const String base = PublishSite(files);
  h.Run(h.Settings(base));
  ASSERT_EQ(ReadDataDat(h), TimestampBytes(0x100));

  // b's new version is already in place; c's is not.
  files[1] = {"b.txt", "two, changed", 0x300};
  files[2] = {"c.txt", "three, changed", 0x200};
  PublishSite(files);
  game_.Write("b.txt", "two, changed");
  const size_t before = Batches().size();
  h.Run(h.Settings(base));
  ExpectGameFiles(game_, files);
  ASSERT_EQ(Batches().size(), before + 1);
  EXPECT_EQ(Batches().back(), "c.txt.bz2");
  EXPECT_EQ(ReadDataDat(h), TimestampBytes(0x300));

  // Nothing left to fetch at all: the run only advances data.dat.
  files[0] = {"a.txt", "one, changed", 0x400};
  PublishSite(files);
  game_.Write("a.txt", "one, changed");
  const size_t requests = Requests().size();
  h.Run(h.Settings(base));
  EXPECT_EQ(Requests().size(), requests + 1);  // files.xml only
  EXPECT_EQ(h.status.Tag(), 7);
  EXPECT_EQ(ReadDataDat(h), TimestampBytes(0x400));
  EXPECT_TRUE(TakeShownBoxes().empty());
}

// Every file in place before the first run that stores data.dat, and the
// game client's folder not made yet: data.dat still gets its folder.
TEST_F(DownloadTest, ARunThatFetchesNothingStillStoresDataDat) {
  const std::vector<SiteFile> files = {{"a.txt", "one", 0x500}, {"maps\\b.txt", "two", 0x600}};
  const String base = PublishSite(files);
  for (const SiteFile& f : files) game_.Write(f.path, f.content);
  h.storedTimestamp = 0x100;
  ASSERT_FALSE(std::filesystem::exists(std::filesystem::u8path(h.DataDat()).parent_path()));
  h.Run(h.Settings(base));
  EXPECT_EQ(h.status.Tag(), 7);
  EXPECT_EQ(ReadDataDat(h), TimestampBytes(0x600));
  EXPECT_TRUE(TakeShownBoxes().empty());
}

TEST_F(DownloadTest, SizesDecideBetweenBatchesAndSingleRequests) {
  // The sizes the manifest publishes decide the grouping, whatever the
  // streams' real lengths.
  std::vector<SiteFile> files = {
      {"a", "a", 1, false, false, 9437184},  {"b", "b", 1, false, false, 9437185},
      {"c", "c", 1, false, false, 9437184},  {"d", "d", 1, false, false, 1},
      {"e", "e", 1, false, false, 5},        {"f", "f", 1, false, false, 9437184},
  };
  h.Run(h.Settings(PublishSite(files)));
  EXPECT_EQ(Gets(), std::vector<std::string>{"/" + name_ + "/b.bz2"});
  // a + c is exactly the limit and does not close the batch; d takes it over.
  EXPECT_EQ(Batches(), (std::vector<std::string>{"a.bz2*c.bz2*d.bz2", "e.bz2*f.bz2"}));
  for (const SiteFile& f : files) EXPECT_EQ(game_.Read(f.path), f.content);
}

TEST_F(DownloadTest, PathsTravelAsUtf8) {
  const std::string cyrillic = "\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5";  // данные
  std::vector<SiteFile> files = {
      {cyrillic + "\\big one.bin", "big", 1, false, false, 9437185},
      {cyrillic + "\\small.txt", "small", 1},
  };
  h.Run(h.Settings(PublishSite(files)));
  EXPECT_EQ(Gets(), std::vector<std::string>{"/" + name_ +
                                             "/%D0%B4%D0%B0%D0%BD%D0%BD%D1%8B%D0%B5/big%20one.bin.bz2"});
  EXPECT_EQ(Batches(), std::vector<std::string>{cyrillic + "\\small.txt.bz2"});
  for (const SiteFile& f : files) EXPECT_EQ(game_.Read(f.path), f.content);
}

TEST_F(DownloadTest, AMissingLaterEntryIsAskedForAgainFromThere) {
  std::vector<SiteFile> files = {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}};
  h.Run(h.Settings(PublishSite(files, "missing-once-at-2")));
  EXPECT_TRUE(TakeShownBoxes().empty());
  EXPECT_EQ(Batches(), (std::vector<std::string>{"a.bz2*b.bz2*c.bz2*d.bz2", "c.bz2*d.bz2"}));
  for (const SiteFile& f : files) EXPECT_EQ(game_.Read(f.path), f.content);
  EXPECT_EQ(h.status.Tag(), 6);
}

TEST_F(DownloadTest, AnEntryPublishedWithoutASizeIsFetchedAndTheCheckGoesOn) {
  // Size 0 and no size at all: the entry is still a file to install, and the
  // entries after it are still verified.
  std::vector<SiteFile> files = {{"a.txt", "a", 1}, {"m.txt", "m", 1, false, false, 0}, {"z.txt", "z", 1}};
  const String base = PublishSite(files);
  h.Run(h.Settings(base));
  EXPECT_EQ(Batches(), std::vector<std::string>{"a.txt.bz2*m.txt.bz2*z.txt.bz2"});
  for (const SiteFile& f : files) EXPECT_EQ(game_.Read(f.path), f.content);
  EXPECT_EQ(h.status.Tag(), 6);

  // A full check hashes all three and fetches nothing.
  DownloadSettings full = h.Settings(base);
  full.fullCheck = true;
  h.Run(full);
  EXPECT_EQ(Batches().size(), 1u);
  EXPECT_EQ(h.status.Tag(), 7);
  EXPECT_TRUE(TakeShownBoxes().empty());
}

TEST_F(DownloadTest, ACutOrEmptyAnswerIsAskedForOnceMoreFromTheEntryBeingWritten) {
  // A batch answer that ends early as a normal HTTP answer: empty, or cut 30
  // bytes into the second file's stream. The second request starts at the
  // entry that was being written, which is written again from its start.
  const std::vector<SiteFile> files = {
      {"a.bin", Incompressible(5000, 1), 0x300}, {"b.bin", Incompressible(5000, 2), 0x300}, {"c.txt", "c", 0x300}};
  const size_t firstStream = Bz2(files[0].content).size();
  struct Case {
    std::string fault;
    std::vector<std::string> batches;
  } cases[] = {
      {"cut-once-at-0", {"a.bin.bz2*b.bin.bz2*c.txt.bz2", "a.bin.bz2*b.bin.bz2*c.txt.bz2"}},
      {"cut-once-at-" + std::to_string(firstStream + 30), {"a.bin.bz2*b.bin.bz2*c.txt.bz2", "b.bin.bz2*c.txt.bz2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    name_ += "x";
    for (const SiteFile& f : files) game_.Remove(f.path);
    game_.Write("b.bin", "old content of b");
    JobHarness run;
    run.Run(run.Settings(PublishSite(files, c.fault)));
    EXPECT_TRUE(TakeShownBoxes().empty());
    EXPECT_EQ(Batches(), c.batches);
    for (const SiteFile& f : files) EXPECT_TRUE(game_.Read(f.path) == f.content) << f.path;
    EXPECT_EQ(run.status.Tag(), 6);
    EXPECT_EQ(ReadDataDat(run), TimestampBytes(0x300));
  }
}

// Where the second block of a bzip2 stream begins, in bytes (rounded down):
// its 48-bit magic may sit at any bit.
size_t SecondBlockByte(const std::string& stream) {
  const uint64_t magic = 0x314159265359;
  uint64_t window = 0;
  int blocks = 0;
  for (size_t bit = 0; bit < stream.size() * 8; ++bit) {
    window = ((window << 1) | ((static_cast<uint8_t>(stream[bit / 8]) >> (7 - bit % 8)) & 1)) & 0xFFFFFFFFFFFF;
    if (bit >= 47 && window == magic && ++blocks == 2) return (bit - 47) / 8;
  }
  return 0;
}

// A large entry whose answer ends before its stream does is asked for again
// once, for the rest only; a server that cannot send a part sends the whole
// stream, which is written anew. Either way the file comes out whole and
// right.
// The same update unpacked on the receiving thread and by four decoder
// threads: the same files, texts and stored timestamp.
TEST_F(DownloadTest, OneDecoderThreadOrFourGiveTheSameUpdate) {
  std::vector<SiteFile> files = SampleGame();
  // Many small entries of one batch, some of several bzip2 blocks.
  for (int i = 0; i < 60; ++i) {
    files.push_back({"many\\f" + std::to_string(i) + ".bin",
                     i % 7 == 0 ? Incompressible(950000 + 1000 * static_cast<size_t>(i), static_cast<uint32_t>(i))
                                : std::string(static_cast<size_t>(i) * 97, static_cast<char>('a' + i % 26)),
                     0x65000030});
  }
  const String base = PublishSite(files);
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    game_.Remove("data\\big.pak");
    for (const SiteFile& f : files) game_.Remove(f.path);
    std::remove(h.DataDat().c_str());
    h.storedTimestamp = 0;
    DownloadSettings settings = h.Settings(base);
    settings.decoderThreads = threads;
    h.Run(settings);
    EXPECT_TRUE(TakeShownBoxes().empty());
    ExpectGameFiles(game_, files);
    EXPECT_EQ(ReadDataDat(h), TimestampBytes(0x65000030));
    EXPECT_EQ(h.status.Tag(), 6);
    EXPECT_EQ(h.totalBar.Position(), h.totalBar.Max());
    EXPECT_EQ(h.percent.Caption(), u"100%");
  }
}

TEST_F(DownloadTest, ACutLargeEntryGoesOnWhereItWasCut) {
  const std::vector<SiteFile> files = {{"big.bin", Incompressible(1900000, 4), 0x300, false, false,
                                        LargeFileLimit + 1}};
  const std::string stream = Bz2(files[0].content);
  const size_t boundary = SecondBlockByte(stream);
  ASSERT_GT(boundary, 0u);
  struct Case {
    const char* name;
    size_t cut;
    const char* server;  // "" honours ranges
  } cases[] = {
      {"inside the first block", 1000, ""},
      {"at the second block", boundary, ""},
      {"in the last bytes", stream.size() - 3, ""},
      {"a server without ranges", stream.size() / 2, "no-range/"},
      {"a server that sends a part from the start", stream.size() / 2 + 1, "range-from-0/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    game_.Remove("big.bin");
    const size_t before = GetRanges().size();
    h.Run(h.Settings(PublishSite(files, std::string(c.server) + "cut-once-at-" + std::to_string(c.cut))));
    EXPECT_TRUE(TakeShownBoxes().empty());
    EXPECT_TRUE(game_.Read("big.bin") == files[0].content);
    EXPECT_EQ(h.status.Tag(), 6);
    EXPECT_EQ(ReadDataDat(h), TimestampBytes(0x300));
    const std::vector<std::string> ranges = GetRanges();
    EXPECT_EQ(std::vector<std::string>(ranges.begin() + static_cast<ptrdiff_t>(before), ranges.end()),
              (std::vector<std::string>{"", "bytes=" + std::to_string(c.cut) + "-"}));
    std::remove(h.DataDat().c_str());
    h.storedTimestamp = 0;
  }
}

TEST_F(DownloadTest, AHashMismatchIsShownButTheStoredTimestampStays) {
  std::vector<SiteFile> files = {{"a.txt", "one", 0x700}, {"b.txt", "two", 0x700}};
  const String base = PublishSite(files);
  // The manifest claims another digest for a.txt than its stream has.
  std::string xml = ReadWholeFile(site().Root() + "/" + name_ + "/files.xml");
  xml.replace(xml.find(Md5Hex("one")), 32, Md5Hex("something else"));
  site().Write(name_ + "/files.xml", xml);
  h.Run(h.Settings(base));
  const auto boxes = TakeShownBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Hashes mismatch!");
  EXPECT_EQ(boxes[0].caption, u"a.txt");
  EXPECT_EQ(game_.Read("b.txt"), "two");  // the rest of the run went on
  EXPECT_EQ(h.status.Tag(), 6);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(h.DataDat())));
  EXPECT_EQ(h.storedTimestamp, 0u);

  // So the next run (quick: a check would trust files not newer than data.dat)
  // looks at the file again.
  h.Run(h.Settings(base));
  EXPECT_EQ(TakeShownBoxes().size(), 1u);
  EXPECT_EQ(Batches().back(), "a.txt.bz2");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(h.DataDat())));

  // The wrong bytes were never installed. A corrected publication brings the
  // file, and the next run finds everything current.
  EXPECT_FALSE(game_.Exists("a.txt"));
  PublishSite(files);
  h.Run(h.Settings(base));
  EXPECT_TRUE(TakeShownBoxes().empty());
  EXPECT_EQ(h.status.Tag(), 6);
  EXPECT_EQ(game_.Read("a.txt"), "one");
  h.Run(h.Settings(base));
  EXPECT_EQ(h.status.Tag(), 7);
}

TEST_F(DownloadTest, ASlashInAPathSeparatesFoldersAsOnWindows) {
  std::vector<SiteFile> files = {{"sub/dir\\x.txt", "x", 1}};
  h.Run(h.Settings(PublishSite(files)));
  EXPECT_TRUE(TakeShownBoxes().empty());
  EXPECT_EQ(game_.Read("sub\\dir\\x.txt"), "x");
  EXPECT_EQ(h.status.Tag(), 6);
}

#ifndef _WIN32
TEST_F(DownloadTest, GameFilesGoToTheLaunchersFolderWhateverTheCurrentFolder) {
  // Started from a shell in another folder: the game, data.dat and the
  // folders all belong beside the launcher.
  TempFolder launcher;
  const String original = ApplicationExeName();
  Headless::SetApplicationExeName(launcher.ProgramPath() + u"launcher.exe");
  std::vector<SiteFile> files = {{"data\\a.txt", "a", 0x900}, {"b.txt", "b", 0x900}};
  JobHarness run;
  DownloadSettings settings = run.Settings(PublishSite(files));
  settings.launcherFolder = DownloadSettings().launcherFolder;  // what the window passes
  run.Run(settings);
  Headless::SetApplicationExeName(original);

  EXPECT_TRUE(TakeShownBoxes().empty());
  EXPECT_EQ(ReadWholeFile(launcher.File("data/a.txt")), "a");
  EXPECT_EQ(ReadWholeFile(launcher.File("b.txt")), "b");
  EXPECT_EQ(ReadWholeFile(launcher.File(LocalFromProgramPath(run.gameFolder) + "data.dat")), TimestampBytes(0x900));
  EXPECT_FALSE(game_.Exists("b.txt"));
  EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::current_path()));
}
#endif

TEST_F(DownloadTest, SlowAnswersArriveWhole) {
  std::vector<SiteFile> files = {{"a.bin", Incompressible(200000, 3)}, {"b.bin", std::string(100000, 'b')}};
  h.Run(h.Settings(PublishSite(files, "slow")));
  for (const SiteFile& f : files) EXPECT_TRUE(game_.Read(f.path) == f.content);
  EXPECT_EQ(h.status.Tag(), 6);
}

// Sets an environment variable for the scope of a test.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) { Set(value); }
  ~ScopedEnvironment() { Set(""); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  void Set(const char* value) {
#ifdef _WIN32
    _putenv_s(name_, value);
#else
    if (*value) {
      setenv(name_, value, 1);
    } else {
      unsetenv(name_);
    }
#endif
  }
  const char* name_;
};

// The benchmarks time the download phase from the job log their builds
// install as the job's observer: one line per job that downloaded, written
// once every file is in place.
TEST_F(DownloadTest, TheDownloadPhaseIsLoggedOnlyWhenALogIsNamed) {
  const std::vector<SiteFile> files = SampleGame();
  const String base = PublishSite(files);
  {
    const std::string path = StringToAnsi(game_.ProgramPath() + u"phase.log");
    const ScopedEnvironment named("LAUNCHER_JOB_LOG", path.c_str());
    JobLog log = JobLogFromEnvironment();
    h.observer = &log;
    h.Run(h.Settings(base));
    ExpectGameFiles(game_, files);
    ASSERT_TRUE(game_.Exists("phase.log"));
    std::istringstream line(game_.Read("phase.log"));
    std::string download, frequency, bytes, handovers, waited, applied;
    int64_t start = 0, end = 0, perSecond = 0, received = 0, calls = 0, waitedCounts = -1, appliedCounts = -1;
    line >> download >> start >> end >> frequency >> perSecond >> bytes >> received >> handovers >> calls >> waited >>
        waitedCounts >> applied >> appliedCounts;
    ASSERT_FALSE(line.fail()) << game_.Read("phase.log");
    EXPECT_EQ(download + frequency + bytes + handovers + waited + applied, "downloadfrequencybyteshandoverswaitedapplied");
    EXPECT_EQ(perSecond, PerformanceFrequency());
    EXPECT_LT(start, end);
    // big.pak alone is 9.6 MB that bzip2 cannot shrink.
    EXPECT_GT(received, 9600000);
    // At least one hand-over per received piece of big.pak (libcurl hands
    // over 16 KiB at most).
    EXPECT_GE(calls, 9600000 / 16384);
    EXPECT_GE(appliedCounts, 0);
    EXPECT_LE(appliedCounts, waitedCounts);
    EXPECT_LE(waitedCounts, end - start);

    // A job with nothing to fetch has no download phase to log.
    game_.Remove("phase.log");
    h.Run(h.Settings(base));
    EXPECT_EQ(h.status.Tag(), 7);
    EXPECT_FALSE(game_.Exists("phase.log"));
  }
  // Without the variable the log is installed but writes nothing.
  JobLog unnamed = JobLogFromEnvironment();
  h.observer = &unnamed;
  game_.Remove("empty.txt");
  DownloadSettings fullCheck = h.Settings(base);
  fullCheck.fullCheck = true;
  h.Run(fullCheck);
  EXPECT_TRUE(game_.Exists("empty.txt"));
  EXPECT_FALSE(game_.Exists("phase.log"));
}

using DownloadDeathTest = DownloadTest;

// A failed download ends the process at once (exit code 0) with its report,
// and data.dat keeps what it held.
TEST_F(DownloadDeathTest, FailuresEndTheProcessAndKeepTheStoredTimestamp) {
  struct Case {
    const char* name;
    const char* fault;
    std::vector<SiteFile> files;
    const char* report;
  } cases[] = {
      {"missing twice", "missing-at-0", {{"data\\a.txt", "1", 0x500}, {"e.txt", "2", 0x500}},
       "\\(error\\) Unable to download...: data\\\\a.txt\nPath is case-sensitive - try to correct it."},
      {"garbage after the streams", "garbage-after", {{"a.txt", "1", 0x500}},
       "\\(none\\) BZ_Error: -2"},
      {"large entry not on the site", "", {{"gone.bin", "x", 0x500, false, false, 9437185}},
       "\\(error\\) Unable to download...: gone.bin"},
      {"batch answered empty every time", "cut-at-0", {{"a.txt", "1", 0x500}, {"b.txt", "2", 0x500}},
       "\\(error\\) Unable to download...: a.txt"},
      {"batch cut inside the second file every time", "cut-at-60",
       {{"a.txt", "1", 0x500}, {"b.txt", Incompressible(3000, 5), 0x500}},
       "\\(error\\) Unable to download...: b.txt"},
      {"large entry cut every time", "cut-at-5000", {{"big.bin", Incompressible(9500000, 6), 0x500}},
       "\\(error\\) Unable to download...: big.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SiteFile> files = c.files;
    // The death tests' children share the game folder: each case starts
    // without the files an earlier one may have installed.
    for (const SiteFile& f : files) game_.Remove(f.path);
    const String base = PublishSite(files, c.fault);
    if (std::string(c.name) == "large entry not on the site") site().Remove(name_ + "/gone.bin.bz2");
    const std::filesystem::path dataDat = std::filesystem::u8path(h.DataDat());
    std::filesystem::create_directories(dataDat.parent_path());
    std::ofstream(dataDat, std::ios::binary) << TimestampBytes(0x42);
    EXPECT_EXIT(h.Run(h.Settings(base)), testing::ExitedWithCode(0), c.report);
    EXPECT_EQ(ReadDataDat(h), TimestampBytes(0x42));
  }
}

}  // namespace
