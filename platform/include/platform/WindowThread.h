// The window thread: the one thread that owns the windows and controls.
//
// Other threads reach it through Send (the caller blocks until the call has
// run there) and Post (the caller goes on). On Windows both travel as messages
// to a message-only window of that thread; the headless backend keeps a queue
// that the window thread drains whenever it pumps.
#pragma once

#include <chrono>
#include <functional>

namespace WindowThread {

// Makes the calling thread the window thread. Call once, before any other
// thread uses Send or Post.
void Bind();
bool IsCurrent();

// Runs fn on the window thread and waits for it. On the window thread itself
// it runs at once. An exception thrown by fn is rethrown in the caller.
void Send(const std::function<void()>& fn);

// Queues fn for the window thread and returns at once.
void Post(std::function<void()> fn);

// Window thread only: runs everything waiting for it, without blocking.
void ProcessPending();

// Window thread only: pumps until done() holds or the timeout passes.
// Returns done()'s last value.
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::milliseconds::max());

// Wakes a window thread that is pumping, so that it looks at done() again.
void Wake();

// Window thread only: the application's main loop. Runs until Quit and
// returns the exit code given there.
int RunLoop();

// Asks the main loop to end with the exit code; from any thread.
void Quit(int exitCode = 0);

}  // namespace WindowThread
