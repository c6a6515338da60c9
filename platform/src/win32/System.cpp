// Process, message boxes and resources of the Win32 backend.
#include <algorithm>
#include <cstdio>

#include "platform/win32/Handles.h"
#include "Text.h"
#include "platform/Dialogs.h"
#include "platform/Resources.h"
#include "platform/SysUtils.h"

namespace {

UINT IconFlag(MsgIcon icon) {
  switch (icon) {
    case MsgIcon::None: return 0;
    case MsgIcon::Error: return MB_ICONERROR;
    case MsgIcon::Warning: return MB_ICONWARNING;
    case MsgIcon::Information: return MB_ICONINFORMATION;
  }
  return 0;
}

String ModuleFileName() {
  // Paths may exceed MAX_PATH (long-path aware systems, \\?\ prefixes); the
  // function truncates silently and returns the buffer size when they do.
  // Windows paths end at 32767 characters, which bounds the growth.
  constexpr DWORD kLongestPath = 32768;
  String path(MAX_PATH, u'\0');
  for (;;) {
    const auto size = static_cast<DWORD>(path.size());
    const DWORD length = GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(path.data()), size);
    if (length == 0) {
      const DWORD code = GetLastError();
      throw Exception(u"GetModuleFileNameW failed (error " + IntToStr(code) + u"): " +
                      Win32::SystemErrorMessage(code));
    }
    if (length < size) {
      path.resize(length);
      return path;
    }
    if (size >= kLongestPath) throw Exception(u"The executable's path is too long");
    path.resize(static_cast<size_t>(size) * 2);
  }
}

}  // namespace

int64_t PerformanceCounter() {
  LARGE_INTEGER value;
  QueryPerformanceCounter(&value);
  return value.QuadPart;
}

int64_t PerformanceFrequency() {
  static const int64_t frequency = [] {
    LARGE_INTEGER value;
    QueryPerformanceFrequency(&value);
    return static_cast<int64_t>(value.QuadPart);
  }();
  return frequency;
}

unsigned LogicalProcessorCount() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  // The mask covers the process's processor group (at most 64 processors).
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
  SYSTEM_INFO info;
  GetNativeSystemInfo(&info);
  return std::max<unsigned>(1, info.dwNumberOfProcessors);
}

void MessageBoxNoOwner(const String& text, const String& caption, MsgIcon icon) {
  // Without an owner the box blocks only the calling thread: the window
  // thread keeps pumping while a worker shows one.
  MessageBoxW(nullptr, Win32::Wide(text), Win32::Wide(caption), MB_OK | IconFlag(icon));
}

void ShowException(const Exception& e) {
  MessageBoxNoOwner(e.Message(), ApplicationTitle(), MsgIcon::Error);
}

void ExitProcessNow(int exitCode) {
  // ExitProcess does not flush the C runtime's buffers; what was written to
  // stdout or stderr so far is part of the outcome.
  std::fflush(nullptr);
  ExitProcess(static_cast<UINT>(exitCode));
}

String ApplicationExeName() {
  static const String name = ModuleFileName();
  return name;
}

uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

std::string_view FindRcData(int id) {
  // Integer resource names are 16 bits; anything else cannot name one.
  if (id <= 0 || id > 0xFFFF) return {};
  // RT_RCDATA in its W flavour, whether or not UNICODE is defined.
  const LPCWSTR rcdataType = MAKEINTRESOURCEW(10);
  HRSRC info = FindResourceW(nullptr, MAKEINTRESOURCEW(id), rcdataType);
  if (!info) return {};
  const DWORD size = SizeofResource(nullptr, info);
  HGLOBAL loaded = LoadResource(nullptr, info);
  if (!loaded) return {};
  // Resources of the executable are mapped for the life of the process;
  // nothing is freed.
  const void* bytes = LockResource(loaded);
  if (!bytes || size == 0) return {};
  return {static_cast<const char*>(bytes), size};
}

ResourceLookup FindNamedRcData(const String& name, std::string_view& bytes) {
  // Names longer than this are not resource names (and "#n" names ids).
  if (name.empty() || name.size() > 255) return ResourceLookup::NotFound;
  const LPCWSTR rcdataType = MAKEINTRESOURCEW(10);
  HRSRC info = FindResourceW(nullptr, Win32::Wide(name), rcdataType);
  if (!info) return ResourceLookup::NotFound;
  HGLOBAL loaded = LoadResource(nullptr, info);
  if (!loaded) return ResourceLookup::NotLoaded;
  const void* data = LockResource(loaded);
  if (!data) return ResourceLookup::NotLoaded;
  bytes = {static_cast<const char*>(data), SizeofResource(nullptr, info)};
  return ResourceLookup::Found;
}

bool LoadStringResource(int id, String& text) {
  text.clear();
  if (id < 0 || id > 0xFFFF) return false;
  // With a buffer size of 0 the call gives a pointer into the mapped table,
  // so the text comes out whole and exactly as stored.
  const wchar_t* stored = nullptr;
  const int length = LoadStringW(GetModuleHandleW(nullptr), static_cast<UINT>(id),
                                 reinterpret_cast<LPWSTR>(&stored), 0);
  if (length <= 0 || !stored) return false;
  text = Win32::FromWide(stored, static_cast<size_t>(length));
  return true;
}
