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

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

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

// Keeps a file in place that exists but that no checker can open: under
// Windows a file held open without sharing (error 32), on the headless
// backend a socket (open fails with error 6).
class UnopenableFile {
 public:
  explicit UnopenableFile(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::u8path(path).parent_path());
#ifdef _WIN32
    handle_ = CreateFileW(std::filesystem::u8path(path).wstring().c_str(), GENERIC_READ, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(handle_, INVALID_HANDLE_VALUE);
#else
    socket_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    EXPECT_LT(path.size(), sizeof(address.sun_path));
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    EXPECT_EQ(bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
#endif
  }
  ~UnopenableFile() {
#ifdef _WIN32
    CloseHandle(handle_);
#else
    close(socket_);
#endif
  }
  UnopenableFile(const UnopenableFile&) = delete;
  UnopenableFile& operator=(const UnopenableFile&) = delete;

  static String ErrorNumber() {
#ifdef _WIN32
    return u"32";
#else
    return u"6";
#endif
  }

 private:
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  int socket_ = -1;
#endif
};

// A file that is there but cannot be opened is fetched. A full check, or a
// quick check of a critical entry, shows it in a box (its path, the
// system's error number as caption), once per file; a quick check of a
// newer entry only wanted to spare a download and says nothing. The
// entries around it are decided as usual.
TEST(VerifyLocalFilesTest, AFileThatCannotBeOpenedIsFetchedAndShownWhereTheCheckMustHashIt) {
  struct Case {
    const char* what;
    bool quickMode;
    bool critical;
    bool boxShown;
  };
  for (const Case& c : {Case{"full check", false, false, true}, Case{"quick, critical", true, true, true},
                        Case{"quick, newer", true, false, false}}) {
    SCOPED_TRACE(c.what);
    TakeShownBoxes();
    JobHarness h;
    TDownloaderThread job(true, h.Settings(u"https://127.0.0.1/"), &h.taskbar, &h.storedTimestamp);
    const String locked = h.gameFolder + u"held.bin";
    const String current = h.gameFolder + u"current.bin";
    const String damaged = h.gameFolder + u"damaged.bin";
    WriteFile(LocalFromProgramPath(h.launcherFolder + current), "current bytes");
    WriteFile(LocalFromProgramPath(h.launcherFolder + damaged), "damaged bytes");
    const UnopenableFile held(LocalFromProgramPath(h.launcherFolder + locked));
    std::vector<File> work;
    work.emplace_back(c.critical, false, current, Md5Hex("current bytes"), 10, 1);
    work.emplace_back(c.critical, false, locked, Md5Hex("published bytes"), 20, 1);
    work.emplace_back(c.critical, false, damaged, Md5Hex("published bytes"), 40, 1);

    RunVerification(job, work, c.quickMode);
    std::vector<String> left;
    for (const File& f : work) left.push_back(f.path);
    EXPECT_EQ(left, (std::vector<String>{locked, damaged, String()}));
    EXPECT_EQ(job.progress.totalBytes, 60);
    const std::vector<ShownBox> boxes = TakeShownBoxes();
    if (c.boxShown) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, h.launcherFolder + locked);
      EXPECT_EQ(boxes[0].caption, UnopenableFile::ErrorNumber());
    } else {
      EXPECT_TRUE(boxes.empty());
    }
  }
}

}  // namespace
