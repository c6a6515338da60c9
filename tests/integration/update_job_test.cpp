// The update job against a real HTTPS update site on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>

#include "JobHarness.h"
#include "ShownBoxes.h"
#include "TestSite.h"
#include "DownloaderThread.h"
#include "platform/SysUtils.h"

namespace {

constexpr const char* kHash = "0123456789abcdef0123456789abcdef";
// A manifest without entries parses and leaves nothing to fetch, so a run that reads it ends as up
// to date after the manifest step alone.
const std::string kEmptyManifest = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files>\n</files>\n";

// Gives each test its own site folders and one harness. A test that runs several jobs reuses that
// harness, so it must take the shown boxes after each run and, where it counts requests, change
// the folder.
class UpdateJobTest : public testing::Test {
 protected:
  void SetUp() override {
    TakeShownBoxes();
    folder_ = std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
              std::to_string(CurrentProcessId());
  }
  // Tests overwrite this process-wide address; without the reset, later settings would be built
  // with a folder or a refusing port of this test.
  void TearDown() override { SetFallbackBaseAddress(u"https://fallback.varnholt.example/"); }

  // A folder of the site for this test only.
  std::string Folder(const std::string& name) const { return folder_ + "-" + name; }
  // The port picks the kind of server: Refused stands for one that cannot be reached, WrongHost
  // and OtherCa for those with a certificate the launcher must reject.
  String Address(const std::string& name, TestSite::Port port = TestSite::Port::Good) const {
    return site().BaseAddress(Folder(name), port);
  }
  void Publish(const std::string& name, const std::string& manifest) const {
    site().Write(Folder(name) + "/files.xml", manifest);
  }
  static const TestSite& site() { return TestSite::Get(); }

  // What every run that reaches the end steps has in common, failed or not: bars full at 1 of 1,
  // both labels hidden and empty, both buttons enabled. Only the caption and the tag tell the
  // outcomes apart. A job stopped by an exception does not fit here, as its buttons stay disabled.
  void ExpectEndState(const char16_t* status, int tag) {
    EXPECT_EQ(h.status.Caption(), status);
    EXPECT_EQ(h.status.Tag(), tag);
    EXPECT_EQ(h.fileBar.Position(), 1);
    EXPECT_EQ(h.fileBar.Max(), 1);
    EXPECT_EQ(h.totalBar.Position(), 1);
    EXPECT_EQ(h.totalBar.Max(), 1);
    EXPECT_FALSE(h.download.Visible());
    EXPECT_FALSE(h.speed.Visible());
    EXPECT_EQ(h.download.Caption(), u"");
    EXPECT_EQ(h.speed.Caption(), u"");
    EXPECT_EQ(h.recordingTaskbar->state, TaskbarState::NoProgress);
    EXPECT_TRUE(h.startButton.Enabled());
    EXPECT_TRUE(h.fullCheckButton.Enabled());
  }

