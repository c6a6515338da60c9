// The update job against a broken network and stock web servers on loopback:
// dropped connections, servers that never answer, endless, redirected,
// compressed and HTML answers. Whatever happens, the player sees a report or
// an honest end, data.dat does not advance, and nothing is written outside
// the game folder (WorkInTempFolder checks the current folder).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "JobHarness.h"
#include "ShownBoxes.h"
#include "SiteContent.h"
#include "TestSite.h"
#include "DownloaderThread.h"
#include "platform/SysUtils.h"

namespace {

namespace fs = std::filesystem;

class NetworkFaultTest : public testing::Test {
 protected:
  void SetUp() override {
    TakeShownBoxes();
    name_ = std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(CurrentProcessId());
    files_ = {{"data\\a.txt", "a", 0x900}, {"b.bin", Incompressible(20000, 9), 0x900},
              // Published as larger than the batch limit allows, so it is
              // fetched alone; its stream is shorter, which keeps tests fast.
              {"big.bin", Incompressible(300000, 10), 0x900, false, false, LargeFileLimit + 1}};
    Publish(site(), name_, files_);
    const fs::path dataDat = fs::u8path(h.DataDat());
    fs::create_directories(dataDat.parent_path());
    std::ofstream(dataDat, std::ios::binary) << TimestampBytes(0x42);
    h.storedTimestamp = 0x42;
  }
  void TearDown() override { SetFallbackBaseAddress(u"https://fallback.varnholt.example/"); }

  static const TestSite& site() { return TestSite::Get(); }

  DownloadSettings Settings(const String& base) const {
    DownloadSettings s = h.Settings(base);
    s.connectTimeout = 2;
    s.stallTimeout = 2;
    return s;
  }

  // data.dat as the test set it, and only the game's own files in the folder.
  void ExpectNothingAdvanced() const {
    EXPECT_EQ(ReadWholeFile(h.DataDat()), TimestampBytes(0x42));
    const fs::path folder = fs::u8path(LocalFromProgramPath(game_.ProgramPath()));
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      const std::string relative = fs::relative(entry.path(), folder).generic_string();
      const bool known = relative == "data" || relative == "data/a.txt" || relative == "b.bin" ||
                         relative == "big.bin" || relative.rfind("game-", 0) == 0;
      EXPECT_TRUE(known) << relative;
    }
  }

  std::string name_;
  std::vector<SiteFile> files_;
  WorkInTempFolder game_;
  JobHarness h;
};

// Faults while files.xml is fetched: the fallback address is tried; when it
// fails as well the player sees one report and may try again.
TEST_F(NetworkFaultTest, TheManifestPhase) {
  struct Case {
    const char* name;
    String primary;
    bool reported;  // "Unable to download..." and text 3; otherwise a silent end
  } cases[] = {
      {"connection dropped", site().BaseAddress("drop-xml-after-20/" + name_), true},
      {"accepts and never answers", site().BaseAddress(name_, TestSite::Port::Silent), true},
      {"answers the handshake, never the request", site().BaseAddress("stall/" + name_), true},
      {"endless answer", site().BaseAddress("endless/" + name_), true},
      {"redirect to another host", site().BaseAddress("status-302/" + name_), false},
      {"gzip-encoded answer", site().BaseAddress("gzip/" + name_), false},
      {"HTML page with status 200", site().BaseAddress("html200/" + name_), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fallback fails the same way.
    SetFallbackBaseAddress(c.primary);
    const auto start = std::chrono::steady_clock::now();
    h.Run(Settings(c.primary));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    const auto boxes = TakeShownBoxes();
    if (c.reported) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].caption, u"Unable to download...");
      EXPECT_EQ(h.status.Caption(), u"Could not update files");
    } else {
      EXPECT_TRUE(boxes.empty());
      EXPECT_EQ(h.status.Caption(), u"");
    }
    EXPECT_TRUE(h.startButton.Enabled());
    EXPECT_TRUE(h.fullCheckButton.Enabled());
    ExpectNothingAdvanced();
  }
}

using NetworkFaultDeathTest = NetworkFaultTest;

// Faults while the game files arrive: the report, then the process ends
// (exit code 0), as for every failed download.
TEST_F(NetworkFaultDeathTest, TheDownloadPhase) {
  struct Case {
    const char* name;
    const char* fault;
    bool large;          // the large file is published (and fetched first)
    const char* report;  // the box, as the recorder prints it
  } cases[] = {
      // The box names the entry whose bytes were arriving, or, when none
      // came, nothing, as for the manifest.
      {"connection dropped in a batch", "drop-after-50", false, "\\(error\\) Unable to download...: b.bin\n"},
      {"connection dropped in a large file", "drop-after-100000", true,
       "\\(error\\) Unable to download...: big.bin"},
      {"large file stalls", "files-stall", true, "\\(error\\) Unable to download...: big.bin"},
      {"batch answer stalls", "files-stall", false, "\\(error\\) Unable to download...: \n"},
      {"batch answered with an HTML page", "files-html200", false,
       "\\(error\\) Unable to download...: <html><head><title>200 OK"},
      {"batch answered 404", "files-status-404", false,
       "\\(error\\) Unable to download...: <html><head><title>404 Not Found"},
      {"large file answered 404", "files-status-404", true, "\\(error\\) Unable to download...: big.bin"},
      {"gzip-encoded batch answer", "files-gzip", false, "\\(error\\) Unable to download...: "},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = name_ + "-" + std::to_string(++serial);
    std::vector<SiteFile> files = files_;
    if (!c.large) files.pop_back();
    Publish(site(), folder, files);
    // The manifest itself comes through; the fault hits the files.
    SetFallbackBaseAddress(site().BaseAddress(folder, TestSite::Port::Refused));
    const String base = site().BaseAddress(std::string(c.fault) + "/" + folder);
    EXPECT_EXIT(h.Run(Settings(base)), testing::ExitedWithCode(0), c.report);
    ExpectNothingAdvanced();
  }
}

}  // namespace
