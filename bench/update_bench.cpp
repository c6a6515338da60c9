// Speed and memory of the update job's heavy phases, measured side by side
// with the standard tools on the same data in one run:
//
//   update_bench verify [--cold] <tree> [runs]
//                                       full verification vs reading and hashing
//                                       the same files on every core (also with
//                                       the window's two updates per file), and
//                                       md5sum;
//                                       --cold empties the page cache before
//                                       each contender (root only)
//   update_bench download <site info> <CA> <folder of .bz2 and .md5 files>
//                                       the download phase vs bunzip2 alone
//                                       (LAUNCHER_BENCH_DECODERS sets the
//                                       decoder threads; default one per
//                                       processor the process may use)
//   update_bench memory <site info> <CA> <folder with one big .bz2>
//                                       peak memory while fetching it
//   update_bench resume <site info> <CA> <folder with one big .bz2> <cut %>
//                                       the first answer ends after that share
//                                       of the stream; prints how much of the
//                                       stream was fetched after the cut
//   update_bench site <base address> <CA> <folder> [stored timestamp]
//                                       one whole job against a site that
//                                       serves itself (nginx and download.php),
//                                       as the launcher in that folder would run
//                                       it (a quick check with the timestamp
//                                       data.dat would hold, in hex); the phase
//                                       is timed in the job log that
//                                       LAUNCHER_JOB_LOG names, when set
//                                       (bench/run-small-files.sh)
//
// The site info file is what tests/support/server-ctl.sh writes.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "JobHarness.h"
#include "JobLog.h"
#include "SiteContent.h"
#include "TestSite.h"
#include "DownloaderThread.h"
#include "platform/Headless.h"
#include "platform/Resources.h"
#include "platform/WindowThread.h"

namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double TimeCommand(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return Seconds(start);
}

std::string Md5OfPath(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  return Md5Hex(bytes);
}

// A work list for every file below root, as the manifest would give it. The
// files are random bytes, which bzip2 cannot shrink: the size of each .bz2
// the manifest would list is about the file's own.
std::vector<File> WorkList(const fs::path& root) {
  std::vector<File> work;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string relative = fs::relative(entry.path(), root).string();
    for (char& c : relative) {
      if (c == '/') c = '\\';
    }
    const auto size = std::max<int64_t>(1, static_cast<int64_t>(entry.file_size()));
    work.emplace_back(false, false, Utf8ToString(relative), Md5OfPath(entry.path()), size, 1);
  }
  return work;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A folder as the program names folders: backslashes, trailing "\\".
String ProgramFolder(const fs::path& folder) {
  String path = Utf8ToString(fs::absolute(folder).string());
  for (char16_t& c : path) {
    if (c == u'/') c = u'\\';
  }
  if (path.empty() || path.back() != u'\\') path.push_back(u'\\');
  return path;
}

// What verification cannot beat on this machine: every file read in the
// checkers' 64 KiB chunks and hashed with the same OpenSSL MD5, one thread
// per core taking the next file, with nothing else (no stat, no progress,
// no comparison). Unlike `openssl speed`, which hashes a buffer already in
// the processor's cache, this pays for copying each byte out of the page
// cache. Returns the seconds taken.
//
// With windowUpdates, each thread also makes, per file, the two calls to the
// window thread that the window's progress asks of a checker: one queued as
// it takes the file, one synchronous before it hashes. Here they only store
// the file's number, on the calling thread's window thread (this one, which
// pumps meanwhile): the floor of verification with those updates kept.
double ReadAndHash(const std::vector<fs::path>& files, bool windowUpdates = false) {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::atomic<unsigned> running{0};
  size_t shown = 0;  // touched on the window thread only
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
    ++running;
    pool.emplace_back([&] {
      std::vector<unsigned char> buffer(65536);
      EVP_MD_CTX* md = EVP_MD_CTX_new();
      for (size_t i = next++; i < files.size(); i = next++) {
        if (windowUpdates) {
          WindowThread::Post([&shown, i] { shown = i; });
          WindowThread::Send([&shown, i] { shown = i; });
        }
        const int fd = ::open(files[i].c_str(), O_RDONLY);
        if (fd < 0 || EVP_DigestInit_ex(md, EVP_md5(), nullptr) != 1) {
          failed = true;
          if (fd >= 0) ::close(fd);
          continue;
        }
        ssize_t n;
        while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
          EVP_DigestUpdate(md, buffer.data(), static_cast<size_t>(n));
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        EVP_DigestFinal_ex(md, digest, &length);
        ::close(fd);
      }
      EVP_MD_CTX_free(md);
      --running;
      WindowThread::Wake();
    });
  }
  if (windowUpdates) WindowThread::PumpUntil([&] { return running == 0; });
  for (std::thread& t : pool) t.join();
  // What is still queued runs now, while shown exists.
  WindowThread::ProcessPending();
  if (failed) {
    std::fprintf(stderr, "read-and-hash: a file could not be opened\n");
    std::exit(1);
  }
  return Seconds(start);
}

double ProcessorSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Empties the page cache, so that the next contender reads every file from
// the disk. Needs root.
void DropCaches() {
  ::sync();
  std::ofstream drop("/proc/sys/vm/drop_caches");
  drop << "3\n";
  drop.flush();
  if (!drop) {
    std::fprintf(stderr, "cannot write /proc/sys/vm/drop_caches (run as root)\n");
    std::exit(1);
  }
}

// Full verification of the tree, runs times, alternating with reading and
// hashing the same files and with md5sum on every core (unless
// LAUNCHER_BENCH_OURS_ONLY is set, for quick A/B runs of two builds);
// prints each run with its own ratios and the medians. Warm: the cache is
// filled once before the runs. Cold: it is emptied before each contender.
int Verify(const fs::path& tree, int runs, bool cold) {
  JobHarness h;
  h.launcherFolder = ProgramFolder(tree);
  TDownloaderThread job(true, h.Settings(u"https://127.0.0.1/"), &h.taskbar, &h.storedTimestamp);
  fs::current_path(tree);
  const std::vector<File> listed = WorkList(".");
  uint64_t bytes = 0;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(".")) {
    if (!entry.is_regular_file()) continue;
    bytes += entry.file_size();
    files.push_back(entry.path());
  }
  const bool oursOnly = std::getenv("LAUNCHER_BENCH_OURS_ONLY") != nullptr;
  const auto prepare = [cold] {
    if (cold) DropCaches();
  };
  if (!cold) TimeCommand("find . -type f -print0 | xargs -0 cat > /dev/null");

  std::vector<double> ours, readHash, withUpdates, md5sum, toReadHash, toWithUpdates, toMd5sum, oursCpu,
      oursSwitches;
  size_t left = 0;
  for (int run = 0; run < runs; ++run) {
    std::vector<File> work = listed;
    prepare();
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    RunVerification(job, work, false);
    ours.push_back(Seconds(start));
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    oursCpu.push_back(ProcessorSeconds(after) - ProcessorSeconds(before));
    oursSwitches.push_back(static_cast<double>(after.ru_nvcsw + after.ru_nivcsw - before.ru_nvcsw - before.ru_nivcsw));
    left = work.size();
    std::printf("run %d: VerifyLocalFiles %.0f MB/s (%.2f s of processor, %.0f context switches)", run + 1,
                bytes / 1e6 / ours.back(), oursCpu.back(), oursSwitches.back());
    if (!oursOnly) {
      prepare();
      readHash.push_back(ReadAndHash(files));
      prepare();
      withUpdates.push_back(ReadAndHash(files, true));
      prepare();
      md5sum.push_back(TimeCommand("find . -type f -print0 | xargs -0 -n 16 -P$(nproc) md5sum > /dev/null"));
      toReadHash.push_back(readHash.back() / ours.back());
      toWithUpdates.push_back(withUpdates.back() / ours.back());
      toMd5sum.push_back(md5sum.back() / ours.back());
      std::printf(", read and hash %.0f MB/s (%.0f MB/s with the window's updates), md5sum %.0f MB/s; ours/read and "
                  "hash %.1f %% (%.1f %% of it with the updates), ours/md5sum %.2fx",
                  bytes / 1e6 / readHash.back(), bytes / 1e6 / withUpdates.back(), bytes / 1e6 / md5sum.back(),
                  100 * toReadHash.back(), 100 * toWithUpdates.back(), toMd5sum.back());
    }
    std::printf("\n");
  }
  std::printf("verify (%s cache): %zu files, %.0f MB; left to fetch: %zu; medians of %d runs\n",
              cold ? "cold" : "warm", listed.size(), bytes / 1e6, left, runs);
  std::printf("VerifyLocalFiles (full):      %6.2f s  %6.0f MB/s  (%.2f s of processor, %.0f context switches)\n",
              Median(ours), bytes / 1e6 / Median(ours), Median(oursCpu), Median(oursSwitches));
  if (!oursOnly) {
    std::printf("read and hash, every core:    %6.2f s  %6.0f MB/s\n", Median(readHash),
                bytes / 1e6 / Median(readHash));
    std::printf("the same, with the window's two updates per file: %6.2f s  %6.0f MB/s\n", Median(withUpdates),
                bytes / 1e6 / Median(withUpdates));
    std::printf("find | xargs -P$(nproc) md5sum: %6.2f s  %6.0f MB/s\n", Median(md5sum), bytes / 1e6 / Median(md5sum));
    // Each run's own ratio: a contender that ran while the machine was
    // busier than for the others skews one pair, not the medians of all.
    std::printf("ours / read and hash, median of the runs' ratios: %.1f %%\n", 100 * Median(toReadHash));
    std::printf("ours / read and hash with the window's updates, median of the runs' ratios: %.1f %%\n",
                100 * Median(toWithUpdates));
    std::printf("ours / md5sum, median of the runs' ratios: %.2fx\n", Median(toMd5sum));
  }
  return 0;
}

