// Files addressed by Windows-style paths (backslash-separated UTF-16).
// Relative paths are relative to the process's current folder.
#pragma once

#include <cstddef>
#include <cstdint>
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
  void Close();

 private:
  static constexpr intptr_t kNone = -1;
  explicit TFile(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = kNone;
};
