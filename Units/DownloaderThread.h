// The update job: one run brings the game folder up to date with the update
// site, on a thread of its own, and shows its progress through the window's
// controls without touching them from its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Units/ALProgressBar.h"
#include "Units/Ed25519.h"
#include "Units/EntryFile.h"
#include "Units/ImgBtn.h"
#include "Units/file_utils.h"
#include "platform/Classes.h"
#include "platform/Controls.h"
#include "platform/Files.h"
#include "platform/String.h"
#include "platform/SysUtils.h"
#include "platform/Taskbar.h"

typedef void CURL;  // the same declaration as <curl/curl.h>

// The fallback address new jobs are given: built in, replaced at start-up by
// the settings record's when it has one. A running job reads only its own
// copy (DownloadSettings::fallbackAddress).
String FallbackBaseAddress();
void SetFallbackBaseAddress(const String& address);

// The key new jobs check the manifest's signature with: none unless the
// settings record carries one (set at start-up).
std::optional<Ed25519PublicKey> ManifestPublicKey();
void SetManifestPublicKey(const std::optional<Ed25519PublicKey>& key);

// What the window hands to a job; the job keeps its own copy. The controls and
// the text list stay the window's.
struct DownloadSettings {
  String baseAddress;  // an https:// address ending with "/"
  // Tried once when the manifest cannot be had from baseAddress; it then
  // serves the rest of the run.
  String fallbackAddress = FallbackBaseAddress();
  // With a key, a manifest is read only when files.xml.sig beside it, from
  // the same address, is this key's valid, unexpired signature over it;
  // anything else fails like a manifest that could not be downloaded.
  // Without one, no signature is asked for.
  std::optional<Ed25519PublicKey> manifestKey = ManifestPublicKey();
  String gamePath;     // the game client, relative to the launcher's folder
  bool spareFlag = false;
  bool fullCheck = false;
  TLabel* statusLabel = nullptr;
  TLabel* percentLabel = nullptr;
  TLabel* downloadLabel = nullptr;
  TLabel* speedLabel = nullptr;
  TALProgressBar* fileBar = nullptr;
  TALProgressBar* totalBar = nullptr;
  TImgBtn* startButton = nullptr;
  TImgBtn* fullCheckButton = nullptr;
  TStringList* texts = nullptr;
  // Every game file, data.dat, update.bat and the launcher's successor lie
  // below this folder (with a trailing separator), whatever the process's
  // current folder is.
  String launcherFolder = ApplicationFolder();
  // A connection not made within connectTimeout seconds, or a transfer that
  // moves less than one byte per second for stallTimeout seconds, fails.
  long connectTimeout = 30;
  long stallTimeout = 60;
};

// Ids of the texts the job shows (entries of the window's text list).
enum TextId : int {
  kTextChecking = 1,
  kTextCouldNotUpdate = 3,
  kTextDownloading = 4,
  kTextDownloadComplete = 6,
  kTextUpToDate = 7,
  kTextDownloadingList = 8,
};

class TDownloaderThread;

// The decompressor and digest of the file being written (kept out of this
// header: bzlib.h pulls in <windows.h> on Windows).
struct UnpackState;

// A value waiting to be shown, with its changed-flag.
template <class T>
struct Staged {
  T value{};
  bool changed = false;
  void Set(T v) {
    value = std::move(v);
    changed = true;
  }
};

// The view state the job stages on its own thread. PublishProgress applies
// what changed on the window thread, while the job waits.
class PendingView {
 public:
  explicit PendingView(TDownloaderThread& job) : job_(job) {}

  PendingView& SetFilePosition(int64_t v) { return Stage(filePosition, v); }
  PendingView& SetFileMax(int64_t v) { return Stage(fileMax, v); }
  PendingView& SetTotalPosition(int64_t v) { return Stage(totalPosition, v); }
  PendingView& SetTotalMax(int64_t v) { return Stage(totalMax, v); }
  PendingView& SetStatusText(const String& v) { return Stage(statusText, v); }
  PendingView& SetDownloadText(const String& v) { return Stage(downloadText, v); }
  PendingView& SetSpeedText(const String& v) { return Stage(speedText, v); }
  PendingView& SetPercentText(const String& v) { return Stage(percentText, v); }
  PendingView& SetDownloadVisible(bool v) { return Stage(downloadVisible, v); }
  PendingView& SetSpeedVisible(bool v) { return Stage(speedVisible, v); }
  PendingView& SetTaskbarState(TaskbarState v) { return Stage(taskbarState, v); }
  // The caption becomes text id; the label's Tag remembers id.
  PendingView& SetStatus(int id);
  // The caption becomes text id followed by suffix; the Tag remembers -id.
  PendingView& SetStatus(int id, const String& suffix);

