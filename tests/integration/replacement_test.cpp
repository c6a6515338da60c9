// A game file is replaced only by a complete new version whose digest
// matched: whatever breaks the download (a stall, an answer shorter than it
// claimed, a wrong stream, a launcher ended mid-file) leaves the older
// version as it was, no unfinished file behind, and data.dat where it was;
// the next good run brings the new version.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "JobHarness.h"
#include "ShownBoxes.h"
#include "SiteContent.h"
#include "TestSite.h"
#include "DownloaderThread.h"
#include "platform/SysUtils.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kStored = 0x42;

class ReplacementTest : public testing::Test {
 protected:
  void SetUp() override {
    TakeShownBoxes();
    name_ = std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(CurrentProcessId());
    files_ = {{"data\\a.txt", "a, new", 0x900},
              {"data\\mid.bin", Incompressible(40000, 3), 0x900},
              {"data\\z.txt", "z, new", 0x900},
              // Claimed larger than a batch may hold, so it is fetched alone.
              {"big.bin", Incompressible(300000, 4), 0x900, false, false, LargeFileLimit + 1}};
    for (const SiteFile& f : files_) game_.Write(f.path, "the older version of " + f.path);
    const fs::path dataDat = fs::u8path(h.DataDat());
    fs::create_directories(dataDat.parent_path());
    std::ofstream(dataDat, std::ios::binary) << TimestampBytes(kStored);
    h.storedTimestamp = kStored;
  }
  void TearDown() override { SetFallbackBaseAddress(u"https://fallback.varnholt.example/"); }

  static const TestSite& site() { return TestSite::Get(); }

  DownloadSettings Settings(const String& base, long stallTimeout = 2) const {
    DownloadSettings s = h.Settings(base);
    s.connectTimeout = 2;
    s.stallTimeout = stallTimeout;
    return s;
  }

  // Every file still in its older version or already in its new one, and
  // nothing else in the folder: no unfinished download, no mark.
  void ExpectOldOrNew(const std::vector<SiteFile>& published) const {
    for (const SiteFile& f : published) {
      const std::string now = game_.Read(f.path);
      EXPECT_TRUE(now == "the older version of " + f.path || now == f.content) << f.path;
    }
    ExpectNoUnfinishedFile();
  }

  void ExpectNoUnfinishedFile() const {
    const fs::path folder = fs::u8path(LocalFromProgramPath(game_.ProgramPath()));
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      EXPECT_EQ(entry.path().u8string().find("\xEF\xBF\xBF"), std::string::npos) << entry.path().u8string();
    }
  }

  // The next run against a site that works brings every new version.
  void ExpectTheNextRunCompletes(const std::vector<SiteFile>& published, const std::string& folder) {
    TakeShownBoxes();
    h.Run(Settings(site().BaseAddress(folder)));
    EXPECT_TRUE(TakeShownBoxes().empty());
    EXPECT_EQ(h.status.Tag(), 6);
    for (const SiteFile& f : published) EXPECT_EQ(game_.Read(f.path), f.content) << f.path;
    EXPECT_EQ(ReadWholeFile(h.DataDat()), TimestampBytes(0x900));
    ExpectNoUnfinishedFile();
  }

  std::string name_;
  std::vector<SiteFile> files_;
  WorkInTempFolder game_;
  JobHarness h;
};

using ReplacementDeathTest = ReplacementTest;

// Transfers that end before the entry being written is whole: the report,
// the end of the process (exit code 0, as for every failed download), and
// the older version untouched.
TEST_F(ReplacementDeathTest, ACutOrStalledTransferKeepsTheOlderVersion) {
  const std::string a = Bz2(files_[0].content);
  const std::string mid = Bz2(files_[1].content);
  struct Case {
    const char* name;
    std::string fault;
    bool large;          // big.bin is published (and fetched first, alone)
    const char* report;  // the box, as the recorder prints it
  } cases[] = {
      {"batch answer stalls inside an entry", "hold-after-" + std::to_string(a.size() + mid.size() / 2), false,
       "\\(error\\) Unable to download...: data.mid.bin\n"},
      {"batch answer shorter than its length, ending where a stream ends",
       "long-length-at-" + std::to_string(a.size()), false, "\\(error\\) Unable to download...: data.mid.bin\n"},
      {"batch answer shorter than its length, inside an entry",
       "long-length-at-" + std::to_string(a.size() + 100), false, "\\(error\\) Unable to download...: data.mid.bin\n"},
      {"large file stalls", "hold-after-100000", true, "\\(error\\) Unable to download...: big.bin\n"},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = name_ + "-" + std::to_string(++serial);
    std::vector<SiteFile> files = files_;
    if (!c.large) files.pop_back();
    Publish(site(), folder, files);
    SetFallbackBaseAddress(site().BaseAddress(folder, TestSite::Port::Refused));
    EXPECT_EXIT(h.Run(Settings(site().BaseAddress(c.fault + "/" + folder))), testing::ExitedWithCode(0), c.report);
    ExpectOldOrNew(files);
    EXPECT_EQ(game_.Read(files_[1].path), "the older version of " + files_[1].path);
    if (c.large) {
      EXPECT_EQ(game_.Read("big.bin"), "the older version of big.bin");
    }
    EXPECT_EQ(ReadWholeFile(h.DataDat()), TimestampBytes(kStored));
    ExpectTheNextRunCompletes(files, folder);
    for (const SiteFile& f : files_) game_.Write(f.path, "the older version of " + f.path);
    std::ofstream(fs::u8path(h.DataDat()), std::ios::binary) << TimestampBytes(kStored);
    h.storedTimestamp = kStored;
  }
}

