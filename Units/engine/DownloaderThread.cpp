#include "DownloaderThread.h"

#include <curl/curl.h>

#include <mutex>

#include "Transfer.h"
#include "Unpack.h"
#include "platform/Dialogs.h"
#include "platform/Files.h"
#include "platform/SysUtils.h"

CURL* transferHandle = nullptr;

namespace {

constexpr const char* kUnit = "Units\\DownloaderThread";

std::mutex g_hooksMutex;
String g_fallbackBaseAddress = u"https://fallback.varnholt.example/";
std::function<void()> g_closeCommand;
std::optional<Ed25519PublicKey> g_manifestKey;

}  // namespace

String FallbackBaseAddress() {
  std::lock_guard<std::mutex> lock(g_hooksMutex);
  return g_fallbackBaseAddress;
}

void SetFallbackBaseAddress(const String& address) {
  std::lock_guard<std::mutex> lock(g_hooksMutex);
  g_fallbackBaseAddress = address;
}

std::optional<Ed25519PublicKey> ManifestPublicKey() {
  std::lock_guard<std::mutex> lock(g_hooksMutex);
  return g_manifestKey;
}

void SetManifestPublicKey(const std::optional<Ed25519PublicKey>& key) {
  std::lock_guard<std::mutex> lock(g_hooksMutex);
  g_manifestKey = key;
}

void SetCloseCommand(std::function<void()> close) {
  std::lock_guard<std::mutex> lock(g_hooksMutex);
  g_closeCommand = std::move(close);
}

void InvokeCloseCommand() {
  std::function<void()> close;
  {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    close = g_closeCommand;
  }
  if (close) close();
  ExitProcessNow(0);
}

PendingView& PendingView::SetStatus(int id) {
  statusText.Set(StatusCaption{id, String()});
  statusId.Set(id);
  return *this;
}

PendingView& PendingView::SetStatus(int id, const String& suffix) {
  statusText.Set(StatusCaption{id, suffix});
  statusId.Set(-id);
  return *this;
}

TDownloaderThread::TDownloaderThread(bool createSuspended, const DownloadSettings& settings_,
                                     const TaskbarSlot* taskbar_, uint64_t* storedTimestamp_)
    : TThread(createSuspended),
      settings(settings_),
      taskbar(taskbar_),
      storedTimestamp(storedTimestamp_) {
  if (settings.baseAddress.empty() || settings.baseAddress.back() != u'/') {
    MessageBoxNoOwner(u"Address is not ending with \"/\"! (Did you use Moltrane?)", u"Error",
                      MsgIcon::Error);
    ExitProcessNow(1);
  }
  progress.counterFrequency = PerformanceFrequency();
}

TDownloaderThread::~TDownloaderThread() {
  TerminateAndWait();
  if (curlStarted_) curl_global_cleanup();
}

void TDownloaderThread::ShowOpening() {
  pending.SetDownloadVisible(true).SetSpeedVisible(true);
  buttonsEnabled = false;
  PublishButtons();
  pending.SetStatus(kTextDownloadingList);
  PublishProgress();
}

