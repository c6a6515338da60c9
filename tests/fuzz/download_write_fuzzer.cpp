// The write function of file transfers fed what a server may send: real
// bzip2 streams of up to three entries (made here from the input, with
// matching or wrong digests), or bytes taken as they are, then damaged at a
// few places and cut into chunks of any size, as libcurl hands them over.
//
// Whatever arrives, the callback takes a chunk or refuses it, and the
// transfer ends at the first refusal as libcurl ends it. An answer that was
// not damaged is written whole: every file as published, one "Hashes
// mismatch!" box for each wrong digest and no other box, the work list's end
// marker reached.
//
// Files are written into a fresh temporary folder that is also the
// "launcher's" folder; the entries' names are fixed, so nothing is written
// anywhere else. The folder goes when the run ends.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <curl/curl.h>

#include <bzlib.h>
#include <openssl/md5.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ALProgressBar.h"
#include "DownloaderThread.h"
#include "FuzzSupport.h"
#include "ImgBtn.h"
#include "platform/Headless.h"
#include "platform/StdCtrls.h"
#include "platform/SysUtils.h"

namespace {

namespace fs = std::filesystem;

fs::path g_folder;

void RemoveFolder() {
  std::error_code ignored;
  if (!g_folder.empty()) fs::remove_all(g_folder, ignored);
}

// The window's side of a job: the controls it writes and its texts.
struct View {
  TLabel status, percent, download, speed;
  TALProgressBar fileBar, totalBar;
  TImgBtn startButton, fullCheckButton;
  TStringList texts;
  TaskbarSlot taskbar;
  uint64_t storedTimestamp = 0;

  View() {
    for (int i = 0; i < 18; ++i) texts.Add(u"text " + IntToStr(i) + u" ");
  }

  DownloadSettings Settings() {
    DownloadSettings s;
    s.baseAddress = u"https://127.0.0.1/";
    s.gamePath = u"game.exe";
    s.statusLabel = &status;
    s.percentLabel = &percent;
    s.downloadLabel = &download;
    s.speedLabel = &speed;
    s.fileBar = &fileBar;
    s.totalBar = &totalBar;
    s.startButton = &startButton;
    s.fullCheckButton = &fullCheckButton;
    s.texts = &texts;
    return s;
  }
};

std::string Compress(const std::string& plain, int blockSize) {
  // Worst case of bzip2: a little over the input.
  unsigned int length = static_cast<unsigned int>(plain.size() + plain.size() / 100 + 600);
  std::string out(length, '\0');
  const int result = BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(plain.data()),
                                              static_cast<unsigned int>(plain.size()), blockSize, 0, 0);
  FUZZ_CHECK(result == BZ_OK);
  out.resize(length);
  return out;
}

// The fuzzer mostly changes the damage and the chunks of an input and keeps
// its files, and bzip2 is slow on the repeated content that fills the
// callback's buffer: the streams of recent inputs are kept.
std::string Bz2(const std::string& plain, int blockSize) {
  static std::map<std::pair<std::string, int>, std::string> recent;
  auto key = std::make_pair(plain, blockSize);
  if (const auto it = recent.find(key); it != recent.end()) return it->second;
  if (recent.size() >= 256) recent.clear();
  std::string stream = Compress(plain, blockSize);
  recent.emplace(std::move(key), stream);
  return stream;
}

std::string Md5Hex(const std::string& plain) {
  unsigned char md[MD5_DIGEST_LENGTH];
  MD5(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), md);
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : md) {
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 15]);
  }
  return hex;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Damage at one place: a changed byte, bytes cut out, junk put in, or the
