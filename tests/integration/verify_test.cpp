// Verification of the local files on disk, on its own: which entries are left
// to fetch, in which order, and the bytes they add up to.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "JobHarness.h"
#include "ShownBoxes.h"
#include "SiteContent.h"
#include "DownloaderThread.h"
#include "platform/SysUtils.h"

namespace {

void WriteFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::u8path(path).parent_path());
  std::ofstream(std::filesystem::u8path(path), std::ios::binary) << content;
}


// Several checkers take the entries in whatever order their threads run; the
// list they leave must not show it. Entries of every kind and size, critical
// ones spread among them: the critical ones move to the front, the rest keep
// the order the critical ones' moves leave them in, and only what is missing
// or damaged stays.
TEST(VerifyLocalFilesTest, LeavesWhatIsMissingOrDamagedInListOrder) {
  JobHarness h;
  TDownloaderThread job(true, h.Settings(u"https://127.0.0.1/"), &h.taskbar, &h.storedTimestamp);
  std::mt19937 random(11);
  enum class OnDisk { Current, Damaged, Missing };
  std::vector<File> work;
  std::vector<OnDisk> state;
  for (int i = 0; i < 80; ++i) {
    const std::string name = "v" + std::to_string(i) + ".bin";
    const std::string content = "content of " + name + std::string(random() % 3000, 'x');
    const bool critical = random() % 6 == 0;
    const bool once = !critical && random() % 9 == 0;
    const auto size = static_cast<int64_t>(1 + random() % 2000000);
    const String path = h.gameFolder + AsciiToString(name);
    work.emplace_back(critical, once, path, Md5Hex(content), size, 1);
    const auto onDisk = static_cast<OnDisk>(random() % 3);
    state.push_back(onDisk);
    if (onDisk != OnDisk::Missing) {
      WriteFile(LocalFromProgramPath(h.launcherFolder + path), onDisk == OnDisk::Current ? content : "damaged");
    }
  }

  // What the list must become: critical entries swapped to the front in
  // their order, then every entry that is missing, or damaged and not
  // once-only, followed by the end marker.
  std::vector<size_t> expectedOrder(work.size());
  for (size_t i = 0; i < expectedOrder.size(); ++i) expectedOrder[i] = i;
  size_t k = 0;
  while (k < work.size() && work[expectedOrder[k]].critical) ++k;
  for (size_t j = k + 1; j < work.size(); ++j) {
    if (work[expectedOrder[j]].critical) std::swap(expectedOrder[j], expectedOrder[k++]);
  }
  std::vector<String> expected;
  int64_t expectedBytes = 0;
  for (const size_t i : expectedOrder) {
    const bool upToDate =
        state[i] == OnDisk::Current || (state[i] == OnDisk::Damaged && work[i].once);
    if (upToDate) continue;
    expected.push_back(work[i].path);
    expectedBytes += work[i].size;
  }
  ASSERT_FALSE(expected.empty());
  expected.push_back(String());

  RunVerification(job, work, false);
  std::vector<String> left;
  for (const File& f : work) left.push_back(f.path);
  EXPECT_EQ(left, expected);
  EXPECT_EQ(job.progress.totalBytes, expectedBytes);
  EXPECT_EQ(work.back().size, 0);
  EXPECT_TRUE(TakeShownBoxes().empty());
}

}  // namespace
