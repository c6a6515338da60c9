// Start-up's settings step: the resource, the process-wide copy, data.dat, and
// the end of the process when there are no usable settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "RecordBytes.h"
#include "ShownBoxes.h"
#include "TestSite.h"
#include "DownloaderThread.h"
#include "Settings.h"
#include "platform/Resources.h"
#include "platform/SysUtils.h"
#ifndef _WIN32
#include "platform/Headless.h"
#endif

namespace {

// Binary mode keeps bytes such as 0x0A as they are on Windows, and trunc lets a shorter case
// replace a longer one in the same file. A failed ASSERT_TRUE returns from this helper only, so
// the calling test is marked failed but runs on.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// Matched against what the ending child process prints to stderr. The order counts: the box shown
// by the Settings constructor comes first, then one whose text is the message of the exception it
// raises. \\S+ accepts whatever caption the second box has, as long as it contains no space.
const char kNoSettingsExit[] =
    "\\[message box\\] \\(error\\) Error: No settings\\. Please use Moltrane\\.exe\\s+"
    "\\[message box\\] \\(error\\) \\S+: No resource!";

// The first byte is the lowest: 01 02 03 reads as 0x030201, with the absent high bytes zero. The
// last byte 0x88 has its top bit set, which checks that the value stays unsigned, and of twelve
// bytes the last four have no effect.
TEST(StoredTimestampTest, ReadsUpToEightBytesLowestFirst) {
  struct Case {
    const char* name;
    std::string bytes;
    uint64_t value;
  } cases[] = {
      {"empty", "", 0},
      {"three bytes", "\x01\x02\x03", 0x030201},
      {"eight bytes", "\x01\x02\x03\x04\x05\x06\x07\x88", 0x8807060504030201},
      {"twelve bytes", "\x01\x02\x03\x04\x05\x06\x07\x08\xAA\xBB\xCC\xDD", 0x0807060504030201},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(folder.File("data.dat"), c.bytes);
    EXPECT_EQ(ReadStoredTimestamp(folder.ProgramPath() + u"data.dat"), c.value);
  }
}

TEST(StoredTimestampTest, NoFileReadsAsZero) {
  TempFolder folder;
  EXPECT_EQ(ReadStoredTimestamp(folder.ProgramPath() + u"data.dat"), 0u);
  // A folder of that name is not the file.
  std::error_code ignored;
  std::filesystem::create_directory(folder.File("data.dat"), ignored);
  EXPECT_EQ(ReadStoredTimestamp(folder.ProgramPath() + u"data.dat"), 0u);
}

TEST(SettingsConstructorTest, MissingResourceShowsTheBoxAndRaises) {
  // Discards boxes shown earlier in the process, so that the count of exactly one below covers
  // this constructor call alone.
  TakeShownBoxes();
  // No test program carries this id.
  try {
    Settings s(64830, 5);
    ADD_FAILURE() << "constructed";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"No resource!");
  }
  const std::vector<ShownBox> boxes = TakeShownBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"No settings. Please use Moltrane.exe");
  EXPECT_EQ(boxes[0].caption, u"Error");
  EXPECT_EQ(boxes[0].icon, MsgIcon::Error);
}

TEST(LoadSettingsDeathTest, MissingResourceEndsWithExitCode1) {
  // The Windows test program carries no settings resource; the headless
  // backend has none until a test registers one.
#ifndef _WIN32
  Headless::RegisterRcData(kSettingsResourceId, "");
#endif
  // EXPECT_EXIT runs the call in a child process. The exit therefore ends only the child, and the
  // test program goes on with its own state unchanged.
  EXPECT_EXIT(LoadSettings(), testing::ExitedWithCode(1), kNoSettingsExit);
}

#ifndef _WIN32
// Uses one key for the whole record, while the real scrambling takes a table byte that depends on
// the position. The result has the right length but does not decode.
std::string XorAll(std::string bytes, char key) {
  for (char& b : bytes) b = static_cast<char>(b ^ key);
  return bytes;
}

// The headless backend lets a test give the "executable" its resource and
// its place, so the whole start-up step runs as in the launcher.
class LoadSettingsTest : public testing::Test {
 protected:
  // The executable name and the fallback address belong to the whole process, so both are saved
  // before a test changes them. AppSettings starts from defaults, so a value left by an earlier
  // test cannot satisfy an expectation.
  void SetUp() override {
    savedExe_ = ApplicationExeName();
    savedFallback_ = FallbackBaseAddress();
    Headless::SetApplicationExeName(folder_.ProgramPath() + u"launcher.exe");
    AppSettings = Settings();
  }
  void TearDown() override {
    Headless::SetApplicationExeName(savedExe_);
    SetFallbackBaseAddress(savedFallback_);
    // Empty data counts as no resource, so later tests find none registered. AppSettings needs no
    // restoring here, since the next SetUp resets it.
    Headless::RegisterRcData(kSettingsResourceId, "");
  }

  // Takes the plain record and scrambles it. Tests that need bytes stored exactly as given call
  // RegisterRcData themselves.
  static void Install(const std::string& plain) {
    Headless::RegisterRcData(kSettingsResourceId, Scrambled(plain));
  }

  TempFolder folder_;
  String savedExe_;
  String savedFallback_;
};