// rest of the answer lost.
void Damage(FuzzedDataProvider& in, std::string& answer) {
  if (answer.empty()) return;
  const size_t at = in.ConsumeIntegralInRange<size_t>(0, answer.size() - 1);
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      answer[at] = static_cast<char>(answer[at] ^ in.ConsumeIntegralInRange<int>(1, 255));
      break;
    case 1:
      answer.erase(at, in.ConsumeIntegralInRange<size_t>(1, 64));
      break;
    case 2:
      answer.insert(at, in.ConsumeRandomLengthString(64));
      break;
    default:
      answer.resize(at);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartUp();
  // Every job initialises libcurl and cleans it up again; held once here,
  // that costs nothing, where it would otherwise take most of each run.
  FUZZ_CHECK(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK);
  char pattern[] = "/tmp/launcher-fuzz-XXXXXX";
  if (const char* tmp = getenv("TMPDIR"); tmp && *tmp) {
    static std::string custom;
    custom = std::string(tmp) + "/launcher-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(custom.data()) != nullptr);
    g_folder = custom;
  } else {
    FUZZ_CHECK(mkdtemp(pattern) != nullptr);
    g_folder = pattern;
  }
  g_folder = fs::canonical(g_folder);
  std::atexit(RemoveFolder);
  // The entries' paths are relative: to the current folder and to the
  // launcher's folder, both the temporary one.
  FUZZ_CHECK(chdir(g_folder.c_str()) == 0);
  std::string program = (g_folder / "launcher.exe").string();
  for (char& c : program) {
    if (c == '/') c = '\\';
  }
  Headless::SetApplicationExeName(Utf8ToString(program));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool raw = in.ConsumeBool();
  const size_t count = in.ConsumeIntegralInRange<size_t>(1, 3);
  const bool firstIsLauncher = in.ConsumeBool();
  const int blockSize = in.ConsumeIntegralInRange<int>(1, 9);

  // The entries and the answer.
  std::vector<File> work;
  std::vector<std::string> plains;
  std::vector<bool> digestRight;
  std::string answer;
  for (size_t i = 0; i < count; ++i) {
    std::string plain = in.ConsumeRandomLengthString(2048);
    // Repeated content: a few compressed bytes that unpack to more than the
    // callback's 64 KiB buffer.
    const size_t repeat = in.ConsumeIntegralInRange<size_t>(1, 80);
    std::string content;
    for (size_t r = 0; r < repeat; ++r) content += plain;
    const std::string stream = raw ? std::string() : Bz2(content, blockSize);
    const bool right = in.ConsumeBool();
    std::string hash = Md5Hex(content);
    if (!right) hash[0] = hash[0] == '0' ? '1' : '0';
    // The size only feeds the bars and texts: any published value.
    int64_t published = in.ConsumeBool() ? static_cast<int64_t>(stream.size())
                                         : in.ConsumeIntegralInRange<int64_t>(1, std::numeric_limits<int64_t>::max() / 4);
    if (published == 0) published = 1;
    const std::string name = i == 0 && firstIsLauncher ? "launcher.exe" : "entry" + std::to_string(i) + ".bin";
    work.emplace_back(false, false, Utf8ToString(name), hash, published, 0);
    plains.push_back(content);
    digestRight.push_back(right);
    answer += stream;
  }
  work.emplace_back();  // the end marker
  if (raw) answer = in.ConsumeRandomLengthString(1 << 18);

  const size_t damages = raw ? 0 : in.ConsumeIntegralInRange<size_t>(0, 3);
  for (size_t d = 0; d < damages; ++d) Damage(in, answer);
  const bool whole = !raw && damages == 0;

  // Whatever an earlier input wrote under these names goes: an entry that
  // does not arrive whole and right must leave nothing in its place.
  for (size_t i = 0; i < count; ++i) {
    std::error_code ignored;
    fs::remove(g_folder / (StringToUtf8(work[i].path) + (i == 0 && firstIsLauncher ? ".new" : "")), ignored);
  }

  View view;
  DownloadSettings settings = view.Settings();
  // Both forms of the writer: unpacked on the receiving thread, or by the
  // parallel pipeline; chosen by the input's length so that the corpus keeps
  // its meaning.
  settings.decoderThreads = size % 2 == 1 ? 1 : 3;
  TDownloaderThread job(true, settings, &view.taskbar, &view.storedTimestamp);
  const WorkListScope lend(job, work);
  job.writer.BeginTransfer();
  job.progress.receivedBytes = 0;
  job.progress.totalBytes = 0;
  for (size_t i = 0; i < count; ++i) job.progress.totalBytes += work[i].size;
  job.progress.sampleTime = PerformanceCounter();
  job.progress.counterFrequency = PerformanceFrequency();

  // Chunks of any size; what the input leaves undecided comes as one chunk.
  bool refused = false;
  for (size_t from = 0; from < answer.size();) {
    size_t length = answer.size() - from;
    if (in.remaining_bytes() > 0) length = std::min(length, in.ConsumeIntegralInRange<size_t>(1, 70000));
    std::string chunk = answer.substr(from, length);
    const size_t taken = DownloadWriteCallback(chunk.data(), 1, chunk.size(), &job);
    FUZZ_CHECK(!job.transfer.callbackError);
    FUZZ_CHECK(taken == chunk.size() || taken == 0);
    if (taken == 0) {
      refused = true;
      break;
    }
    from += length;
  }
  // What the transfer's end does: everything taken is written. Then what
  // its caller does after a failed transfer, and the phase's end, where an
  // entry whose answer ended early is given up.
  job.writer.Drain();
  if (refused) job.writer.Discard();
  const bool endedInsideAnEntry = job.writer.file.IsOpen();
  job.writer.EndPhase();
  // No unfinished download is left behind, whatever the input.
  for (const auto& entry : fs::recursive_directory_iterator(g_folder)) {
    FUZZ_CHECK(entry.path().filename().string().find("\xEF\xBF\xBF") == std::string::npos);
  }

  const std::vector<Headless::MessageBoxRecord> boxes = Headless::TakeMessageBoxes();
  if (whole) {
    FUZZ_CHECK(!refused);
    FUZZ_CHECK(job.writer.Drain().currentFile == static_cast<ptrdiff_t>(count));
    FUZZ_CHECK(!endedInsideAnEntry);
    size_t mismatches = 0;
    for (size_t i = 0; i < count; ++i) {
      const bool successor = i == 0 && firstIsLauncher;
      const std::string name = StringToUtf8(work[i].path) + (successor ? ".new" : "");
      // Bytes that do not match their digest never take a file's place; the
      // launcher's successor keeps its own name, checked by its caller.
      if (digestRight[i] || successor) {
        FUZZ_CHECK(ReadFile(g_folder / name) == plains[i]);
      } else {
        FUZZ_CHECK(!fs::exists(g_folder / name));
      }
      mismatches += digestRight[i] ? 0 : 1;
    }
    FUZZ_CHECK(boxes.size() == mismatches);
    for (const Headless::MessageBoxRecord& box : boxes) FUZZ_CHECK(box.text == u"Hashes mismatch!");
  }
  return 0;
}
