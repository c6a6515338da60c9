// The Win32 window thread: calls from other threads arrive as messages to a
// message-only window that the window thread owns. A synchronised call
// travels as a sent message and a queued one as a posted message; both are
// dispatched by whatever loop the window thread runs at the time (ours, a
// modal message box's, a menu's), so a worker's Synchronize is never starved
// by a box.
//
// The caller of a synchronised call does not wait inside SendMessage: under
// Wine each cross-thread SendMessage costs about nine requests to the Wine
// server (the reply travels back through it), and the update job makes one
// call per received chunk. The call is sent with SendNotifyMessage instead
// (dispatched exactly where a sent message is) and the caller sleeps on a
// condition variable, which Wine implements with futexes, without the
// server. Calls that are on their way are listed, so that a call window that
// goes away fails them instead of leaving their callers asleep.
#include "platform/WindowThread.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <vector>

#include <objbase.h>

#include "platform/win32/Handles.h"
#include "PerThread.h"
#include "Text.h"
#include "WindowBase.h"
#include "platform/SysUtils.h"

namespace {

// Private messages of our own window class: no other window sees them.
constexpr UINT kSendCall = WM_APP + 1;
constexpr UINT kPostCall = WM_APP + 2;
constexpr UINT kWake = WM_APP + 3;

// How long PumpUntil sleeps at most before looking at done() again: done()
// may depend on state that changes without a message or a Wake.
constexpr DWORD kSliceMs = 20;

enum class CallState { Waiting, Ran, Dropped };

// A synchronised call, on its caller's stack while the caller waits.
struct SentCall {
  const std::function<void()>* fn;
  HWND target;
  std::exception_ptr error;
  CallState state = CallState::Waiting;  // guarded by g_callsLock
};

// The calls sent and not yet taken by their window, and the one condition
// every caller waits on (a handful of threads at most: the job and its
// checkers). All three live for the whole process: a worker may still wait
// while the process ends.
SRWLOCK g_callsLock = SRWLOCK_INIT;
CONDITION_VARIABLE g_callsDone = CONDITION_VARIABLE_INIT;
std::vector<SentCall*>& g_callsOnTheirWay = *new std::vector<SentCall*>;

class CallsLock {
 public:
  CallsLock() { AcquireSRWLockExclusive(&g_callsLock); }
  ~CallsLock() { ReleaseSRWLockExclusive(&g_callsLock); }
  CallsLock(const CallsLock&) = delete;
  CallsLock& operator=(const CallsLock&) = delete;
};

// Window thread: takes a call off the list. False when it is not there (it
// was already dropped): then the pointer must not be touched.
bool ClaimCall(SentCall* call) {
  CallsLock lock;
  const auto at = std::find(g_callsOnTheirWay.begin(), g_callsOnTheirWay.end(), call);
  if (at == g_callsOnTheirWay.end()) return false;
  g_callsOnTheirWay.erase(at);
  return true;
}

void FinishCall(SentCall& call, CallState state) {
  {
    CallsLock lock;
    call.state = state;
  }
  WakeAllConditionVariable(&g_callsDone);
}

// A call window is going away: the calls sent to it that it has not taken
// will never run.
void DropCallsFor(HWND window) {
  {
    CallsLock lock;
    auto kept = g_callsOnTheirWay.begin();
    for (SentCall* call : g_callsOnTheirWay) {
      if (call->target == window) {
        call->state = CallState::Dropped;
      } else {
        *kept++ = call;
      }
    }
    g_callsOnTheirWay.erase(kept, g_callsOnTheirWay.end());
  }
  WakeAllConditionVariable(&g_callsDone);
}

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
  CallWindow() = default;
  // The base unbinds before it destroys the window, so WindowDestroyed does
  // not run for this way out.
  ~CallWindow() override {
    DestroyHwnd();
    if (window_) DropCallsFor(window_);
  }

  bool Create() {
    if (!CreateHwnd(Win32::WindowClass::Message, 0, 0, L"", 0, 0, 0, 0, nullptr)) return false;
    window_ = Hwnd();
    return true;
  }

 protected:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case kSendCall: {
        auto* call = reinterpret_cast<SentCall*>(lParam);
        if (!ClaimCall(call)) return 0;
        try {
          (*call->fn)();
        } catch (...) {
          call->error = std::current_exception();
        }
        FinishCall(*call, CallState::Ran);
        return 0;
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

  // Closed by a later window thread's Bind.
  void WindowDestroyed() override { DropCallsFor(window_); }

 private:
  // Kept apart from Hwnd(), which is already null when WindowDestroyed runs.
  HWND window_ = nullptr;
};

[[noreturn]] void RaiseLastError(const String& what) {
  const DWORD code = GetLastError();
  throw Exception(what + u" (error " + IntToStr(code) + u"): " + Win32::SystemErrorMessage(code));
}

// The call window of each window thread, destroyed on that thread when it
// ends.
Win32::PerThread<CallWindow>& CallWindows() {
  static auto* windows = new Win32::PerThread<CallWindow>;
  return *windows;
}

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
  CallWindows().Reset(std::move(callWindow));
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
  SentCall call{&fn, BoundWindow(), nullptr};
  {
    CallsLock lock;
    g_callsOnTheirWay.push_back(&call);
  }
  if (!SendNotifyMessageW(call.target, kSendCall, 0, reinterpret_cast<LPARAM>(&call))) {
    // The window is gone; it may have dropped the call already.
    CallsLock lock;
    const auto at = std::find(g_callsOnTheirWay.begin(), g_callsOnTheirWay.end(), &call);
    if (at != g_callsOnTheirWay.end()) g_callsOnTheirWay.erase(at);
    call.state = CallState::Dropped;
  }
  {
    CallsLock lock;
    while (call.state == CallState::Waiting) {
      SleepConditionVariableSRW(&g_callsDone, &g_callsLock, INFINITE, 0);
    }
  }
  if (call.state == CallState::Dropped) throw Exception(u"The window thread has ended; the call did not run");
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
