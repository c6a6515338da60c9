// Files addressed by Windows-style paths (backslash-separated UTF-16).
// Relative paths are relative to the process's current folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/String.h"

// A system error number: GetLastError on Windows, errno headless.
using SystemError = uint32_t;

// Creates or truncates the file and writes data to it. Raises EFCreateError
// "Cannot create file "<path>". <reason>" when the file cannot be created and
// Exception when it cannot be written.
void WriteFileBytes(const String& path, std::string_view data);

// True for an existing file (a link counts by its target); false for folders.
bool FileExists(const String& path);
bool DirectoryExists(const String& path);

// Creates one folder; its parent must exist.
[[nodiscard]] bool CreateDir(const String& path, SystemError& error);
// Creates the folder and every missing level above it.
[[nodiscard]] bool ForceDirectories(const String& path, SystemError& error);

// Copies the file from to the file to, replacing an existing to. False
// (error set) when the source is missing or the target cannot be written;
// the target is then as the system left it (Windows' CopyFile: unchanged or
// partly written). Headless copies too, and records the copy
// (Headless::TakeCopiedFiles).
[[nodiscard]] bool CopyFileReplacing(const String& from, const String& to, SystemError& error);

// Whether the file at path could be replaced now: true when there is none,
// or when it can be opened for writing and deletion, which fails while a
// program holds it open without sharing both (a running game). error holds
// the reason when false. replaced receives the file a replacement goes over:
// path, or for a symbolic link to a file the file it leads to (the player's
// own link to a file kept elsewhere stays a link).
[[nodiscard]] bool FileCanBeReplaced(const String& path, String& replaced, SystemError& error);

// Moves the file from over the file to in one rename, replacing an existing
// to (both on one volume). False (error set) when it could not be done: to is
// then unchanged.
[[nodiscard]] bool MoveFileReplacing(const String& from, const String& to, SystemError& error);

// The bytes this process may still write on the volume that holds folder.
[[nodiscard]] bool FreeDiskSpace(const String& folder, int64_t& bytes);

// Deletes one file. False (error set) when it is missing or cannot be deleted.
[[nodiscard]] bool RemoveFile(const String& path, SystemError& error);

// Calls visit with the path of every file below folder (given with its
// trailing separator), in no particular order, without entering linked
// folders (junctions, symbolic links), which may lead outside it. visit may
// delete the file it is given.
void ForEachFileBelow(const String& folder, const std::function<void(const String& path)>& visit);

// The process's current folder, which relative paths start from: made
// folder by SetCurrentFolder (false, error set, when it does not exist or
// cannot be entered; the current folder is then unchanged). CurrentFolder
// gives it without trailing separator (a drive root keeps its backslash).
[[nodiscard]] bool SetCurrentFolder(const String& folder, SystemError& error);
String CurrentFolder();

// An open file. Move-only; closes itself.
class TFile {
 public:
  // Who else may open the file while it is open.
  enum class Share { Read, ReadWrite, ReadWriteDelete };

  TFile() = default;
  ~TFile() { Close(); }
  TFile(TFile&& other) noexcept;
  TFile& operator=(TFile&& other) noexcept;
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  // Opens an existing file for reading. On failure the result is not open and
  // error holds the reason.
  static TFile OpenForReading(const String& path, Share share, SystemError& error);
  // Creates the file for writing, replacing an existing one, with normal
  // attributes.
  static TFile Create(const String& path, Share share, SystemError& error);

  bool IsOpen() const { return handle_ != kNone; }
  // Reads up to count bytes; false on a read error. read is 0 at the end.
  [[nodiscard]] bool Read(void* data, size_t count, size_t& read);
  // Writes count bytes; false when the write failed (written may be short).
  [[nodiscard]] bool Write(const void* data, size_t count, size_t& written, SystemError& error);
  // Moves the position of the next read or write to position bytes from the
  // start.
  [[nodiscard]] bool Seek(int64_t position);
  [[nodiscard]] bool Size(int64_t& size) const;
  void Close();

 private:
  static constexpr intptr_t kNone = -1;
  explicit TFile(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = kNone;
};
