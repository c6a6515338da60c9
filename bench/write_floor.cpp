// The floor of writing a game of many small files: every file below a
// source folder is read into memory first, then the same folders and files
// are created below an empty target folder with the system's plain calls and
// nothing else (Windows: CreateDirectoryW, then CreateFileW, one WriteFile
// and CloseHandle per file; elsewhere mkdir, open, write and close). The
// update job writes a game the same way after unpacking and hashing it, so
// its files per second can be set beside this figure (bench/run-small-files.sh).
//
//   write_floor [--unpack] [--beside] <source folder> <empty target folder>
//
// With --unpack the source is the game's update site: each file's .bz2
// stream (already in memory) is also unpacked as the job unpacks it, with a
// decompressor started and ended per file and 64 KiB output steps, and
// hashed with MD5 on its way to the file: everything the job does for a file
// but the transfer and the window.
//
// With --beside each file is written as the job writes a game file since it
// stopped replacing files in place: under its name followed by "\uFFFF.part"
// and then renamed over its name in one replacing rename (MoveFileExW with
// MOVEFILE_REPLACE_EXISTING; rename elsewhere). The figure is the least that
// way of writing costs.
//
// Prints one line: "files <n> folders <n> bytes <n> seconds <s> folder-seconds <s>",
// the seconds being those of the writing only (folders included), and the
// folders' part of them.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// bzlib.h includes <windows.h> itself on Windows.
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <bzlib.h>
#include <openssl/md5.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
  fs::path relative;
  std::string bytes;
};

// Every file below source; with streams, only the .bz2 files, each under
// the name it unpacks to.
std::vector<Entry> LoadTree(const fs::path& source, bool streams) {
  std::vector<Entry> entries;
  for (const auto& item : fs::recursive_directory_iterator(source)) {
    if (!item.is_regular_file()) continue;
    fs::path relative = fs::relative(item.path(), source);
    if (streams) {
      if (relative.extension() != ".bz2") continue;
      relative.replace_extension();
    }
    std::ifstream in(item.path(), std::ios::binary);
    entries.push_back({relative, std::string(std::istreambuf_iterator<char>(in), {})});
  }
  // The manifest lists a game in path order, and the job writes it so.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.relative < b.relative; });
  return entries;
}

// Every folder the files need, each after the folder that holds it.
std::vector<fs::path> FoldersOf(const std::vector<Entry>& entries) {
  std::set<fs::path> folders;
  for (const Entry& e : entries) {
    for (fs::path p = e.relative.parent_path(); !p.empty(); p = p.parent_path()) folders.insert(p);
  }
  std::vector<fs::path> ordered(folders.begin(), folders.end());
  std::sort(ordered.begin(), ordered.end(), [](const fs::path& a, const fs::path& b) {
    const auto depth = [](const fs::path& p) { return std::distance(p.begin(), p.end()); };
    return depth(a) != depth(b) ? depth(a) < depth(b) : a < b;
  });
  return ordered;
}

#ifdef _WIN32
bool MakeFolder(const fs::path& path) { return CreateDirectoryW(path.c_str(), nullptr) != FALSE; }

const fs::path::string_type kBesideSuffix = L"\uFFFF.part";

