// What every fuzz target shares: the process set up as the launcher's tests
// set it up (this thread is the window thread), and a check that stops the
// run with a readable report when a property of the code under test fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Makes the calling thread the window thread, once per process.
void FuzzStartUp();

// Forgets the message boxes shown so far (the headless backend records them
// all; a long run would keep them for ever).
void ForgetMessageBoxes();

// Prints what failed and aborts, which libFuzzer reports as a crash and keeps
// the input that caused it.
[[noreturn]] void FuzzCheckFailed(const char* expression, const char* file, int line);

#define FUZZ_CHECK(expr)                                       \
  do {                                                         \
    if (!(expr)) FuzzCheckFailed(#expr, __FILE__, __LINE__); \
  } while (0)
