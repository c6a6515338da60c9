// Placeholders for the steps after the manifest until they are built: they
// refuse the work instead of pretending to do it.
#include "Units/DownloaderThread.h"
#include "platform/SysUtils.h"

int SelfUpdate(TDownloaderThread&, File self) {
  throw Exception(u"Replacing the launcher is not available in this build (" + self.path + u")");
}

// No file is checked: every entry counts as out of date.
void VerifyLocalFiles(TDownloaderThread& job, std::vector<File>& work, bool, uint64_t) {
  job.totalBytes = 0;
  for (const File& f : work) job.totalBytes += f.size;
  if (!work.empty()) work.emplace_back();
}

bool DownloadFiles(TDownloaderThread& job, std::vector<File>& work) {
  if (work.empty() || work.front().size == 0) {
    job.pending.SetStatus(kTextUpToDate);
    job.PublishProgress();
    return true;
  }
  throw Exception(u"Downloading game files is not available in this build");
}
