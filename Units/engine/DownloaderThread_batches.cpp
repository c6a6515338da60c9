// The download phase: large entries one GET each, the rest in download.php
// batches whose answers are the files' bzip2 streams back to back.
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "DownloaderThread.h"
#include "Transfer.h"
#include "Unpack.h"
#include "platform/Dialogs.h"
#include "platform/SysUtils.h"

namespace {

constexpr const char* kUnit = "Units\\DownloaderThread";
// A large entry whose transfer ends without finishing its stream is asked for
// again; after this many attempts in a row it counts as failed.
constexpr int kLargeEntryAttempts = 3;

[[nodiscard]] bool ReportFailure(TDownloaderThread& job, const String& text) {
  job.writer.Discard();
  MessageBoxNoOwner(text, u"Unable to download...", MsgIcon::Error);
  job.pending.SetStatus(kTextCouldNotUpdate);
  job.PublishProgress();
  return false;
}

// The GET address of a large entry.
std::string LargeEntryAddress(const TDownloaderThread& job, const File& entry) {
  String path = entry.path;
  for (char16_t& c : path) {
    if (c == u'\\') c = u'/';
  }
  return SiteFileAddress(job, PathToUtf8(path) + ".bz2");
}

// A repeated GET of a large entry that asks for the rest of its stream.
struct Resumption {
  TDownloaderThread& job;
  int64_t from;                // bytes of the stream already written
  int status = 0;              // of the answer's status line
  int64_t rangeStart = -1;     // where its Content-Range starts; -1 without one
  bool partOfAnother = false;  // a part the writer cannot continue with
};

bool StartsWithNoCase(std::string_view line, std::string_view start) {
  if (line.size() < start.size()) return false;
  for (size_t i = 0; i < start.size(); ++i) {
    const char c = line[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) != start[i]) return false;
  }
  return true;
}

int64_t NumberAt(std::string_view line, size_t at) {
  while (at < line.size() && line[at] == ' ') ++at;
  int64_t n = -1;
  for (; at < line.size() && line[at] >= '0' && line[at] <= '9' && n < (int64_t{1} << 56); ++at) {
    n = (n < 0 ? 0 : n * 10) + (line[at] - '0');
  }
  return n;
}

// Header function of a resumed large entry. Decides, once the answer's
// headers are in, what its body is: the rest of the stream (206 from where it
// was cut), the whole stream or a server's page (written anew from the
// entry's start, as any repeat was), or a part from elsewhere (the transfer
// stops and the whole stream is asked for).
size_t ResumedAnswerHeader(char* data, size_t size, size_t count, void* context) {
  auto& r = *static_cast<Resumption*>(context);
  return GuardedCallback(r.job, [&]() -> size_t {
    const std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
      r.status = static_cast<int>(NumberAt(line, line.find(' ') == std::string_view::npos ? line.size()
                                                                                           : line.find(' ')));
      r.rangeStart = -1;
    } else if (StartsWithNoCase(line, "content-range:")) {
      const size_t unit = line.find("bytes");
      if (unit != std::string_view::npos) r.rangeStart = NumberAt(line, unit + 5);
    } else if (line == "\r\n" || line == "\n") {
      if (r.status == 206 && r.rangeStart == r.from) return line.size();
      if (r.status == 206 && r.rangeStart != 0) {
        r.partOfAnother = true;
        return 0;
      }
      r.job.writer.Restart();
    }
    return line.size();
  });
}

// Fetches the large entry being written: from its start, or with resumeFrom
// the rest of its stream after the bytes already written.
[[nodiscard]] bool FetchLargeEntry(TDownloaderThread& job, const std::vector<File>& work, int64_t resumeFrom) {
  const File& entry = work[static_cast<size_t>(job.writer.Drain().currentFile)];
  CURL* handle = curl_easy_init();
  if (!handle) return ReportFailure(job, entry.path);
  // A handle of its own for this one file; freed on every path.
  std::unique_ptr<CURL, void (*)(CURL*)> owner(handle, curl_easy_cleanup);
  job.transfer.url = LargeEntryAddress(job, entry);
  SetUpTransfer(handle, job, DownloadWriteCallback);
  Resumption resumption{job, resumeFrom};
  const std::string range = std::to_string(resumeFrom) + "-";
  if (resumeFrom > 0) {
    curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, ResumedAnswerHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &resumption);
  }
  CURLcode result = PerformEntryTransfer(handle, job);
  if (resumption.partOfAnother) {
    job.writer.Restart();
    curl_easy_setopt(handle, CURLOPT_RANGE, nullptr);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, nullptr);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, nullptr);
    result = PerformEntryTransfer(handle, job);
  }
  owner.reset();
  if (result != CURLE_OK) return ReportFailure(job, work[static_cast<size_t>(job.writer.Drain().currentFile)].path);
  return true;
}

[[nodiscard]] bool ReportBatchFailure(TDownloaderThread& job, const std::vector<File>& work) {
  const WriterVerdict& verdict = job.writer.Drain();
  String text = verdict.serverText;
  // Without an answer of the server's to show, the box names what failed: the
  // entry being fetched, or nothing when no byte of the answer came, as for
  // the manifest. The advice on letter case is for a path the server did not
  // find.
  if (text.empty()) {
    return ReportFailure(job, verdict.transferBytes > 0 ? work[static_cast<size_t>(verdict.currentFile)].path
                                                        : String());
  }
  if (text.compare(0, 7, u"Missing") == 0) text = text.size() >= 12 ? text.substr(8, text.size() - 12) : String();
  return ReportFailure(job, text + u"\n" + job.LookUpText(kTextPathCaseAdvice));
}

