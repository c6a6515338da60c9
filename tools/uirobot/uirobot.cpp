// uirobot: reads and drives the windows of other programs on the same
// desktop, for end-to-end runs of the launcher (under Wine or on Windows).
//
//   uirobot list  [filters]
//   uirobot wait  [filters] [--timeout S]
//   uirobot gone  [filters] [--timeout S]
//   uirobot press [filters] --button TEXT [--timeout S]
//   uirobot click [filters] --at X,Y [--timeout S]
//   uirobot close [filters] [--timeout S]
//   uirobot show-box --icon error|warning|information|question --caption TEXT --text TEXT [--at X,Y]
//
// Filters pick visible top-level windows: --exe NAME (the image's file name),
// --class NAME, --caption TEXT (exact), --text TEXT (part of a child's text),
// --owned (the window has an owner: the launcher's control window), --box
// (a message box). wait, press, click and close wait for a match (default
// 10 s); press posts the button's command to the box, click posts a mouse
// move, press and release at the window's client point, close posts
// WM_CLOSE. gone waits until nothing matches. show-box shows a message box
// of its own and ends when it is answered (exit 0 for OK): a box of another
// process, as the launcher's are, to check the robot against; --at puts its
// top-left corner at that screen point instead of the centre, so that boxes
// shown at once do not cover each other.
//
// Every command prints the windows it matched (list: all of them, the others
// the one they acted on), one block per window:
//   window<TAB>hwnd=...<TAB>pid=...<TAB>exe=...<TAB>class=...<TAB>answers=0|1<TAB>owned=0|1
//         <TAB>icon=...[<TAB>iconby=...]<TAB>caption=...       (one line)
//   child<TAB>hwnd=...<TAB>class=...<TAB>id=...<TAB>text=...
// in UTF-8; a backslash, tab, CR or LF in a value is written \\, \t, \r, \n.
// answers is 0 for a window whose thread did not answer WM_GETTEXT (its
// caption and texts are then empty). --box matches only boxes that answer and
// have their controls.
// icon is the kind of a message box's icon (error, warning, information,
// question, other), covered (another window stays over it) or none; iconby
// (boxes only) says whether the icon's handle or its pixels told. Exit codes: 0 done, 2 bad arguments, 3 timed out
// (the windows there were are listed, after a "timeout" line), 4 the button
// is not there.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kExitDone = 0;
constexpr int kExitUsage = 2;
constexpr int kExitTimeout = 3;
constexpr int kExitNoButton = 4;
// Captions and control texts longer than this are cut: enough for any box.
constexpr int kLongestText = 8192;

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                       nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// Written with WriteFile, not the C runtime: the bytes reach a pipe or file
// of the harness unchanged, whatever the console's code page.
void Print(const std::string& text) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string Escaped(const std::wstring& value) {
  std::string out;
  for (char c : Utf8(value)) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Hex(const void* handle) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handle)));
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

// The text of a window of another process: WM_GETTEXT reaches its controls'
// texts, which GetWindowText does not. answered is false when the window's
// thread did not answer (hung, or its process ending).
std::wstring TextOf(HWND window, bool* answered = nullptr) {
  std::vector<wchar_t> text(kLongestText, L'\0');
  DWORD_PTR length = 0;
  const bool ok = SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                                      SMTO_ABORTIFHUNG, 2000, &length) != 0;
  if (answered) *answered = ok;
  if (!ok) return std::wstring();
  return std::wstring(text.data(), std::min<size_t>(length, text.size() - 1));
}

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};

std::wstring ExeOf(DWORD processId) {
  const std::unique_ptr<void, HandleCloser> process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  if (!process) return std::wstring();
  wchar_t path[MAX_PATH * 4] = {};
  DWORD size = MAX_PATH * 4;
  if (!QueryFullProcessImageNameW(process.get(), 0, path, &size)) return std::wstring();
  std::wstring name(path, size);
  const size_t cut = name.find_last_of(L"\\/");
  return cut == std::wstring::npos ? name : name.substr(cut + 1);
}

bool SameText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

struct Child {
  HWND hwnd;
  std::wstring className;
  int id;
  std::wstring text;
};

struct Window {
  HWND hwnd;
  DWORD processId;
  std::wstring exe;
  std::wstring className;
  std::wstring caption;
  bool answers;
  bool owned;
  std::string icon;
  std::string iconBy;
  std::vector<Child> children;
};

