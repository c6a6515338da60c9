// The Win32 window thread: calls from other threads arrive as messages to a
// message-only window that the window thread owns. A sent message blocks the
// caller until the call has run; a posted one does not. Both are dispatched
// by whatever loop the window thread runs at the time (ours, a modal message
// box's, a menu's), so a worker's Synchronize is never starved by a box.
#include "platform/WindowThread.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

#include <objbase.h>

#include "Handles.h"
#include "Text.h"
#include "WindowBase.h"
#include "platform/SysUtils.h"

namespace {

// Private messages of our own window class: no other window sees them.
constexpr UINT kSendCall = WM_APP + 1;
constexpr UINT kPostCall = WM_APP + 2;
constexpr UINT kWake = WM_APP + 3;

// What the window procedure answers for a call it has run; SendMessage
// returns 0 when the window is gone (its thread ended).
constexpr LRESULT kCallRan = 1;

// How long PumpUntil sleeps at most before looking at done() again: done()
// may depend on state that changes without a message or a Wake.
constexpr DWORD kSliceMs = 20;

struct SentCall {
  const std::function<void()>* fn;
  std::exception_ptr error;
};

std::atomic<HWND> g_window{nullptr};
std::atomic<DWORD> g_owner{0};

// An exception thrown by a queued call has nobody waiting for it. It is kept
// here (window thread only) and rethrown from ProcessPending or PumpUntil, as
// the headless backend lets it escape its pump. Later ones while one is kept
// are dropped: the first is the cause.
std::exception_ptr g_queuedError;

// The window thread's message-only window: each call arrives as one of our
// private messages. Exceptions of the calls are caught here and carried to
// the side that can rethrow them; the base's catch is the last resort.
class CallWindow : public Win32::WindowBase {
 public:
  bool Create() { return CreateHwnd(Win32::WindowClass::Message, 0, 0, L"", 0, 0, 0, 0, nullptr); }

 protected:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case kSendCall: {
        auto* call = reinterpret_cast<SentCall*>(lParam);
        try {
          (*call->fn)();
        } catch (...) {
          call->error = std::current_exception();
        }
        return kCallRan;
      }
      case kPostCall: {
        const std::unique_ptr<std::function<void()>> call(reinterpret_cast<std::function<void()>*>(lParam));
        try {
          (*call)();
        } catch (...) {
          if (!g_queuedError) g_queuedError = std::current_exception();
        }
        return 0;
      }
      case kWake:
        return 0;
      default:
        return DefaultHandling(message, wParam, lParam);
    }
  }
};

[[noreturn]] void RaiseLastError(const String& what) {
  const DWORD code = GetLastError();
  throw Exception(what + u" (error " + IntToStr(code) + u"): " + Win32::SystemErrorMessage(code));
}

// The call window of this thread, destroyed on this thread when it ends.
thread_local std::unique_ptr<CallWindow> t_callWindow;

HWND BoundWindow() {
  HWND window = g_window.load();
  if (!window) throw Exception(u"No window thread is bound");
  return window;
}

void RethrowQueuedError() {
  if (g_queuedError) std::rethrow_exception(std::exchange(g_queuedError, nullptr));
}

// A WM_QUIT met while pumping belongs to the program's main loop: it is
// taken out of the queue (left in, MsgWaitForMultipleObjectsEx would return
// at once and the pump would spin) and posted again when the pump returns.
class QuitKeeper {
 public:
  QuitKeeper() = default;
  QuitKeeper(const QuitKeeper&) = delete;
  QuitKeeper& operator=(const QuitKeeper&) = delete;
  ~QuitKeeper() {
    if (seen_) PostQuitMessage(exitCode_);
  }

  // Dispatches everything waiting, sent messages included.
  void Drain() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        seen_ = true;
        exitCode_ = static_cast<int>(message.wParam);
        continue;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
      RethrowQueuedError();
    }
    // A call run by another loop (a modal box's) may have failed meanwhile.
    RethrowQueuedError();
  }

 private:
  bool seen_ = false;
  int exitCode_ = 0;
};

}  // namespace

namespace WindowThread {

void Bind() {
  const DWORD self = GetCurrentThreadId();
  const HWND previous = g_window.load();
  if (previous && g_owner.load() == self && IsWindow(previous)) return;

  // The window thread hosts COM objects (taskbar, shell links, browser).
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  (void)com;  // S_FALSE or RPC_E_CHANGED_MODE: COM is up in some mode already
  auto callWindow = std::make_unique<CallWindow>();
  if (!callWindow->Create()) RaiseLastError(u"Cannot create the window thread's message window");
  const HWND window = callWindow->Hwnd();
  t_callWindow = std::move(callWindow);
  g_owner.store(self);
  g_window.store(window);
  // A window of an earlier window thread can only be destroyed by its own
  // thread; if that thread still runs, it closes the window when it pumps.
  if (previous) PostMessageW(previous, WM_CLOSE, 0, 0);
}

bool IsCurrent() { return g_window.load() != nullptr && g_owner.load() == GetCurrentThreadId(); }

void Send(const std::function<void()>& fn) {
  if (IsCurrent()) {
    fn();
    return;
  }
  SentCall call{&fn, nullptr};
  if (SendMessageW(BoundWindow(), kSendCall, 0, reinterpret_cast<LPARAM>(&call)) != kCallRan) {
    throw Exception(u"The window thread has ended; the call did not run");
  }
  if (call.error) std::rethrow_exception(call.error);
}

void Post(std::function<void()> fn) {
  const HWND window = BoundWindow();
  auto call = std::make_unique<std::function<void()>>(std::move(fn));
  if (!PostMessageW(window, kPostCall, 0, reinterpret_cast<LPARAM>(call.get()))) {
    // The queue is full (10,000 messages) or the window is gone; the call is
    // freed here since no window procedure will see it.
    RaiseLastError(u"Cannot queue a call for the window thread");
  }
  // The window procedure owns it now.
  call.release();
}

void ProcessPending() {
  QuitKeeper quit;
  quit.Drain();
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const bool forever = timeout == std::chrono::milliseconds::max();
  const auto start = Clock::now();
  QuitKeeper quit;
  for (;;) {
    quit.Drain();
    if (done()) return true;
    DWORD slice = kSliceMs;
    if (!forever) {
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      if (elapsed >= timeout) return done();
      slice = static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(
          kSliceMs, (timeout - elapsed).count()));
    }
    // MWMO_INPUTAVAILABLE: also return for messages that an earlier peek saw
    // but left in the queue.
    MsgWaitForMultipleObjectsEx(0, nullptr, slice, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
}

int RunLoop() {
  MSG message;
  BOOL got;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
    RethrowQueuedError();
  }
  return got == 0 ? static_cast<int>(message.wParam) : 1;
}

void Quit(int exitCode) {
  if (IsCurrent()) {
    PostQuitMessage(exitCode);
    return;
  }
  Post([exitCode] { PostQuitMessage(exitCode); });
}

void Wake() {
  // Only a nudge: a pump that misses it looks at done() after its slice.
  if (const HWND window = g_window.load()) PostMessageW(window, kWake, 0, 0);
}

}  // namespace WindowThread
