// Received bzip2 data unpacked, verified and written as it arrives, whatever
// the chunks look like.
#include <gtest/gtest.h>

#include <cctype>

#include "JobHarness.h"
#include "ShownBoxes.h"
#include "SiteContent.h"
#include "DownloaderThread.h"
#include "platform/SysUtils.h"

namespace {

struct Plain {
  std::string path;
  std::string content;
};

// A job that is fed chunks by hand, on the window thread, as libcurl would
// feed them to its write function; unpacked on that thread (1) or by the
// parallel pipeline (4 threads).
class UnpackTest : public testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override { TakeShownBoxes(); }

  void Prepare(const std::vector<Plain>& files) {
    work_.clear();
    stream_.clear();
    for (const Plain& p : files) {
      const std::string bz = Bz2(p.content);
      File f(false, false, Utf8ToString(p.path), Md5Hex(p.content), static_cast<int64_t>(bz.size()), 0);
      work_.push_back(f);
      stream_ += bz;
    }
    work_.emplace_back();
    DownloadSettings settings = h_.Settings(u"https://127.0.0.1/");
    settings.decoderThreads = GetParam();
    job_ = std::make_unique<TDownloaderThread>(true, settings, &h_.taskbar,
                                               &h_.storedTimestamp);
    job_->writer.BeginPhase(work_);
    job_->writer.BeginTransfer();
    job_->progress.receivedBytes = 0;
    job_->progress.totalBytes = static_cast<int64_t>(stream_.size());
    job_->progress.sampleTime = PerformanceCounter();
  }

  // Feeds the chunks; returns false at the first one the callback refused.
  bool Feed(const std::string& bytes, const std::vector<size_t>& cuts) {
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(bytes.size());
    for (size_t to : ends) {
      std::string chunk = bytes.substr(from, to - from);
      if (DownloadWriteCallback(chunk.data(), 1, chunk.size(), job_.get()) != chunk.size()) return false;
      from = to;
    }
    // As a transfer's end does: everything taken is written.
    job_->writer.Drain();
    return true;
  }

  WorkInTempFolder folder_;
  JobHarness h_;
  std::vector<File> work_;
  std::string stream_;
  std::unique_ptr<TDownloaderThread> job_;
};

const std::vector<Plain> kThreeFiles = {
    {"a.txt", "first file\r\n" + std::string(1500, 'a')},
    // Over 64 KiB of plain bytes from a few compressed ones: the decompressor
    // still holds output after it has taken the stream's last byte.
    {"b.bin", std::string(200000, '\0')},
    {"c.txt", "third"},
};

TEST_P(UnpackTest, AChunkBoundaryAnywhereGivesTheSameFiles) {
  Prepare(kThreeFiles);
  const size_t length = stream_.size();
  for (size_t cut = 0; cut <= length; ++cut) {
    SCOPED_TRACE(cut);
    Prepare(kThreeFiles);
    ASSERT_TRUE(Feed(stream_, {cut}));
    for (const Plain& p : kThreeFiles) ASSERT_EQ(folder_.Read(p.path), p.content) << p.path;
    ASSERT_EQ(job_->writer.Drain().currentFile, 3);  // resting on the end marker
    ASSERT_FALSE(job_->writer.file.IsOpen());
  }
  // One byte at a time: every boundary at once.
  Prepare(kThreeFiles);
  std::vector<size_t> everyByte;
  for (size_t i = 1; i < length; ++i) everyByte.push_back(i);
  ASSERT_TRUE(Feed(stream_, everyByte));
  for (const Plain& p : kThreeFiles) EXPECT_EQ(folder_.Read(p.path), p.content) << p.path;
  EXPECT_TRUE(TakeShownBoxes().empty());
}

TEST_P(UnpackTest, TheStateOfAFileCarriesOverToTheNextTransfer) {
  Prepare(kThreeFiles);
  const size_t half = Bz2(kThreeFiles[0].content).size() / 2;
  ASSERT_TRUE(Feed(stream_.substr(0, half), {}));
  EXPECT_TRUE(job_->writer.file.IsOpen());
  ASSERT_TRUE(Feed(stream_.substr(half), {}));
  for (const Plain& p : kThreeFiles) EXPECT_EQ(folder_.Read(p.path), p.content);
}

TEST_P(UnpackTest, AResponseEndingAtAStreamEndOpensTheNextFile) {
  Prepare(kThreeFiles);
  const size_t first = Bz2(kThreeFiles[0].content).size();
  ASSERT_TRUE(Feed(stream_.substr(0, first), {}));
  EXPECT_EQ(job_->writer.Drain().currentFile, 1);
  // Its new content is begun beside it; b.bin itself comes once it is whole.
  const std::string unfinished = StringToUtf8(TEntryFile::UnfinishedName(u"b.bin"));
  EXPECT_TRUE(folder_.Exists(unfinished));
  EXPECT_EQ(folder_.Read(unfinished), "");
  EXPECT_FALSE(folder_.Exists("b.bin"));
  EXPECT_EQ(h_.status.Caption(), u"Downloading b.bin");
  EXPECT_EQ(h_.status.Tag(), -4);
  EXPECT_EQ(h_.fileBar.Position(), 0);
  EXPECT_EQ(h_.fileBar.Max(), work_[1].size);
}

