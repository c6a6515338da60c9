// The desktop shortcut, through the shell's real link object on Windows.
#include <gtest/gtest.h>

#include <filesystem>

#include "TestSite.h"
#include "Misc.h"
#include "platform/Files.h"
#include "platform/Shell.h"
#include "platform/SysUtils.h"
#ifndef _WIN32
#include "platform/Headless.h"
#endif

namespace {

// Creates desktop shortcuts and reads them back with LoadShellLink to compare target, icon,
// working folder and description. Off Windows the desktop is a temporary folder set in SetUp; on
// Windows it is the real one, which is why TearDown deletes the link. Both the checks and that
// clean-up find the file through name_, so a test that changes the name moves them along with it.
class ShortcutTest : public testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    // ProgramPath ends in a separator; it is cut off because LinkFile adds its own backslash.
    Headless::SetDesktopFolder(desktop_.ProgramPath().substr(0, desktop_.ProgramPath().size() - 1));
#endif
    name_ = u"Play VARNHOLT " + IntToStr(CurrentProcessId());
  }
  void TearDown() override {
    std::error_code ignored;
    // With the error code passed in, a link that was never made does not throw here.
    std::filesystem::remove(std::filesystem::u8path(StringToUtf8(LinkFile())), ignored);
#ifndef _WIN32
    Headless::SetDesktopFolder(String());
#endif
  }
  String LinkFile() const { return DesktopFolder() + u"\\" + name_ + u".lnk"; }

  TempFolder desktop_;
  String name_;
};

TEST_F(ShortcutTest, PointsAtTheLauncherWithItsFolderAndIcon) {
  ASSERT_FALSE(DesktopFolder().empty());
  const String target = ApplicationExeName();
  CreateDesktopIcon(target, name_, ApplicationFolder(), u"Play VARNHOLT");
  ShellLinkFields link;
  ASSERT_TRUE(LoadShellLink(LinkFile(), link)) << StringToUtf8(LinkFile());
  EXPECT_EQ(link.description, u"Play VARNHOLT");
  EXPECT_EQ(link.path, target);
  EXPECT_EQ(link.iconPath, target);
  EXPECT_EQ(link.iconIndex, 0);
  String folder = ApplicationFolder();
  // The folder may come back with or without its trailing backslash; both name the same place.
  EXPECT_TRUE(link.workingFolder == folder || link.workingFolder + u"\\" == folder) << StringToUtf8(link.workingFolder);

  // The next start, from another place, rewrites it.
  const String moved = ApplicationFolder() + u"moved\\launcher.exe";
  CreateDesktopIcon(moved, name_, ApplicationFolder() + u"moved\\", u"Play VARNHOLT");
  ASSERT_TRUE(LoadShellLink(LinkFile(), link));
  EXPECT_EQ(link.path, moved);
}

TEST_F(ShortcutTest, EveryStartPlacesTheLaunchersShortcutUnlessSkipped) {
  name_ = u"Play VARNHOLT";
  // True means skip: the same name with false, just below, does produce the link.
  PlaceLauncherShortcut(true, name_);
  EXPECT_FALSE(FileExists(LinkFile()));
  PlaceLauncherShortcut(false, name_);
  ShellLinkFields link;
  ASSERT_TRUE(LoadShellLink(LinkFile(), link));
  EXPECT_EQ(link.path, ApplicationExeName());
  EXPECT_EQ(link.description, u"Play VARNHOLT");
  std::filesystem::remove(std::filesystem::u8path(StringToUtf8(LinkFile())));
  PlaceLauncherShortcut(false, name_);  // the next start puts it back
  EXPECT_TRUE(FileExists(LinkFile()));
}

// An empty name would give a file called just ".lnk". Off Windows, where desktop_ is the desktop,
// the count of entries also catches a link made under some other name.
TEST_F(ShortcutTest, AnEmptyNameMakesNoShortcut) {
  const auto before = std::distance(std::filesystem::directory_iterator(desktop_.File("")),
                                    std::filesystem::directory_iterator());
  CreateDesktopIcon(ApplicationExeName(), u"", ApplicationFolder(), u"Play VARNHOLT");
  EXPECT_FALSE(FileExists(DesktopFolder() + u"\\.lnk"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(desktop_.File("")),
                          std::filesystem::directory_iterator()),
            before);
}

#ifndef _WIN32
TEST_F(ShortcutTest, NoDesktopFolderMeansNoShortcut) {
  Headless::SetDesktopFolder(String());
  ASSERT_TRUE(DesktopFolder().empty());
  CreateDesktopIcon(ApplicationExeName(), name_, ApplicationFolder(), u"Play VARNHOLT");
  // With an empty desktop folder, LinkFile's pattern shrinks to a path at the root, so a stray
  // link is looked for there.
  EXPECT_FALSE(FileExists(u"\\" + name_ + u".lnk"));
}
#endif

}  // namespace
