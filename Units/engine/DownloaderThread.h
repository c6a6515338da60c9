// The update job: one run brings the game folder up to date with the update
// site, on a thread of its own, and shows its progress through the window's
// controls without touching them from its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <exception>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ContentChunks.h"
#include "Ed25519.h"
#include "EntryWriter.h"
#include "RunObserver.h"
#include "file_utils.h"
#include "platform/Classes.h"
#include "platform/Files.h"
#include "platform/String.h"
#include "platform/SysUtils.h"
#include "platform/Taskbar.h"

typedef void CURL;  // the same declaration as <curl/curl.h>

// The window's controls the job shows its progress on. The job holds pointers
// to them and touches them only through its view side (PublishProgress,
// PublishButtons, LookUpText, ApplyCheckPosition), which the window library
// defines: the engine itself never calls a control.
class TALProgressBar;
class TImgBtn;
class TLabel;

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
  // Threads that unpack the download phases' bzip2 data: 0 for one per
  // logical processor; 1 unpacks it on the thread that receives it.
  unsigned decoderThreads = 0;
};

// Ids of the texts the job shows (entries of the window's text list).
enum TextId : int {
  kTextChecking = 1,
  kTextCouldNotUpdate = 3,
  kTextDownloading = 4,
  kTextDownloadComplete = 6,
  kTextUpToDate = 7,
  kTextDownloadingList = 8,
  kTextFileInUse = 16,       // the box for a game file held by another program
  kTextPathCaseAdvice = 17,  // follows the path of a file the server does not have
};

class TDownloaderThread;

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

// The status caption as staged: text textId of the window's language
// followed by text, or text alone when textId is kNoText. The text is looked
// up where the view is applied, on the window thread, so that staging a
// status never waits for that thread.
struct StatusCaption {
  static constexpr int32_t kNoText = -1;
  int32_t textId = kNoText;
  String text;
};

// The view state the job stages on its own thread. PublishProgress applies
// what changed on the window thread, while the job waits.
class PendingView {
 public:

  PendingView& SetFilePosition(int64_t v) { return Stage(filePosition, v); }
  PendingView& SetFileMax(int64_t v) { return Stage(fileMax, v); }
  PendingView& SetTotalPosition(int64_t v) { return Stage(totalPosition, v); }
  PendingView& SetTotalMax(int64_t v) { return Stage(totalMax, v); }
  PendingView& SetStatusText(const String& v) { return Stage(statusText, StatusCaption{StatusCaption::kNoText, v}); }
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
  Staged<StatusCaption> statusText;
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
};

// The transfer under way: one at a time. Its callbacks reach it through
// the job.
struct TransferState {
  std::string url;
  std::unique_ptr<TMemoryStream> body;  // the manifest as received
  int statusCode = 0;                   // HTTP status of the last manifest answer
  std::string signatureText;            // files.xml.sig as received, bounded
  // A failure inside a libcurl callback, kept until the transfer returns
  // (exceptions never cross the library).
  std::exception_ptr callbackError;
};

// The figures of a phase that the bars and texts show.
struct PhaseProgress {
  int64_t receivedBytes = 0;  // response bytes of the download phase
  int64_t totalBytes = 0;     // the sizes of the phase's entries, summed
  int64_t sampleTime = 0;     // performance counter at the last speed sample
  int64_t sampleBytes = 0;    // receivedBytes at the last speed sample
  int64_t counterNow = 0;
  int64_t counterFrequency = 0;
};

class TDownloaderThread : public TThread {
 public:
  // Ends the process with exit code 1, after a message box, when the base
  // address is empty or does not end with "/".
  TDownloaderThread(bool createSuspended, const DownloadSettings& settings,
                    const TaskbarSlot* taskbar, uint64_t* storedTimestamp);
  ~TDownloaderThread() override;

  // What the job shows as it begins: the amount and speed texts, both
  // buttons disabled, the list being downloaded. The job shows it first
  // thing; the window thread may show it before starting the job, which
  // then changes nothing on the screen as it begins.
  void ShowOpening();
  // Applies the staged view state on the window thread; the job waits.
  void PublishProgress();
  // Enables or disables Start and Full check on the window thread.
  void PublishButtons();
  // A copy of text id of the window's current language, read on the window
  // thread. Raises the list's index error for an id outside the list.
  String LookUpText(int id);
  // On the window thread: the total bar shows how far the local files'
  // check has come.
  void ApplyCheckPosition(int64_t position);
  // A path of the manifest as this process opens it.
  String GamePath(const String& relative) const { return settings.launcherFolder + relative; }