// Publishes every <name>.bz2 of folder under a site folder and returns the
// manifest's base address.
String PublishStreams(const TestSite& site, const fs::path& folder, const std::string& siteFolder,
                      uint64_t& compressed) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files>\n";
  compressed = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".bz2") continue;
    const std::string plain = name.substr(0, name.size() - 4);
    const fs::path link = fs::path(site.Root()) / siteFolder / name;
    fs::create_directories(link.parent_path());
    fs::remove(link);
    fs::create_symlink(fs::absolute(entry.path()), link);
    std::ifstream md5(folder / (plain + ".md5"));
    std::string hash;
    md5 >> hash;
    xml += "<normal path=\"" + plain + "\" size=\"" + std::to_string(entry.file_size()) + "\" hash=\"" + hash +
           "\" timestamp=\"1\" />\n";
    compressed += entry.file_size();
  }
  xml += "</files>\n";
  site.Write(siteFolder + "/files.xml", xml);
  return site.BaseAddress(siteFolder);
}

long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The first answer for each stream ends after cutShare of its bytes, as a
// complete answer; resuming prints how much the job fetched after the cut.
int Download(const fs::path& streams, bool memoryOnly, double cutShare = 0) {
  const TestSite& site = TestSite::Get();
  uint64_t compressed = 0;
  const std::string siteFolder = "bench-" + std::to_string(getpid());
  String base = PublishStreams(site, fs::absolute(streams), siteFolder, compressed);
  const uint64_t cut = static_cast<uint64_t>(static_cast<double>(compressed) * cutShare);
  if (cutShare > 0) base = site.BaseAddress("cut-once-at-" + std::to_string(cut) + "/" + siteFolder);
  const fs::path jobLog = fs::temp_directory_path() / ("bench-job-" + std::to_string(getpid()) + ".log");
  // The resume figure comes from the job's log (JobLog.h).
  JobLog log = cutShare > 0 ? JobLog(AnsiToString(jobLog.string())) : JobLogFromEnvironment();
  const fs::path work = fs::temp_directory_path() / ("bench-game-" + std::to_string(getpid()));
  fs::create_directories(work);
  const fs::path previous = fs::current_path();
  fs::current_path(work);

  const long before = PeakRssKiB();
  JobHarness h;
  h.launcherFolder = ProgramFolder(work);
  if (log.Active()) h.observer = &log;
  DownloadSettings settings = h.Settings(base);
  // LAUNCHER_BENCH_DECODERS=1 times the serial writer, as a one-processor
  // machine runs it, beside the default (one decoder per processor).
  if (const char* decoders = std::getenv("LAUNCHER_BENCH_DECODERS")) {
    settings.decoderThreads = static_cast<unsigned>(std::atoi(decoders));
  }
  const auto start = std::chrono::steady_clock::now();
  h.Run(settings, std::chrono::hours(1));
  const double ours = Seconds(start);
  const long peak = PeakRssKiB();
  fs::current_path(previous);
  if (h.status.Tag() != 6) {
    std::fprintf(stderr, "the update failed (status %d)\n", h.status.Tag());
    return 1;
  }
  uint64_t plain = 0;
  // The job's game-client folder (it holds data.dat) sits beside the files.
  for (const auto& entry : fs::directory_iterator(work)) {
    if (entry.is_regular_file()) plain += entry.file_size();
  }

  if (cutShare > 0) {
    // "download <start> <end> frequency <f> bytes <received> ..."
    std::ifstream in(jobLog);
    std::string word;
    uint64_t received = 0;
    while (in >> word) {
      if (word == "bytes") in >> received;
    }
    fs::remove(jobLog);
    std::printf("resume: a %.0f MB stream cut after %.0f %% (%llu bytes); %llu bytes received in all,"
                " %.1f %% of the stream fetched after the cut\n",
                compressed / 1e6, cutShare * 100, static_cast<unsigned long long>(cut),
                static_cast<unsigned long long>(received),
                100.0 * static_cast<double>(received - std::min(received, cut)) / static_cast<double>(compressed));
    return 0;
  }
  if (memoryOnly) {
    std::printf("memory: %.0f MB of bzip2 data, %.0f MB written; peak RSS %.1f MiB (%.1f MiB before the job)\n",
                compressed / 1e6, plain / 1e6, peak / 1024.0, before / 1024.0);
  } else {
    const std::string target = (work / "bunzip2-out").string();
    double bunzip = 0;
    for (const auto& entry : fs::directory_iterator(streams)) {
      if (entry.path().extension() != ".bz2") continue;
      bunzip += TimeCommand("bunzip2 -c '" + entry.path().string() + "' > '" + target + "'");
    }
    std::printf("download: %.0f MB of bzip2 data, %.0f MB written\n", compressed / 1e6, plain / 1e6);
    std::printf("whole job (manifest, verification, downloads): %6.2f s\n", ours);
    std::printf("bunzip2 of the same streams to a file:       %6.2f s\n", bunzip);
    std::printf("ratio bunzip2/ours: %.2fx (goal: at least 0.9x)\n", bunzip / ours);
  }
  fs::remove_all(work);
  return 0;
}