// A size x size bitmap selected into a memory device context, freed with it.
class PixelCanvas {
 public:
  explicit PixelCanvas(int size)
      : size_(size),
        screen_(GetDC(nullptr)),
        dc_(CreateCompatibleDC(screen_)),
        bitmap_(CreateCompatibleBitmap(screen_, size, size)),
        old_(SelectObject(dc_, bitmap_)) {}
  ~PixelCanvas() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
    ReleaseDC(nullptr, screen_);
  }
  PixelCanvas(const PixelCanvas&) = delete;
  PixelCanvas& operator=(const PixelCanvas&) = delete;

  HDC Dc() const { return dc_; }
  HDC Screen() const { return screen_; }
  std::vector<COLORREF> Pixels() const {
    std::vector<COLORREF> pixels;
    for (int y = 0; y < size_; ++y) {
      for (int x = 0; x < size_; ++x) pixels.push_back(GetPixel(dc_, x, y));
    }
    return pixels;
  }

 private:
  int size_;
  HDC screen_;
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ old_;
};

// The pixels of an icon drawn on a plain background, for comparing an icon
// shown by another process with the system's icons.
std::vector<COLORREF> IconPixels(HICON icon, int size) {
  PixelCanvas canvas(size);
  RECT all{0, 0, size, size};
  FillRect(canvas.Dc(), &all, GetSysColorBrush(COLOR_3DFACE));
  if (!DrawIconEx(canvas.Dc(), 0, 0, icon, size, size, 0, nullptr, DI_NORMAL)) return {};
  return canvas.Pixels();
}

// The top-left size x size pixels of a window as it is on the screen.
std::vector<COLORREF> ShownPixels(HWND window, int size) {
  RECT r{};
  if (!GetWindowRect(window, &r) || r.right - r.left < size || r.bottom - r.top < size) return {};
  PixelCanvas canvas(size);
  if (!BitBlt(canvas.Dc(), 0, 0, size, size, canvas.Screen(), r.left, r.top, SRCCOPY)) return {};
  return canvas.Pixels();
}

// Whether a visible window above box in the z-order overlaps part.
bool Covered(HWND box, HWND part) {
  RECT target{};
  if (!GetWindowRect(part, &target)) return true;
  for (HWND above = GetWindow(box, GW_HWNDPREV); above; above = GetWindow(above, GW_HWNDPREV)) {
    RECT r{}, overlap{};
    if (IsWindowVisible(above) && GetWindowRect(above, &r) && IntersectRect(&overlap, &r, &target)) return true;
  }
  return false;
}

