// Win32 timers: WM_TIMER messages of a message-only window of the thread
// that creates the timers (the window thread), so that the handlers run
// between that thread's other messages, also inside a message box's loop.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <exception>
#include <map>

#include "platform/ExtCtrls.h"
#include "platform/SysUtils.h"

struct TTimer::Impl {
  TTimer* owner = nullptr;
  HWND window = nullptr;
  UINT_PTR id = 0;
  bool running = false;
};

namespace {

constexpr wchar_t kClassName[] = L"PlatformTimers";

// Timers by id. Window thread only, like the timers themselves; a WM_TIMER
// already queued for a timer that was destroyed finds no entry.
std::map<UINT_PTR, TTimer*>& Timers() {
  static std::map<UINT_PTR, TTimer*> timers;
  return timers;
}

UINT_PTR g_nextId = 1;

LRESULT CALLBACK TimerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_TIMER) return DefWindowProcW(window, message, wParam, lParam);
  const auto it = Timers().find(static_cast<UINT_PTR>(wParam));
  if (it == Timers().end()) return 0;
  try {
    it->second->Tick();
  } catch (const Exception& e) {
    ShowException(e);
  } catch (const std::exception& e) {
    ShowException(Exception(Utf8ToString(e.what())));
  } catch (...) {
    ShowException(Exception(String()));
  }
  return 0;
}

// The calling thread's timer window, made on first use and kept for the
// life of the thread.
HWND TimerWindow() {
  static const ATOM atom = [] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = TimerWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClassName;
    return RegisterClassExW(&windowClass);
  }();
  if (atom == 0) return nullptr;
  thread_local HWND window = nullptr;
  if (!window) {
    window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                             nullptr);
  }
  return window;
}

void Stop(TTimer::Impl& impl) {
  if (!impl.running) return;
  KillTimer(impl.window, impl.id);
  impl.running = false;
}

}  // namespace

TTimer::TTimer() : impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
  impl_->window = TimerWindow();
  impl_->id = g_nextId++;
  Timers()[impl_->id] = this;
}

TTimer::~TTimer() {
  Stop(*impl_);
  Timers().erase(impl_->id);
}

void TTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Update();
}

void TTimer::SetInterval(uint32_t milliseconds) {
  if (milliseconds == interval_) return;
  interval_ = milliseconds;
  Stop(*impl_);
  Update();
}

void TTimer::SetOnTimer(TNotifyEvent handler) {
  onTimer_ = std::move(handler);
  Update();
}

void TTimer::Tick() {
  if (onTimer_) onTimer_(this);
}

void TTimer::Update() {
  const bool wanted = enabled_ && interval_ > 0 && onTimer_;
  if (!wanted) {
    Stop(*impl_);
  } else if (!impl_->running && impl_->window) {
    // SetTimer with the same window and id replaces a running timer.
    impl_->running = SetTimer(impl_->window, impl_->id, interval_, nullptr) != 0;
  }
}
