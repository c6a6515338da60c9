#include "EntryFile.h"

#include <string_view>

#include "platform/SysUtils.h"

namespace {

// Beside data.dat's folder, in the launcher's own: present only while a
// download phase may have unfinished files on disk.
constexpr char16_t kMarkerName[] = u"downloading\uFFFF.part";

// Longest file name Windows stores, in UTF-16 units.
constexpr size_t kMaxNameUnits = 255;

bool EndsWith(StringView text, StringView end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

String TEntryFile::UnfinishedName(const String& target) {
  const String suffix = kUnfinishedSuffix;
  const size_t nameStart = target.find_last_of(u"\\/") + 1;  // npos + 1 is 0
  if (target.size() - nameStart + suffix.size() <= kMaxNameUnits) return target + suffix;
  // A name near the limit leaves no room: one download at a time is
  // unfinished, so a fixed name in the same folder serves.
  return target.substr(0, nameStart) + suffix;
}

bool TEntryFile::Open(const String& target, bool direct, SystemError& error) {
  Discard();
  String replaced = target;
  if (!direct && !FileCanBeReplaced(target, replaced, error)) return false;
  const String name = direct ? target : UnfinishedName(replaced);
  file_ = TFile::Create(name, TFile::Share::Read, error);
  if (!file_.IsOpen()) return false;
  target_ = replaced;
  written_ = name;
  direct_ = direct;
  return true;
}

bool TEntryFile::Commit(SystemError& error) {
  file_.Close();
  if (written_.empty() || direct_) {
    written_.clear();
    return true;
  }
  if (MoveFileReplacing(written_, target_, error)) {
    written_.clear();
    return true;
  }
  Discard();
  return false;
}

void TEntryFile::Discard() {
  file_.Close();
  if (!written_.empty() && !direct_) {
    SystemError ignored = 0;
    // One that cannot be removed now is removed by the next launcher.
    (void)RemoveFile(written_, ignored);
  }
  written_.clear();
}

UnfinishedDownloads::UnfinishedDownloads(const String& launcherFolder)
    : marker_(launcherFolder + kMarkerName) {
  try {
    WriteFileBytes(marker_, std::string_view());
  } catch (const Exception&) {
    // A folder that takes no new file takes no download either: the first
    // entry's report says so.
    marker_.clear();
  }
}

UnfinishedDownloads::~UnfinishedDownloads() {
  SystemError ignored = 0;
  if (!marker_.empty()) (void)RemoveFile(marker_, ignored);
}

void RemoveUnfinishedDownloads(const String& launcherFolder) {
  const String marker = launcherFolder + kMarkerName;
  if (!FileExists(marker)) return;
  ForEachFileBelow(launcherFolder, [&](const String& path) {
    SystemError ignored = 0;
    if (path != marker && EndsWith(path, kUnfinishedSuffix)) (void)RemoveFile(path, ignored);
  });
  SystemError ignored = 0;
  (void)RemoveFile(marker, ignored);
}