  Staged<int64_t> filePosition, fileMax, totalPosition, totalMax;
  Staged<String> statusText;
  Staged<int32_t> statusId;
  Staged<String> downloadText, speedText, percentText;
  Staged<bool> downloadVisible, speedVisible;
  Staged<TaskbarState> taskbarState;

 private:
  template <class T, class V>
  PendingView& Stage(Staged<T>& staged, V&& v) {
    staged.Set(T(std::forward<V>(v)));
    return *this;
  }

  TDownloaderThread& job_;
};

// Timing of the download phase for the benchmarks (bench/run-window-speed.sh).
// When the environment variable LAUNCHER_JOB_LOG names a file, the job
// writes there, once every file of the download phase is in place, one line
// of performance-counter readings:
//   download <start> <end> frequency <counts per second> bytes <received>
//   handovers <calls> waited <counts> applied <counts>
// "waited" is how long the job waited in its progress hand-overs of the
// phase, "applied" the part of it the window thread spent on the view.
// Without the variable nothing is measured or written; a log that cannot be
// written is left out, the job goes on.
class PhaseClock {
 public:
  PhaseClock();
  bool Active() const { return !path_.empty(); }
  void Start();
  // One hand-over: the job asked at began and was released at ended; the
  // window thread applied the view from applyBegan to applyEnded.
  void HandOver(int64_t began, int64_t applyBegan, int64_t applyEnded, int64_t ended);
  void Finish(int64_t bytes);

 private:
  String path_;
  bool running_ = false;
  int64_t start_ = 0;
  int64_t handovers_ = 0;
  int64_t waited_ = 0;
  int64_t applied_ = 0;
};

class TDownloaderThread : public TThread {
 public:
  // Ends the process with exit code 1, after a message box, when the base
  // address is empty or does not end with "/".
  TDownloaderThread(bool createSuspended, const DownloadSettings& settings,
                    const TaskbarSlot* taskbar, uint64_t* storedTimestamp);
  ~TDownloaderThread() override;

  // Applies the staged view state on the window thread; the job waits.
  void PublishProgress();
  // Enables or disables Start and Full check on the window thread.
  void PublishButtons();
  // A copy of text id of the window's current language, read on the window
  // thread. Raises the list's index error for an id outside the list.
  String LookUpText(int id);
  // A path of the manifest as this process opens it.
  String GamePath(const String& relative) const { return settings.launcherFolder + relative; }

  DownloadSettings settings;
  const TaskbarSlot* taskbar;
  uint64_t* storedTimestamp;
  int64_t sampleTime = 0;
  int64_t counterNow = 0;
  int64_t counterFrequency = 0;
  bool buttonsEnabled = false;
  std::vector<File>* workList = nullptr;  // of the running phase only (see WorkListScope)
  ptrdiff_t currentFile = -1;             // index into *workList; -1 for none
  int32_t lastBzResult = 0;
  std::string url;
  std::unique_ptr<TMemoryStream> body;
  int64_t receivedBytes = 0;
  int64_t totalBytes = 0;
  int64_t sampleBytes = 0;
  String serverText;
  // An answer that is not bzip2 data is read on, up to a small bound, so that
  // serverText holds the server's whole message and not just its first piece.
  std::string serverBytes;
  bool collectingServerText = false;
  int statusCode = 0;  // HTTP status of the last manifest answer
  std::string signatureText;  // files.xml.sig as received, bounded
  PendingView pending{*this};
  PhaseClock phaseClock;

  TEntryFile file;                      // the new content of the entry being written
  std::unique_ptr<UnpackState> unpack;  // its decompressor and digest
  bool lastDigestMatched = false;       // of the last stream that ended
  bool digestMismatch = false;          // in any stream of this run
  // The current entry is written again from its start by the next chunk:
  // set before an entry whose answer broke off is asked for again.
  bool restartEntry = false;
  // The entry being written was opened by the first chunk of a phase or of
  // its repeat: a file of it that cannot be replaced is reported with the
  // text that asks the player to close the game, not with its path.
  bool openedFirst = false;
  // Body bytes of the running transfer: none means it failed before any
  // entry's data arrived.
  int64_t transferBytes = 0;

  // A failure inside a libcurl callback, kept until the transfer returns
  // (exceptions never cross the library).
  std::exception_ptr callbackError;

 protected:
  void Execute() override;

 private:
  [[nodiscard]] bool FetchManifest();
  // Fetches files.xml.sig from the manifest's address and checks it against
  // the manifest in body. False when it cannot be had or does not hold.
  [[nodiscard]] bool ManifestSignatureHolds();
  void ReportManifestFailure();
  void EndSteps();
  void StoreTimestamp(uint64_t newest);
};

