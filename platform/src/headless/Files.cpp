// Files of the headless backend: POSIX calls on the same paths with "/".
#include "platform/Files.h"

#include "NativePath.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Headless.h"

namespace {

// Implements file and folder operations with POSIX calls, passing each path through NativePath
// first. Failures come back as a false result or a closed TFile, in many functions with errno as
// the SystemError. CopyFileReplacing also logs its copies in a list that Headless::TakeCopiedFiles
// empties; this mutex guards that list.
std::mutex g_copiesMutex;
std::vector<Headless::FileCopyRecord> g_copies;

// Copies in pieces of up to 64 KiB until a read returns 0 bytes. The source is opened first, so a
// missing source does not create or empty the target. A later failure leaves a partly written
// target.
bool CopyBytes(const String& from, const String& to, SystemError& error) {
  TFile source = TFile::OpenForReading(from, TFile::Share::Read, error);
  if (!source.IsOpen()) return false;
  TFile target = TFile::Create(to, TFile::Share::Read, error);
  if (!target.IsOpen()) return false;
  char buffer[64 * 1024];
  for (;;) {
    size_t read = 0;
    if (!source.Read(buffer, sizeof buffer, read)) {
      // TFile::Read has no error parameter, so errno must be taken before another call can change
      // it.
      error = static_cast<SystemError>(errno);
      return false;
    }
    if (read == 0) return true;
    size_t written = 0;
    if (!target.Write(buffer, read, written, error)) return false;
  }
}

}  // namespace

bool CopyFileReplacing(const String& from, const String& to, SystemError& error) {
  const bool copied = CopyBytes(from, to, error);
  // Taken only after the copying, so a long copy does not hold up other threads. Failed copies are
  // recorded too, with copied false.
  std::lock_guard<std::mutex> lock(g_copiesMutex);
  g_copies.push_back({from, to, copied});
  return copied;
}

namespace Headless {

// Returns the records so far and leaves the list empty, so each record is handed out once.
std::vector<FileCopyRecord> TakeCopiedFiles() {
  std::lock_guard<std::mutex> lock(g_copiesMutex);
  return std::exchange(g_copies, {});
}

}  // namespace Headless