  std::string folder_;
  JobHarness h;
};

TEST_F(UpdateJobTest, ManifestFromThePrimaryAddress) {
  Publish("primary", kEmptyManifest);
  h.Run(h.Settings(Address("primary")));

  const auto requests = site().Requests("/" + Folder("primary") + "/");
  // This check has to be fatal, since the next line reads the first element.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], "good GET /" + Folder("primary") + "/files.xml davodozedururoz");
  EXPECT_TRUE(TakeShownBoxes().empty());
  ExpectEndState(u"All files are up to date, You may start the game", 7);
  // The manifest's length reached the bars, and through them the taskbar.
  const auto length = static_cast<uint64_t>(kEmptyManifest.size());
  EXPECT_GT(h.recordingTaskbar->valueCalls, 0);
  EXPECT_EQ(h.recordingTaskbar->completed, 1u);  // the end steps fill the bar
  // The manifest is 56 bytes long, so the history must hold the pair (56, 56) from the moment all
  // of it had arrived. The final value cannot show this, because the end steps have replaced it
  // with 1.
  EXPECT_TRUE(std::count(h.recordingTaskbar->history.begin(), h.recordingTaskbar->history.end(),
                         std::make_pair(length, length)) >= 1);
}

TEST_F(UpdateJobTest, AManifestWithoutContentLengthStillArrives) {
  Publish("chunked", kEmptyManifest);
  SetFallbackBaseAddress(Address("unused"));
  // The file is published in the plain folder; the chunked/ prefix in the address only selects how
  // the site serves it. No request to the fallback proves that this answer was accepted.
  h.Run(h.Settings(site().BaseAddress("chunked/" + Folder("chunked"))));
  EXPECT_EQ(site().Requests("/" + Folder("unused")).size(), 0u);
  ExpectEndState(u"All files are up to date, You may start the game", 7);
}

TEST_F(UpdateJobTest, UnreachablePrimaryFallsBackForTheRestOfTheRun) {
  Publish("fallback", kEmptyManifest);
  // Has to come before h.Settings, which takes its copy of the fallback address at that point.
  SetFallbackBaseAddress(Address("fallback"));
  h.Run(h.Settings(Address("primary", TestSite::Port::Refused)));

  EXPECT_EQ(site().Requests("/" + Folder("fallback") + "/files.xml").size(), 1u);
  EXPECT_TRUE(TakeShownBoxes().empty());
  ExpectEndState(u"All files are up to date, You may start the game", 7);
  EXPECT_EQ(h.lastBaseAddress, Address("fallback"));
}

TEST_F(UpdateJobTest, TheFallbackAddressTravelsInTheJobsSettings) {
  // Once the window has built the settings, the job reads only its copy.
  Publish("fallback", kEmptyManifest);
  DownloadSettings settings = h.Settings(Address("primary", TestSite::Port::Refused));
  settings.fallbackAddress = Address("fallback");
  // Changed after the settings were built, and to a port that refuses: a job that read the shared
  // address instead of its copy would end with tag 3.
  SetFallbackBaseAddress(Address("elsewhere", TestSite::Port::Refused));
  h.Run(settings);
  EXPECT_TRUE(TakeShownBoxes().empty());
  ExpectEndState(u"All files are up to date, You may start the game", 7);
  EXPECT_EQ(h.lastBaseAddress, Address("fallback"));
}

TEST_F(UpdateJobTest, BothAddressesUnreachable) {
  SetFallbackBaseAddress(Address("fallback", TestSite::Port::Refused));
  h.Run(h.Settings(Address("primary", TestSite::Port::Refused)));

  const auto boxes = TakeShownBoxes();
  // Two failed addresses give one box for the whole run, not one each.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"");
  EXPECT_EQ(boxes[0].caption, u"Unable to download...");
  EXPECT_EQ(boxes[0].icon, MsgIcon::Error);
  ExpectEndState(u"Could not update files", 3);
}

// Certificates are checked: a server whose certificate names another host, or
// comes from a CA the launcher does not trust, is as good as unreachable.
TEST_F(UpdateJobTest, UntrustedCertificatesAreRefused) {
  for (TestSite::Port port : {TestSite::Port::WrongHost, TestSite::Port::OtherCa}) {
    const std::string name = port == TestSite::Port::WrongHost ? "wronghost" : "otherca";
    SCOPED_TRACE(name);
    Publish(name, kEmptyManifest);
    // The fallback gets the same bad certificate, so the run cannot be rescued and has to end as
    // failed. No logged request means the connection was given up before anything was asked.
    SetFallbackBaseAddress(Address(name, port));
    h.Run(h.Settings(Address(name, port)));
    EXPECT_EQ(site().Requests("/" + Folder(name)).size(), 0u) << "a request got through";
    const auto boxes = TakeShownBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"Unable to download...");
    ExpectEndState(u"Could not update files", 3);
  }
}

TEST_F(UpdateJobTest, PrimaryAnswering404FallsBackWithTheAmountHidden) {
  Publish("fallback", kEmptyManifest);
  SetFallbackBaseAddress(Address("fallback"));
  std::vector<bool> downloadVisible;
  std::vector<bool> speedVisible;
  // The end steps hide both labels, so their final state says nothing about the run. The handlers
  // record the visibility at each change instead.
  h.download.SetOnChange([&] { downloadVisible.push_back(h.download.Visible()); });
  h.speed.SetOnChange([&] { speedVisible.push_back(h.speed.Visible()); });
  h.Run(h.Settings(site().BaseAddress("404/" + Folder("primary"))));

  EXPECT_EQ(site().Requests("/404/" + Folder("primary") + "/files.xml").size(), 1u);
  EXPECT_EQ(site().Requests("/" + Folder("fallback") + "/files.xml").size(), 1u);
  EXPECT_TRUE(TakeShownBoxes().empty());
  ExpectEndState(u"All files are up to date, You may start the game", 7);
  // Shown at the start, hidden when the first answer arrived, never shown again.
  ASSERT_FALSE(downloadVisible.empty());
  EXPECT_TRUE(downloadVisible.front());
  const auto hidden = std::find(downloadVisible.begin(), downloadVisible.end(), false);
  ASSERT_NE(hidden, downloadVisible.end());
  // From the first hidden entry onwards not one may be visible again, even though a second
  // download follows.
  EXPECT_EQ(std::count(hidden, downloadVisible.end(), true), 0);
  // The speed label does come back for the second attempt.
  EXPECT_GE(std::count(speedVisible.begin(), speedVisible.end(), true), 2);
}

TEST_F(UpdateJobTest, BothManifestsUnparsableEndSilently) {
  // The text breaks off inside a tag, so no parser can take it as well-formed XML.
  site().Write(Folder("fallback") + "/files.xml", "<files><normal path=\"a\"");
  SetFallbackBaseAddress(Address("fallback"));
  h.Run(h.Settings(site().BaseAddress("404/" + Folder("primary"))));

  EXPECT_EQ(site().Requests("/" + Folder("fallback") + "/files.xml").size(), 1u);
  // Unlike two unreachable addresses, two unreadable manifests bring up no box and leave the
  // status text empty, with tag 8 instead of 3.
  EXPECT_TRUE(TakeShownBoxes().empty());
  ExpectEndState(u"", 8);
}

