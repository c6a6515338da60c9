// Owners for Win32 handles, for the Win32 backend and the Windows-only
// programs on top of it.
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

#include <cstddef>
#include <cstdint>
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

// A directory search of FindFirstFileExW, ended by FindClose.
struct FindHandleTraits {
  using Handle = HANDLE;
  static Handle Empty() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Handle h) noexcept { ::FindClose(h); }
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

// GDI objects made by the program: regions, fonts, bitmaps (DIB sections).
// A region handed to SetWindowRgn belongs to the system afterwards: release
// it then, do not delete it.
template <typename GdiHandle>
struct GdiObjectTraits {
  using Handle = GdiHandle;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle h) noexcept { ::DeleteObject(h); }
};

// A memory device context (CreateCompatibleDC); deleted, never released.
struct MemoryDcTraits {
  using Handle = HDC;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle h) noexcept { ::DeleteDC(h); }
};

using UniqueHandle = UniqueAny<NullHandleTraits>;
using UniqueRegion = UniqueAny<GdiObjectTraits<HRGN>>;
using UniqueFont = UniqueAny<GdiObjectTraits<HFONT>>;
using UniqueBitmap = UniqueAny<GdiObjectTraits<HBITMAP>>;
using UniqueMemoryDc = UniqueAny<MemoryDcTraits>;
using UniqueFile = UniqueAny<FileHandleTraits>;
using UniqueFind = UniqueAny<FindHandleTraits>;
using UniqueLocalMemory = UniqueAny<LocalMemoryTraits>;
using UniqueWindow = UniqueAny<WindowTraits>;

// A window's device context from GetDC: released to its window (ReleaseDC),
// which the owner remembers.
class WindowDc {
 public:
  explicit WindowDc(HWND window) noexcept : window_(window), dc_(::GetDC(window)) {}
  ~WindowDc() {
    if (dc_) ::ReleaseDC(window_, dc_);
  }
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;

  HDC get() const noexcept { return dc_; }
  explicit operator bool() const noexcept { return dc_ != nullptr; }

 private:
  HWND window_;
  HDC dc_;
};

// One WM_PAINT's device context: BeginPaint now, EndPaint when this goes,
// whatever path the handler leaves by.
class PaintScope {
 public:
  explicit PaintScope(HWND window) noexcept : window_(window), dc_(::BeginPaint(window, &paint_)) {}
  ~PaintScope() { ::EndPaint(window_, &paint_); }
  PaintScope(const PaintScope&) = delete;
  PaintScope& operator=(const PaintScope&) = delete;

  HDC get() const noexcept { return dc_; }
  const RECT& Invalid() const noexcept { return paint_.rcPaint; }

 private:
  HWND window_;
  PAINTSTRUCT paint_{};
  HDC dc_;
};

// An object selected into a device context; the previous one is selected
// back when this goes, before the object itself may be deleted (declare it
// after the object's owner).
class SelectedObject {
 public:
  SelectedObject(HDC dc, HGDIOBJ object) noexcept : dc_(dc), previous_(::SelectObject(dc, object)) {}
  ~SelectedObject() {
    if (previous_ && previous_ != HGDI_ERROR) ::SelectObject(dc_, previous_);
  }
  SelectedObject(const SelectedObject&) = delete;
  SelectedObject& operator=(const SelectedObject&) = delete;

  // False when the selection failed.
  explicit operator bool() const noexcept { return previous_ && previous_ != HGDI_ERROR; }

 private:
  HDC dc_;
  HGDIOBJ previous_;
};

// A DIB section of premultiplied 32-bit BGRA pixels, top row first: the
// same layout as TPixelBuffer, so rows are copied as they are.
class DibSection {
 public:
  DibSection() = default;
  // False (GetLastError set) when the system cannot make it.
  bool Create(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_.reset(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    bits_ = bitmap_ ? static_cast<uint32_t*>(bits) : nullptr;
    width_ = bitmap_ ? width : 0;
    height_ = bitmap_ ? height : 0;
    return static_cast<bool>(bitmap_);
  }

  HBITMAP get() const noexcept { return bitmap_.get(); }
  uint32_t* Row(int y) const noexcept { return bits_ + static_cast<size_t>(y) * static_cast<size_t>(width_); }
  int Width() const noexcept { return width_; }
  int Height() const noexcept { return height_; }

 private:
  UniqueBitmap bitmap_;
  uint32_t* bits_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

// COM interfaces are released by this, never by hand on each path.
template <typename Interface>
using ComPtr = Microsoft::WRL::ComPtr<Interface>;

}  // namespace Win32