void TDownloaderThread::Execute() {
  // Here rather than when the job is made: setting up the TLS library and
  // sockets took milliseconds of the window thread before the first frame.
  ASSERT_UNIT(curl_global_init(CURL_GLOBAL_DEFAULT) == 0, kUnit, 375);
  curlStarted_ = true;
  transferHandle = curl_easy_init();
  if (!transferHandle) {
    ReportManifestFailure();
    EndSteps();
    return;
  }
  ShowOpening();

  // The fallback address, once taken, serves the rest of the run.
  bool usingPrimary = true;
  FileSet files;
  File self;
  for (;;) {
    if (!FetchManifest()) {
      if (usingPrimary) {
        usingPrimary = false;
        settings.baseAddress = settings.fallbackAddress;
        continue;
      }
      ReportManifestFailure();
      EndSteps();
      return;
    }
    pending.SetStatusText(String()).SetSpeedText(String()).SetDownloadVisible(false).SetSpeedVisible(false);
    PublishProgress();
    transfer.body->SetPosition(0);
    // An error page or a redirect can be well-formed XML: only a 2xx answer
    // is read as a manifest.
    if (transfer.statusCode >= 200 && transfer.statusCode < 300 && ParseManifest(*transfer.body, files, self)) break;
    if (!usingPrimary) {
      EndSteps();
      return;
    }
    usingPrimary = false;
    settings.baseAddress = settings.fallbackAddress;
  }

  // A launcher ended while it wrote left its unfinished files behind.
  RemoveUnfinishedDownloads(settings.launcherFolder);
  if (!self.path.empty()) {
    switch (SelfUpdate(*this, self)) {
      case 1:
        return;
      case -1:
        EndSteps();
        return;
      default:
        break;
    }
  }

  std::vector<File> work(files.begin(), files.end());
  files.clear();
  // To the rest of the job a size of 0 means "nothing to fetch". An entry
  // published without a usable size is still a file to install: it counts as
  // a tiny one (the size only steers progress and grouping).
  for (File& f : work) {
    if (f.size < 1) f.size = 1;
  }
  const bool quickMode = !(settings.fullCheck || TimestampIsZero(*storedTimestamp));
  // Files found as published by their digest count as fetched by this run.
  const uint64_t newestHashed = VerifyLocalFiles(*this, work, quickMode, *storedTimestamp);
  if (Terminated()) {
    EndSteps();
    return;
  }

  OrderLargeFirst(work);
  const bool haveNewest = !work.empty() || !TimestampIsZero(newestHashed);
  uint64_t newest = !work.empty() ? work.front().timestamp : newestHashed;
  if (TimestampNewer(newestHashed, newest)) newest = newestHashed;
  for (const File& f : work) {
    if (TimestampNewer(f.timestamp, newest)) newest = f.timestamp;
  }

  if (!DownloadFiles(*this, work)) {
    InvokeCloseCommand();
    return;
  }
  // A file whose digest did not match was not installed as published: the
  // next quick check must look at it again.
  if (haveNewest && !writer.Drain().digestMismatch && TimestampNewer(newest, *storedTimestamp)) StoreTimestamp(newest);
  EndSteps();
}

bool TDownloaderThread::FetchManifest() {
  transfer.url = StringToAnsi(settings.baseAddress + u"files.xml");
  transfer.body = std::make_unique<TMemoryStream>();
  SetUpTransfer(transferHandle, *this, ManifestReceiver);
  curl_easy_setopt(transferHandle, CURLOPT_HEADERFUNCTION, ContentLengthReader);
  curl_easy_setopt(transferHandle, CURLOPT_HEADERDATA, this);
  pending.SetSpeedVisible(true).SetSpeedText(String());
  PublishProgress();
  progress.sampleTime = PerformanceCounter();
  const CURLcode result = PerformTransfer(transferHandle, *this);
  long status = 0;
  curl_easy_getinfo(transferHandle, CURLINFO_RESPONSE_CODE, &status);
  transfer.statusCode = static_cast<int>(status);
  curl_easy_reset(transferHandle);
  if (result != CURLE_OK) return false;
  // An answer that is not 2xx is never read as a manifest, so it needs no
  // signature; the caller judges it by its status.
  if (settings.manifestKey && transfer.statusCode >= 200 && transfer.statusCode < 300) return ManifestSignatureHolds();
  return true;
}

void TDownloaderThread::ReportManifestFailure() {
  MessageBoxNoOwner(String(), u"Unable to download...", MsgIcon::Error);
  pending.SetStatus(kTextCouldNotUpdate);
  PublishProgress();
}

void TDownloaderThread::EndSteps() {
  curl_easy_cleanup(transferHandle);
  transferHandle = nullptr;
  pending.SetDownloadVisible(false).SetSpeedVisible(false);
  pending.SetFileMax(1).SetFilePosition(1).SetTotalMax(1).SetTotalPosition(1);
  pending.SetDownloadText(String()).SetSpeedText(String());
  pending.SetTaskbarState(TaskbarState::NoProgress);
  PublishProgress();
  buttonsEnabled = true;
  PublishButtons();
}

void TDownloaderThread::StoreTimestamp(uint64_t newest) {
  const String folder = settings.launcherFolder + ExtractFilePath(settings.gamePath);
  // A run that fetched nothing (every newer file was found in place) has not
  // made the game's folder yet.
  SystemError error = 0;
  if (!DirectoryExists(folder)) (void)ForceDirectories(folder, error);
  String path = folder + u"data.dat";
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((newest >> (8 * i)) & 0xFF);
  WriteFileBytes(path, std::string_view(bytes, sizeof bytes));
  *storedTimestamp = newest;
}

void OrderLargeFirst(std::vector<File>& work) {
  size_t boundary = 0;
  while (boundary < work.size() && work[boundary].size > LargeFileLimit) ++boundary;
  for (size_t i = boundary + 1; i < work.size(); ++i) {
    if (work[i].size > LargeFileLimit) {
      std::swap(work[i], work[boundary]);
      ++boundary;
    }
  }
}
