// The launcher replacing itself when the manifest lists another launcher.
// Headless: the launcher here is a file in the test's folder; the run of the
// script itself is tested on Windows, end to end.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <filesystem>

#include "JobHarness.h"
#include "ShownBoxes.h"
#include "SiteContent.h"
#include "TestSite.h"
#include "DownloaderThread.h"
#include "platform/Headless.h"
#include "platform/SysUtils.h"
#include "platform/WindowThread.h"

namespace {

// Runs the update job against a site whose files.xml opens with a self entry, then checks what
// lands in the game folder, what the site was asked for, which programs were started and what the
// status label shows. A test first publishes through PublishWithSelf, which returns the address
// that h.Run then gets in its settings. The shown boxes, the started programs, the launcher's exe
// name and the quit request belong to the whole process, so SetUp and TearDown clear or restore
// them around each test. The script's text is also checked directly, without a site or a job.
class SelfUpdateTest : public testing::Test {
 protected:
  void SetUp() override {
    // Takes away what earlier tests left, so that later checks for an empty list or a single entry
    // see only this test's own.
    TakeShownBoxes();
    Headless::TakeStartedPrograms();
    // The test's name and the process id together keep the site folder, and so its request lines,
    // apart from those of other tests and of a second test program running at the same time.
    name_ = std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(CurrentProcessId());
    original_ = ApplicationExeName();
    // The launcher lives in the game folder, as it does for players; the
    // process's current folder is another one.
    Headless::SetApplicationExeName(game_.ProgramPath() + u"launcher.exe");
    // These bytes are the reference for every "launcher untouched" check, and their digest is what
    // makes a launcher count as current.
    game_.Write("launcher.exe", "old launcher");
  }
  void TearDown() override {
    Headless::SetApplicationExeName(original_);
    // Posting a quit first gives RunLoop something to return on even when the test left none, so
    // the clean-up works whether or not the job asked the application to end.
    WindowThread::Quit(0);
    WindowThread::RunLoop();  // forget a quit the test left
  }

  // Publishes the game files with a self entry in front.
  String PublishWithSelf(const std::string& selfPath, const std::string& launcher, const std::string& hash) {
    // The one game file tells how far a job got: it exists only after a run that went past the
    // self entry.
    std::vector<SiteFile> files = {{"game.txt", "game data"}};
    Publish(TestSite::Get(), name_, files);
    std::string relative = selfPath;
    // The manifest path may hold backslashes while the site stores files with slashes: bin\new
    // launcher.exe is written as bin/new launcher.exe.bz2.
    for (char& c : relative) {
      if (c == '\\') c = '/';
    }
    TestSite::Get().Write(name_ + "/" + relative + ".bz2", Bz2(launcher));
    std::string xml = ReadWholeFile(TestSite::Get().Root() + "/" + name_ + "/files.xml");
    // The size is that of the compressed stream, but callers pass the digest of the uncompressed
    // launcher. The hash goes in as given, so a case can publish one that does not match. Escaping
    // keeps the XML well-formed for a name such as "launcher & co.exe".
    const std::string self = "<self path=\"" + XmlEscape(selfPath) + "\" size=\"" +
                             std::to_string(Bz2(launcher).size()) + "\" hash=\"" + hash + "\" />\n";
    // The 8 is the length of "<files>\n", which puts the entry right behind the opening tag and
    // ahead of game.txt. This relies on Publish writing exactly that line.
    xml.insert(xml.find("<files>\n") + 8, self);
    TestSite::Get().Write(name_ + "/files.xml", xml);
    return TestSite::Get().BaseAddress(name_);
  }
  // Keeps only the requests for the launcher's own stream: files.xml drops out because it lacks
  // ".bz2", the game file by its name. An empty result means the job never asked for a launcher.
  std::vector<std::string> SelfRequests() const {
    std::vector<std::string> lines;
    for (const std::string& line : TestSite::Get().Requests("/" + name_ + "/")) {
      if (line.find(".bz2") != std::string::npos && line.find("game.txt") == std::string::npos) {
        lines.push_back(line);
      }
    }
    return lines;
  }