[[nodiscard]] bool FetchBatches(TDownloaderThread& job, const std::vector<File>& work) {
  const size_t n = work.size();
  job.transfer.url = StringToAnsi(job.settings.baseAddress) + "download.php";
  curl_easy_reset(transferHandle);
  SetUpTransfer(transferHandle, job, DownloadWriteCallback);
  curl_easy_setopt(transferHandle, CURLOPT_POST, 1L);

  std::string list;
  std::string body;
  int64_t sum = 0;
  String retriedPath;
  for (size_t i = static_cast<size_t>(job.writer.Drain().currentFile); i + 1 < n;) {
    sum += work[i].size;
    list += PathToUtf8(work[i].path) + ".bz2*";
    if (sum <= BatchLimit && i != n - 2) {
      ++i;
      continue;
    }
    list.pop_back();
    const std::string compressed = CompressBz2(list.data(), static_cast<unsigned>(list.size()));
    body = "files=" + UrlEscape(compressed);
    curl_easy_setopt(transferHandle, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(transferHandle, CURLOPT_USERAGENT, kUserAgent);
    const CURLcode result = PerformEntryTransfer(transferHandle, job);
    const WriterVerdict& verdict = job.writer.Drain();
    list.clear();
    sum = 0;
    // An answer can end early and still look like a complete HTTP answer
    // (empty, or cut inside a stream): only an answer that finished every
    // entry it was asked for counts.
    if (result != CURLE_OK || static_cast<size_t>(verdict.currentFile) <= i) {
      const File& current = work[static_cast<size_t>(verdict.currentFile)];
      const bool cutShort = result == CURLE_OK;
      if ((cutShort || verdict.lastBzResult == BZ_DATA_ERROR_MAGIC) && current.path != retriedPath) {
        // Ask once more, from the entry being written on, which is written
        // again from its start.
        retriedPath = current.path;
        job.writer.Restart();
        i = static_cast<size_t>(verdict.currentFile);
        continue;
      }
      if (cutShort) return ReportFailure(job, current.path);
      return ReportBatchFailure(job, work);
    }
    ++i;
  }
  job.pending.SetStatus(kTextDownloadComplete);
  job.PublishProgress();
  return true;
}

}  // namespace

std::string CompressBz2(const char* source, unsigned int sourceLen) {
  std::string dest(static_cast<size_t>(sourceLen * 1.01 + 1) + 600, '\0');
  auto destLen = static_cast<unsigned int>(dest.size());
  const int blockSize100k = 9, verbosity = 0, workFactor = 0;
  CHECK_OR_DIE(BZ2_bzBuffToBuffCompress(dest.data(), &destLen, const_cast<char*>(source), sourceLen,
                                        blockSize100k, verbosity, workFactor) == BZ_OK,
               kUnit);
  dest.resize(destLen);
  return dest;
}

void CreateDirectories(const String& launcherFolder, const std::vector<File>& work) {
  std::set<String> folders;  // ordinal: a folder before the folders inside it
  for (const File& f : work) {
    // "/" separates folders on Windows as "\\" does.
    for (size_t at = f.path.find_first_of(u"\\/"); at != String::npos; at = f.path.find_first_of(u"\\/", at + 1)) {
      folders.insert(f.path.substr(0, at));
    }
  }
  for (const String& folder : folders) {
    SystemError error = 0;
    if (!DirectoryExists(launcherFolder + folder) && !CreateDir(launcherFolder + folder, error)) {
      MessageBoxNoOwner(folder, IntToStr(error), MsgIcon::None);
    }
  }
}

bool DownloadFiles(TDownloaderThread& job, std::vector<File>& work) {
  CreateDirectories(job.settings.launcherFolder, work);
  if (work.empty()) {
    job.pending.SetStatus(kTextUpToDate);
    job.PublishProgress();
    return true;
  }
  SystemError error = 0;
  if (!ForceDirectories(job.settings.launcherFolder + ExtractFilePath(job.settings.gamePath), error)) {
    MessageBoxNoOwner(u"Nie utworzono dla run_custom", String(), MsgIcon::Error);
  }

  const UnfinishedDownloads writing(job.settings.launcherFolder);
  job.pending.SetTaskbarState(TaskbarState::Normal);
  job.progress.receivedBytes = 0;
  job.pending.SetTotalPosition(0).SetTotalMax(job.progress.totalBytes);
  job.PublishProgress();
  job.progress.sampleTime = PerformanceCounter();
  if (job.observer) job.observer->DownloadStarted();
  UpdateFromChunks(job, work);
  const WorkListScope lend(job, work);
  // The writer opens a phase's first entry with the phase's first bytes;
  // the bytes of chunks already count on the bars.
  if (job.progress.receivedBytes != 0) job.writer.Restart();

  ptrdiff_t lastLarge = -1;
  int attempts = 0;
  for (ptrdiff_t current; work[static_cast<size_t>(current = job.writer.Drain().currentFile)].size > LargeFileLimit;) {
    attempts = current == lastLarge ? attempts + 1 : 1;
    lastLarge = current;
    if (attempts > kLargeEntryAttempts) return ReportFailure(job, work[static_cast<size_t>(current)].path);
    // A repeated GET asks for the rest of the stream; one that has nothing
    // to go on from sends it from its start again.
    const int64_t resumeFrom = attempts > 1 ? job.writer.ResumePoint() : 0;
    if (attempts > 1 && resumeFrom == 0) job.writer.Restart();
    if (!FetchLargeEntry(job, work, resumeFrom)) return false;
  }
  if (!FetchBatches(job, work)) return false;
  if (job.observer) job.observer->DownloadFinished(job.progress.receivedBytes);
  return true;
}
