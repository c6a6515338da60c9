// The demonstration's game client: a window that says which language the
// localization.ini beside it selects, so that the launcher's Start and its
// language switch can be seen to work. It reads "Language=" and "Name=" from
// that file (UTF-8, any section) and shows them; a missing file says so.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

// ReadLocalization fills this once at start-up, and Paint only reads it afterwards.
struct Localization {
  // Holds the path that was tried even when nothing was there, so the window can name the place.
  std::wstring file;
  // True once the file opens, even if it holds neither key; both texts below then stay empty.
  bool found = false;
  std::wstring language;  // "en", "ru", ...
  std::wstring name;      // "English", "Русский", ...
};

Localization g_localization;

std::wstring FromUtf8(const std::string& text) {
  // MultiByteToWideChar treats a length of zero as an error, so empty text is answered here.
  if (text.empty()) return {};
  // With no output buffer the call only returns the number of wide characters needed. The byte
  // length is passed explicitly, so no terminator is counted.
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  }
  return wide;
}

// Starts from the running program's own path, so the current directory does not matter; it serves
// only as the fallback, as ".\".
std::wstring ClientFolder() {
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // A path that does not fit is cut and the buffer size returned, so a length equal to the size
  // also counts as failure.
  if (length == 0 || length >= path.size()) return L".\\";
  path.resize(length);
  const size_t cut = path.find_last_of(L"\\/");
  // The separator is kept so that a file name can be appended directly: C:\Game\client.exe has its
  // last one at 7, and the first 8 characters give C:\Game\.
  return cut == std::wstring::npos ? L".\\" : path.substr(0, cut + 1);
}

std::string Trim(std::string text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  // For "  en\r" the first kept index is 2 and the last is 3, so 3 - 2 + 1 = 2 characters remain.
  // Dropping "\r" is what makes CRLF files work.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Keys match by exact case, and a key given again replaces the earlier value. Lines without "=",
// section headers among them, are skipped.
Localization ReadLocalization() {
  Localization result;
  result.file = ClientFolder() + L"localization.ini";
  std::ifstream in(result.file.c_str(), std::ios::binary);
  if (!in) return result;
  result.found = true;
  // A settings file of a few lines; anything longer is not ours to show.
  std::string text;
  text.reserve(4096);
  std::istreambuf_iterator<char> it(in), end;
  for (; it != end && text.size() < 65536; ++it) text.push_back(*it);
  // A byte order mark left in place would become part of the first line's key, which would then
  // match nothing.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  size_t start = 0;
  while (start < text.size()) {
    size_t stop = text.find('\n', start);
    // A last line without a newline runs to the end of the text; start then passes the size and
    // the loop ends.
    if (stop == std::string::npos) stop = text.size();
    const std::string line = Trim(text.substr(start, stop - start));
    start = stop + 1;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, equals));
    // Only the first "=" separates, so "Name=a=b" gives the value "a=b".
    const std::string value = Trim(line.substr(equals + 1));
    if (key == "Language") result.language = FromUtf8(value);
    if (key == "Name") result.name = FromUtf8(value);
  }
  return result;
}

void Paint(HWND window) {
  PAINTSTRUCT paint;
  // BeginPaint also marks the window as drawn; without it Windows would keep sending WM_PAINT.
  HDC dc = BeginPaint(window, &paint);
  RECT client;
  GetClientRect(window, &client);
  HBRUSH background = CreateSolidBrush(RGB(32, 40, 56));
  FillRect(dc, &client, background);
  DeleteObject(background);
  SetBkMode(dc, TRANSPARENT);

  HFONT big = CreateFontW(-34, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, L"Tahoma");
  HFONT small = CreateFontW(-16, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                            CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, L"Tahoma");
  std::wstring headline;
  std::wstring detail;
  if (!g_localization.found) {
    headline = L"No localization.ini";
    detail = L"Expected at " + g_localization.file;
  } else {
    headline = L"Language: " + (g_localization.name.empty() ? L"(no Name=)" : g_localization.name);
    detail = L"localization.ini selects \"" + g_localization.language + L"\"\n" + g_localization.file;
  }
  RECT top = client;
  // The headline sits on the bottom edge of the upper part and the detail starts 14 pixels lower:
  // a client height of 260 gives 140 and 154.
  top.bottom = client.bottom / 2 + 10;
  HGDIOBJ old = SelectObject(dc, big);
  SetTextColor(dc, RGB(240, 220, 160));
  DrawTextW(dc, headline.c_str(), -1, &top, DT_CENTER | DT_BOTTOM | DT_SINGLELINE);
  RECT bottom = client;
  bottom.top = client.bottom / 2 + 24;
  bottom.left += 16;
  bottom.right -= 16;
  SelectObject(dc, small);
  SetTextColor(dc, RGB(200, 205, 215));
  DrawTextW(dc, detail.c_str(), -1, &bottom, DT_CENTER | DT_WORDBREAK);
  // The first font goes back into the device context before the deletes, as GDI objects must not
  // be deleted while selected.
  SelectObject(dc, old);
  DeleteObject(big);
  DeleteObject(small);
  EndPaint(window, &paint);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT:
      Paint(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  // Must come before the window exists, since painting reads the result. The file is not read
  // again while the program runs.
  g_localization = ReadLocalization();

  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  windowClass.lpszClassName = L"VarnholtSampleClient";
  if (!RegisterClassW(&windowClass)) return 1;

  const int width = 640;
  const int height = 300;
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"VARNHOLT sample game client", WS_OVERLAPPEDWINDOW,
                                (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                                (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, nullptr, nullptr,
                                instance, nullptr);
  if (!window) return 1;
  ShowWindow(window, show);
  UpdateWindow(window);

  MSG message;
  // GetMessageW returns 0 for WM_QUIT and -1 for an error, so the comparison ends the loop on
  // both.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}
