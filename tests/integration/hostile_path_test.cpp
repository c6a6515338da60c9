// Manifest paths that would write outside the game folder, open a device or
// land on another file: whole jobs run against each, natively and under
// Wine, and nothing is written anywhere. And what the launcher does with
// links inside the game folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "HostilePaths.h"
#include "JobHarness.h"
#include "ShownBoxes.h"
#include "SiteContent.h"
#include "TestSite.h"
#include "DownloaderThread.h"
#include "platform/SysUtils.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kHash = "0123456789abcdef0123456789abcdef";

// Every entry below root, as paths relative to it.
std::vector<std::string> Tree(const fs::path& root) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    entries.push_back(fs::relative(entry.path(), root).generic_string());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

class HostilePathTest : public testing::Test {
 protected:
  void SetUp() override {
    TakeShownBoxes();
    name_ = std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(CurrentProcessId());
  }
  void TearDown() override { SetFallbackBaseAddress(u"https://fallback.varnholt.example/"); }
  static const TestSite& site() { return TestSite::Get(); }

  std::string name_;
};

TEST_F(HostilePathTest, NoHostilePathIsWrittenAnywhere) {
  // The launcher sits two folders deep in a folder of the test's own, so that
  // anything written above it would show.
  TempFolder root;
  const String launcher = root.ProgramPath() + u"games\\launcher\\";
  const fs::path rootPath = fs::u8path(LocalFromProgramPath(root.ProgramPath()));
  fs::create_directories(fs::u8path(LocalFromProgramPath(launcher)));
  JobHarness h;
  h.launcherFolder = launcher;

  const std::string okStream = Bz2("canary");
  int serial = 0;
  const std::vector<std::string> paths = HostilePaths();
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    // Only the manifest and the canary's stream are put on the site: the
    // server's own folder must not meet these names either.
    const std::string folder = name_ + "-" + std::to_string(++serial);
    site().Write(folder + "/ok.txt.bz2", okStream);
    site().Write(folder + "/files.xml",
                 "<files>\n<normal path=\"ok.txt\" size=\"" + std::to_string(okStream.size()) + "\" hash=\"" +
                     Md5Hex("canary") + "\" />\n<normal path=\"" + path + "\" size=\"40\" hash=\"" + kHash +
                     "\" />\n</files>\n");
    SetFallbackBaseAddress(site().BaseAddress(folder));
    h.Run(h.Settings(site().BaseAddress(folder)));
    // Rejected as a whole, from both addresses: nothing fetched, no box, the
    // buttons back.
    EXPECT_TRUE(TakeShownBoxes().empty());
    EXPECT_EQ(h.status.Caption(), u"");
    EXPECT_TRUE(h.startButton.Enabled());
    std::vector<std::string> batchesAndGets;
    for (const std::string& line : site().Requests("/" + folder + "/")) {
      if (line.find("files.xml") == std::string::npos) batchesAndGets.push_back(line);
    }
    EXPECT_TRUE(batchesAndGets.empty());
  }
  EXPECT_EQ(Tree(rootPath), (std::vector<std::string>{"games", "games/launcher"}));
  // Where the absolute and device forms would have led.
  for (const char* target : {"C:\\x", "\\x", "Z:\\x", "/x"}) {
    EXPECT_FALSE(fs::exists(target)) << target;
  }
  std::printf("hostile manifest paths tried: %zu\n", paths.size());
}

#ifndef _WIN32
// Links and junctions inside the game folder are the player's own (a big data
// folder moved to another drive, say): the launcher follows them like any
// folder, as Windows does. A site cannot make one: the launcher creates only
// plain files and folders, and no manifest name reaches outside the folder
// by itself. (Natively; Wine maps Windows paths to these same links.)
TEST_F(HostilePathTest, LinksThePlayerMadeAreFollowed) {
  WorkInTempFolder game;
  TempFolder otherDrive;
  fs::create_directories(otherDrive.File("data"));
  fs::create_directory_symlink(otherDrive.File("data"), fs::u8path(LocalFromProgramPath(game.ProgramPath() + u"data")));
  {
    std::ofstream(otherDrive.File("settings.ini")) << "old";
  }
  fs::create_symlink(otherDrive.File("settings.ini"), fs::u8path(LocalFromProgramPath(game.ProgramPath() + u"settings.ini")));

  std::vector<SiteFile> files = {{"data\\big.pak", "moved data", 0x10}, {"settings.ini", "new", 0x10}};
  Publish(site(), name_, files);
  JobHarness h;
  h.Run(h.Settings(site().BaseAddress(name_)));

  EXPECT_TRUE(TakeShownBoxes().empty());
  EXPECT_EQ(h.status.Tag(), 6);
  // Written through the links; the links themselves stay.
  EXPECT_EQ(ReadWholeFile(otherDrive.File("data/big.pak")), "moved data");
  EXPECT_EQ(ReadWholeFile(otherDrive.File("settings.ini")), "new");
  EXPECT_TRUE(fs::is_symlink(fs::u8path(LocalFromProgramPath(game.ProgramPath() + u"data"))));
  EXPECT_TRUE(fs::is_symlink(fs::u8path(LocalFromProgramPath(game.ProgramPath() + u"settings.ini"))));

  // And verified through them: a full check finds both current.
  DownloadSettings full = h.Settings(site().BaseAddress(name_));
  full.fullCheck = true;
  h.Run(full);
  EXPECT_EQ(h.status.Tag(), 7);
}
#endif

}  // namespace
