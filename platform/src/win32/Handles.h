// Owners for Win32 handles inside the Win32 backend.
//
// Kernel handles come in two flavours whose "no handle" values differ:
// CreateEvent, CreateThread and OpenProcess report failure with NULL, while
// CreateFile reports it with INVALID_HANDLE_VALUE. Mixing them up closes
// handle -1 (the current process pseudo-handle) or leaks, so each has its own
// type. Copying is deleted: a copied owner closes twice.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <utility>

#include <wrl/client.h>

namespace Win32 {

template <typename Traits>
class UniqueAny {
 public:
  using Handle = typename Traits::Handle;

  UniqueAny() noexcept = default;
  explicit UniqueAny(Handle handle) noexcept : handle_(handle) {}
  ~UniqueAny() { reset(); }

  UniqueAny(const UniqueAny&) = delete;
  UniqueAny& operator=(const UniqueAny&) = delete;

  UniqueAny(UniqueAny&& other) noexcept : handle_(other.release()) {}
  UniqueAny& operator=(UniqueAny&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  Handle get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != Traits::Empty(); }

  // Gives up ownership without closing.
  Handle release() noexcept { return std::exchange(handle_, Traits::Empty()); }

  void reset(Handle handle = Traits::Empty()) noexcept {
    const Handle old = std::exchange(handle_, handle);
    if (old != Traits::Empty()) Traits::Close(old);
  }

 private:
  Handle handle_ = Traits::Empty();
};

// Handles whose empty value is NULL: events, threads, processes, mutexes.
struct NullHandleTraits {
  using Handle = HANDLE;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle h) noexcept { ::CloseHandle(h); }
};

// Handles whose empty value is INVALID_HANDLE_VALUE: CreateFileW and
// FindFirstFileW (the latter closes with FindClose, so it is not this type).
struct FileHandleTraits {
  using Handle = HANDLE;
  static Handle Empty() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Handle h) noexcept { ::CloseHandle(h); }
};

// Memory that a system function allocated with LocalAlloc for the caller,
// such as FormatMessageW's FORMAT_MESSAGE_ALLOCATE_BUFFER.
struct LocalMemoryTraits {
  using Handle = HLOCAL;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle h) noexcept { ::LocalFree(h); }
};

// A window of the calling thread; DestroyWindow fails on any other thread.
struct WindowTraits {
  using Handle = HWND;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle h) noexcept { ::DestroyWindow(h); }
};

using UniqueHandle = UniqueAny<NullHandleTraits>;
using UniqueFile = UniqueAny<FileHandleTraits>;
using UniqueLocalMemory = UniqueAny<LocalMemoryTraits>;
using UniqueWindow = UniqueAny<WindowTraits>;

// COM interfaces are released by this, never by hand on each path.
template <typename Interface>
using ComPtr = Microsoft::WRL::ComPtr<Interface>;

}  // namespace Win32
