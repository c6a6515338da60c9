// Where an entry's new content goes while it arrives: a file beside the game
// file it replaces, moved over it only once the content is complete and its
// digest matched. A cut, a stall or a wrong stream leaves the old file as it
// was.
#pragma once

#include <cstddef>

#include "platform/Files.h"
#include "platform/String.h"

// What an unfinished download's file is called: the target's name followed
// by this. U+FFFF is a character no manifest path can hold (XML cannot carry
// it), so a game file is never taken for one.
constexpr char16_t kUnfinishedSuffix[] = u"\uFFFF.part";

class TEntryFile {
 public:
  TEntryFile() = default;
  ~TEntryFile() { Discard(); }
  TEntryFile(const TEntryFile&) = delete;
  TEntryFile& operator=(const TEntryFile&) = delete;

  // Starts the new content of target. With direct (the launcher's successor,
  // which has a name of its own) target itself is created. Otherwise fails
  // when a program holds target open so that it could not be replaced, or
  // when the file beside it cannot be created; error holds the reason.
  [[nodiscard]] bool Open(const String& target, bool direct, SystemError& error);
  bool IsOpen() const { return file_.IsOpen(); }
  // Writes count bytes; false when the write failed (written may be short).
  [[nodiscard]] bool Write(const void* data, size_t count, size_t& written, SystemError& error) {
    return file_.Write(data, count, written, error);
  }
  // Closes the file and moves it over the target. False (error set) when the
  // target cannot be replaced, for example because a program opened it
  // meanwhile: the new content is removed and the target is left as it was.
  [[nodiscard]] bool Commit(SystemError& error);
  // Closes the file and removes what was written; the target stays as it
  // was. A direct file stays as far as it was written.
  void Discard();

  // The name the new content of target is written under.
  static String UnfinishedName(const String& target);

 private:
  TFile file_;
  String target_;
  String written_;  // the file being written, while open
  bool direct_ = false;
};

// Marks the launcher's folder as holding unfinished downloads while a
// download phase writes, so that a launcher ended meanwhile (killed, closed,
// crashed) is followed by one that removes them.
class UnfinishedDownloads {
 public:
  explicit UnfinishedDownloads(const String& launcherFolder);
  ~UnfinishedDownloads();
  UnfinishedDownloads(const UnfinishedDownloads&) = delete;
  UnfinishedDownloads& operator=(const UnfinishedDownloads&) = delete;

 private:
  String marker_;
};

// Removes the files an ended launcher left unfinished below launcherFolder,
// when its mark says there may be some.
void RemoveUnfinishedDownloads(const String& launcherFolder);