// The kind of a message box's icon. The icon static's handle is compared
// with the system's icons first (one handle per icon on Windows); where
// handles are per process (Wine), the icon as shown is compared pixel by
// pixel with each system icon drawn the same way. how says which way told.
std::string IconKind(const std::vector<Child>& children, std::string& how) {
  how = "handle";
  struct Kind {
    const char* name;
    LPCWSTR id;
  };
  static const Kind kinds[] = {{"error", MAKEINTRESOURCEW(32513)},
                               {"question", MAKEINTRESOURCEW(32514)},
                               {"warning", MAKEINTRESOURCEW(32515)},
                               {"information", MAKEINTRESOURCEW(32516)}};
  for (const Child& child : children) {
    const LONG style = GetWindowLongW(child.hwnd, GWL_STYLE);
    if (!SameText(child.className, L"Static") || (style & SS_TYPEMASK) != SS_ICON) continue;
    DWORD_PTR shown = 0;
    SendMessageTimeoutW(child.hwnd, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 2000, &shown);
    if (!shown) return "none";
    for (const Kind& k : kinds) {
      if (reinterpret_cast<HICON>(shown) == LoadIconW(nullptr, k.id)) return k.name;
    }
    how = "pixels";
    // The screen shows what is on top: the box is raised and repainted
    // first, and only a picture that stays the same over two readings with
    // nothing above the icon counts (a box that was covered may still be
    // repainting, and a newer window may come up over it meanwhile).
    HWND box = GetAncestor(child.hwnd, GA_ROOT);
    const int size = GetSystemMetrics(SM_CXICON);
    for (int attempt = 0; attempt < 10; ++attempt) {
      SetWindowPos(box, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const std::vector<COLORREF> first = ShownPixels(child.hwnd, size);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const std::vector<COLORREF> second = ShownPixels(child.hwnd, size);
      if (first.empty() || first != second || Covered(box, child.hwnd)) continue;
      for (const Kind& k : kinds) {
        if (IconPixels(LoadIconW(nullptr, k.id), size) == second) return k.name;
      }
      return "other";
    }
    return "covered";
  }
  return "none";
}

BOOL CALLBACK AddChild(HWND child, LPARAM list) {
  reinterpret_cast<std::vector<Child>*>(list)->push_back(
      {child, ClassOf(child), GetDlgCtrlID(child), TextOf(child)});
  return TRUE;
}

Window Describe(HWND hwnd) {
  Window w{hwnd, 0, {}, ClassOf(hwnd), {}, false, GetWindow(hwnd, GW_OWNER) != nullptr, "none", "", {}};
  w.caption = TextOf(hwnd, &w.answers);
  GetWindowThreadProcessId(hwnd, &w.processId);
  w.exe = ExeOf(w.processId);
  EnumChildWindows(hwnd, AddChild, reinterpret_cast<LPARAM>(&w.children));
  return w;
}

BOOL CALLBACK AddTopLevel(HWND hwnd, LPARAM list) {
  if (IsWindowVisible(hwnd)) reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
  return TRUE;
}

std::vector<Window> VisibleWindows() {
  std::vector<HWND> handles;
  EnumWindows(AddTopLevel, reinterpret_cast<LPARAM>(&handles));
  std::vector<Window> windows;
  for (HWND h : handles) {
    // A window can go between the enumeration and its description.
    if (IsWindow(h)) windows.push_back(Describe(h));
  }
  return windows;
}

// Reading a box's icon can take a moment (see IconKind): only the windows
// that are printed are read.
void PrintWindow(Window w) {
  if (w.className == L"#32770") w.icon = IconKind(w.children, w.iconBy);
  Print("window\thwnd=" + Hex(w.hwnd) + "\tpid=" + std::to_string(w.processId) + "\texe=" + Escaped(w.exe) +
        "\tclass=" + Escaped(w.className) + "\tanswers=" + (w.answers ? "1" : "0") +
        "\towned=" + (w.owned ? "1" : "0") + "\ticon=" + w.icon +
        (w.iconBy.empty() ? "" : "\ticonby=" + w.iconBy) + "\tcaption=" + Escaped(w.caption) + "\n");
  for (const Child& c : w.children) {
    Print("child\thwnd=" + Hex(c.hwnd) + "\tclass=" + Escaped(c.className) + "\tid=" + std::to_string(c.id) +
          "\ttext=" + Escaped(c.text) + "\n");
  }
}

struct Options {
  std::wstring command;
  std::wstring exe, className, caption, text, button, icon;
  bool hasCaption = false;
  bool owned = false;
  bool box = false;
  double timeout = 10;
  int x = -1, y = -1;
};

bool Matches(const Window& w, const Options& o) {
  if (!o.exe.empty() && !SameText(w.exe, o.exe)) return false;
  if (!o.className.empty() && w.className != o.className) return false;
  // A box that does not answer, or has no controls yet, is still being built
  // or is going with its process: nothing in it can be read or pressed.
  if (o.box && (w.className != L"#32770" || !w.answers || w.children.empty())) return false;
  if (o.hasCaption && w.caption != o.caption) return false;
  if (o.owned && !w.owned) return false;
  if (!o.text.empty()) {
    bool found = false;
    for (const Child& c : w.children) found = found || c.text.find(o.text) != std::wstring::npos;
    if (!found) return false;
  }
  return true;
}

std::vector<Window> Matching(const Options& o) {
  std::vector<Window> found;
  for (Window& w : VisibleWindows()) {
    if (Matches(w, o)) found.push_back(std::move(w));
  }
  return found;
}

// Polls until want(matches) holds or the time is up.
template <typename Want>
bool WaitFor(const Options& o, std::vector<Window>& matches, Want want) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(o.timeout * 1000));
  for (;;) {
    matches = Matching(o);
    if (want(matches)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int TimedOut() {
  Print("timeout\n");
  for (const Window& w : VisibleWindows()) PrintWindow(w);
  return kExitTimeout;
}

std::wstring WithoutAccelerator(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c != L'&') out += c;
  }
  return out;
}

int Press(const Window& box, const std::wstring& button) {
  for (const Child& c : box.children) {
    if (!SameText(c.className, L"Button") || WithoutAccelerator(c.text) != button) continue;
    // The command the button would send: the box ends as if it were clicked,
    // whether or not it is the active window.
    PostMessageW(box.hwnd, WM_COMMAND, MAKEWPARAM(c.id, BN_CLICKED), reinterpret_cast<LPARAM>(c.hwnd));
    return kExitDone;
  }
  Print("no button\n");
  return kExitNoButton;
}

