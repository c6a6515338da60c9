// The shell's link object, desktop folder and program start.
#include "platform/Shell.h"

#include <shlobj.h>
#include <shobjidl.h>
#include <shellapi.h>

#include <vector>

#include "platform/win32/Handles.h"
#include "Text.h"
#include "platform/Forms.h"

// Thin wrappers over the shell and CreateProcessW that report system failures through their return
// values. The two link functions mirror one another: both create a shell link object, reach the
// file through its IPersistFile interface, and carry the same five fields one way or the other.
// They need COM initialised on the calling thread, which is not done here.
String DesktopFolder() {
  wchar_t folder[MAX_PATH + 1] = {};
  // Without CSIDL_FLAG_CREATE: a missing desktop is not made here.
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, folder))) {
    return String();
  }
  folder[MAX_PATH] = L'\0';
  return Win32::FromWide(folder, wcslen(folder));
}

ShellLinkResult SaveShellLink(const String& linkFile, const ShellLinkFields& fields) {
  Win32::ComPtr<IShellLinkW> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link)))) {
    return ShellLinkResult::Failed;
  }
  Win32::ComPtr<IPersistFile> file;
  if (FAILED(link.As(&file))) return ShellLinkResult::Failed;
  // The setters change the object in memory; the file is written by Save at the end, so returning
  // IconRefused leaves the disk untouched.
  link->SetDescription(Win32::Wide(fields.description));
  link->SetPath(Win32::Wide(fields.path));
  link->SetWorkingDirectory(Win32::Wide(fields.workingFolder));
  if (FAILED(link->SetIconLocation(Win32::Wide(fields.iconPath), fields.iconIndex))) {
    return ShellLinkResult::IconRefused;
  }
  return SUCCEEDED(file->Save(Win32::Wide(linkFile), FALSE)) ? ShellLinkResult::Saved : ShellLinkResult::Failed;
}

bool LoadShellLink(const String& linkFile, ShellLinkFields& fields) {
  Win32::ComPtr<IShellLinkW> link;
  Win32::ComPtr<IPersistFile> file;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link))) ||
      FAILED(link.As(&file)) || FAILED(file->Load(Win32::Wide(linkFile), STGM_READ))) {
    return false;
  }
  wchar_t text[MAX_PATH * 2] = {};
  int index = 0;
  link->GetDescription(text, MAX_PATH * 2);
  fields.description = Win32::FromWide(text, wcslen(text));
  // The four getters share one buffer: emptied first, it gives an empty field rather than the
  // previous one's text if a getter writes nothing.
  text[0] = L'\0';
  // SLGP_RAWPATH keeps the path as stored, with environment variables such as %windir% unexpanded.
  link->GetPath(text, MAX_PATH * 2, nullptr, SLGP_RAWPATH);
  fields.path = Win32::FromWide(text, wcslen(text));
  text[0] = L'\0';
  link->GetWorkingDirectory(text, MAX_PATH * 2);
  fields.workingFolder = Win32::FromWide(text, wcslen(text));
  text[0] = L'\0';
  link->GetIconLocation(text, MAX_PATH * 2, &index);
  fields.iconPath = Win32::FromWide(text, wcslen(text));
  fields.iconIndex = index;
  return true;
}

bool StartHidden(const String& path, const String& workingFolder) {
  const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(
      nullptr, L"open", Win32::Wide(path), nullptr, Win32::Wide(workingFolder), SW_HIDE));
  // The returned HINSTANCE is really a status number: 2 (file not found) gives false, 42 gives
  // true.
  return result > 32;
}

bool ShellOpen(const String& target, const TForm* parent, TShowCommand show) {
  const HWND owner = parent ? static_cast<HWND>(parent->Handle()) : nullptr;
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(owner, L"open", Win32::Wide(target), nullptr, nullptr, static_cast<int>(show)));
  return result > 32;
}

bool StartProgram(const String& path, TShowCommand show, uint32_t& error) {
  // The program is named by lpApplicationName, so nothing in the path is
  // parsed (spaces included). The command line only carries the program's
  // own name, quoted, as argv[0].
  String commandLine = u"\"" + path + u"\"";
  // CreateProcessW may write to its command line, so it gets a mutable copy; the iterators leave
  // out the terminator, which is added next.
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<WORD>(show);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(Win32::Wide(path), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    error = GetLastError();
    return false;
  }
  // The started program is not waited for: its handles go at once.
  const Win32::UniqueHandle thread(process.hThread);
  // Closing both handles does not end the program; it keeps running on its own.
  const Win32::UniqueHandle started(process.hProcess);
  return true;
}
