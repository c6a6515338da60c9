// The headless window thread: a queue of calls that the bound thread drains
// whenever it pumps.
#include "platform/WindowThread.h"

#include <cassert>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace {

struct Dispatcher {
  std::mutex mutex;
  // The window thread waits on changed for calls and wakes; a sender waits
  // on sentDone for its call alone. One variable for both woke every waiting
  // sender on every queued call, and the window thread after each call it
  // ran itself: a check of thousands of small files paid for that per file.
  std::condition_variable changed;
  std::condition_variable sentDone;
  std::deque<std::function<void()>> calls;
  std::thread::id owner;
  bool bound = false;
  uint64_t wakes = 0;
  bool quit = false;
  int exitCode = 0;
};

Dispatcher& TheDispatcher() {
  static Dispatcher dispatcher;
  return dispatcher;
}

}  // namespace

namespace WindowThread {

void Bind() {
  Dispatcher& d = TheDispatcher();
  std::lock_guard<std::mutex> lock(d.mutex);
  d.owner = std::this_thread::get_id();
  d.bound = true;
}

bool IsCurrent() {
  Dispatcher& d = TheDispatcher();
  std::lock_guard<std::mutex> lock(d.mutex);
  return d.bound && d.owner == std::this_thread::get_id();
}

void Send(const std::function<void()>& fn) {
  if (IsCurrent()) {
    fn();
    return;
  }
  Dispatcher& d = TheDispatcher();
  bool done = false;
  std::exception_ptr error;
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    assert(d.bound && "no window thread to send to");
    d.calls.emplace_back([&] {
      try {
        fn();
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> inner(d.mutex);
        done = true;
      }
      d.sentDone.notify_all();
    });
  }
  d.changed.notify_all();
  std::unique_lock<std::mutex> lock(d.mutex);
  d.sentDone.wait(lock, [&] { return done; });
  lock.unlock();
  if (error) std::rethrow_exception(error);
}

void Post(std::function<void()> fn) {
  Dispatcher& d = TheDispatcher();
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    d.calls.push_back(std::move(fn));
  }
  d.changed.notify_all();
}

void ProcessPending() {
  Dispatcher& d = TheDispatcher();
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard<std::mutex> lock(d.mutex);
      if (d.calls.empty()) break;
      call = std::move(d.calls.front());
      d.calls.pop_front();
    }
    call();
  }
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  Dispatcher& d = TheDispatcher();
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    ProcessPending();
    if (done()) return true;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (timeout != std::chrono::milliseconds::max() && elapsed >= timeout) return done();
    std::unique_lock<std::mutex> lock(d.mutex);
    const uint64_t wakes = d.wakes;
    // Bounded slices: done() may depend on state that changes without a wake.
    d.changed.wait_for(lock, std::chrono::milliseconds(20),
                       [&] { return !d.calls.empty() || d.wakes != wakes; });
  }
}

int RunLoop() {
  Dispatcher& d = TheDispatcher();
  PumpUntil([&d] {
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.quit;
  });
  std::lock_guard<std::mutex> lock(d.mutex);
  d.quit = false;
  return d.exitCode;
}

void Quit(int exitCode) {
  Dispatcher& d = TheDispatcher();
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    d.quit = true;
    d.exitCode = exitCode;
    ++d.wakes;
  }
  d.changed.notify_all();
}

void Wake() {
  Dispatcher& d = TheDispatcher();
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    ++d.wakes;
  }
  d.changed.notify_all();
}

}  // namespace WindowThread
