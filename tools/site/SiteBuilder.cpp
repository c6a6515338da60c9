#include "SiteBuilder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "ContentChunks.h"
#include "Manifest.h"
#include "ManifestSignature.h"
#include "SelfLauncher.h"
#include "Signing.h"
#include "SiteFiles.h"
#include "SitePaths.h"
#include "SiteState.h"

namespace site {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kManifestName = "files.xml";
constexpr std::string_view kPhpName = "download.php";
constexpr std::string_view kStateName = ".site-state";
// Problems listed in one message before "and N more".
constexpr size_t kMaxListedProblems = 20;
constexpr uint64_t kMaxPhpBytes = 16u << 20;
// Far above any launcher; only keeps a wrong --self from filling memory.
constexpr uint64_t kMaxSelfBytes = uint64_t{256} << 20;

[[noreturn]] void Raise(Status status, const std::string& message) { throw SiteError(status, message); }

std::string Quoted(std::string_view path) { return "\"" + Printable(path) + "\""; }

// The site file of a relative name ("data\a.dat.bz2").
fs::path SitePath(const fs::path& out, std::string relative) {
  std::replace(relative.begin(), relative.end(), '\\', '/');
  return out / fs::u8path(relative);
}

// True when inner is outer or lies below it; both absolute and normal.
bool IsWithin(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // the empty last element of "dir/"
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

fs::path Resolved(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? fs::absolute(path).lexically_normal() : resolved;
}

int64_t ModificationTime(const fs::path& path, std::error_code& ec) {
  return static_cast<int64_t>(fs::last_write_time(path, ec).time_since_epoch().count());
}

bool HasSize(const fs::path& path, uint64_t size) {
  std::error_code ec;
  const uint64_t actual = fs::file_size(path, ec);
  return !ec && actual == size;
}

// True when path is a chunk index of the present version: its first line
// says so (the rest is read when the index is used).
bool HasPartsIndex(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char head[kChunkIndexFormatLine.size() + 1];
  return in.read(head, sizeof head) &&
         std::string_view(head, kChunkIndexFormatLine.size()) == kChunkIndexFormatLine &&
         head[kChunkIndexFormatLine.size()] == '\n';
}

uint64_t NowSeconds() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

// A file to publish: a game file, or the launcher itself.
struct Source {
  std::string path;  // backslash-separated; for the self entry its file name
  fs::path file;
  uint64_t size = 0;
  int64_t time = 0;
  bool critical = false;
  bool once = false;
  bool self = false;
  fs::path target;  // its .bz2 in the site
  std::u32string key;
};

// A large game file to cut into chunks, and the index that gave.
struct ChunkWork {
  Source* source = nullptr;
  std::string indexPath;  // as ChunkIndexPath gives it
  ChunkIndex index;
  bool withWork = false;  // cut by the Work that reads the file anyway
};

// A source that must be read, and what reading it gave.
struct Work {
  Source* source = nullptr;
  const StateRecord* earlier = nullptr;
  fs::path temp;  // the new stream until it is put in place
  StateRecord result;
  bool compressed = false;
  ChunkWork* chunks = nullptr;  // a large file: its chunk pass, which also gives its stream
};


double Seconds(uint64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1e9; }

class ProblemList {
 public:
  void Add(std::string problem) { problems_.push_back(std::move(problem)); }
  void RaiseIfAny(const std::string& heading) const {
    if (problems_.empty()) return;
    std::string message = heading;
    for (size_t k = 0; k < problems_.size() && k < kMaxListedProblems; ++k) message += "\n  " + problems_[k];
    if (problems_.size() > kMaxListedProblems) {
      message += "\n  and " + std::to_string(problems_.size() - kMaxListedProblems) + " more";
    }
    Raise(Status::BadInput, message);
  }

 private:
  std::vector<std::string> problems_;
};

class Builder {
 public:
  Builder(const Options& options, const ProgressFn& progress) : options_(options), progress_(progress) {}

  Report Run() {
    CheckOptions();
    Scan();
    CheckPatternsUsed();
    CheckLayout();
    Plan();
    Execute();
    Commit();
    RemoveVanished();
    report_.indexesRemoved = RemoveOtherIndexes(out_, indexPaths_);
    if (options_.pruneChunks) report_.chunksPruned = PruneChunks(out_);
    return report_;
  }

 private:
  static std::vector<Pattern> Patterns(const std::vector<std::string>& texts, const char* option) {
    std::vector<Pattern> patterns;
    for (const std::string& text : texts) {
      try {
        patterns.emplace_back(text);
      } catch (const std::invalid_argument& e) {
        Raise(Status::BadInput, std::string("bad ") + option + " pattern " + Quoted(text) + ": " + e.what());
      }
    }
    return patterns;
  }

  void CheckOptions() {
    std::error_code ec;
    if (options_.game.empty()) Raise(Status::BadInput, "no game folder given");
    if (options_.out.empty()) Raise(Status::BadInput, "no site folder given");
    if (!fs::is_directory(options_.game, ec)) {
      Raise(Status::BadInput, "game folder not found: " + ShowPath(options_.game));
    }
    game_ = fs::canonical(options_.game, ec);
    if (ec)
      Raise(Status::BadInput, "cannot open the game folder " + ShowPath(options_.game) + ": " + ec.message());
    out_ = Resolved(options_.out);
    statePath_ =
        options_.state.empty() ? out_ / fs::u8path(std::string(kStateName)) : Resolved(options_.state);
    if (IsWithin(out_, game_)) {
      Raise(Status::BadInput,
            "the site folder " + ShowPath(out_) + " must not be inside the game folder " + ShowPath(game_));
    }
    if (IsWithin(game_, out_)) {
      Raise(Status::BadInput,
            "the game folder " + ShowPath(game_) + " must not be inside the site folder " + ShowPath(out_));
    }
    if (IsWithin(statePath_, game_)) {
      Raise(Status::BadInput,
            "the state file " + ShowPath(statePath_) + " must not be inside the game folder");
    }
    if (!options_.self.empty()) {
      if (!fs::is_regular_file(options_.self, ec)) {
        Raise(Status::BadInput, "--self file not found: " + ShowPath(options_.self));
      }
      selfName_ = options_.self.filename().u8string();
      std::string why = WhySelfNameUnscriptable(selfName_);
      if (!why.empty()) {
        Raise(Status::BadInput, "--self name " + Quoted(selfName_) + " " + why +
                                    ", which the launcher's update script cannot take (% ! ^ & and \" are refused)");
      }
      why = WhyNameUnusable(selfName_);
      if (!why.empty()) Raise(Status::BadInput, "--self name " + Quoted(selfName_) + ": " + why);
      why = WhyNotPackedLauncher(ReadSmallFile(options_.self, kMaxSelfBytes, Status::BadInput));
      if (!why.empty()) Raise(Status::BadInput, "--self " + ShowPath(options_.self) + " is " + why);
    }
    if (options_.writePhp && !options_.php.empty()) {
      php_ = ReadSmallFile(options_.php, kMaxPhpBytes, Status::BadInput);
    } else if (options_.writePhp) {
      php_ = std::string(EmbeddedDownloadPhp());
    }
    if (options_.publication > kMaxTimestamp) Raise(Status::BadInput, "timestamp too large");
    if (options_.chunkMin < kLeastChunkMin) {
      Raise(Status::BadInput, "--chunk-min must be at least " + std::to_string(kLeastChunkMin) +
                                  " (the launcher looks for chunk indexes of files from that size on)");
    }
    CheckSigningKey();
    critical_ = Patterns(options_.critical, "--critical");
    once_ = Patterns(options_.once, "--once");
    exclude_ = Patterns(options_.exclude, "--exclude");
    criticalUsed_.assign(critical_.size(), false);
    onceUsed_.assign(once_.size(), false);
    excludeUsed_.assign(exclude_.size(), false);
  }

  void CheckSigningKey() {
    if (options_.signingKeys.empty()) {
      if (options_.expiresDays) Raise(Status::BadInput, "--expires-days needs --signing-key");
      return;
    }
    if (options_.signingKeys.size() > kMaxSignatures) {
      Raise(Status::BadInput, "--signing-key may be given at most " + std::to_string(kMaxSignatures) + " times");
    }
    if (options_.expiresDays && (*options_.expiresDays == 0 || *options_.expiresDays > kMaxExpiresDays)) {
      Raise(Status::BadInput, "--expires-days wants 1 to " + std::to_string(kMaxExpiresDays));
    }
    // Both folders are published as they are: a key inside either would be
    // served to anyone who asks for it.
    for (const fs::path& given : options_.signingKeys) {
      const fs::path key = Resolved(given);
      if (IsWithin(key, game_) || IsWithin(key, out_)) {
        Raise(Status::BadInput, "the signing key " + ShowPath(key) +
                                    " must not be inside the game folder or the site folder: keep it off the web host");
      }
      signingKeys_.push_back(SigningKey::Load(given));
    }
  }

  // Like AnyMatches, and remembers which patterns matched.
  static bool MarkMatches(const std::vector<Pattern>& patterns, std::vector<bool>& used, std::string_view path) {
    bool any = false;
    for (size_t k = 0; k < patterns.size(); ++k) {
      if (patterns[k].Matches(path)) {
        used[k] = true;
        any = true;
      }
    }
    return any;
  }

  // Patterns that matched no published file (for --exclude: no file or
  // folder at all). Warnings, or bad input when strict.
  void CheckPatternsUsed() {
    const auto collect = [&](const std::vector<Pattern>& patterns, const std::vector<bool>& used,
                             const char* option) {
      for (size_t k = 0; k < patterns.size(); ++k) {
        if (!used[k]) {
          report_.warnings.push_back(std::string(option) + " pattern " + Quoted(patterns[k].Text()) +
                                     " matches no file");
        }
      }
    };
    collect(critical_, criticalUsed_, "--critical");
    collect(once_, onceUsed_, "--once");
    collect(exclude_, excludeUsed_, "--exclude");
    if (options_.strict && !report_.warnings.empty()) {
      ProblemList problems;
      for (const std::string& warning : report_.warnings) problems.Add(warning);
      problems.RaiseIfAny("--strict: patterns that match nothing (a typo?):");
    }
  }

  // The path relative to the game folder, joined with backslashes; false
  // with the reason when a name in it is unusable.
  bool RelativePath(const fs::path& file, std::string& path, std::string& why) const {
    path.clear();
    why.clear();
    for (const fs::path& part : file.lexically_relative(game_)) {
      const std::string name = part.u8string();
      if (why.empty()) why = WhyNameUnusable(name);
      if (!path.empty()) path += '\\';
      path += name;
    }
    if (why.empty()) why = WhyPathUnusable(path);
    return why.empty();
  }

  void Scan() {
    ProblemList problems;
    std::error_code ec;
    fs::recursive_directory_iterator it(game_, fs::directory_options::none, ec);
    const fs::recursive_directory_iterator end;
    for (;;) {
      if (ec) Raise(Status::BadInput, "cannot list the game folder " + ShowPath(game_) + ": " + ec.message());
      if (it == end) break;
      const fs::directory_entry& entry = *it;
      std::string path;
      std::string why;
      const bool usable = RelativePath(entry.path(), path, why);
      const fs::file_status link = entry.symlink_status(ec);
      const fs::file_status target = fs::is_symlink(link) ? entry.status(ec) : link;
      ec.clear();
      if (MarkMatches(exclude_, excludeUsed_, path)) {
        if (fs::is_directory(link)) it.disable_recursion_pending();
      } else if (fs::is_directory(link)) {
        // Folders count only through the files in them.
      } else if (fs::is_directory(target)) {
        problems.Add(Quoted(path) +
                     ": a symbolic link to a folder (not followed; exclude it or copy the folder)");
      } else if (!fs::is_regular_file(target)) {
        problems.Add(Quoted(path) +
                     (fs::is_symlink(link) ? ": a broken symbolic link" : ": not a regular file"));
      } else if (!usable) {
        problems.Add(Quoted(path) + ": " + why);
      } else {
        AddGameFile(entry.path(), std::move(path), problems);
      }
      it.increment(ec);
    }
    problems.RaiseIfAny("the game folder holds files the launcher cannot take:");
  }

  void AddGameFile(const fs::path& file, std::string path, ProblemList& problems) {
    std::error_code ec;
    Source s;
    s.size = fs::file_size(file, ec);
    if (!ec) s.time = ModificationTime(file, ec);
    if (ec) {
      problems.Add(Quoted(path) + ": " + ec.message());
      return;
    }
    s.critical = MarkMatches(critical_, criticalUsed_, path);
    s.once = MarkMatches(once_, onceUsed_, path);
    if (s.critical && s.once) {
      problems.Add(Quoted(path) + ": matches both --critical and --once");
      return;
    }
    s.file = file;
    s.target = SitePath(out_, path + ".bz2");
    s.key = FoldKey(path);
    s.path = std::move(path);
    sources_.push_back(std::move(s));
  }

  // Names that Windows or the site could not keep apart.
  void CheckLayout() {
    std::sort(sources_.begin(), sources_.end(), [](const Source& a, const Source& b) {
      return a.key != b.key ? a.key < b.key : a.path < b.path;
    });
    ProblemList problems;
    // Each folder the files need, with the first file below it.
    std::map<std::u32string, const Source*> folders;
    for (size_t k = 0; k < sources_.size(); ++k) {
      // A player's disk keeps one of the two; the manifest would list the
      // other for ever, fetched again on every run or left wrong.
      if (k > 0 && sources_[k].key == sources_[k - 1].key) {
        problems.Add(Quoted(sources_[k - 1].path) + " and " + Quoted(sources_[k].path) +
                     ": names that differ only in case are one file on Windows; rename or remove one");
      }
      const std::u32string& key = sources_[k].key;
      for (size_t i = 0; i < key.size(); ++i) {
        if (key[i] == U'\\') folders.emplace(key.substr(0, i), &sources_[k]);
      }
    }
    for (const Source& s : sources_) {
      // "data" beside "Data\x.dat": on Windows the file takes the folder's
      // place, and the launcher could write neither.
      const auto folder = folders.find(s.key);
      if (folder != folders.end()) {
        problems.Add(Quoted(s.path) + " and " + Quoted(folder->second->path) +
                     ": a file and a folder whose names differ only in case are one name on Windows; "
                     "rename or remove one");
      }
    }
    for (const Source& s : sources_) {
      if (LooksLikeStoredChunk(s.path)) {
        problems.Add(Quoted(s.path) + ": its stream would be taken for a chunk of the site's chunk store");
      }
      if (folders.count(FoldKey(s.path + ".bz2"))) {
        problems.Add(Quoted(s.path + ".bz2") + " would be both a file and a folder in the site");
      }
    }
    for (std::string_view reserved : {kManifestName, kPhpName, kStateName}) {
      if (folders.count(FoldKey(reserved))) {
        problems.Add(Quoted(reserved) + ": a folder of this name would hide the site's own file");
      }
    }
    if (!selfName_.empty()) {
      const std::u32string selfKey = FoldKey(selfName_);
      for (const Source& s : sources_) {
        if (s.key == selfKey) {
          problems.Add(Quoted(s.path) +
                       ": the --self launcher has this name; exclude it with --exclude \"\\" +
                       Printable(s.path) + "\"");
        }
      }
      if (folders.count(FoldKey(selfName_ + ".bz2"))) {
        problems.Add(Quoted(selfName_ + ".bz2") + " would be both the self stream and a folder");
      }
    }
    problems.RaiseIfAny("the game folder cannot be published as it is:");

    if (!selfName_.empty()) {
      Source s;
      std::error_code ec;
      s.size = fs::file_size(options_.self, ec);
      if (!ec) s.time = ModificationTime(options_.self, ec);
      if (ec) Raise(Status::BadInput, "cannot read " + ShowPath(options_.self) + ": " + ec.message());
      s.path = selfName_;
      s.file = options_.self;
      s.self = true;
      s.target = SitePath(out_, selfName_ + ".bz2");
      s.key = FoldKey(selfName_);
      self_ = std::make_unique<Source>(std::move(s));
    }
  }

  void Plan() {
    std::error_code ec;
    fs::create_directories(out_, ec);
    if (ec) Raise(Status::IoFailure, "cannot create the site folder " + ShowPath(out_) + ": " + ec.message());
    earlier_ = ReadState(statePath_);
    uint64_t newest = 0;
    std::map<std::string, const StateRecord*> earlierFiles;
    const StateRecord* earlierSelf = nullptr;
    for (const StateRecord& r : earlier_) {
      newest = std::max(newest, r.timestamp);
      if (r.self) {
        earlierSelf = &r;
      } else {
        earlierFiles[r.path] = &r;
      }
    }
    report_.publication = options_.publication;
    if (report_.publication == 0) report_.publication = std::max(NowSeconds(), newest + 1);
    if (report_.publication > kMaxTimestamp) Raise(Status::BadInput, "timestamp too large");

    const auto plan = [&](Source& s, const StateRecord* earlier) {
      if (earlier && earlier->sourceSize == s.size && earlier->sourceTime == s.time &&
          HasSize(s.target, earlier->bz2Size)) {
        records_.push_back(*earlier);
        ++report_.unchanged;
        return;
      }
      Work w;
      w.source = &s;
      w.earlier = earlier;
      work_.push_back(std::move(w));
      bytesToRead_ += s.size;
    };
    for (Source& s : sources_) {
      const auto it = earlierFiles.find(s.path);
      plan(s, it == earlierFiles.end() ? nullptr : it->second);
    }
    if (self_) plan(*self_, earlierSelf && earlierSelf->path == self_->path ? earlierSelf : nullptr);
    PlanChunks();
    // Largest first: a big archive started last would keep one thread busy
    // long after the others ran out of work.
    std::stable_sort(work_.begin(), work_.end(),
                     [](const Work& a, const Work& b) { return a.source->size > b.source->size; });

    for (Work& w : work_) {
      fs::create_directories(w.source->target.parent_path(), ec);
      if (ec) {
        Raise(Status::IoFailure,
              "cannot create the folder " + ShowPath(w.source->target.parent_path()) + ": " + ec.message());
      }
      w.temp = w.source->target;
      w.temp += ".part";
    }
  }

  // Every large game file has an index. A file read anyway (new, or its
  // size or time changed) is cut again; one left alone is cut only when its
  // index is missing (a site from before chunks, or a lower --chunk-min) or
  // of version 1 (a site from before parts).
  void PlanChunks() {
    std::set<const Source*> read;
    for (const Work& w : work_) read.insert(w.source);
    for (Source& s : sources_) {
      if (s.size < options_.chunkMin) continue;
      ChunkWork c;
      c.source = &s;
      c.indexPath = ChunkIndexPath(Utf8ToString(s.path));
      indexPaths_.insert(c.indexPath);
      c.withWork = read.count(&s) > 0;
      if (c.withWork || !HasPartsIndex(ChunkSitePath(out_, c.indexPath))) {
        chunkWork_.push_back(std::move(c));
      }
    }
    std::map<const Source*, ChunkWork*> bySource;
    for (ChunkWork& c : chunkWork_) bySource[c.source] = &c;
    for (Work& w : work_) {
      const auto it = bySource.find(w.source);
      if (it != bySource.end()) w.chunks = it->second;
    }
    if (!chunkWork_.empty()) {
      store_ = std::make_unique<ChunkStore>(
          out_, options_.jobs ? options_.jobs : std::max(1u, std::thread::hardware_concurrency()));
    }
  }

  void Process(Work& w) {
    Source& s = *w.source;
    const StateRecord* earlier = w.earlier;
    const PassControl control{&bytesRead_, &cancel_};
    const auto keepEarlier = [&] {
      w.result = *earlier;
      w.result.sourceSize = s.size;
      w.result.sourceTime = s.time;
    };
    // A large file is read once: its chunk pass gives its MD5 too.
    StreamResult written;
    std::vector<uint32_t> partCrcs;
    if (w.chunks) {
      w.chunks->index = store_->Publish(s.file, cancel_, &partCrcs);
      bytesRead_ += s.size;
    }
    if (earlier && HasSize(s.target, earlier->bz2Size)) {
      // Size or time changed; often the content did not (a copy, a touch):
      // its stream stays, and its chunks were all found in the store.
      if (w.chunks) {
        if (w.chunks->index.md5 == earlier->md5) return keepEarlier();
      } else {
        const StreamResult hashed = HashFile(s.file, control);
        if (hashed.md5 == earlier->md5) return keepEarlier();
        bytesRead_ -= hashed.sourceBytes;
      }
    }
    const auto started = std::chrono::steady_clock::now();
    // A large file's stream is joined from its parts' streams: bzip2 of a
    // new version then costs only its new chunks. A stored chunk whose
    // streams are not where its index says (damaged in place, say) is
    // written again from the file and the join tried once more; failing
    // again, nothing is published, since the index would name it too.
    if (w.chunks) {
      std::vector<size_t> bad;
      if (!SpliceWholeStream(out_, w.chunks->index, partCrcs, w.temp, written.bz2Bytes, &bad)) {
        store_->Rewrite(s.file, w.chunks->index, bad);
        if (bad.empty() || !SpliceWholeStream(out_, w.chunks->index, partCrcs, w.temp, written.bz2Bytes)) {
          Raise(Status::IoFailure, "the chunks of " + ShowPath(s.file) +
                                       " in the store are not as they were written; nothing was published");
        }
      }
      written.md5 = w.chunks->index.md5;
    } else {
      written = CompressFile(s.file, w.temp, control);
    }
    wholeNanoseconds_ += static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started)
            .count());
    w.compressed = true;
    w.result.self = s.self;
    w.result.path = s.path;
    w.result.sourceSize = s.size;
    w.result.sourceTime = s.time;
    w.result.md5 = written.md5;
    w.result.bz2Size = written.bz2Bytes;
    w.result.timestamp = earlier && earlier->md5 == written.md5 ? earlier->timestamp : report_.publication;
  }