TEST_P(UnpackTest, TheBarsFollowTheCompressedBytes) {
  Prepare(kThreeFiles);
  const size_t first = Bz2(kThreeFiles[0].content).size();
  ASSERT_TRUE(Feed(stream_.substr(0, first + 10), {}));
  EXPECT_EQ(h_.fileBar.Position(), 10);  // bytes of b.bin's stream so far
  EXPECT_EQ(h_.fileBar.Max(), work_[1].size);
  EXPECT_EQ(h_.totalBar.Position(), static_cast<int64_t>(first + 10));
  EXPECT_TRUE(h_.download.Visible());
  EXPECT_TRUE(h_.speed.Visible());
  EXPECT_EQ(h_.percent.Caption(), FormatPercent(static_cast<int64_t>(first + 10), job_->progress.totalBytes));
}

TEST_P(UnpackTest, ADigestMismatchIsShownAndTheNextFilesAreWritten) {
  Prepare(kThreeFiles);
  work_[0].hash[0] ^= 1;
  folder_.Write("a.txt", "the version before");
  ASSERT_TRUE(Feed(stream_, {}));
  const auto boxes = TakeShownBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Hashes mismatch!");
  EXPECT_EQ(boxes[0].caption, u"a.txt");
  EXPECT_EQ(boxes[0].icon, MsgIcon::Error);
  // Bytes that are not what was published never take the old file's place.
  EXPECT_EQ(folder_.Read("a.txt"), "the version before");
  EXPECT_FALSE(folder_.Exists(StringToUtf8(TEntryFile::UnfinishedName(u"a.txt"))));
  for (size_t i = 1; i < kThreeFiles.size(); ++i) EXPECT_EQ(folder_.Read(kThreeFiles[i].path), kThreeFiles[i].content);
}

TEST_P(UnpackTest, BytesAfterTheLastStreamAbortTheTransfer) {
  Prepare(kThreeFiles);
  const std::string tail = "trailing";
  EXPECT_FALSE(Feed(stream_ + tail, {}));
  const auto boxes = TakeShownBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"BZ_Error: -2");
  // The chunk as text; a real box shows it up to its first NUL byte.
  EXPECT_EQ(boxes[0].text.substr(0, 3), u"BZh");
  EXPECT_EQ(AnsiToString(stream_ + tail).rfind(boxes[0].text, 0), 0u);
  EXPECT_EQ(boxes[0].icon, MsgIcon::None);
  EXPECT_EQ(job_->writer.Drain().lastBzResult, -2);
  for (const Plain& p : kThreeFiles) EXPECT_EQ(folder_.Read(p.path), p.content);
}

TEST_P(UnpackTest, AnAnswerThatIsNotBzip2IsKeptForTheReport) {
  Prepare(kThreeFiles);
  const std::string answer = "Missing a.txt.bz2";
  EXPECT_TRUE(Feed(answer, {}));  // read on: more of the text may follow
  EXPECT_TRUE(job_->writer.EndTransfer());  // the answer was text, read to its end
  EXPECT_TRUE(TakeShownBoxes().empty());
  EXPECT_EQ(job_->writer.Drain().lastBzResult, -5);
  EXPECT_EQ(job_->writer.Drain().serverText, u"Missing a.txt.bz2");
  // Only what the decompressor read before it gave up counts as received.
  EXPECT_LT(job_->progress.receivedBytes, 4);
  // The repeated request streams into the same entry from the start.
  ASSERT_TRUE(Feed(stream_, {}));
  for (const Plain& p : kThreeFiles) EXPECT_EQ(folder_.Read(p.path), p.content);
}

TEST_P(UnpackTest, AnAnswerThatIsNotBzip2InTheMiddleOfABatch) {
  Prepare(kThreeFiles);
  const size_t first = Bz2(kThreeFiles[0].content).size();
  EXPECT_TRUE(Feed(stream_.substr(0, first) + "Missing b.bin.bz2", {}));
  // The server's text alone, without the stream bytes before it.
  EXPECT_EQ(job_->writer.Drain().serverText, u"Missing b.bin.bz2");
  EXPECT_GE(job_->progress.receivedBytes, static_cast<int64_t>(first));
  EXPECT_LT(job_->progress.receivedBytes, static_cast<int64_t>(first) + 4);
  EXPECT_EQ(job_->writer.Drain().currentFile, 1);
  // The next batch starts with b.bin and writes it from its start.
  EXPECT_TRUE(job_->writer.EndTransfer());  // the answer was text, read to its end
  job_->writer.Restart();
  ASSERT_TRUE(Feed(stream_.substr(first), {}));
  for (const Plain& p : kThreeFiles) EXPECT_EQ(folder_.Read(p.path), p.content);
}

