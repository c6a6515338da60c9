// The headless backend's system services: no screen, no Windows.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "NativePath.h"
#include "platform/Dialogs.h"
#include "platform/Files.h"
#include "platform/Headless.h"
#include "platform/Resources.h"
#include "platform/SysUtils.h"

namespace {

// Bytes 0x80..0xFF of the two single-byte pages. Bytes a page leaves
// undefined map to the C1 control of the same value, as Windows does, so that
// every byte survives a round trip.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Covers 0x80..0xBF only. MakeCodePage computes the letters from 0xC0 up, since they run in one
// unbroken block from U+0410.
constexpr std::array<char16_t, 64> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

// One single-byte page in both directions: an array indexed by the byte, and a map for the way
// back.
struct CodePage {
  std::array<char16_t, 256> toUnicode{};
  std::map<char16_t, char> fromUnicode;
};

// Bytes that neither condition catches keep their own value, as ASCII does in both pages and
// 0xA0..0xFF does in 1252. For 1251, byte 0xE0 becomes 0x0410 + 0x20 = U+0430.
CodePage MakeCodePage(int id) {
  CodePage page;
  for (int b = 0; b < 256; ++b) {
    char16_t u = static_cast<char16_t>(b);
    if (id == 1252 && b >= 0x80 && b < 0xA0) u = kCp1252High[b - 0x80];
    if (id == 1251 && b >= 0x80) u = b < 0xC0 ? kCp1251High[b - 0x80] : static_cast<char16_t>(0x0410 + (b - 0xC0));
    page.toUnicode[b] = u;
    page.fromUnicode.emplace(u, static_cast<char>(b));
  }
  return page;
}

// What tests register and what the backend records for them. Hold the mutex for any access to the
// other fields.
struct State {
  std::mutex mutex;
  std::vector<Headless::MessageBoxRecord> boxes;
  std::map<int, std::string> rcdata;
  std::map<String, std::string> namedRcdata;  // by upper-case name
  std::map<int, String> strings;
  String exeName;
};

State& TheState() {
  static State state;
  return state;
}

// Null until SetAnsiCodePage is called, which means page 1252. It points at function-local
// statics, so nothing here owns or frees a page.
const CodePage* g_codePage = nullptr;

const CodePage& CurrentCodePage() {
  static const CodePage cp1252 = MakeCodePage(1252);
  return g_codePage ? *g_codePage : cp1252;
}

const char* IconName(MsgIcon icon) {
  switch (icon) {
    case MsgIcon::None: return "none";
    case MsgIcon::Error: return "error";
    case MsgIcon::Warning: return "warning";
    case MsgIcon::Information: return "information";
  }
  return "?";
}

}  // namespace

// Each byte gives exactly one UTF-16 unit, so the output is sized once. The cast to uint8_t
// matters where char is signed: 0xE9 would otherwise be a negative index.
String AnsiToString(std::string_view ansi) {
  const CodePage& page = CurrentCodePage();
  String out;
  out.resize(ansi.size());
  for (size_t i = 0; i < ansi.size(); ++i) out[i] = page.toUnicode[static_cast<uint8_t>(ansi[i])];
  return out;
}

std::string StringToAnsi(StringView text) {
  const CodePage& page = CurrentCodePage();
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    // ASCII is the same in both pages, so it skips the map lookup.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    const auto it = page.fromUnicode.find(c);
    out.push_back(it == page.fromUnicode.end() ? '?' : it->second);
  }
  return out;
}

// Holds because MakeCodePage gives each of the 256 bytes a different unit, in both pages. A new
// page with a duplicate would break this.
bool AnsiRoundTripsAllBytes() { return true; }

int CompareTextLocale(StringView a, StringView b) {
  // Simple case folding for Latin, Latin-1 and Cyrillic letters, then an
  // ordinal comparison: a consistent order that ignores case as users see it.
  auto fold = [](char16_t c) -> char16_t {
    if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    if (c < 0xC0) return c;
    // U+00D7 is the multiplication sign; adding 32 would make it equal to the division sign
    // U+00F7.
    if (c <= 0xDE && c != 0xD7) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    // These capitals lie 80 below their small forms, not 32: U+0401 folds to U+0451.
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
  };
  // Sorting a manifest compares paths that share long prefixes; the part
  // that is equal as it stands is equal folded too, and is skipped four code
  // units at a time.
  const size_t n = std::min(a.size(), b.size());
  // Shared by both loops: the first stops at the start of the block that differs, and the second
  // goes on from there unit by unit.
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint64_t x;
    uint64_t y;
    // memcpy reads the four units without needing 8-byte alignment. The values are only tested for
    // equality, so byte order does not matter.
    std::memcpy(&x, a.data() + i, sizeof x);
    std::memcpy(&y, b.data() + i, sizeof y);
    if (x != y) break;
  }
  for (; i < n; ++i) {
    if (a[i] == b[i]) continue;
    const char16_t x = fold(a[i]);
    const char16_t y = fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // When the shared length folds equal, the shorter text comes first: "ab" against "ABC" gives -1.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Counts nanoseconds of a clock that never goes back. PerformanceFrequency must state the same
// unit.
int64_t PerformanceCounter() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t PerformanceFrequency() { return 1000000000; }

unsigned LogicalProcessorCount() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // Counts the processors this process may run on, which can be fewer than the machine has. If the
  // query fails, the online count is used, and the floor of 1 also covers sysconf returning -1.
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return std::max(1, CPU_COUNT(&allowed));
  return std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
}

