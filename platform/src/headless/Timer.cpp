// Headless timers: a clock of their own that only Headless::AdvanceTimers
// moves, so that tests of animations are exact and never wait.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/ExtCtrls.h"
#include "platform/HeadlessTimers.h"

struct TTimer::Impl {
  TTimer* owner = nullptr;
  bool running = false;
  int64_t due = 0;
  uint64_t order = 0;  // breaks ties between timers due at the same time
};

namespace {

int64_t g_now = 0;
uint64_t g_nextOrder = 0;
std::vector<TTimer::Impl*> g_running;

void Stop(TTimer::Impl& impl) {
  if (!impl.running) return;
  impl.running = false;
  g_running.erase(std::remove(g_running.begin(), g_running.end(), &impl), g_running.end());
}

}  // namespace

TTimer::TTimer() : impl_(std::make_unique<Impl>()) { impl_->owner = this; }

TTimer::~TTimer() { Stop(*impl_); }

void TTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Update();
}

void TTimer::SetInterval(uint32_t milliseconds) {
  if (milliseconds == interval_) return;
  interval_ = milliseconds;
  // A new interval starts a new period, as a reset Windows timer does.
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
  } else if (!impl_->running) {
    impl_->running = true;
    impl_->due = g_now + interval_;
    impl_->order = g_nextOrder++;
    g_running.push_back(impl_.get());
  }
}

namespace Headless {

void AdvanceTimers(std::chrono::milliseconds elapsed) {
  const int64_t end = g_now + elapsed.count();
  for (;;) {
    // Looked up afresh after every tick: a handler may start, stop or
    // destroy timers.
    TTimer::Impl* next = nullptr;
    for (TTimer::Impl* impl : g_running) {
      if (impl->due <= end && (!next || impl->due < next->due || (impl->due == next->due && impl->order < next->order))) {
        next = impl;
      }
    }
    if (!next) break;
    g_now = next->due;
    next->due += next->owner->Interval();
    next->order = g_nextOrder++;
    next->owner->Tick();
  }
  g_now = end;
}

}  // namespace Headless
