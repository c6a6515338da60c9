// A probe of the real launcher under Wine for tests/window/launcher_screen.sh.
//
//   launcher_probe state       prints the launcher's two windows as the
//                              window system has them (another process):
//                              "main visible V iconic I at X Y" and
//                              "control visible V iconic I at X Y"
//   launcher_probe click-min   clicks MinBtn where the layout puts it, by
//                              the mouse messages the control window gets
//   launcher_probe restore     restores the main window as its taskbar
//                              button does (WM_SYSCOMMAND SC_RESTORE)
//   launcher_probe minimize    minimises it as its taskbar button does
//   launcher_probe close       closes it as its taskbar button does
//   launcher_probe faces       this program, packed by Moltrane like the
//                              launcher, builds the launcher's windows, and
//                              for both languages checks the face every
//                              label's font gets: the language's family, its
//                              real bold face for bold labels and its
//                              regular face for the others (not a regular
//                              face made bold), both in use; exit code 1 on
//                              a wrong one
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Launcher.h"
#include "MainWnd.h"
#include "MainWndLayout.h"
#include "platform/Files.h"
#include "platform/Resources.h"
#include "platform/SysUtils.h"
#include "platform/WindowThread.h"

namespace {

struct LauncherWindows {
  HWND main = nullptr;
  HWND control = nullptr;
};

// The launcher's windows are the platform's forms of another process: the
// one without an owner and the one it owns.
LauncherWindows FindLauncherWindows() {
  struct Search {
    std::vector<HWND> forms;
  } search;
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        wchar_t name[64];
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process != GetCurrentProcessId() && GetClassNameW(window, name, 64) &&
            std::wstring_view(name) == L"PlatformForm") {
          reinterpret_cast<Search*>(data)->forms.push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  LauncherWindows found;
  for (HWND window : search.forms) {
    if (!GetWindow(window, GW_OWNER)) found.main = window;
  }
  for (HWND window : search.forms) {
    if (found.main && GetWindow(window, GW_OWNER) == found.main) found.control = window;
  }
  return found;
}

void PrintState(const char* role, HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  std::printf("%s visible %d iconic %d at %ld %ld\n", role, IsWindowVisible(window) ? 1 : 0,
              IsIconic(window) ? 1 : 0, r.left, r.top);
}

int Remote(std::wstring_view command) {
  const LauncherWindows windows = FindLauncherWindows();
  if (!windows.main || !windows.control) {
    std::fprintf(stderr, "launcher_probe: the launcher's two windows were not found\n");
    return 1;
  }
  if (command == L"state") {
    PrintState("main", windows.main);
    PrintState("control", windows.control);
    return 0;
  }
  if (command == L"restore" || command == L"minimize" || command == L"close") {
    const WPARAM action = command == L"restore" ? SC_RESTORE : command == L"minimize" ? SC_MINIMIZE : SC_CLOSE;
    PostMessageW(windows.main, WM_SYSCOMMAND, action, 0);
    return 0;
  }
  // click-min: MinBtn lies where the layout puts it, in the control
  // window's client coordinates.
  for (const LayoutControl& control : MainFormControls()) {
    if (std::u16string_view(control.name) != u"MinBtn") continue;
    const LPARAM at = MAKELPARAM(control.left + control.width / 2, control.top + control.height / 2);
    PostMessageW(windows.control, WM_MOUSEMOVE, 0, at);
    PostMessageW(windows.control, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(windows.control, WM_LBUTTONUP, 0, at);
    return 0;
  }
  std::fprintf(stderr, "launcher_probe: no MinBtn in the layout\n");
  return 1;
}

std::string Narrow(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string narrow(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), size, nullptr, nullptr);
  narrow.resize(narrow.size() - 1);
  return narrow;
}

constexpr DWORD kCollectionTag = 0x66637474;  // 'ttcf' as GetFontData takes it

// The face a label's font resolves to, as the launcher's text drawing makes
// the font (platform/src/win32/TextRender.cpp).
struct Face {
  std::string family;  // the font's own family name
  std::string style;   // "Regular", "Bold", ...
  long weight = 0;
  bool embedded = false;  // from the collection the launcher carries
  unsigned long dataSize = 0;  // of the font data the system hands out
};

Face FaceOf(const TFont& font, std::string_view embeddedCollection) {
  LOGFONTW lf{};
  lf.lfHeight = font.height;
  lf.lfWeight = font.bold ? FW_BOLD : FW_NORMAL;
  lf.lfCharSet = font.charset;
  lf.lfQuality = DEFAULT_QUALITY;
  const std::u16string& name = font.name;
  for (size_t i = 0; i < name.size() && i < LF_FACESIZE - 1; ++i) lf.lfFaceName[i] = static_cast<wchar_t>(name[i]);
  Face face;
  const HFONT handle = CreateFontIndirectW(&lf);
  const HDC dc = CreateCompatibleDC(nullptr);
  const HGDIOBJ old = SelectObject(dc, handle);
  const UINT size = GetOutlineTextMetricsW(dc, 0, nullptr);
  if (size != 0) {
    std::vector<unsigned char> buffer(size);
    auto* metrics = reinterpret_cast<OUTLINETEXTMETRICW*>(buffer.data());
    if (GetOutlineTextMetricsW(dc, size, metrics)) {
      auto text = [&](PSTR offset) {
        return Narrow(reinterpret_cast<const wchar_t*>(buffer.data() + reinterpret_cast<uintptr_t>(offset)));
      };
      face.family = text(metrics->otmpFamilyName);
      face.style = text(metrics->otmpStyleName);
      face.weight = metrics->otmTextMetrics.tmWeight;
    }
  }
  // A face of a collection hands out the whole collection (asked for as
  // 'ttcf', or as table 0 by some systems): the same bytes as the resource
  // only when the face came from the launcher's own fonts (the system may
  // have fonts of the same families installed).
  for (DWORD table : {kCollectionTag, DWORD{0}}) {
    const DWORD length = GetFontData(dc, table, 0, nullptr, 0);
    if (length == GDI_ERROR) continue;
    face.dataSize = length;
    if (length != embeddedCollection.size()) continue;
    std::string bytes(length, '\0');
    face.embedded = GetFontData(dc, table, 0, bytes.data(), length) == length && bytes == embeddedCollection;
    if (face.embedded) break;
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(handle);
  return face;
}

// The font resource and family a language names in its text 0
// ("CALADEA|Caladea").
bool LanguageFont(const TMainForm& form, std::string_view& collection, std::string& family) {
  const String& line = form.texts->Strings(0);
  const size_t bar = line.find(u'|');
  if (bar == String::npos) return false;
  family = StringToUtf8(line.substr(bar + 1));
  return FindNamedRcData(line.substr(0, bar), collection) == ResourceLookup::Found;
}

int CheckFaces(TMainForm& form) {
  std::string_view collection;
  std::string family;
  if (!LanguageFont(form, collection, family)) {
    std::printf("FAIL: language %d names no font resource of the program\n", form.LangId);
    return 1;
  }
  int failures = 0;
  bool regular = false, bold = false;
  for (TLabel* label : {form.lblStatus, form.Percentage, form.downloadStatus, form.speedStatus, form.totalProgress,
                        form.fileProgress, form.ChooseLang}) {
    const TFont& font = label->Font();
    if (StringToUtf8(font.name) != family) continue;  // a label the language does not set
    const Face face = FaceOf(font, collection);
    const bool boldFace = face.style.find("Bold") != std::string::npos;
    // Where the face comes from is told, not judged: Wine prefers a system
    // font file of the same family (this machine has Caladea and PT Serif
    // installed, the build makes the collections from them).
    const bool right = face.family == family && boldFace == font.bold && (face.weight >= 600) == font.bold;
    std::printf("%s language %d %s: %s %s -> %s %s weight %ld, %s (%lu bytes of font data, %zu carried)\n",
                right ? "ok:" : "FAIL:", form.LangId, StringToUtf8(label->Name()).c_str(), family.c_str(),
                font.bold ? "bold" : "regular", face.family.c_str(), face.style.c_str(), face.weight,
                face.embedded ? "from the launcher's own collection" : "from a system font file", face.dataSize,
                collection.size());
    if (!right) ++failures;
    (font.bold ? bold : regular) = true;
  }
  if (!regular || !bold) {
    std::printf("FAIL: language %d: the labels use %s\n", form.LangId,
                regular ? "no bold face" : bold ? "no regular face" : "neither face");
    ++failures;
  }
  return failures;
}

int Faces() {
  EntryWindows windows;
  TMainForm* const control = windows.control.get();
  if (!WindowThread::PumpUntil([&] { return control->StartBtn->Enabled(); }, std::chrono::seconds(120))) {
    std::printf("FAIL: the update job did not end within 120 s\n");
    return 1;
  }
  int failures = 0;
  for (TImgBtn* button : {control->SwitchBtn_EN, control->SwitchBtn_RU}) {
    if (button == control->SwitchBtn_EN) {
      control->SwitchBtn_ENClick(button);
    } else {
      control->SwitchBtn_RUClick(button);
    }
    failures += CheckFaces(*control);
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring_view command = argc == 2 ? argv[1] : L"";
  if (command == L"faces") return Faces();
  if (command == L"state" || command == L"click-min" || command == L"restore" || command == L"minimize" ||
      command == L"close") {
    return Remote(command);
  }
  std::fprintf(stderr, "usage: launcher_probe state|click-min|restore|minimize|close|faces\n");
  return 2;
}
