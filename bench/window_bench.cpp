// Benchmarks of the launcher's window under Wine (or Windows), run by
// bench/run-window-benchmarks.sh. They print figures; they judge nothing.
//
//   window_bench start LAUNCHER ONE_WINDOW TWO_WINDOWS RUNS LOG READY [BASELINE]
//     Starts LAUNCHER, the one-window reference program (one_window.exe) and
//     the two-layered-window one (two_windows.exe) RUNS times each, in turns after one unmeasured start of each, and
//     prints the medians of: the program's entry to its first frame, and
//     process creation to that frame. Each program writes its times to LOG
//     (app/measured/FrameLog_win32.h; the launcher to start is therefore
//     launcher_measured.exe, which installs it); each is closed through its
//     main window afterwards.
//     The unmeasured start of the launcher runs until the file READY exists
//     (its data.dat: the game folder is up to date), so that the measured
//     starts find what a player's start finds.
//     BASELINE, another build of the launcher packed alike in the same
//     folder, is started in the same turns and its medians printed beside:
//     an A/B comparison that a loaded machine cannot skew one way.
//   window_bench language RUNS
//     This program must carry the launcher's settings and image pack (packed
//     by Moltrane like the launcher): builds the launcher's two windows in
//     this process, waits for the first update job to end, and prints the
//     medians of RUNS language switches: ApplyLanguage alone, and the whole
//     switch (the language button's handler and the repaint it causes),
//     beside one full repaint of the control window.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Launcher.h"
#include "MainWnd.h"
#include "platform/Files.h"
#include "platform/SysUtils.h"
#include "platform/WindowThread.h"

namespace {

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The median of each run's own ratio a[i] / b[i]: the programs ran in the
// same turn, so a slower or faster turn moves both.
double MedianRatio(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (b[i] > 0) ratios.push_back(a[i] / b[i]);
  }
  return Median(ratios);
}

double Milliseconds(long long counts, long long frequency) { return 1000.0 * static_cast<double>(counts) / frequency; }

long long Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

long long Frequency() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

// The first line of a small file; empty when it is missing or empty.
std::string FirstLine(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  char buffer[256];
  DWORD read = 0;
  const bool ok = ReadFile(file, buffer, sizeof buffer, &read, nullptr) != FALSE;
  CloseHandle(file);
  if (!ok) return {};
  const std::string text(buffer, read);
  return text.substr(0, text.find('\n'));
}

struct StartTimes {
  double entryToFrame = 0;    // ms
  double processToFrame = 0;  // ms
};

// Asks every top-level window of the process without an owner to close.
void CloseMainWindows(DWORD processId) {
  struct Search {
    DWORD processId;
    int asked;
  } search{processId, 0};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == s->processId && !GetWindow(window, GW_OWNER) && IsWindowVisible(window)) {
          PostMessageW(window, WM_CLOSE, 0, 0);
          ++s->asked;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
}

// One start of program: false (with why) when it showed no frame.
bool TimeStart(const std::wstring& program, const std::wstring& log, StartTimes& times, std::string& why,
               const std::wstring& ready = std::wstring()) {
  DeleteFileW(log.c_str());
  std::wstring commandLine = L"\"" + program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const long long created = Now();
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    why = "cannot start it (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  CloseHandle(process.hThread);
  std::string line;
  for (int waited = 0; waited < 60000; waited += 2) {
    line = FirstLine(log);
    if (!line.empty()) break;
    if (WaitForSingleObject(process.hProcess, 2) == WAIT_OBJECT_0) {
      why = "it ended before its first frame";
      CloseHandle(process.hProcess);
      return false;
    }
  }
  bool ok = false;
  std::istringstream fields(line);
  std::string entryWord, frameWord, frequencyWord;
  long long entry = 0, frame = 0, frequency = 0;
  if (fields >> entryWord >> entry >> frameWord >> frame >> frequencyWord >> frequency && frequency > 0) {
    if (frameWord == "frame") {
      times.entryToFrame = Milliseconds(frame - entry, frequency);
      times.processToFrame = Milliseconds(frame - created, frequency);
      ok = true;
    } else {
      why = "a window was not shown";
    }
  } else {
    why = line.empty() ? "no first frame within 60 s" : "unreadable log: " + line;
  }
  for (int waited = 0; ok && !ready.empty() && waited < 120000; waited += 50) {
    if (GetFileAttributesW(ready.c_str()) != INVALID_FILE_ATTRIBUTES) break;
    if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) break;
  }
  CloseMainWindows(process.dwProcessId);
  if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) {
    std::fprintf(stderr, "window_bench: the program did not end within 30 s of its close; ended by force\n");
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, 10000);
  }
  CloseHandle(process.hProcess);
  return ok;
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

