// Real message boxes, found and answered by a watcher thread.
//
// MessageBoxW builds a dialog of class "#32770": its text sits in a static
// control with id 0xFFFF, its icon in a static control of style SS_ICON (id
// 0x14 on Windows, 0x440 under Wine, so it is found by style) that holds one
// of the shared system icons that LoadIconW hands out.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "ShownBoxes.h"

namespace {

// A box whose icon matches none of the three: no test expects it.
constexpr MsgIcon kUnknownIcon = static_cast<MsgIcon>(-1);

// MessageBoxW fills the dialog before showing it, so the text is normally
// there at once; a box whose text stays empty is recorded after this many
// polls of kPollMs.
constexpr int kGracePolls = 20;
constexpr DWORD kPollMs = 10;

constexpr int kTextControlId = 0xFFFF;

struct Records {
  std::mutex mutex;
  std::vector<ShownBox> boxes;
};

// Never destroyed: the watcher may still be running while the process exits.
Records& TheRecords() {
  static Records* records = new Records;
  return *records;
}

String WindowText(HWND window) {
  if (!window) return String();
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return String();
  String text(static_cast<size_t>(length) + 1, u'\0');
  const int copied =
      GetWindowTextW(window, reinterpret_cast<wchar_t*>(text.data()), length + 1);
  text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
  return text;
}

bool HasClass(HWND window, const wchar_t* name) {
  wchar_t buffer[64];
  return GetClassNameW(window, buffer, 64) > 0 && lstrcmpiW(buffer, name) == 0;
}

BOOL CALLBACK CollectMessageBox(HWND window, LPARAM out) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == GetCurrentProcessId() && IsWindowVisible(window) && HasClass(window, L"#32770")) {
    reinterpret_cast<std::vector<HWND>*>(out)->push_back(window);
  }
  return TRUE;
}

std::vector<HWND> VisibleMessageBoxes() {
  std::vector<HWND> boxes;
  EnumWindows(CollectMessageBox, reinterpret_cast<LPARAM>(&boxes));
  return boxes;
}

BOOL CALLBACK FindIconControl(HWND child, LPARAM out) {
  const auto style = static_cast<DWORD>(GetWindowLongW(child, GWL_STYLE));
  if (HasClass(child, L"Static") && (style & SS_TYPEMASK) == SS_ICON) {
    *reinterpret_cast<HWND*>(out) = child;
    return FALSE;
  }
  return TRUE;
}

MsgIcon IconOf(HWND dialog) {
  HWND control = nullptr;
  EnumChildWindows(dialog, FindIconControl, reinterpret_cast<LPARAM>(&control));
  // A box without icon has no icon control, or one that shows nothing.
  if (!control || !IsWindowVisible(control)) return MsgIcon::None;
  const auto shown = reinterpret_cast<HICON>(SendMessageW(control, STM_GETICON, 0, 0));
  if (!shown) return MsgIcon::None;

  struct Candidate {
    WORD id;
    MsgIcon icon;
  };
  // IDI_HAND, IDI_EXCLAMATION, IDI_ASTERISK: what MB_ICONERROR,
  // MB_ICONWARNING and MB_ICONINFORMATION show.
  static constexpr Candidate kCandidates[] = {
      {32513, MsgIcon::Error}, {32515, MsgIcon::Warning}, {32516, MsgIcon::Information}};
  for (const Candidate& c : kCandidates) {
    if (LoadIconW(nullptr, MAKEINTRESOURCEW(c.id)) == shown) return c.icon;
  }
  // A system that scales the box's icon (high DPI) loads it at the size of
  // its control instead; shared icons of the same size are the same handle.
  RECT rect{};
  GetClientRect(control, &rect);
  for (const Candidate& c : kCandidates) {
    const HANDLE sized = LoadImageW(nullptr, MAKEINTRESOURCEW(c.id), IMAGE_ICON, rect.right,
                                    rect.bottom, LR_SHARED);
    if (sized == shown) return c.icon;
  }
  return kUnknownIcon;
}

const char* IconName(MsgIcon icon) {
  switch (icon) {
    case MsgIcon::None: return "none";
    case MsgIcon::Error: return "error";
    case MsgIcon::Warning: return "warning";
    case MsgIcon::Information: return "information";
  }
  return "unknown";
}

void Record(ShownBox box) {
  // The same line as the headless backend writes: death tests read it.
  std::fprintf(stderr, "[message box] (%s) %s: %s\n", IconName(box.icon),
               StringToUtf8(box.caption).c_str(), StringToUtf8(box.text).c_str());
  std::fflush(stderr);
  Records& records = TheRecords();
  std::lock_guard<std::mutex> lock(records.mutex);
  records.boxes.push_back(std::move(box));
}

void Press(HWND dialog) {
  // Posted, not sent: the dialog's own loop handles it, and the watcher
  // never waits for a thread that may be busy.
  const int id = GetDlgItem(dialog, IDOK) ? IDOK : IDCANCEL;
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

[[noreturn]] void Watch() {
  // Dialogs met so far and how many polls each has been seen; -1 once
  // recorded. Gone ones are forgotten, so the map stays small.
  constexpr int kRecorded = -1;
  std::map<HWND, int> met;
  for (;;) {
    const std::vector<HWND> dialogs = VisibleMessageBoxes();
    for (auto it = met.begin(); it != met.end();) {
      bool present = false;
      for (HWND d : dialogs) present = present || d == it->first;
      it = present ? std::next(it) : met.erase(it);
    }
    for (HWND dialog : dialogs) {
      int& polls = met[dialog];
      if (polls == kRecorded) continue;
      ++polls;
      ShownBox box{WindowText(GetDlgItem(dialog, kTextControlId)), WindowText(dialog),
                   IconOf(dialog)};
      if (box.text.empty() && polls < kGracePolls) continue;
      // Recorded before the press, so that the record exists by the time
      // MessageBoxW returns in the thread that showed it.
      Record(std::move(box));
      polls = kRecorded;
      Press(dialog);
    }
    Sleep(kPollMs);
  }
}

}  // namespace

void StartAnsweringMessageBoxes() {
  static std::once_flag started;
  // Runs for the rest of the process, which ends it; nothing joins it.
  std::call_once(started, [] { std::thread(Watch).detach(); });
}

std::vector<ShownBox> TakeShownBoxes() {
  Records& records = TheRecords();
  std::lock_guard<std::mutex> lock(records.mutex);
  return std::exchange(records.boxes, {});
}
