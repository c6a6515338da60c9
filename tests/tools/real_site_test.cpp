// Whole update jobs against the real update site: a game folder published by
// launcher-site and served by nginx and PHP-FPM.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "JobHarness.h"
#include "ShownBoxes.h"
#include "SiteContent.h"
#include "TestSite.h"
#include "DownloaderThread.h"

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> Info() {
  std::map<std::string, std::string> values;
  const char* file = std::getenv("LAUNCHER_REAL_SITE_INFO");
  if (!file) return values;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

// Every file of the source game folder, by its manifest path.
std::map<std::string, std::string> GameFiles(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string path = fs::relative(entry.path(), root).u8string();
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    files[path] = ReadWholeFile(entry.path().string());
  }
  return files;
}

class RealSiteTest : public testing::Test {
 protected:
  void SetUp() override {
    TakeShownBoxes();
    const auto info = Info();
    ASSERT_FALSE(info.empty()) << "LAUNCHER_REAL_SITE_INFO names no site";
    base_ = AsciiToString("https://127.0.0.1:" + info.at("port") + "/");
    source_ = GameFiles(info.at("game"));
    ASSERT_GT(source_.size(), 60u);
  }

  void ExpectIdentical() const {
    for (const auto& [path, content] : source_) {
      ASSERT_TRUE(game_.Exists(path)) << path;
      EXPECT_TRUE(game_.Read(path) == content) << path;
    }
  }

  String base_;
  std::map<std::string, std::string> source_;
  WorkInTempFolder game_;
  JobHarness h;
};

TEST_F(RealSiteTest, UpdatesAnEmptyFolderThenKeepsItCurrent) {
  h.Run(h.Settings(base_));
  EXPECT_TRUE(TakeShownBoxes().empty());
  ExpectIdentical();
  EXPECT_EQ(h.status.Caption(), u"Download complete, You may start the game");
  std::string stored(8, '\0');
  for (int i = 0; i < 8; ++i) stored[i] = static_cast<char>((uint64_t{1700000000} >> (8 * i)) & 0xFF);
  EXPECT_EQ(ReadWholeFile(h.DataDat()), stored);
  EXPECT_EQ(h.storedTimestamp, 1700000000u);

  // Quick mode: nothing to fetch.
  h.Run(h.Settings(base_));
  EXPECT_EQ(h.status.Caption(), u"All files are up to date, You may start the game");

  // A damaged critical file is repaired even in quick mode; an ordinary one
  // only by a full check; the player's once-only settings stay.
  game_.Write("bin\\game.exe", "damaged");
  game_.Write("data\\small\\f07.txt", "damaged");
  game_.Write("user.cfg", "mine");
  h.Run(h.Settings(base_));
  EXPECT_EQ(game_.Read("bin\\game.exe"), source_.at("bin\\game.exe"));
  EXPECT_EQ(game_.Read("data\\small\\f07.txt"), "damaged");
  EXPECT_EQ(h.status.Tag(), 6);

  DownloadSettings full = h.Settings(base_);
  full.fullCheck = true;
  h.Run(full);
  EXPECT_EQ(game_.Read("data\\small\\f07.txt"), source_.at("data\\small\\f07.txt"));
  EXPECT_EQ(game_.Read("user.cfg"), "mine");
  EXPECT_EQ(ReadWholeFile(h.DataDat()), stored);  // nothing newer was fetched
  EXPECT_TRUE(TakeShownBoxes().empty());
}

}  // namespace