int BenchStart(const std::wstring& launcher, const std::wstring& reference, const std::wstring& pair, int runs,
               const std::wstring& log, const std::wstring& ready, const std::wstring& baseline) {
  // The programs write their times there (app/measured/FrameLog_win32.h).
  SetEnvironmentVariableW(L"LAUNCHER_FRAME_LOG", log.c_str());
  StartTimes times;
  std::string why;
  // Unmeasured: the first start of each fills the system's caches (and
  // lets the launcher bring its folder up to date).
  std::vector<const std::wstring*> programs{&launcher, &reference, &pair};
  if (!baseline.empty()) programs.push_back(&baseline);
  for (const std::wstring* program : programs) {
    if (!TimeStart(*program, log, times, why, program == &launcher ? ready : std::wstring())) {
      std::fprintf(stderr, "window_bench: %ls: %s\n", program->c_str(), why.c_str());
      return 1;
    }
  }
  if (GetFileAttributesW(ready.c_str()) == INVALID_FILE_ATTRIBUTES) {
    std::fprintf(stderr, "window_bench: the launcher's first start did not make %ls\n", ready.c_str());
    return 1;
  }
  // Each program's entry-to-frame and process-to-frame times, in turns.
  std::vector<std::vector<double>> entry(programs.size()), process(programs.size());
  for (int run = 0; run < runs; ++run) {
    for (size_t p = 0; p < programs.size(); ++p) {
      if (!TimeStart(*programs[p], log, times, why)) {
        std::fprintf(stderr, "window_bench: %ls: %s\n", programs[p]->c_str(), why.c_str());
        return 1;
      }
      entry[p].push_back(times.entryToFrame);
      process[p].push_back(times.processToFrame);
    }
  }
  const double le = Median(entry[0]), lp = Median(process[0]);
  const double re = Median(entry[1]), rp = Median(process[1]);
  // Ratios: the median of each run's own.
  const double ler = MedianRatio(entry[0], entry[1]), lpr = MedianRatio(process[0], process[1]);
  std::printf("window start, median of %d runs each, %s in turns; ratios are medians of each run's own:\n",
              runs,
              baseline.empty() ? "launcher and the one- and two-window programs"
                               : "launcher, the one- and two-window programs and the baseline launcher");
  std::printf(
      "  entry to first frame (both windows): launcher %7.1f ms | one window %7.1f ms | x%.2f | "
      "goal under 150 ms: %s\n",
      le, re, ler, Verdict(le < 150));
  std::printf(
      "  process start to first frame:       launcher %7.1f ms | one window %7.1f ms | x%.2f | "
      "goal within 1.5x: %s\n",
      lp, rp, lpr, Verdict(lpr <= 1.5));
  // What the system alone needs for two layered windows like the launcher's:
  // the floor the start-up goals are set against.
  const double pe = Median(entry[2]), pp = Median(process[2]);
  const double per = MedianRatio(entry[0], entry[2]), ppr = MedianRatio(process[0], process[2]);
  std::printf(
      "  two layered windows, nothing else:   entry to frame %7.1f ms (launcher x%.2f, goal within 1.3x: %s) "
      "| "
      "process start to frame %7.1f ms (launcher x%.2f, goal within 1.2x: %s)\n",
      pe, per, Verdict(per <= 1.3), pp, ppr, Verdict(ppr <= 1.2));
  if (!baseline.empty()) {
    const double be = Median(entry[3]), bp = Median(process[3]);
    std::printf(
        "  baseline launcher, same runs:        entry to frame %7.1f ms (launcher x%.2f) | "
        "process start to frame %7.1f ms (launcher x%.2f)\n",
        be, MedianRatio(entry[0], entry[3]), bp, MedianRatio(process[0], process[3]));
  }
  return 0;
}

int BenchLanguage(int runs) {
  EntryWindows windows;
  TMainForm* const control = windows.control.get();
  // The start-up's update job publishes to the labels; switches are timed
  // once it has ended.
  if (!WindowThread::PumpUntil([&] { return control->StartBtn->Enabled(); }, std::chrono::seconds(120))) {
    std::fprintf(stderr, "window_bench: the update job did not end within 120 s\n");
    return 1;
  }
  WindowThread::ProcessPending();
  control->Update();
  const long long frequency = Frequency();

  std::vector<double> apply, whole, repaint;
  for (int run = 0; run < runs; ++run) {
    long long start = Now();
    control->LangId = control->LangId == 0 ? 100 : 0;
    control->ApplyLanguage(String());
    apply.push_back(Milliseconds(Now() - start, frequency));
    control->Update();
    WindowThread::ProcessPending();

    start = Now();
    if (control->LangId == 0) {
      control->SwitchBtn_RUClick(control->SwitchBtn_RU);
    } else {
      control->SwitchBtn_ENClick(control->SwitchBtn_EN);
    }
    control->Update();
    whole.push_back(Milliseconds(Now() - start, frequency));
    WindowThread::ProcessPending();

    start = Now();
    control->Invalidate();
    control->Update();
    repaint.push_back(Milliseconds(Now() - start, frequency));
  }
  const double a = Median(apply), w = Median(whole), r = Median(repaint);
  std::printf("language switch, median of %d switches (reference: one full repaint of the control "
              "window, same run):\n",
              runs);
  std::printf("  ApplyLanguage:                  %7.1f ms | full repaint %7.1f ms | x%.2f | goal under 30 ms: %s\n", a,
              r, a / r, Verdict(a < 30));
  // The other language's pictures are decoded on a worker thread once the
  // windows are up; the first switch decodes whatever that has not reached.
  std::printf("  ApplyLanguage, first switch:    %7.1f ms | goal under 30 ms: %s\n", apply.front(),
              Verdict(apply.front() < 30));
  std::printf("  whole switch, repaint included: %7.1f ms | full repaint %7.1f ms | x%.2f\n", w, r, w / r);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if ((argc == 8 || argc == 9) && std::wstring(argv[1]) == L"start") {
    return BenchStart(argv[2], argv[3], argv[4], std::max(1, _wtoi(argv[5])), argv[6], argv[7],
                      argc == 9 ? std::wstring(argv[8]) : std::wstring());
  }
  if (argc == 3 && std::wstring(argv[1]) == L"language") return BenchLanguage(std::max(1, _wtoi(argv[2])));
  std::fprintf(stderr,
               "usage: window_bench start LAUNCHER ONE_WINDOW TWO_WINDOWS RUNS LOG READY [BASELINE]\n"
               "       window_bench language RUNS\n");
  return 2;
}