bool MoveOver(const fs::path& from, const fs::path& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

class OutputFile {
 public:
  // The access the job asks for when it creates a game file.
  explicit OutputFile(const fs::path& path)
      : file_(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~OutputFile() { Close(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }
  bool Write(const char* data, size_t count) {
    DWORD written = 0;
    return WriteFile(file_, data, static_cast<DWORD>(count), &written, nullptr) && written == count;
  }
  bool Close() { return IsOpen() && CloseHandle(std::exchange(file_, INVALID_HANDLE_VALUE)) != FALSE; }

 private:
  HANDLE file_;
};
#else
bool MakeFolder(const fs::path& path) { return mkdir(path.c_str(), 0777) == 0; }

// U+FFFF in UTF-8, as the headless backend names it.
const fs::path::string_type kBesideSuffix = "\xEF\xBF\xBF.part";

bool MoveOver(const fs::path& from, const fs::path& to) { return rename(from.c_str(), to.c_str()) == 0; }

class OutputFile {
 public:
  explicit OutputFile(const fs::path& path) : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {}
  ~OutputFile() { Close(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  bool IsOpen() const { return fd_ >= 0; }
  bool Write(const char* data, size_t count) { return write(fd_, data, count) == static_cast<ssize_t>(count); }
  bool Close() { return IsOpen() && close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};
#endif

// Opened, written and closed: false when any of the three failed.
bool WriteWhole(const fs::path& path, const std::string& bytes) {
  OutputFile file(path);
  if (!file.IsOpen()) return false;
  const bool ok = file.Write(bytes.data(), bytes.size());
  return file.Close() && ok;
}

// The job's work for one file, without transfer and window: its stream
// unpacked 64 KiB at a time by a decompressor of its own, each step hashed
// and written. False when the stream is not one whole bzip2 stream or the
// file cannot be written.
bool UnpackWhole(const fs::path& path, const std::string& stream) {
  OutputFile file(path);
  if (!file.IsOpen()) return false;
  static char buffer[65536];
  MD5_CTX md5;
  MD5_Init(&md5);
  bz_stream strm{};
  if (BZ2_bzDecompressInit(&strm, 0, 0) != BZ_OK) return false;
  strm.next_in = const_cast<char*>(stream.data());
  strm.avail_in = static_cast<unsigned>(stream.size());
  int result = BZ_OK;
  bool ok = true;
  while (ok && result == BZ_OK) {
    strm.next_out = buffer;
    strm.avail_out = sizeof buffer;
    result = BZ2_bzDecompress(&strm);
    const size_t k = sizeof buffer - strm.avail_out;
    MD5_Update(&md5, buffer, k);
    ok = (result == BZ_OK || result == BZ_STREAM_END) && file.Write(buffer, k);
  }
  BZ2_bzDecompressEnd(&strm);
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5_Final(digest, &md5);
  return file.Close() && ok && result == BZ_STREAM_END;
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  bool unpack = false, beside = false;
  int arg = 1;
  for (; arg < argc && argv[arg][0] == '-'; ++arg) {
    const std::string option = argv[arg];
    if (option == "--unpack") {
      unpack = true;
    } else if (option == "--beside") {
      beside = true;
    } else {
      break;
    }
  }
  if (argc - arg != 2) {
    std::fprintf(stderr, "usage: write_floor [--unpack] [--beside] <source folder> <empty target folder>\n");
    return 2;
  }
  const fs::path source = argv[arg];
  const fs::path target = fs::absolute(argv[arg + 1]);
  const std::vector<Entry> entries = LoadTree(source, unpack);
  const std::vector<fs::path> folders = FoldersOf(entries);
  // Built before the clock starts: the job has its paths ready too.
  std::vector<fs::path> folderPaths, filePaths, writtenPaths;
  for (const fs::path& f : folders) folderPaths.push_back(target / f);
  for (const Entry& e : entries) {
    filePaths.push_back(target / e.relative);
    writtenPaths.push_back(beside ? fs::path(filePaths.back().native() + kBesideSuffix) : filePaths.back());
  }
  size_t bytes = 0;
  for (const Entry& e : entries) bytes += e.bytes.size();

  const auto start = std::chrono::steady_clock::now();
  for (const fs::path& f : folderPaths) {
    if (!MakeFolder(f)) {
      std::fprintf(stderr, "write_floor: cannot create the folder %s\n", f.string().c_str());
      return 1;
    }
  }
  const double folderSeconds = Since(start);
  for (size_t i = 0; i < entries.size(); ++i) {
    const fs::path& written = writtenPaths[i];
    if (!(unpack ? UnpackWhole(written, entries[i].bytes) : WriteWhole(written, entries[i].bytes)) ||
        (beside && !MoveOver(written, filePaths[i]))) {
      std::fprintf(stderr, "write_floor: cannot write %s\n", filePaths[i].string().c_str());
      return 1;
    }
  }
  const double seconds = Since(start);
  std::printf("files %zu folders %zu bytes %zu seconds %.4f folder-seconds %.4f\n", entries.size(), folders.size(),
              bytes, seconds, folderSeconds);
  return 0;
}