void MessageBoxNoOwner(const String& text, const String& caption, MsgIcon icon) {
  State& state = TheState();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.boxes.push_back({text, caption, icon});
  }
  // Death tests read this: the records die with the process.
  std::fprintf(stderr, "[message box] (%s) %s: %s\n", IconName(icon), StringToUtf8(caption).c_str(),
               StringToUtf8(text).c_str());
  std::fflush(stderr);
}

void ShowException(const Exception& e) {
  MessageBoxNoOwner(e.Message(), ApplicationTitle(), MsgIcon::Error);
}

void ExitProcessNow(int exitCode) {
  // _exit runs no destructors or atexit handlers and does not flush stdio, so buffered output has
  // to be written out first.
  std::fflush(nullptr);
  _exit(exitCode);
}

String ApplicationExeName() {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Looked up once and then kept. A failed lookup leaves the name empty, so the next call tries
  // again, as it does after SetApplicationExeName with an empty path.
  if (state.exeName.empty()) {
    char buffer[4096];
    // readlink adds no terminator, so the string is built from the returned length; an error gives
    // -1 and thus an empty path.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::string path(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    state.exeName = Utf8ToString(path);
  }
  return state.exeName;
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

// The view points into the registered string, so it holds until the same id is registered again.
// An unknown id and an empty resource both give an empty view.
std::string_view FindRcData(int id) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  const auto it = state.rcdata.find(id);
  return it == state.rcdata.end() ? std::string_view() : std::string_view(it->second);
}

namespace {

String UpperAscii(String name) {
  for (char16_t& c : name) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  }
  return name;
}

}  // namespace

ResourceLookup FindNamedRcData(const String& name, std::string_view& bytes) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  const auto it = state.namedRcdata.find(UpperAscii(name));
  // An empty name is never found, even if one was registered. On NotFound the caller's bytes are
  // left alone.
  if (name.empty() || it == state.namedRcdata.end()) return ResourceLookup::NotFound;
  bytes = it->second;
  return ResourceLookup::Found;
}

bool LoadStringResource(int id, String& text) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  const auto it = state.strings.find(id);
  // A string registered as empty counts as missing, and in both cases the caller's text is
  // cleared.
  if (it == state.strings.end() || it->second.empty()) {
    text.clear();
    return false;
  }
  text = it->second;
  return true;
}

void WriteFileBytes(const String& path, std::string_view data) {
  std::FILE* f = std::fopen(NativePath(path).c_str(), "wb");
  if (!f) {
    throw EFCreateError(u"Cannot create file \"" + path + u"\". " +
                        Utf8ToString(std::strerror(errno)));
  }
  // An empty view may have no buffer at all, which fwrite must not be given.
  const bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose comes first in the condition so that the file is closed even after a failed write. It
  // also flushes the buffer, so a full disk may show up only here.
  if (std::fclose(f) != 0 || !ok) throw Exception(u"Cannot write file \"" + path + u"\"");
}

namespace Headless {

std::vector<MessageBoxRecord> TakeMessageBoxes() {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return std::exchange(state.boxes, {});
}

// Any value but 1251 selects 1252. Both pages are built on the first call and live until the
// process ends.
void SetAnsiCodePage(int codePage) {
  static const CodePage cp1251 = MakeCodePage(1251);
  static const CodePage cp1252 = MakeCodePage(1252);
  g_codePage = codePage == 1251 ? &cp1251 : &cp1252;
}

void SetApplicationExeName(const String& path) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.exeName = path;
}

void RegisterNamedRcData(const String& name, std::string bytes) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Stored under the same upper-case form FindNamedRcData looks up, so "Logo" and "LOGO" are one
  // entry and the later registration replaces the earlier.
  state.namedRcdata[UpperAscii(name)] = std::move(bytes);
}

void RegisterString(int id, const String& text) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.strings[id] = text;
}

void ClearStrings() {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.strings.clear();
}

void RegisterRcData(int id, std::string bytes) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.rcdata[id] = std::move(bytes);
}

}  // namespace Headless
