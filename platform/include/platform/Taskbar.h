// The progress shown on the application's taskbar button.
#pragma once

#include <cstdint>
#include <memory>

enum class TaskbarState { NoProgress, Normal };

class TTaskbarProgress {
 public:
  virtual ~TTaskbarProgress() = default;
  virtual void SetProgressValue(uint64_t completed, uint64_t total) = 0;
  virtual void SetProgressState(TaskbarState state) = 0;
};

// The window's slot: empty when the taskbar interface is not available.
using TaskbarSlot = std::unique_ptr<TTaskbarProgress>;

class TForm;

// Progress on the taskbar button of mainForm. Call on the window thread.
// Empty when there is no such taskbar: Windows before 6.1 (Windows 7), or
// the shell's ITaskbarList3 object cannot be made (created in any server
// context, CLSCTX_ALL) or refuses HrInit; then no taskbar call is ever
// made. The object may be used from any thread afterwards. Headless: a
// recording one (Headless::TakeTaskbarCalls) unless
// Headless::SetTaskbarAvailable(false).
TaskbarSlot CreateTaskbarProgressFor(const TForm& mainForm);