void Click(HWND window, int x, int y) {
  // The launcher's image buttons are drawn controls without windows of their
  // own: the control window routes mouse messages to the one under the point.
  const LPARAM at = MAKELPARAM(x, y);
  PostMessageW(window, WM_MOUSEMOVE, 0, at);
  PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(window, WM_LBUTTONUP, 0, at);
}

// Where show-box puts its box, and the hook that does it: MessageBoxW centres
// the box while it builds it, so it is moved when it is first activated.
POINT g_boxAt{-1, -1};
HHOOK g_boxHook = nullptr;

LRESULT CALLBACK PlaceBox(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE) {
    const HWND window = reinterpret_cast<HWND>(wParam);
    if (ClassOf(window) == L"#32770") {
      SetWindowPos(window, nullptr, g_boxAt.x, g_boxAt.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  return CallNextHookEx(g_boxHook, code, wParam, lParam);
}

int ShowBox(const Options& o) {
  if (o.x >= 0) {
    g_boxAt = {o.x, o.y};
    g_boxHook = SetWindowsHookExW(WH_CBT, PlaceBox, nullptr, GetCurrentThreadId());
  }
  static const struct {
    const wchar_t* name;
    UINT flag;
  } kinds[] = {{L"error", MB_ICONERROR},
               {L"warning", MB_ICONWARNING},
               {L"information", MB_ICONINFORMATION},
               {L"question", MB_ICONQUESTION}};
  for (const auto& k : kinds) {
    if (o.icon == k.name) {
      return MessageBoxW(nullptr, o.text.c_str(), o.caption.c_str(), MB_OK | k.flag) == IDOK ? kExitDone
                                                                                          : kExitNoButton;
    }
  }
  return kExitUsage;
}

bool ParseArguments(int argc, wchar_t** argv, Options& o) {
  if (argc < 2) return false;
  o.command = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::wstring name = argv[i];
    const bool hasValue = i + 1 < argc;
    if (name == L"--owned") {
      o.owned = true;
    } else if (name == L"--box") {
      o.box = true;
    } else if (!hasValue) {
      return false;
    } else if (name == L"--exe") {
      o.exe = argv[++i];
    } else if (name == L"--class") {
      o.className = argv[++i];
    } else if (name == L"--caption") {
      o.caption = argv[++i];
      o.hasCaption = true;
    } else if (name == L"--text") {
      o.text = argv[++i];
    } else if (name == L"--icon") {
      o.icon = argv[++i];
    } else if (name == L"--button") {
      o.button = argv[++i];
    } else if (name == L"--timeout") {
      o.timeout = std::wcstod(argv[++i], nullptr);
    } else if (name == L"--at") {
      if (std::swscanf(argv[++i], L"%d,%d", &o.x, &o.y) != 2) return false;
    } else {
      return false;
    }
  }
  return true;
}

int Run(int argc, wchar_t** argv) {
  Options o;
  if (!ParseArguments(argc, argv, o)) {
    Print("usage: uirobot list|wait|gone|press|click|close|show-box [--exe NAME] [--class NAME] [--caption TEXT] "
          "[--text TEXT] [--owned] [--box] [--timeout S] [--button TEXT] [--at X,Y] [--icon KIND]\n");
    return kExitUsage;
  }
  if (o.command == L"show-box") return ShowBox(o);
  std::vector<Window> matches;
  if (o.command == L"list") {
    for (const Window& w : Matching(o)) PrintWindow(w);
    return kExitDone;
  }
  if (o.command == L"gone") {
    if (!WaitFor(o, matches, [](const std::vector<Window>& m) { return m.empty(); })) return TimedOut();
    return kExitDone;
  }
  const bool known = o.command == L"wait" || o.command == L"press" || o.command == L"click" || o.command == L"close";
  if (!known || (o.command == L"press" && o.button.empty()) || (o.command == L"click" && o.x < 0)) {
    Print("usage: see the top of uirobot.cpp\n");
    return kExitUsage;
  }
  if (!WaitFor(o, matches, [](const std::vector<Window>& m) { return !m.empty(); })) return TimedOut();
  const Window& target = matches.front();
  PrintWindow(target);
  if (o.command == L"press") return Press(target, o.button);
  if (o.command == L"click") Click(target.hwnd, o.x, o.y);
  if (o.command == L"close") PostMessageW(target.hwnd, WM_CLOSE, 0, 0);
  return kExitDone;
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return Run(argc, argv); }
