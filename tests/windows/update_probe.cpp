// A stand-in launcher for end-to-end runs on Windows: it runs one update job
// against the site named in probe-site.txt beside it, in the folder it lives
// in, and appends "<md5 of itself> <how the job ended>" to probe.log there.
// A number of seconds in probe-linger.txt beside it makes a launcher that
// left for its replacement stay alive that long after being asked to end, as
// a slow machine's launcher does.
#include <openssl/md5.h>

#include <cstdio>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "JobHarness.h"
#include "DownloaderThread.h"
#include "platform/SysUtils.h"
#include "platform/WindowThread.h"

namespace {

std::string Local(const String& path) { return StringToUtf8(path); }

std::string Md5OfSelf() {
  Md5Digest digest{};
  if (!Md5OfFile(ApplicationExeName(), digest)) return "unreadable";
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (uint8_t b : digest) {
    text += hex[b >> 4];
    text += hex[b & 15];
  }
  return text;
}

}  // namespace

int main() {
  WindowThread::Bind();
  const String folder = ApplicationFolder();
  std::ifstream siteFile(Local(folder + u"probe-site.txt"));
  std::string site;
  std::getline(siteFile, site);

  JobHarness h;
  DownloadSettings settings = h.Settings(Utf8ToString(site));
  settings.gamePath = u"game.exe";
  bool quit = false;
  {
    TDownloaderThread job(true, settings, &h.taskbar, &h.storedTimestamp);
    job.Start();
    // The job either ends by itself or asks the application to end.
    WindowThread::PumpUntil([&] { return job.Finished(); });
  }
  (void)quit;
  {
    std::ofstream log(Local(folder + u"probe.log"), std::ios::app);
    log << Md5OfSelf() << ' ' << h.status.Tag() << ' ' << StringToUtf8(h.status.Caption()) << '\n';
  }
  int lingerSeconds = 0;
  std::ifstream(Local(folder + u"probe-linger.txt")) >> lingerSeconds;
  if (h.status.Tag() == -4 && lingerSeconds > 0) std::this_thread::sleep_for(std::chrono::seconds(lingerSeconds));
  return 0;
}
