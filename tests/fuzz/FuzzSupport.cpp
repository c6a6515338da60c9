#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/Headless.h"
#include "platform/WindowThread.h"

namespace {

// The real stderr, kept before libFuzzer's -close_fd_mask=2 silences the
// message boxes the code under test prints there.
int g_report = 2;

}  // namespace

void FuzzStartUp() {
  static std::once_flag once;
  std::call_once(once, [] {
    WindowThread::Bind();
    const int kept = dup(2);
    if (kept >= 0) g_report = kept;
  });
}

void ForgetMessageBoxes() { Headless::TakeMessageBoxes(); }

void FuzzCheckFailed(const char* expression, const char* file, int line) {
  char text[1024];
  const int n = std::snprintf(text, sizeof text, "fuzz check failed: %s (%s:%d)\n", expression, file, line);
  if (n > 0) (void)!write(g_report, text, std::strlen(text));
  std::abort();
}
