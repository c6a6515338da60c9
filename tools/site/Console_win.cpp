// windows.h first: shellapi.h uses its types.
#include <windows.h>
// CommandLineToArgvW
#include <shellapi.h>
// _isatty
#include <io.h>

#include <memory>

#include "Console.h"

namespace site {

namespace {

// Widens byte by byte, which is right for ASCII only; its one use is for fopen modes such as "rb".
std::wstring Widen(const char* text) {
  std::wstring out;
  for (; *text; ++text) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*text)));
  return out;
}

std::string Utf8(const wchar_t* text) {
  // With -1 as the input length the count includes the terminator: "ab" gives 3, and the last byte
  // is popped below.
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string out(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
  out.pop_back();  // the terminator
  return out;
}

// CommandLineToArgvW returns one block holding both the pointers and the strings, so a single
// LocalFree releases it all.
struct LocalFreer {
  void operator()(wchar_t** p) const { LocalFree(p); }
};

}  // namespace

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
  return _wfopen(path.c_str(), Widen(mode).c_str());
}

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  const std::unique_ptr<wchar_t*, LocalFreer> wide(CommandLineToArgvW(GetCommandLineW(), &count));
  // When the split fails or disagrees with main's count, the narrow arguments are used as they
  // came.
  if (!wide || count != argc) return {argv, argv + argc};
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(Utf8(wide.get()[i]));
  return out;
}

void PrepareConsole() { SetConsoleOutputCP(CP_UTF8); }

}  // namespace site
