// The cost of one synchronised call from a worker to the window thread, as
// the update job makes one per received chunk: TThread::Synchronize beside
// the plain Win32 way, a cross-thread SendMessage to a message-only window of
// the window thread (kept here only as the reference).
//
//   handover_bench [calls per run] [runs]      (Windows build; under Wine)
//
// Prints the median over the runs of the mean time per call, both measured
// in the same runs, alternating.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/Classes.h"
#include "platform/WindowThread.h"

namespace {

constexpr UINT kOldCall = WM_APP + 40;

LRESULT CALLBACK OldCallProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kOldCall) {
    ++*reinterpret_cast<int*>(lParam);
    return 1;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND MakeOldCallWindow() {
  WNDCLASSW type{};
  type.lpfnWndProc = OldCallProcedure;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = L"HandoverBenchOldCall";
  if (!RegisterClassW(&type)) return nullptr;
  return CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, type.hInstance,
                         nullptr);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <typename Call>
double MicrosecondsPerCall(int calls, Call call) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) call();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / calls;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  WindowThread::Bind();
  const HWND oldWindow = MakeOldCallWindow();
  if (!oldWindow) {
    std::fprintf(stderr, "handover_bench: cannot make the reference window (error %lu)\n", GetLastError());
    return 1;
  }

  std::vector<double> now;
  std::vector<double> before;
  int ranNow = 0;
  int ranBefore = 0;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int run = 0; run < runs; ++run) {
      before.push_back(MicrosecondsPerCall(calls, [&] {
        SendMessageW(oldWindow, kOldCall, 0, reinterpret_cast<LPARAM>(&ranBefore));
      }));
      now.push_back(MicrosecondsPerCall(calls, [&] { TThread::Synchronize([&] { ++ranNow; }); }));
    }
    done = true;
    WindowThread::Wake();
  });
  WindowThread::PumpUntil([&] { return done.load(); });
  worker.join();
  DestroyWindow(oldWindow);

  const int expected = calls * runs;
  if (ranNow != expected || ranBefore != expected) {
    std::fprintf(stderr, "handover_bench: %d and %d calls ran, %d expected\n", ranNow, ranBefore, expected);
    return 1;
  }
  std::printf("hand-over per call (median of %d runs of %d calls):\n", runs, calls);
  std::printf("  before: SendMessage across threads   %8.1f us\n", Median(before));
  std::printf("  now:    TThread::Synchronize          %8.1f us\n", Median(now));
  std::printf("  ratio before/now: %.2fx\n", Median(before) / Median(now));
  return 0;
}