// stat follows symbolic links: a link to a file counts as a file, and a dangling link as nothing.
bool FileExists(const String& path) {
  struct stat st;
  return stat(NativePath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const String& path) {
  struct stat st;
  return stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes one level only; the parent must exist. A folder that already exists is reported as a
// failure with EEXIST.
bool CreateDir(const String& path, SystemError& error) {
  if (mkdir(NativePath(path).c_str(), 0777) == 0) return true;
  error = static_cast<SystemError>(errno);
  return false;
}

TFile::TFile(TFile&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

TFile& TFile::operator=(TFile&& other) noexcept {
  if (this != &other) {
    // Closes the file held so far, whose descriptor would otherwise leak.
    Close();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

// The share mode is not used here. error is written only on failure, so test IsOpen and not error.
TFile TFile::OpenForReading(const String& path, Share, SystemError& error) {
  const int fd = open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) error = static_cast<SystemError>(errno);
  return TFile(fd < 0 ? kNone : fd);
}

TFile TFile::Create(const String& path, Share, SystemError& error) {
  const int fd = open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) error = static_cast<SystemError>(errno);
  return TFile(fd < 0 ? kNone : fd);
}

// At the end of the file it returns true with read 0. Fewer bytes than asked for is no error, and
// a call interrupted by a signal is repeated.
bool TFile::Read(void* data, size_t count, size_t& read) {
  ssize_t n;
  do {
    n = ::read(static_cast<int>(handle_), data, count);
  } while (n < 0 && errno == EINTR);
  read = n > 0 ? static_cast<size_t>(n) : 0;
  return n >= 0;
}

bool TFile::Seek(int64_t position) {
  return lseek(static_cast<int>(handle_), static_cast<off_t>(position), SEEK_SET) == static_cast<off_t>(position);
}

bool TFile::Size(int64_t& size) const {
  struct stat st;
  if (fstat(static_cast<int>(handle_), &st) != 0) return false;
  size = static_cast<int64_t>(st.st_size);
  return true;
}

bool FreeDiskSpace(const String& folder, int64_t& bytes) {
  struct statvfs st;
  if (statvfs(NativePath(folder).c_str(), &st) != 0) return false;
  // Counts the blocks open to ordinary users, in units of the fragment size: 1000 blocks of 4096
  // bytes give 4,096,000.
  bytes = static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
  return true;
}

// write may take only part of the data, so the loop goes on from written until all is stored. On
// failure written tells how much got through.
bool TFile::Write(const void* data, size_t count, size_t& written, SystemError& error) {
  written = 0;
  while (written < count) {
    const ssize_t n = ::write(static_cast<int>(handle_), static_cast<const char*>(data) + written, count - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that stores nothing sets no errno, so it is reported as a full disk instead of
      // looping forever.
      error = n < 0 ? static_cast<SystemError>(errno) : static_cast<SystemError>(ENOSPC);
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

// handle_ is reset as it is closed, so a second Close does nothing.
void TFile::Close() {
  if (handle_ != kNone) ::close(static_cast<int>(std::exchange(handle_, kNone)));
}

bool FileCanBeReplaced(const String& path, String& replaced, SystemError& error) {
  replaced = path;
  const std::string native = NativePath(path);
  // Opened without O_CREAT or O_TRUNC, so the test neither creates the file nor changes its
  // contents.
  const int fd = open(native.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    error = static_cast<SystemError>(errno);
    // A file that does not exist yet counts as replaceable, though error is then ENOENT.
    return errno == ENOENT;
  }
  ::close(fd);
  struct stat st;
  if (lstat(native.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // A rename onto a link would replace the link itself, so the caller gets the file it leads to.
    // realpath allocates the result, hence the free.
    if (char* target = realpath(native.c_str(), nullptr)) {
      replaced = Utf8ToString(target);
      free(target);
    }
  }
  return true;
}

// rename swaps the target in one step but works only within one file system; across two it fails
// with EXDEV.
bool MoveFileReplacing(const String& from, const String& to, SystemError& error) {
  if (::rename(NativePath(from).c_str(), NativePath(to).c_str()) == 0) return true;
  error = static_cast<SystemError>(errno);
  return false;
}

bool RemoveFile(const String& path, SystemError& error) {
  if (::unlink(NativePath(path).c_str()) == 0) return true;
  error = static_cast<SystemError>(errno);
  return false;
}

// folder must end with a separator, because names are appended to it directly. Subfolders wait in
// pending instead of recursing, and folders that cannot be opened are skipped.
void ForEachFileBelow(const String& folder, const std::function<void(const String& path)>& visit) {
  std::vector<String> pending{folder};
  while (!pending.empty()) {
    const String current = std::move(pending.back());
    pending.pop_back();
    DIR* dir = opendir(NativePath(current).c_str());
    if (!dir) continue;
    std::vector<std::pair<String, bool>> entries;  // read whole: visit may delete
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      const String path = current + Utf8ToString(name);
      // lstat does not follow links, so links are left out and a link to a parent folder cannot
      // cause an endless walk.
      if (lstat(NativePath(path).c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        entries.emplace_back(path + u"\\", true);
      } else if (!S_ISLNK(st.st_mode)) {
        entries.emplace_back(path, false);
      }
    }
    closedir(dir);
    for (auto& [path, isFolder] : entries) {
      if (isFolder) {
        pending.push_back(std::move(path));
      } else {
        visit(path);
      }
    }
  }
}

bool SetCurrentFolder(const String& folder, SystemError& error) {
  if (chdir(NativePath(folder).c_str()) == 0) return true;
  error = static_cast<SystemError>(errno);
  return false;
}

String CurrentFolder() {
  std::vector<char> buffer(4096);
  while (!getcwd(buffer.data(), buffer.size())) {
    // Only a buffer that is too small is worth another try. It doubles from 4096 bytes up to 1
    // MiB; after that, or on another error, the result is an empty string.
    if (errno != ERANGE || buffer.size() >= (1u << 20)) return String();
    buffer.resize(buffer.size() * 2);
  }
  String folder = Utf8ToString(buffer.data());
  for (char16_t& c : folder) {
    if (c == u'/') c = u'\\';
  }
  return folder;
}
