// Files of the Win32 backend.
#include <algorithm>
#include <utility>
#include <vector>

#include "platform/win32/Handles.h"
#include "Text.h"
#include "platform/Files.h"
#include "platform/SysUtils.h"

void WriteFileBytes(const String& path, std::string_view data) {
  // Same access as the framework's file creation: exclusive while written.
  Win32::UniqueFile file(CreateFileW(Win32::Wide(path), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    throw EFCreateError(u"Cannot create file \"" + path + u"\". " +
                        Win32::SystemErrorMessage(GetLastError()));
  }
  // WriteFile takes 32-bit counts.
  constexpr size_t kChunk = 1u << 30;
  size_t done = 0;
  while (done < data.size()) {
    const auto count = static_cast<DWORD>(std::min(kChunk, data.size() - done));
    DWORD written = 0;
    const BOOL ok = WriteFile(file.get(), data.data() + done, count, &written, nullptr);
    if (!ok || written == 0) {
      // A write that succeeds with nothing written leaves no error number.
      const DWORD code = ok ? static_cast<DWORD>(ERROR_WRITE_FAULT) : GetLastError();
      throw Exception(u"Cannot write file \"" + path + u"\". " + Win32::SystemErrorMessage(code));
    }
    done += written;
  }
}

bool FileExists(const String& path) {
  // A folder is not a file.
  const DWORD attributes = GetFileAttributesW(Win32::Wide(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const String& path) {
  const DWORD attributes = GetFileAttributesW(Win32::Wide(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CreateDir(const String& path, SystemError& error) {
  if (CreateDirectoryW(Win32::Wide(path), nullptr)) return true;
  error = GetLastError();
  return false;
}

namespace {

DWORD ShareMode(TFile::Share share) {
  switch (share) {
    case TFile::Share::Read: return FILE_SHARE_READ;
    case TFile::Share::ReadWrite: return FILE_SHARE_READ | FILE_SHARE_WRITE;
    case TFile::Share::ReadWriteDelete: return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  }
  return 0;
}

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

TFile::TFile(TFile&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

TFile& TFile::operator=(TFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

TFile TFile::OpenForReading(const String& path, Share share, SystemError& error) {
  const HANDLE h = CreateFileW(Win32::Wide(path), GENERIC_READ, ShareMode(share), nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) error = GetLastError();
  return TFile(reinterpret_cast<intptr_t>(h));
}

TFile TFile::Create(const String& path, Share share, SystemError& error) {
  // A file that is not there yet is created as new, and only one that is
  // there is opened to be emptied. Wine empties a file it opens with
  // CREATE_ALWAYS even when it has just made it, and on ext4 a file emptied
  // that way is written out to the disk when it is closed: a game of 10,000
  // small files took half as long again to write that way. The update job
  // writes every entry to a file of its own beside the game file, which is
  // almost always new.
  const wchar_t* name = Win32::Wide(path);
  HANDLE h = CreateFileW(name, GENERIC_WRITE, ShareMode(share), nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
    h = CreateFileW(name, GENERIC_WRITE, ShareMode(share), nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) error = GetLastError();
  return TFile(reinterpret_cast<intptr_t>(h));
}

bool TFile::Read(void* data, size_t count, size_t& read) {
  DWORD got = 0;
  const BOOL ok = ReadFile(AsHandle(handle_), data, static_cast<DWORD>(std::min<size_t>(count, 1u << 30)), &got,
                           nullptr);
  read = ok ? got : 0;
  return ok != FALSE;
}

bool TFile::Seek(int64_t position) {
  LARGE_INTEGER to;
  to.QuadPart = position;
  return SetFilePointerEx(AsHandle(handle_), to, nullptr, FILE_BEGIN) != FALSE;
}

bool TFile::Size(int64_t& size) const {
  LARGE_INTEGER got;
  if (!GetFileSizeEx(AsHandle(handle_), &got)) return false;
  size = got.QuadPart;
  return true;
}

bool FreeDiskSpace(const String& folder, int64_t& bytes) {
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(Win32::Wide(folder), &available, nullptr, nullptr)) return false;
  bytes = static_cast<int64_t>(std::min<uint64_t>(available.QuadPart, INT64_MAX));
  return true;
}

bool TFile::Write(const void* data, size_t count, size_t& written, SystemError& error) {
  written = 0;
  while (written < count) {
    DWORD done = 0;
    const auto chunk = static_cast<DWORD>(std::min<size_t>(count - written, 1u << 30));
    if (!WriteFile(AsHandle(handle_), static_cast<const char*>(data) + written, chunk, &done, nullptr) ||
        done == 0) {
      error = GetLastError();
      return false;
    }
    written += done;
  }
  return true;
}

void TFile::Close() {
  if (handle_ != kNone) CloseHandle(AsHandle(std::exchange(handle_, kNone)));
}

bool CopyFileReplacing(const String& from, const String& to, SystemError& error) {
  if (CopyFileW(Win32::Wide(from), Win32::Wide(to), FALSE)) return true;
  error = GetLastError();
  return false;
}

bool FileCanBeReplaced(const String& path, String& replaced, SystemError& error) {
  replaced = path;
  const DWORD attributes = GetFileAttributesW(Win32::Wide(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND;
  }
  // DELETE is what the final rename needs of the old file: a game that holds
  // it open without sharing deletion lets a plain write open succeed and the
  // rename fail later.
  Win32::UniqueFile file(CreateFileW(Win32::Wide(path), GENERIC_WRITE | DELETE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    error = GetLastError();
    return false;
  }
  if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == FILE_ATTRIBUTE_REPARSE_POINT) {
    wchar_t target[32768];
    const DWORD length = GetFinalPathNameByHandleW(file.get(), target, 32768, FILE_NAME_NORMALIZED);
    if (length > 0 && length < 32768) replaced = Win32::FromWide(target, length);
  }
  return true;
}

bool MoveFileReplacing(const String& from, const String& to, SystemError& error) {
  if (MoveFileExW(Win32::Wide(from), Win32::Wide(to), MOVEFILE_REPLACE_EXISTING)) return true;
  error = GetLastError();
  return false;
}

bool RemoveFile(const String& path, SystemError& error) {
  if (DeleteFileW(Win32::Wide(path))) return true;
  error = GetLastError();
  return false;
}

void ForEachFileBelow(const String& folder, const std::function<void(const String& path)>& visit) {
  std::vector<String> pending{folder};
  while (!pending.empty()) {
    const String current = std::move(pending.back());
    pending.pop_back();
    WIN32_FIND_DATAW found;
    const Win32::UniqueFind search(FindFirstFileExW(Win32::Wide(current + u"*"), FindExInfoBasic, &found,
                                                    FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!search) continue;
    do {
      const String name(reinterpret_cast<const char16_t*>(found.cFileName));
      if (name == u"." || name == u"..") continue;
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        visit(current + name);
      } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        pending.push_back(current + name + u"\\");
      }
    } while (FindNextFileW(search.get(), &found));
  }
}

bool SetCurrentFolder(const String& folder, SystemError& error) {
  if (SetCurrentDirectoryW(Win32::Wide(folder))) return true;
  error = GetLastError();
  return false;
}

String CurrentFolder() {
  // The length asked first includes the terminator; a folder changed by
  // another thread in between gives a longer answer, so ask again.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD needed = GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) return String();
    String folder(needed, u'\0');
    const DWORD length = GetCurrentDirectoryW(needed, reinterpret_cast<wchar_t*>(folder.data()));
    if (length < needed) {
      folder.resize(length);
      return folder;
    }
  }
  return String();
}
