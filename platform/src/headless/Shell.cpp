// The headless shell: links are small text files of their fields, and
// programs are not started but recorded (Headless::TakeStartedPrograms).
#include "platform/Shell.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include "NativePath.h"
#include "platform/Headless.h"

namespace {

// Stands in for the desktop shell by writing links to disk as plain text and noting each start or
// open request in a list instead of acting on it. Requests append to the lists, and the Take
// functions hand a list over and leave it empty, so each record is seen once. One mutex guards the
// lists and the settings that tests change. Link files are read and written without it.
std::mutex g_mutex;
std::vector<String> g_started;
std::vector<Headless::ShellOpenRecord> g_opens;
std::vector<Headless::ProgramStartRecord> g_programs;
String g_desktop;
bool g_desktopSet = false;
bool g_refuseToStart = false;

}  // namespace

String DesktopFolder() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // A folder set by a test wins even when it is empty, which is why a separate flag is kept.
  if (g_desktopSet) return g_desktop;
  const char* home = std::getenv("HOME");
  if (!home) return String();
  // With HOME as /home/ann the result is \home\ann\Desktop, in the backslash form that NativePath
  // turns back.
  String folder = Utf8ToString(std::string(home) + "/Desktop");
  for (char16_t& c : folder) {
    if (c == u'/') c = u'\\';
  }
  return folder;
}

ShellLinkResult SaveShellLink(const String& linkFile, const ShellLinkFields& fields) {
  std::ofstream out(NativePath(linkFile), std::ios::binary | std::ios::trunc);
  if (!out) return ShellLinkResult::Failed;
  // One field per line, in the order LoadShellLink reads them back; change both together.
  out << StringToUtf8(fields.description) << '\n'
      << StringToUtf8(fields.path) << '\n'
      << StringToUtf8(fields.workingFolder) << '\n'
      << StringToUtf8(fields.iconPath) << '\n'
      << fields.iconIndex << '\n';
  return out ? ShellLinkResult::Saved : ShellLinkResult::Failed;
}

bool LoadShellLink(const String& linkFile, ShellLinkFields& fields) {
  std::ifstream in(NativePath(linkFile), std::ios::binary);
  std::string description, path, folder, icon, index;
  // A file that did not open fails at the first read. The caller's fields stay untouched unless
  // all five lines are there.
  if (!std::getline(in, description) || !std::getline(in, path) || !std::getline(in, folder) ||
      !std::getline(in, icon) || !std::getline(in, index)) {
    return false;
  }
  fields = {Utf8ToString(description), Utf8ToString(path), Utf8ToString(folder), Utf8ToString(icon),
            std::atoi(index.c_str())};
  return true;
}

bool StartHidden(const String& path, const String&) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // A refused start leaves no record. ShellOpen and StartProgram do not look at this flag.
  if (g_refuseToStart) return false;
  g_started.push_back(path);
  return true;
}

bool ShellOpen(const String& target, const TForm* parent, TShowCommand show) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_opens.push_back({target, parent, show});
  return true;
}

// The unnamed last parameter is never written, so the caller's value stays as it was.
bool StartProgram(const String& path, TShowCommand show, uint32_t&) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_programs.push_back({path, show});
  return true;
}

namespace Headless {

std::vector<ShellOpenRecord> TakeShellOpens() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return std::exchange(g_opens, {});
}

std::vector<ProgramStartRecord> TakeProgramStarts() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return std::exchange(g_programs, {});
}

std::vector<String> TakeStartedPrograms() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return std::exchange(g_started, {});
}

void RefuseToStartPrograms(bool refuse) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_refuseToStart = refuse;
}

void SetDesktopFolder(const String& folder) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_desktop = folder;
  g_desktopSet = true;
}

}  // namespace Headless