TEST_F(LoadSettingsTest, FillsAppSettingsAndReadsDataDatInTheGameFolder) {
  Install(SixFields(u"https://news.example/", u"https://update.example/", u"Play VARNHOLT", u"1", u"0",
                    u"bin\\client\\game.exe"));
  std::filesystem::create_directories(folder_.File("bin/client"));
  WriteBytes(folder_.File("bin/client/data.dat"), "\x11\x22\x33");
  // A decoy beside the launcher. Reading it instead of the one in bin\client would give
  // 0x9999999999999999 rather than the 0x332211 expected below.
  WriteBytes(folder_.File("data.dat"), "\x99\x99\x99\x99\x99\x99\x99\x99");
  LoadSettings();
  EXPECT_EQ(AppSettings.newsAddress, u"https://news.example/");
  EXPECT_EQ(AppSettings.baseAddress, u"https://update.example/");
  EXPECT_EQ(AppSettings.shortcutName, u"Play VARNHOLT");
  EXPECT_EQ(AppSettings.gamePath, u"bin\\client\\game.exe");
  EXPECT_TRUE(AppSettings.skipShortcut);
  EXPECT_FALSE(AppSettings.spareFlag);
  EXPECT_EQ(AppSettings.storedTimestamp, 0x332211u);
  // The game folder is the launcher's folder plus gamePath up to and including its last backslash,
  // so a file name can be appended directly.
  EXPECT_EQ(GameFolder(), folder_.ProgramPath() + u"bin\\client\\");
  EXPECT_TRUE(TakeShownBoxes().empty());
}

TEST_F(LoadSettingsTest, GamePathWithoutFolderKeepsDataDatBesideTheLauncher) {
  // The game path has no backslash, so nothing is added to the launcher's folder and data.dat is
  // looked for there.
  Install(SixFields(u"", u"https://update.example/", u"", u"0", u"0", u"game.exe"));
  WriteBytes(folder_.File("data.dat"), "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C");
  LoadSettings();
  EXPECT_EQ(GameFolder(), folder_.ProgramPath());
  EXPECT_EQ(AppSettings.storedTimestamp, 0x0807060504030201u);
  EXPECT_EQ(AppSettings.shortcutName, u"");
}

TEST_F(LoadSettingsTest, DataDatOfEachSize) {
  Install(SixFields(u"", u"https://update.example/", u"", u"0", u"0", u"game.exe"));
  struct Case {
    bool present;
    std::string bytes;
    uint64_t value;
  } cases[] = {
      {false, "", 0},
      {true, "", 0},
      {true, "\xAA\xBB\xCC", 0xCCBBAA},
      {true, "\x01\x02\x03\x04\x05\x06\x07\x08", 0x0807060504030201},
      {true, "\x01\x02\x03\x04\x05\x06\x07\x08\xFF\xFF\xFF\xFF", 0x0807060504030201},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    // The cases share one folder, so the file of the case before has to go, or a case without a
    // file would read the old one. Removing a file that does not exist is not an error.
    std::filesystem::remove(folder_.File("data.dat"));
    if (c.present) WriteBytes(folder_.File("data.dat"), c.bytes);
    // A value that no case expects. It shows that LoadSettings stores 0 for an absent or empty
    // file instead of leaving the field alone.
    AppSettings.storedTimestamp = 0xDEAD;
    LoadSettings();
    EXPECT_EQ(AppSettings.storedTimestamp, c.value);
  }
}

TEST_F(LoadSettingsTest, FallbackAddressFromTheRecordOrBuiltIn) {
  // Taken before the first load, because a record with a fallbackAddress field replaces the
  // process-wide address. For the same reason the record without extra fields is loaded first.
  const String builtIn = FallbackBaseAddress();
  Install(TypicalPlain());
  LoadSettings();
  EXPECT_EQ(FallbackBaseAddress(), builtIn);
  EXPECT_EQ(AppSettings.fallbackAddress, u"");

  Install(TypicalPlain() + ExtraBlock({{u"fallbackAddress", u"https://mirror.example/"},
                                       {u"DiscordBtn", u"https://chat.example/x"}}));
  LoadSettings();
  EXPECT_EQ(FallbackBaseAddress(), u"https://mirror.example/");
  EXPECT_EQ(AppSettings.LinkAddress(LinkButton::Discord), u"https://chat.example/x");
  EXPECT_EQ(AppSettings.LinkAddress(LinkButton::Website), DefaultLinkAddress(LinkButton::Website));
}

TEST_F(LoadSettingsTest, UnusableRecordsEndWithExitCode1) {
  // The cuts are measured from the end of the bytes. One byte less than the six fields splits the
  // last character of the game path, and two bytes less than the full record removes the last
  // character of the mirror address, so in both cases a text is shorter than its count says.
  const std::string full = TypicalPlain() + ExtraBlock({{u"fallbackAddress", u"https://mirror.example/"}});
  struct Case {
    const char* name;
    std::string stored;
  } cases[] = {
      {"one byte", Scrambled(full.substr(0, 1))},
      {"cut in the game path", Scrambled(full.substr(0, TypicalPlain().size() - 1))},
      {"cut in the extra fields", Scrambled(full.substr(0, full.size() - 2))},
      {"not scrambled", full},
      {"scrambled with another table", XorAll(full, 0x5A)},
      {"fallback without slash",
       Scrambled(TypicalPlain() + ExtraBlock({{u"fallbackAddress", u"https://mirror.example"}}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Registered as it stands, since the cases have already applied the scrambling they need, or
    // left it out. Each load ends its own child process, so the loop can go on to the next record.
    Headless::RegisterRcData(kSettingsResourceId, c.stored);
    EXPECT_EXIT(LoadSettings(), testing::ExitedWithCode(1), kNoSettingsExit);
  }
}
#endif

}  // namespace
