// The launcher replaces itself when the manifest lists another launcher: it
// fetches the new one, leaves a script that swaps the files once this
// process has gone, starts that script and ends.
#include "DownloaderThread.h"
#include "Transfer.h"
#include "Unpack.h"
#include "platform/Dialogs.h"
#include "platform/Shell.h"
#include "platform/SysUtils.h"
#include "platform/WindowThread.h"

namespace {

// Characters the command interpreter treats specially: a name holding one
// could change what update.bat does.
constexpr char16_t kScriptSpecials[] = u"\"%!^&|<>";

int Refuse(TDownloaderThread& job) {
  job.pending.SetStatus(kTextCouldNotUpdate);
  job.PublishProgress();
  return -1;
}

}  // namespace

std::string UpdateScript(uint32_t processId, const String& launcherName, const String& path, bool renameNew) {
  // The console reads the script as UTF-8 from line 2 on, so every name is
  // written in UTF-8.
  const std::string name = StringToUtf8(path);
  const std::string old = "\"" + StringToUtf8(launcherName) + "\"";
  std::string script = "@echo off\r\nchcp 65001\r\n";
  script += "taskkill /PID " + std::to_string(processId) + "\r\n";
  script += "ping 127.0.0.1 -n 3 > nul\r\n";
  // The running image cannot be deleted, and a launcher can take several
  // seconds to end on a loaded machine. Renaming over it or starting it then
  // would start the old launcher, which would fetch its successor again: so
  // try the delete about once a second until the file is gone. After about
  // 30 s go on anyway, so that a launcher that never ends is still started.
  script += "set n=0\r\n:wait\r\n";
  script += "del " + old + "\r\n";
  script += "if not exist " + old + " goto replace\r\n";
  script += "set /a n+=1\r\nif %n%==30 goto replace\r\n";
  script += "ping 127.0.0.1 -n 2 > nul\r\ngoto wait\r\n:replace\r\n";
  if (renameNew) script += "ren \"" + name + ".new\" \"" + name + "\"\r\n";
  script += "start \"\" \"" + name + "\"\r\n";
  script += "del update.bat\r\n";
  return script;
}

int SelfUpdate(TDownloaderThread& job, File self) {
  Md5Digest digest;
  if (Md5OfFile(ApplicationExeName(), digest) && digest == self.hash) return 0;
  if (self.path.find_first_of(kScriptSpecials) != String::npos) return Refuse(job);

  job.pending.SetStatus(kTextDownloading, self.path);
  job.PublishProgress();

  std::vector<File> work{self, File()};
  const WorkListScope lend(job, work);
  const UnfinishedDownloads writing(job.settings.launcherFolder);
  job.progress.totalBytes = self.size;
  job.progress.receivedBytes = 0;

  String relative = self.path + u".bz2";
  for (char16_t& c : relative) {
    if (c == u'\\') c = u'/';
  }
  // Names travel as UTF-8, as the site stores them; every slash is escaped.
  job.transfer.url = StringToAnsi(job.settings.baseAddress) + UrlEscape(PathToUtf8(relative));
  SetUpTransfer(transferHandle, job, DownloadWriteCallback);
  job.progress.sampleTime = PerformanceCounter();
  const CURLcode result = PerformEntryTransfer(transferHandle, job);
  const WriterVerdict& verdict = job.writer.Drain();
  if (result != CURLE_OK) {
    job.writer.Discard();
    MessageBoxNoOwner(self.path, u"Unable to download...", MsgIcon::Error);
    return Refuse(job);
  }
  // The stream must have ended, and with the published digest.
  if (verdict.currentFile != 1 || !verdict.lastDigestMatched) {
    job.writer.Discard();
    return Refuse(job);
  }

  curl_easy_cleanup(transferHandle);
  transferHandle = nullptr;
  const String folder = job.settings.launcherFolder;
  const bool renameNew = FileExists(folder + self.path + u".new");
  WriteFileBytes(folder + u"update.bat",
                 UpdateScript(CurrentProcessId(), ExtractFileName(ApplicationExeName()), self.path, renameNew));
  // Without the script nobody would replace the launcher: it keeps running.
  if (!StartHidden(folder + u"update.bat", folder)) return Refuse(job);
  WindowThread::Quit(0);
  return 1;
}
