// The fixture of whole update jobs against the loopback update site: a game
// folder, a site folder of the test's own, and what the site was asked for.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JobHarness.h"
#include "ShownBoxes.h"
#include "SiteContent.h"
#include "TestSite.h"
#include "platform/SysUtils.h"

inline std::string ReadDataDat(const JobHarness& h) { return ReadWholeFile(h.DataDat()); }

class DownloadTest : public testing::Test {
 protected:
  void SetUp() override {
    TakeShownBoxes();
    // Unique per process: the site and its request log outlive a test run.
    name_ = std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(CurrentProcessId());
  }

  static const TestSite& site() { return TestSite::Get(); }

  // Publishes the files in a folder of this test; returns the base address
  // (through a fault folder when one is given).
  String PublishSite(const std::vector<SiteFile>& files, const std::string& fault = "") {
    Publish(site(), name_, files);
    return site().BaseAddress(fault.empty() ? name_ : fault + "/" + name_);
  }

  std::vector<std::string> Requests() const {
    std::vector<std::string> all;
    for (const std::string& line : site().Requests("/")) {
      if (line.find("/" + name_ + "/") != std::string::npos) all.push_back(line);
    }
    return all;
  }
  std::vector<std::string> Batches() const {
    std::vector<std::string> items;
    for (const std::string& line : Requests()) {
      const size_t at = line.find(" items=");
      if (at != std::string::npos) items.push_back(line.substr(at + 7));
    }
    return items;
  }
  std::vector<std::string> Gets() const {
    std::vector<std::string> paths;
    for (const std::string& line : Requests()) {
      if (line.find(" GET ") != std::string::npos && line.find("files.xml") == std::string::npos) {
        const size_t from = line.find(" GET ") + 5;
        paths.push_back(line.substr(from, line.find(' ', from) - from));
      }
    }
    return paths;
  }
  // What each GET of a file asked for: "" for all of it, "bytes=N-" for the
  // rest from N.
  std::vector<std::string> GetRanges() const {
    std::vector<std::string> ranges;
    for (const std::string& line : Requests()) {
      if (line.find(" GET ") == std::string::npos || line.find("files.xml") != std::string::npos) continue;
      const size_t at = line.find(" range=");
      ranges.push_back(at == std::string::npos ? std::string() : line.substr(at + 7));
    }
    return ranges;
  }

  std::string name_;
  WorkInTempFolder game_;
  JobHarness h;
};

inline void ExpectGameFiles(const WorkInTempFolder& game, const std::vector<SiteFile>& files) {
  for (const SiteFile& f : files) {
    ASSERT_TRUE(game.Exists(f.path)) << f.path;
    EXPECT_TRUE(game.Read(f.path) == f.content) << f.path;
  }
}