// A stream that is valid bzip2 of other bytes: "Hashes mismatch!" names the
// entry, the run goes on with the others, and the older version stays.
TEST_F(ReplacementTest, AWrongStreamKeepsTheOlderVersion) {
  std::vector<SiteFile> files = files_;
  files.pop_back();
  Publish(site(), name_, files);
  std::string wrong = Bz2("other bytes of another size");
  site().Write(name_ + "/data/mid.bin.bz2", wrong);
  h.Run(Settings(site().BaseAddress(name_)));
  const auto boxes = TakeShownBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Hashes mismatch!");
  EXPECT_EQ(boxes[0].caption, u"data\\mid.bin");
  EXPECT_EQ(game_.Read("data\\mid.bin"), "the older version of data\\mid.bin");
  EXPECT_EQ(game_.Read("data\\a.txt"), files[0].content);
  EXPECT_EQ(game_.Read("data\\z.txt"), files[2].content);
  EXPECT_EQ(ReadWholeFile(h.DataDat()), TimestampBytes(kStored));
  ExpectNoUnfinishedFile();
  Publish(site(), name_, files);
  ExpectTheNextRunCompletes(files, name_);
}

// A launcher ended while an entry arrives (killed, closed, a power cut)
// leaves its unfinished file; the next launcher removes it before anything
// else and ends with the right content.
TEST_F(ReplacementDeathTest, TheNextRunRemovesWhatAnEndedLauncherLeft) {
  std::vector<SiteFile> files = files_;
  files.pop_back();
  Publish(site(), name_, files);
  const std::string a = Bz2(files[0].content);
  const std::string mid = Bz2(files[1].content);
  const String base = site().BaseAddress("hold-after-" + std::to_string(a.size() + mid.size() / 2) + "/" + name_);
  const std::string unfinished =
      LocalFromProgramPath(TEntryFile::UnfinishedName(game_.ProgramPath() + u"data\\mid.bin"));
  EXPECT_EXIT(
      {
        // Ends the process, with no clean-up of any kind, once mid.bin's
        // new content has begun (its stream is one block, so no byte of it
        // is unpacked before the whole block is in).
        std::thread killer([&] {
          while (!fs::exists(fs::u8path(unfinished))) std::this_thread::sleep_for(std::chrono::milliseconds(2));
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          std::_Exit(9);
        });
        killer.detach();
        h.Run(Settings(base, 30));
      },
      testing::ExitedWithCode(9), "");
  EXPECT_TRUE(fs::exists(fs::u8path(unfinished)));
  EXPECT_EQ(game_.Read("data\\mid.bin"), "the older version of data\\mid.bin");
  ExpectTheNextRunCompletes(files, name_);
}

#ifdef _WIN32
// A running game that holds its file open without sharing deletion: the new
// version could never be moved over it, so the entry is refused before any
// byte of it is written, with the text that asks the player to close the
// game, and the file stays as it is.
TEST_F(ReplacementDeathTest, AFileTheGameHoldsOpenIsInUse) {
  std::vector<SiteFile> files = {files_[0]};
  Publish(site(), name_, files);
  const std::wstring path = fs::u8path(LocalFromProgramPath(game_.ProgramPath() + u"data\\a.txt")).wstring();
  const HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EXIT(h.Run(Settings(site().BaseAddress(name_))), testing::ExitedWithCode(0),
              "\\(error\\) 32: FILE IN USE!");
  CloseHandle(held);
  EXPECT_EQ(game_.Read("data\\a.txt"), "the older version of data\\a.txt");
  ExpectNoUnfinishedFile();
  ExpectTheNextRunCompletes(files, name_);
}
#endif

}  // namespace