  // Owned by the window: the job's own copy of what it handed over.
  DownloadSettings settings;
  const TaskbarSlot* taskbar;
  uint64_t* storedTimestamp;
  // The running transfer (see Transfer.h).
  TransferState transfer;
  // The figures the bars and texts show.
  PhaseProgress progress;
  // What the job stages for the window thread.
  PendingView pending;
  bool buttonsEnabled = false;
  // What a measuring build watches of the job, set before the job starts;
  // null in the shipped program (RunObserver.h).
  RunObserver* observer = nullptr;
  // Takes the download phases' answers and writes their entries.
  TEntryWriter writer{*this};
  // Old files the check cut into chunks while it hashed them (large entries
  // stamped newer than data.dat in a quick check), by the entry's path: the
  // chunk step then reads such a file once less. Taken out by the chunk step.
  void KeepOldFileCut(const String& path, std::vector<ChunkRef> chunks);
  [[nodiscard]] bool TakeOldFileCut(const String& path, std::vector<ChunkRef>& chunks);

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

  std::mutex oldFileCutsMutex_;
  std::map<String, std::vector<ChunkRef>> oldFileCuts_;
  // The transfer library was set up by Execute, and is released with the
  // job.
  bool curlStarted_ = false;
};

// Lends a phase's work list to the job's writer for the phase's duration:
// the job never keeps a pointer to a list that has gone.
class WorkListScope {
 public:
  WorkListScope(TDownloaderThread& job, std::vector<File>& work) : job_(job) { job_.writer.BeginPhase(work); }
  ~WorkListScope() { job_.writer.EndPhase(); }
  WorkListScope(const WorkListScope&) = delete;
  WorkListScope& operator=(const WorkListScope&) = delete;

 private:
  TDownloaderThread& job_;
};

// Entries above this size are fetched alone, before the others.
constexpr int64_t LargeFileLimit = 9437184;

// Puts every entry larger than LargeFileLimit first, keeping their order; the
// end marker (size 0) stays last.
void OrderLargeFirst(std::vector<File>& work);


// The window's close command, which a failed download invokes. Until the
// window binds it, it ends the process with exit code 0.
void SetCloseCommand(std::function<void()> close);
void InvokeCloseCommand();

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
// Returns the newest timestamp of the entries whose files were hashed and
// found as published (0 when none were): they count as fetched by this run.
uint64_t VerifyLocalFiles(TDownloaderThread& job, std::vector<File>& work, bool quickMode,
                          uint64_t storedTimestamp);

// One checker: takes entries from the shared counter until it reaches the end
// marker, marking each current entry by setting its size to 0.
class TCheckerThread : public TThread {
 public:
  // newestHashed collects, under mutex, the newest timestamp of the entries
  // found current by their digest.
  TCheckerThread(TDownloaderThread& job, std::mutex& mutex, int32_t& nextIndex,
                 std::vector<File>& files, bool quickMode, uint64_t storedTimestamp,
                 const String& launcherFolder, uint64_t& newestHashed);
  ~TCheckerThread() override;

 protected:
  void Execute() override;

 private:
  // The entry's file holds the published bytes: nothing to fetch.
  void MarkCurrent(File& entry);

  bool quickMode_;
  uint64_t storedTimestamp_;
  std::vector<File>& files_;
  int32_t& nextIndex_;
  std::mutex& mutex_;
  TDownloaderThread& job_;
  String launcherFolder_;
  uint64_t& newestHashed_;
  std::atomic<uint64_t> currentIndex_{0};
  // Every file this checker hashes is read through this one buffer, so that
  // a game's thousands of small files do not cost a fresh 64 KiB each.
  std::unique_ptr<uint8_t[]> buffer_;
};

// The MD5 of a file's bytes. False, after a message box naming the path with
// the system error number as caption, when the file cannot be opened.
[[nodiscard]] bool Md5OfFile(const String& path, Md5Digest& digest);

// Fetches the work list: entries over LargeFileLimit alone, the rest in
// download.php batches. False after a failure has been reported.
[[nodiscard]] bool DownloadFiles(TDownloaderThread& job, std::vector<File>& work);

// The site publishes chunk indexes of files from this size on: a smaller old
// file is not worth asking for one.
constexpr int64_t kChunkedFileMinimum = 8 * 1024 * 1024;
// Entries whose published stream is smaller are fetched whole.
constexpr int64_t kChunkedStreamMinimum = 1024 * 1024;

// Rebuilds the entries of the work list that the site publishes in chunks
// and whose old files the player holds: fetches only the chunks an old file
// lacks. Entries rebuilt leave the list (their bytes leave the bars' total);
// the others stay for the whole-file path.
void UpdateFromChunks(TDownloaderThread& job, std::vector<File>& work);

// A batch is closed once the summed size of its entries exceeds this.
constexpr int64_t BatchLimit = 18874368;

// Creates the folders the entries' paths need, below the launcher's folder.
void CreateDirectories(const String& launcherFolder, const std::vector<File>& work);

// bzip2 in one call, block size 9.
std::string CompressBz2(const char* source, unsigned int sourceLen);