// The job a launcher in folder runs against base, with the headless window;
// with a stored timestamp (what data.dat would hold) it runs a quick check.
int UpdateFolder(const String& base, const fs::path& folder, uint64_t storedTimestamp) {
  JobHarness h;
  h.launcherFolder = ProgramFolder(folder);
  h.storedTimestamp = storedTimestamp;
  JobLog log = JobLogFromEnvironment();
  if (log.Active()) h.observer = &log;
  h.Run(h.Settings(base), std::chrono::hours(1));
  if (h.status.Tag() != 6 && h.status.Tag() != 7) {
    std::fprintf(stderr, "the update failed (status %d)\n", h.status.Tag());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  WindowThread::Bind();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "verify" && argc >= 3) {
    const bool cold = std::string(argv[2]) == "--cold";
    const int first = cold ? 3 : 2;
    if (argc == first + 1 || argc == first + 2) {
      return Verify(argv[first], argc == first + 2 ? std::max(1, std::atoi(argv[first + 1])) : 1, cold);
    }
  }
  if ((mode == "download" || mode == "memory") && argc == 5) {
    setenv("LAUNCHER_TEST_SERVER_INFO", argv[2], 1);
    Headless::RegisterRcData(kCaBundleResourceId, ReadWholeFile(argv[3]));
    return Download(argv[4], mode == "memory");
  }
  if (mode == "resume" && argc == 6) {
    setenv("LAUNCHER_TEST_SERVER_INFO", argv[2], 1);
    Headless::RegisterRcData(kCaBundleResourceId, ReadWholeFile(argv[3]));
    return Download(argv[4], false, std::clamp(std::atof(argv[5]) / 100, 0.01, 0.99));
  }
  if (mode == "site" && (argc == 5 || argc == 6)) {
    Headless::RegisterRcData(kCaBundleResourceId, ReadWholeFile(argv[3]));
    return UpdateFolder(AnsiToString(argv[2]), argv[4], argc == 6 ? std::strtoull(argv[5], nullptr, 16) : 0);
  }
  std::fprintf(stderr,
               "usage: update_bench verify [--cold] <tree> [runs]\n"
               "       update_bench download|memory <site info> <test CA .pem> <folder of .bz2 + .md5>\n"
               "       update_bench resume <site info> <test CA .pem> <folder with one .bz2 + .md5> <cut %%>\n"
               "       update_bench site <base address> <test CA .pem> <folder> [stored timestamp, hex]\n");
  return 2;
}