  std::string name_;
  String original_;
  WorkInTempFolder game_;
  JobHarness h;
};

// The published digest is that of the launcher.exe written in SetUp, so nothing is requested for
// it and the job carries on with the game files.
TEST_F(SelfUpdateTest, ACurrentLauncherIsLeftAlone) {
  h.Run(h.Settings(PublishWithSelf("launcher.exe", "old launcher", Md5Hex("old launcher"))));
  EXPECT_TRUE(SelfRequests().empty());
  EXPECT_FALSE(game_.Exists("launcher.exe.new"));
  EXPECT_FALSE(game_.Exists("update.bat"));
  EXPECT_EQ(game_.Read("game.txt"), "game data");  // the job went on
  EXPECT_EQ(h.status.Tag(), 6);
}

// The entry names the running launcher's own file, so the download goes to launcher.exe.new and
// the old file stays as it is until the script deletes it and renames the new one.
TEST_F(SelfUpdateTest, TheSameNameIsFetchedBesideTheLauncherAndSwappedByTheScript) {
  h.Run(h.Settings(PublishWithSelf("launcher.exe", "new launcher", Md5Hex("new launcher"))));

  EXPECT_EQ(SelfRequests(), std::vector<std::string>{"good GET /" + name_ + "/launcher.exe.bz2 davodozedururoz"});
  EXPECT_EQ(game_.Read("launcher.exe"), "old launcher");
  EXPECT_EQ(game_.Read("launcher.exe.new"), "new launcher");
  // The old launcher may take a while to end: the script tries the delete
  // again, about once a second, for about 30 s before it goes on.
  EXPECT_EQ(game_.Read("update.bat"), "@echo off\r\nchcp 65001\r\ntaskkill /PID " +
                                          std::to_string(CurrentProcessId()) +
                                          "\r\nping 127.0.0.1 -n 3 > nul\r\n"
                                          "set n=0\r\n"
                                          ":wait\r\n"
                                          "del \"launcher.exe\"\r\n"
                                          "if not exist \"launcher.exe\" goto replace\r\n"
                                          "set /a n+=1\r\n"
                                          "if %n%==30 goto replace\r\n"
                                          "ping 127.0.0.1 -n 2 > nul\r\n"
                                          "goto wait\r\n"
                                          ":replace\r\n"
                                          "ren \"launcher.exe.new\" \"launcher.exe\"\r\n"
                                          "start \"\" \"launcher.exe\"\r\ndel update.bat\r\n");
  EXPECT_EQ(Headless::TakeStartedPrograms(), std::vector<String>{ApplicationFolder() + u"update.bat"});
  EXPECT_EQ(WindowThread::RunLoop(), 0);  // the application was asked to end
  // Nothing else of the job ran: no game file, no end steps.
  EXPECT_FALSE(game_.Exists("game.txt"));
  EXPECT_EQ(h.status.Caption(), u"Downloading launcher.exe");
  EXPECT_EQ(h.status.Tag(), -4);
  EXPECT_FALSE(h.startButton.Enabled());
  EXPECT_TRUE(TakeShownBoxes().empty());
}

// With a different name nothing has to be renamed: the new file is written under its final path,
// and the script only deletes the old launcher and starts the new one. In the request the path is
// escaped as one piece, so the separator becomes %2F and the space %20.
TEST_F(SelfUpdateTest, AnotherNameIsWrittenDirectlyAndEscapedWhole) {
  game_.Write("bin\\readme.txt", "the launcher's own folder");
  h.Run(h.Settings(PublishWithSelf("bin\\new launcher.exe", "new launcher", Md5Hex("new launcher"))));

  EXPECT_EQ(SelfRequests(),
            std::vector<std::string>{"good GET /" + name_ + "/bin%2Fnew%20launcher.exe.bz2 davodozedururoz"});
  EXPECT_EQ(game_.Read("bin\\new launcher.exe"), "new launcher");
  const std::string script = game_.Read("update.bat");
  EXPECT_EQ(script.find("ren "), std::string::npos);
  EXPECT_NE(script.find("\r\ndel \"launcher.exe\"\r\nif not exist \"launcher.exe\" goto replace\r\n"),
            std::string::npos);
  EXPECT_NE(script.find("\r\n:replace\r\nstart \"\" \"bin\\new launcher.exe\"\r\n"), std::string::npos);
}

// The first two cases reach the site and end with one box. The last two hold & or %, which have a
// meaning of their own in a batch file; they end with no request and no box. In all four the
// launcher keeps its bytes, no script is written and the end steps still run.
TEST_F(SelfUpdateTest, FailuresLeaveTheLauncherAndGoToTheEnd) {
  struct Case {
    const char* name;
    std::string path, published, hash;
    // Takes the stream off the site after files.xml has listed it, so that the transfer itself
    // fails.
    bool removeStream;
    const char16_t* box;  // nullptr: none
    // Whether the site sees a request for the stream. It must then be exactly one, so a retry
    // would fail the test.
    bool fetched;
  } cases[] = {
      {"transfer fails", "launcher.exe", "new", Md5Hex("new"), true, u"launcher.exe", true},
      {"digest differs", "launcher.exe", "new", Md5Hex("something else"), false, u"Hashes mismatch!", true},
      {"ampersand", "launcher & co.exe", "new", Md5Hex("new"), false, nullptr, false},
      {"percent", "launcher%PATH%.exe", "new", Md5Hex("new"), false, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each pass publishes into a fresh folder, the name growing by one x, so the request count
    // starts from zero again.
    name_ += "x";
    const String base = PublishWithSelf(c.path, c.published, c.hash);
    if (c.removeStream) TestSite::Get().Remove(name_ + "/" + c.path + ".bz2");
    h.Run(h.Settings(base));
    EXPECT_EQ(SelfRequests().size(), c.fetched ? 1u : 0u);
    const auto boxes = TakeShownBoxes();
    if (c.box) {
      ASSERT_EQ(boxes.size(), 1u);
      // The expected string is accepted as either the text or the caption, which lets one field
      // serve both kinds of box.
      EXPECT_TRUE(boxes[0].text == c.box || boxes[0].caption == c.box);
    } else {
      EXPECT_TRUE(boxes.empty());
    }
    EXPECT_FALSE(game_.Exists("update.bat"));
    EXPECT_EQ(game_.Read("launcher.exe"), "old launcher");
    EXPECT_TRUE(Headless::TakeStartedPrograms().empty());
    EXPECT_EQ(h.status.Caption(), u"Could not update files");
    EXPECT_EQ(h.status.Tag(), 3);
    EXPECT_TRUE(h.startButton.Enabled());  // the end steps ran
    EXPECT_FALSE(game_.Exists("game.txt"));
  }
}

TEST_F(SelfUpdateTest, TheSuccessorAndScriptGoBesideTheLauncherWhateverTheCurrentFolder) {
  // The launcher lives in a folder of its own; the process works elsewhere
  // (a shortcut with another "Start in").
  TempFolder launcher;
  WriteFileBytes(launcher.ProgramPath() + u"launcher.exe", "old launcher");
  Headless::SetApplicationExeName(launcher.ProgramPath() + u"launcher.exe");
  DownloadSettings settings = h.Settings(PublishWithSelf("launcher.exe", "new launcher", Md5Hex("new launcher")));
  // The default settings have to be built after SetApplicationExeName above, because the checks
  // below expect the folder of the launcher just set there and not game_.
  settings.launcherFolder = DownloadSettings().launcherFolder;  // what the window passes
  h.Run(settings);

  EXPECT_EQ(ReadWholeFile(launcher.File("launcher.exe.new")), "new launcher");
  EXPECT_NE(ReadWholeFile(launcher.File("update.bat")).find("ren \"launcher.exe.new\" \"launcher.exe\"\r\n"),
            std::string::npos);
  EXPECT_EQ(Headless::TakeStartedPrograms(), std::vector<String>{launcher.ProgramPath() + u"update.bat"});
  EXPECT_FALSE(game_.Exists("launcher.exe.new"));
  EXPECT_FALSE(game_.Exists("update.bat"));
}

TEST_F(SelfUpdateTest, AScriptThatCannotStartLeavesTheLauncherRunning) {
  // The refusal holds for the whole process, so it is lifted straight after the run, before any
  // check.
  Headless::RefuseToStartPrograms(true);
  h.Run(h.Settings(PublishWithSelf("launcher.exe", "new launcher", Md5Hex("new launcher"))));
  Headless::RefuseToStartPrograms(false);

  // Reported as a failed self-update: the run ends normally, nothing quits.
  EXPECT_EQ(h.status.Caption(), u"Could not update files");
  EXPECT_EQ(h.status.Tag(), 3);
  EXPECT_TRUE(h.startButton.Enabled());
  EXPECT_TRUE(h.fullCheckButton.Enabled());
  EXPECT_EQ(game_.Read("launcher.exe"), "old launcher");
  // A script that did not start stops the run ahead of the game files, just as a failed download
  // of the launcher does.
  EXPECT_FALSE(game_.Exists("game.txt"));
}

// The expected names are spelled out as bytes, two for each Cyrillic letter (л is D0 BB), to match
// the code page 65001, UTF-8, that the script selects in its second line.
TEST(UpdateScriptTest, NamesAreWrittenInUtf8) {
  EXPECT_EQ(UpdateScript(42, u"лаунчер.exe", u"лаунчер.exe", true),
            "@echo off\r\nchcp 65001\r\ntaskkill /PID 42\r\nping 127.0.0.1 -n 3 > nul\r\nset n=0\r\n:wait\r\n"
            "del \"\xD0\xBB\xD0\xB0\xD1\x83\xD0\xBD\xD1\x87\xD0\xB5\xD1\x80.exe\"\r\n"
            "if not exist \"\xD0\xBB\xD0\xB0\xD1\x83\xD0\xBD\xD1\x87\xD0\xB5\xD1\x80.exe\" goto replace\r\n"
            "set /a n+=1\r\nif %n%==30 goto replace\r\nping 127.0.0.1 -n 2 > nul\r\ngoto wait\r\n:replace\r\n"
            "ren \"\xD0\xBB\xD0\xB0\xD1\x83\xD0\xBD\xD1\x87\xD0\xB5\xD1\x80.exe.new\" "
            "\"\xD0\xBB\xD0\xB0\xD1\x83\xD0\xBD\xD1\x87\xD0\xB5\xD1\x80.exe\"\r\n"
            "start \"\" \"\xD0\xBB\xD0\xB0\xD1\x83\xD0\xBD\xD1\x87\xD0\xB5\xD1\x80.exe\"\r\ndel update.bat\r\n");
}

}  // namespace

#endif  // _WIN32
