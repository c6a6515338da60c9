// Text conversions through the system ANSI code page, locale-aware
// comparison and system error texts.
#include <climits>

#include "platform/win32/Handles.h"
#include "Text.h"
#include "platform/String.h"
#include "platform/SysUtils.h"

namespace {

// The conversion functions take int lengths.
int CheckedLength(size_t length) {
  if (length > static_cast<size_t>(INT_MAX)) throw Exception(u"Text too long to convert");
  return static_cast<int>(length);
}

[[noreturn]] void RaiseCallFailed(const char16_t* function) {
  const DWORD code = GetLastError();
  throw Exception(String(function) + u" failed (error " + IntToStr(code) + u"): " +
                  Win32::SystemErrorMessage(code));
}

int WideToAnsi(StringView text, DWORD flags, char* out, int outSize) {
  return WideCharToMultiByte(CP_ACP, flags, reinterpret_cast<const wchar_t*>(text.data()),
                             CheckedLength(text.size()), out, outSize, nullptr, nullptr);
}

}  // namespace

String AnsiToString(std::string_view ansi) {
  if (ansi.empty()) return String();
  const int inLength = CheckedLength(ansi.size());
  // No MB_ERR_INVALID_CHARS: bytes the page does not define become the
  // default character instead of failing the whole text.
  const int needed = MultiByteToWideChar(CP_ACP, 0, ansi.data(), inLength, nullptr, 0);
  if (needed <= 0) RaiseCallFailed(u"MultiByteToWideChar");
  String out(static_cast<size_t>(needed), u'\0');
  const int written = MultiByteToWideChar(CP_ACP, 0, ansi.data(), inLength,
                                          reinterpret_cast<wchar_t*>(out.data()), needed);
  if (written <= 0) RaiseCallFailed(u"MultiByteToWideChar");
  out.resize(static_cast<size_t>(written));
  return out;
}

std::string StringToAnsi(StringView text) {
  if (text.empty()) return std::string();
  // Without WC_NO_BEST_FIT_CHARS a character the page lacks may turn into a
  // look-alike: a fullwidth solidus or full stop into '/' or '.', which
  // changes what a path or URL names. Such characters become '?' instead.
  // Pages such as UTF-8 (Windows' "beta: use Unicode UTF-8" setting) reject
  // the flag; they have no best fit to avoid.
  DWORD flags = WC_NO_BEST_FIT_CHARS;
  int needed = WideToAnsi(text, flags, nullptr, 0);
  if (needed <= 0 && GetLastError() == ERROR_INVALID_FLAGS) {
    flags = 0;
    needed = WideToAnsi(text, flags, nullptr, 0);
  }
  if (needed <= 0) RaiseCallFailed(u"WideCharToMultiByte");
  std::string out(static_cast<size_t>(needed), '\0');
  const int written = WideToAnsi(text, flags, out.data(), needed);
  if (written <= 0) RaiseCallFailed(u"WideCharToMultiByte");
  out.resize(static_cast<size_t>(written));
  return out;
}

bool AnsiRoundTripsAllBytes() {
  // The system code page does not change while the process runs.
  static const bool roundTrips = [] {
    CPINFO info{};
    if (!GetCPInfo(CP_ACP, &info) || info.MaxCharSize != 1) return false;
    std::string all(256, '\0');
    for (int b = 0; b < 256; ++b) all[static_cast<size_t>(b)] = static_cast<char>(b);
    try {
      return StringToAnsi(AnsiToString(all)) == all;
    } catch (const Exception&) {
      return false;
    }
  }();
  return roundTrips;
}

int CompareTextLocale(StringView a, StringView b) {
  const int result = CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE,
                                    reinterpret_cast<const wchar_t*>(a.data()),
                                    CheckedLength(a.size()),
                                    reinterpret_cast<const wchar_t*>(b.data()),
                                    CheckedLength(b.size()));
  if (result == 0) RaiseCallFailed(u"CompareStringW");
  return result - CSTR_EQUAL;
}

namespace Win32 {

String SystemErrorMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const UniqueLocalMemory owner(buffer);
  if (length == 0 || buffer == nullptr) return u"System error " + IntToStr(code);
  String text = FromWide(buffer, length);
  while (!text.empty() && (text.back() <= u' ' || text.back() == u'.')) text.pop_back();
  if (text.empty()) return u"System error " + IntToStr(code);
  return text;
}

}  // namespace Win32
