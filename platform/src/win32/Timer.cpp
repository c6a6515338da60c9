// Win32 timers: WM_TIMER messages of a message-only window of the thread
// that creates the timers (the window thread), so that the handlers run
// between that thread's other messages, also inside a message box's loop.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <map>
#include <memory>

#include "PerThread.h"
#include "WindowBase.h"
#include "platform/ExtCtrls.h"
#include "platform/SysUtils.h"

struct TTimer::Impl {
  TTimer* owner = nullptr;
  HWND window = nullptr;
  UINT_PTR id = 0;
  bool running = false;
};

namespace {

// Timers by id. Window thread only, like the timers themselves; a WM_TIMER
// already queued for a timer that was destroyed finds no entry.
std::map<UINT_PTR, TTimer*>& Timers() {
  static std::map<UINT_PTR, TTimer*> timers;
  return timers;
}

UINT_PTR g_nextId = 1;

// A handler's exception is shown by the window base, like any other
// message's.
class TimerWindow : public Win32::WindowBase {
 public:
  bool Create() { return CreateHwnd(Win32::WindowClass::Message, 0, 0, L"", 0, 0, 0, 0, nullptr); }

 protected:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message != WM_TIMER) return DefaultHandling(message, wParam, lParam);
    const auto it = Timers().find(static_cast<UINT_PTR>(wParam));
    if (it != Timers().end()) it->second->Tick();
    return 0;
  }
};

// The calling thread's timer window, made on first use and kept for the
// life of the thread.
HWND ThreadTimerWindow() {
  static auto* windows = new Win32::PerThread<TimerWindow>;
  if (!windows->Get()) {
    auto made = std::make_unique<TimerWindow>();
    if (!made->Create()) return nullptr;
    windows->Reset(std::move(made));
  }
  return windows->Get()->Hwnd();
}

void Stop(TTimer::Impl& impl) {
  if (!impl.running) return;
  KillTimer(impl.window, impl.id);
  impl.running = false;
}

}  // namespace

TTimer::TTimer() : impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
  impl_->window = ThreadTimerWindow();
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