TEST_P(UnpackTest, AnAnswerThatIsNotBzip2IsReadWholeWhateverItsPieces) {
  // A refusal that arrives a byte at a time still names the whole path; an
  // endless one is read only up to a bound.
  Prepare(kThreeFiles);
  const std::string answer = "Missing data\\maps\\b.bin.bz2";
  std::vector<size_t> everyByte;
  for (size_t i = 1; i < answer.size(); ++i) everyByte.push_back(i);
  EXPECT_TRUE(Feed(answer, everyByte));
  EXPECT_TRUE(job_->writer.EndTransfer());  // the answer was text, read to its end
  EXPECT_EQ(job_->writer.Drain().serverText, AnsiToString(answer));
  EXPECT_TRUE(TakeShownBoxes().empty());

  Prepare(kThreeFiles);
  const std::string page(1000, 'x');
  size_t taken = 0;
  for (int i = 0; i < 100 && Feed(page, {}); ++i) taken += page.size();
  EXPECT_LE(taken, 8192u);
  EXPECT_LE(job_->writer.Drain().serverText.size(), 8192u);
  EXPECT_GE(job_->writer.Drain().serverText.size(), 1000u);
}

TEST_P(UnpackTest, ACutEntryIsWrittenAgainFromItsStart) {
  Prepare(kThreeFiles);
  const size_t first = Bz2(kThreeFiles[0].content).size();
  ASSERT_TRUE(Feed(stream_.substr(0, first + 40), {}));  // b.bin cut after 40 bytes
  job_->writer.Restart();
  ASSERT_TRUE(Feed(stream_.substr(first), {}));
  EXPECT_TRUE(TakeShownBoxes().empty());
  for (const Plain& p : kThreeFiles) EXPECT_EQ(folder_.Read(p.path), p.content);
}

TEST_P(UnpackTest, TheLaunchersOwnNameIsWrittenBesideIt) {
  const std::string self = StringToUtf8(ExtractFileName(ApplicationExeName()));
  Prepare({{self, "new launcher"}});
  ASSERT_TRUE(Feed(stream_, {}));
  EXPECT_EQ(folder_.Read(self + ".new"), "new launcher");
  EXPECT_FALSE(folder_.Exists(self));
}

TEST_P(UnpackTest, TheLaunchersOwnNameIsMatchedWithoutRegardToCase) {
  // Windows names one file by "Launcher.exe" and "launcher.exe": the running
  // launcher must not be written over whichever the manifest says.
  std::string self = StringToUtf8(ExtractFileName(ApplicationExeName()));
  for (char& c : self) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Prepare({{self, "new launcher"}});
  ASSERT_TRUE(Feed(stream_, {}));
  EXPECT_EQ(folder_.Read(self + ".new"), "new launcher");
  EXPECT_FALSE(folder_.Exists(self));
}

TEST_P(UnpackTest, AFirstFileThatCannotBeCreatedIsInUse) {
  Prepare({{"no-such-folder\\a.txt", "x"}});
  EXPECT_FALSE(Feed(stream_, {}));
  const auto boxes = TakeShownBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text.substr(0, 14), u"FILE IN USE!\n\n");
  EXPECT_EQ(boxes[0].icon, MsgIcon::Error);
  EXPECT_NE(boxes[0].caption, u"0");  // the system error number
}

TEST_P(UnpackTest, TheSpeedWaitsForTheFirstSecond) {
  Prepare(kThreeFiles);
  ASSERT_TRUE(Feed(stream_.substr(0, 100), {}));
  EXPECT_EQ(h_.speed.Caption(), u"");
  job_->progress.sampleTime -= 2 * job_->progress.counterFrequency;  // as if two seconds had passed
  ASSERT_TRUE(Feed(stream_.substr(100), {}));
  EXPECT_NE(h_.speed.Caption(), u"");
  EXPECT_EQ(job_->progress.sampleBytes, job_->progress.receivedBytes);
}

TEST(DownloadTextTest, AmountAndPercentage) {
  struct Case {
    int64_t received, total;
    const char16_t* amount;
    const char16_t* percent;
  } cases[] = {
      {0, 5000000, u"0 MB / 5 MB", u"0%"},
      {2500000, 5000000, u"2 MB / 5 MB", u"50%"},
      {1000000000, 1000000000, u"1000 MB / 1000 MB", u"100%"},
      {1000000001, 1000000001, u"1.0 GB / 1.0 GB", u"100%"},
      {1000000001, 3500000000, u"1.0 GB / 3.5 GB", u"28%"},
      {5, 0, u"0 MB / 0 MB", u"0%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.received);
    EXPECT_EQ(FormatDownloadAmount(c.received, c.total), c.amount);
    EXPECT_EQ(FormatPercent(c.received, c.total), c.percent);
  }
}

INSTANTIATE_TEST_SUITE_P(DecoderThreads, UnpackTest, testing::Values(1u, 4u));

}  // namespace