// A stock web server's answer to a missing or moved files.xml is well-formed
// HTML, which as XML would read as entries without a hash. An answer that is
// not 2xx is no manifest: the fallback address is tried.
TEST_F(UpdateJobTest, AnErrorOrRedirectStatusIsNoManifest) {
  for (const char* status : {"status-404", "status-302", "status-500"}) {
    SCOPED_TRACE(status);
    // A longer folder name for each pass keeps the fallback's request count at one.
    folder_ += "x";
    Publish("fallback", kEmptyManifest);
    // The primary folder holds a perfectly good manifest, so only the status of the answer can
    // make the job turn it down.
    Publish("primary", kEmptyManifest);
    SetFallbackBaseAddress(Address("fallback"));
    h.Run(h.Settings(site().BaseAddress(std::string(status) + "/" + Folder("primary"))));
    EXPECT_EQ(site().Requests("/" + Folder("fallback") + "/files.xml").size(), 1u);
    EXPECT_TRUE(TakeShownBoxes().empty());
    ExpectEndState(u"All files are up to date, You may start the game", 7);
    EXPECT_EQ(h.lastBaseAddress, Address("fallback"));
  }
  // Both answered so: the run ends as for two manifests that do not parse.
  folder_ += "y";
  Publish("fallback", kEmptyManifest);
  SetFallbackBaseAddress(site().BaseAddress("status-302/" + Folder("fallback")));
  h.Run(h.Settings(site().BaseAddress("status-404/" + Folder("primary"))));
  EXPECT_TRUE(TakeShownBoxes().empty());
  ExpectEndState(u"", 8);
}

// The exception ends the job before the end steps, so both buttons stay disabled and
// ExpectEndState cannot be used.
TEST_F(UpdateJobTest, AnInvalidHashStopsTheJobThroughTheExceptionDisplay) {
  Publish("primary", "<files>\n<normal path=\"a.txt\" size=\"3\" hash=\"xyz\" />\n</files>\n");
  h.Run(h.Settings(Address("primary")));

  const auto boxes = TakeShownBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Invalid hash: xyz");
  EXPECT_EQ(boxes[0].icon, MsgIcon::Error);
  EXPECT_FALSE(h.startButton.Enabled());
  EXPECT_FALSE(h.fullCheckButton.Enabled());
  EXPECT_EQ(h.status.Caption(), u"");  // what the manifest step left
}

TEST_F(UpdateJobTest, AMissingTextStopsTheJobWithTheListError) {
  Publish("primary", kEmptyManifest);
  TStringList shortList;
  shortList.Add(u"only");
  DownloadSettings settings = h.Settings(Address("primary"));
  // The settings hold only a pointer, so the list has to outlive the run. With a single entry,
  // index 0 is the last valid one, and the job's request for index 8 raises the list's own error.
  settings.texts = &shortList;
  h.Run(settings);

  const auto boxes = TakeShownBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"List index out of bounds (8)");
  EXPECT_FALSE(h.startButton.Enabled());
}

TEST_F(UpdateJobTest, TextsAreLookedUpWhenShown) {
  // The window refills its list when the language changes; the job reads it
  // at the moment it needs a text.
  Publish("primary", kEmptyManifest);
  TStringList texts;
  FillEnglishTexts(texts);
  DownloadSettings settings = h.Settings(Address("primary"));
  settings.texts = &texts;
  // Swaps the texts in the middle of the run: tag 8 appears before the final text, number 7, is
  // looked up. The second condition stops a further refill once the Russian text is in place.
  h.status.SetOnChange([&] {
    if (h.status.Tag() == 8 && texts.Strings(7) != u"Все файлы актуальны") {
      TStringList russian;
      FillEnglishTexts(russian);
      texts.Clear();
      for (int i = 0; i < russian.Count(); ++i) texts.Add(i == 7 ? String(u"Все файлы актуальны") : russian.Strings(i));
    }
  });
  h.Run(settings);
  // A job that had copied its texts at the start would show the English one here.
  EXPECT_EQ(h.status.Caption(), u"Все файлы актуальны");
}

using UpdateJobDeathTest = UpdateJobTest;

// EXPECT_EXIT runs the block in a child process, so the exit with code 1 does not take the test
// program with it. The empty address is refused in the same way as one that merely lacks the
// slash. The expected message is a regular expression, hence the escaped brackets and question
// mark.
TEST_F(UpdateJobDeathTest, ABaseAddressWithoutTrailingSlashEndsTheProcess) {
  for (const char16_t* address : {u"https://127.0.0.1/updates", u""}) {
    SCOPED_TRACE(StringToUtf8(address));
    EXPECT_EXIT(
        {
          TDownloaderThread job(true, h.Settings(address), &h.taskbar, &h.storedTimestamp);
          job.Start();
        },
        testing::ExitedWithCode(1),
        "Error: Address is not ending with \"/\"! \\(Did you use Moltrane\\?\\)");
  }
}

}  // namespace