  void Execute() {
    // The whole-file streams and the chunk passes, largest first: a big
    // archive started last would keep one thread busy long after the others
    // ran out of work. A large changed file's stream and its chunk pass run
    // side by side.
    std::vector<std::pair<uint64_t, size_t>> tasks;  // size, index (chunk passes after work_)
    for (size_t i = 0; i < work_.size(); ++i) tasks.emplace_back(work_[i].source->size, i);
    for (size_t i = 0; i < chunkWork_.size(); ++i) {
      if (!chunkWork_[i].withWork) tasks.emplace_back(chunkWork_[i].source->size, work_.size() + i);
    }
    std::stable_sort(tasks.begin(), tasks.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    const size_t threads = std::min<size_t>(
        tasks.size(), options_.jobs ? options_.jobs : std::max(1u, std::thread::hardware_concurrency()));
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::mutex mutex;
    std::condition_variable finished;
    size_t running = threads;
    std::exception_ptr failure;
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        for (size_t k = next++; k < tasks.size() && !cancel_; k = next++) {
          const size_t i = tasks[k].second;
          try {
            if (i < work_.size()) {
              Process(work_[i]);
            } else {
              ChunkWork& c = chunkWork_[i - work_.size()];
              c.index = store_->Publish(c.source->file, cancel_);
            }
          } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex);
            if (!failure) failure = std::current_exception();
            cancel_ = true;
          }
          if (i < work_.size()) ++done;
        }
        const std::lock_guard<std::mutex> lock(mutex);
        --running;
        finished.notify_all();
      });
    }
    const auto publish = [&] {
      if (progress_)
        progress_({report_.unchanged + done, sources_.size() + (self_ ? 1 : 0), bytesRead_, bytesToRead_});
    };
    {
      std::unique_lock<std::mutex> lock(mutex);
      while (running > 0) {
        if (finished.wait_for(lock, std::chrono::milliseconds(100)) == std::cv_status::timeout) {
          lock.unlock();
          publish();
          lock.lock();
        }
      }
    }
    for (std::thread& t : pool) t.join();
    report_.wholeSeconds = Seconds(wholeNanoseconds_);
    if (store_) {
      report_.chunksWritten = store_->Tally().written;
      report_.chunksPresent = store_->Tally().present;
      report_.chunksRewritten = store_->Tally().rewritten;
      report_.partsCopied = store_->Tally().partsCopied;
      report_.chunkingSeconds = Seconds(store_->Tally().cutNanoseconds);
      report_.chunkCompressSeconds = Seconds(store_->Tally().compressNanoseconds);
    }
    if (failure) {
      Discard();
      std::rethrow_exception(failure);
    }
    CheckChunkedContent();
    publish();
  }

  // An index whose MD5 is not what the whole-file pass (or the last run)
  // read means the file changed between the two reads: neither can be
  // trusted, and nothing is published.
  void CheckChunkedContent() {
    std::map<const Source*, Md5> md5;
    for (const Work& w : work_) md5[w.source] = w.result.md5;
    std::map<std::string, Md5> unchanged;
    for (const StateRecord& r : records_) {
      if (!r.self) unchanged[r.path] = r.md5;
    }
    for (const ChunkWork& c : chunkWork_) {
      const auto read = md5.find(c.source);
      if (c.index.md5 != (read != md5.end() ? read->second : unchanged.at(c.source->path))) {
        Discard();
        Raise(Status::BadInput, ShowPath(c.source->file) + " changed while it was published; run again");
      }
    }
  }

  void Discard() {
    std::error_code ec;
    for (const Work& w : work_) {
      fs::remove(w.temp, ec);
      PruneEmptyFolders(w.temp.parent_path());
    }
  }

  void Commit() {
    for (const Work& w : work_) {
      if (w.compressed) {
        std::error_code ec;
        fs::rename(w.temp, w.source->target, ec);
        if (ec) {
          Discard();
          Raise(Status::IoFailure, "cannot replace " + ShowPath(w.source->target) + ": " + ec.message());
        }
        ++report_.compressed;
      } else {
        ++report_.rehashed;
      }
      records_.push_back(w.result);
    }

    std::map<std::string, const StateRecord*> byPath;
    const StateRecord* selfRecord = nullptr;
    for (const StateRecord& r : records_) {
      if (r.self) {
        selfRecord = &r;
      } else {
        byPath[r.path] = &r;
      }
    }
    std::vector<ManifestEntry> entries;
    std::vector<StateRecord> state;
    for (const Source& s : sources_) {
      const StateRecord& r = *byPath.at(s.path);
      entries.push_back({s.path, s.critical, s.once, r.bz2Size, r.md5, r.timestamp});
      report_.newest = std::max(report_.newest, r.timestamp);
      state.push_back(r);
      report_.sourceBytes += r.sourceSize;
      report_.siteBytes += r.bz2Size;
    }
    ManifestEntry self;
    if (selfRecord) {
      self = {selfRecord->path, false, false, selfRecord->bz2Size, selfRecord->md5, 0};
      state.push_back(*selfRecord);
      report_.sourceBytes += selfRecord->sourceSize;
      report_.siteBytes += selfRecord->bz2Size;
    }
    report_.files = entries.size();
    WriteChunkIndexes();

    const std::string manifest = ManifestXml(selfRecord ? &self : nullptr, entries);
    const fs::path signaturePath = out_ / fs::u8path(std::string(kSignatureFileName));
    std::string signature;
    if (!signingKeys_.empty()) {
      if (options_.expiresDays) {
        report_.expires = static_cast<int64_t>(NowSeconds() + *options_.expiresDays * 86400);
      }
      std::vector<const SigningKey*> keys;
      for (const SigningKey& key : signingKeys_) keys.push_back(&key);
      signature = SignManifestWith(keys, manifest, report_.expires);
    }
    // Written one right after the other: a launcher that fetches between the
    // two renames finds them apart and tries its fallback, then the next run.
    WriteFileAtomically(out_ / fs::u8path(std::string(kManifestName)), manifest);
    if (!signingKeys_.empty()) {
      WriteFileAtomically(signaturePath, signature);
      report_.signedManifest = true;
    } else {
      std::error_code removeError;
      if (fs::remove(signaturePath, removeError)) {
        report_.warnings.push_back("removed the files.xml.sig of an earlier signed run: launchers that carry a key "
                                   "refuse this site until it is signed again (--signing-key)");
      } else if (removeError) {
        Raise(Status::IoFailure, "cannot remove the old " + ShowPath(signaturePath) + ": " + removeError.message());
      }
    }
    if (options_.writePhp) {
      const fs::path phpPath = out_ / fs::u8path(std::string(kPhpName));
      std::string current;
      try {
        current = ReadSmallFile(phpPath, kMaxPhpBytes, Status::IoFailure);
      } catch (const SiteError&) {
        current.clear();  // missing or unreadable: written anew
      }
      if (current != php_) WriteFileAtomically(phpPath, php_);
    }
    std::error_code ec;
    fs::create_directories(statePath_.parent_path(), ec);
    WriteFileAtomically(statePath_, FormatState(state));
    kept_ = std::move(state);
  }

  // After the chunks they name and before the manifest that names the new
  // content.
  void WriteChunkIndexes() {
    for (const ChunkWork& c : chunkWork_) {
      const fs::path path = ChunkSitePath(out_, c.indexPath);
      std::error_code ec;
      fs::create_directories(path.parent_path(), ec);
      if (ec)
        Raise(Status::IoFailure,
              "cannot create the folder " + ShowPath(path.parent_path()) + ": " + ec.message());
      WriteFileAtomically(path, FormatChunkIndex(c.index));
      ++report_.chunkIndexes;
    }
  }

  // Streams of files that were published before and are not now.
  void RemoveVanished() {
    std::map<std::u32string, fs::path> current;
    std::set<std::string> keptFiles;
    std::string keptSelf;
    for (const StateRecord& r : kept_) {
      current[FoldKey(r.path + ".bz2")] = SitePath(out_, r.path + ".bz2");
      if (r.self) {
        keptSelf = r.path;
      } else {
        keptFiles.insert(r.path);
      }
    }
    std::string failures;
    for (const StateRecord& r : earlier_) {
      if (r.self ? r.path == keptSelf : keptFiles.count(r.path) > 0) continue;
      const fs::path stale = SitePath(out_, r.path + ".bz2");
      std::error_code ec;
      // On a file system that ignores case, a file renamed only in case is
      // now published under the old stream's name: that is the new stream.
      const auto it = current.find(FoldKey(r.path + ".bz2"));
      if (it != current.end() && (it->second == stale || fs::equivalent(it->second, stale, ec))) continue;
      if (fs::remove(stale, ec)) ++report_.removed;
      if (ec) failures += "\n  " + ShowPath(stale) + ": " + ec.message();
      PruneEmptyFolders(stale.parent_path());
    }
    if (!failures.empty())
      Raise(Status::IoFailure, "cannot remove the streams of files that are gone:" + failures);
  }

  void PruneEmptyFolders(fs::path folder) const {
    std::error_code ec;
    while (folder != out_ && IsWithin(folder, out_) && fs::is_empty(folder, ec) && !ec) {
      if (!fs::remove(folder, ec)) return;
      folder = folder.parent_path();
    }
  }

  const Options& options_;
  const ProgressFn& progress_;
  Report report_;
  fs::path game_;
  fs::path out_;
  fs::path statePath_;
  std::string selfName_;
  std::string php_;
  std::vector<SigningKey> signingKeys_;
  std::vector<Pattern> critical_;
  std::vector<Pattern> once_;
  std::vector<Pattern> exclude_;
  std::vector<bool> criticalUsed_;
  std::vector<bool> onceUsed_;
  std::vector<bool> excludeUsed_;
  std::vector<Source> sources_;
  std::unique_ptr<Source> self_;
  std::vector<StateRecord> earlier_;
  std::vector<StateRecord> records_;  // what this run publishes
  std::vector<StateRecord> kept_;
  std::vector<Work> work_;
  std::vector<ChunkWork> chunkWork_;
  std::set<std::string> indexPaths_;  // of every large game file published
  std::unique_ptr<ChunkStore> store_;
  std::atomic<uint64_t> wholeNanoseconds_{0};
  uint64_t bytesToRead_ = 0;
  std::atomic<uint64_t> bytesRead_{0};
  std::atomic<bool> cancel_{false};
};

}  // namespace

Report BuildSite(const Options& options, const ProgressFn& progress) {
  try {
    return Builder(options, progress).Run();
  } catch (const SiteError& e) {
    Report report;
    report.status = e.status();
    report.message = e.what();
    return report;
  } catch (const std::bad_alloc&) {
    Report report;
    report.status = Status::IoFailure;
    report.message = "out of memory";
    return report;
  } catch (const std::exception& e) {
    Report report;
    report.status = Status::IoFailure;
    report.message = e.what();
    return report;
  }
}

Report PruneSiteChunks(const std::filesystem::path& out) {
  Report report;
  try {
    report.chunksPruned = PruneChunks(out);
  } catch (const SiteError& e) {
    report.status = e.status();
    report.message = e.what();
  }
  return report;
}

}  // namespace site
