// The headless backend's timer clock, which tests move by hand so that
// animations run without waiting.
#pragma once

#include <chrono>

namespace Headless {

// Moves the clock of every TTimer on by elapsed and runs, on the calling
// thread, each tick that falls due meanwhile, in the order they fall due.
void AdvanceTimers(std::chrono::milliseconds elapsed);

}  // namespace Headless