// Lends a phase's work list to the job's write callback for the phase's
// duration: the job never keeps a pointer to a list that has gone.
class WorkListScope {
 public:
  WorkListScope(TDownloaderThread& job, std::vector<File>& work) : job_(job) { job_.workList = &work; }
  ~WorkListScope() { job_.workList = nullptr; }
  WorkListScope(const WorkListScope&) = delete;
  WorkListScope& operator=(const WorkListScope&) = delete;

 private:
  TDownloaderThread& job_;
};

// The job's one libcurl handle (one job runs at a time).
extern CURL* transferHandle;

// Entries above this size are fetched alone, before the others.
constexpr int64_t LargeFileLimit = 9437184;

// Puts every entry larger than LargeFileLimit first, keeping their order; the
// end marker (size 0) stays last.
void OrderLargeFirst(std::vector<File>& work);


// The window's close command, which a failed download invokes. Until the
// window binds it, it ends the process with exit code 0.
void SetCloseCommand(std::function<void()> close);
void InvokeCloseCommand();

// libcurl callbacks of the manifest transfer; data is the job.
size_t ContentLengthReader(char* data, size_t size, size_t count, void* job);
size_t ManifestReceiver(char* data, size_t size, size_t count, void* job);
// Collects files.xml.sig into job.signatureText; an answer longer than a
// signature file can be ends the transfer.
size_t SignatureReceiver(char* data, size_t size, size_t count, void* job);

// "999 B/s", "1 KB/s", "1.0 MB/s": decimal units, "." as separator.
String FormatSpeed(double bytesPerSecond);

// The manifest download text, "1.5 MB de 2.5 MB".
String FormatAmount(int64_t received, int64_t total);

// Reads the Content-Length of a header line; false when the line has none.
[[nodiscard]] bool ReadContentLength(std::string_view line, int64_t& length);

// The standard set-up of a transfer on a new or reset handle.
void SetUpTransfer(CURL* handle, TDownloaderThread& job, size_t (*write)(char*, size_t, size_t, void*));

// Replaces the launcher when the manifest's self entry differs from it:
// 1 the replacement is under way and the process is ending, 0 the launcher is
// current, -1 the failure has been reported.
int SelfUpdate(TDownloaderThread& job, File self);

// The text of update.bat: ends this process, replaces the launcher by path
// (renaming path.new first when renameNew) and starts it.
std::string UpdateScript(uint32_t processId, const String& launcherName, const String& path, bool renameNew);

// Decides for every entry whether the local file is current, with one checker
// per logical processor. Leaves only the entries to fetch, followed by the end
// marker (or nothing at all), and their summed size in job.totalBytes.
void VerifyLocalFiles(TDownloaderThread& job, std::vector<File>& work, bool quickMode,
                      uint64_t storedTimestamp);

// One checker: takes entries from the shared counter until it reaches the end
// marker, marking each current entry by setting its size to 0.
class TCheckerThread : public TThread {
 public:
  TCheckerThread(TALProgressBar& progressBar, std::mutex& mutex, int32_t& nextIndex,
                 std::vector<File>& files, bool quickMode, uint64_t storedTimestamp,
                 const String& launcherFolder);
  ~TCheckerThread() override;

 protected:
  void Execute() override;

 private:
  bool quickMode_;
  uint64_t storedTimestamp_;
  std::vector<File>& files_;
  int32_t& nextIndex_;
  std::mutex& mutex_;
  TALProgressBar& progressBar_;
  String launcherFolder_;
  std::atomic<uint64_t> currentIndex_{0};
};

// The MD5 of a file's bytes. False, after a message box naming the path with
// the system error number as caption, when the file cannot be opened.
[[nodiscard]] bool Md5OfFile(const String& path, Md5Digest& digest);

// Fetches the work list: entries over LargeFileLimit alone, the rest in
// download.php batches. False after a failure has been reported.
[[nodiscard]] bool DownloadFiles(TDownloaderThread& job, std::vector<File>& work);

// A batch is closed once the summed size of its entries exceeds this.
constexpr int64_t BatchLimit = 18874368;

// Creates the folders the entries' paths need, below the launcher's folder.
void CreateDirectories(const String& launcherFolder, const std::vector<File>& work);

// Before an entry is asked for again: its file is created anew and its
// decompressor and digest restarted by the next chunk that arrives.
void RestartEntry(TDownloaderThread& job);

// bzip2 in one call, block size 9.
std::string CompressBz2(const char* source, unsigned int sourceLen);

// The write function of every file transfer: unpacks, hashes and writes the
// received bzip2 streams, one per entry from job.currentFile on.
size_t DownloadWriteCallback(char* data, size_t size, size_t count, void* job);

// "512 MB / 1.2 GB" and "42%": the amount and percentage of a download phase.
String FormatDownloadAmount(int64_t received, int64_t total);
String FormatPercent(int64_t received, int64_t total);
