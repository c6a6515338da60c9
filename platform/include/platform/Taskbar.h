// The progress shown on the application's taskbar button.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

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

// Taskbar progress whose taskbar is set up later: setting up the shell's
// taskbar object costs tens of milliseconds (more under Wine, which loads
// several libraries for it), too much before a window's first frame. What
// it is told before Attach is kept, as the button would show it, and handed
// on when the taskbar arrives; every later call goes straight through.
// Window thread only, like the job's publications.
class TDeferredTaskbarProgress final : public TTaskbarProgress {
 public:
  void SetProgressValue(uint64_t completed, uint64_t total) override;
  void SetProgressState(TaskbarState state) override;
  // Hands the progress so far to taskbar, which takes every later call.
  // False (and nothing told to anyone) for an empty slot.
  bool Attach(TaskbarSlot taskbar);
  bool Attached() const { return taskbar_ != nullptr; }

 private:
  TaskbarSlot taskbar_;
  std::optional<TaskbarState> state_;
  std::optional<std::pair<uint64_t, uint64_t>> value_;
  // Whether the value was told after the state: a value shown on a button
  // without progress turns the progress on, so the order is kept.
  bool valueLast_ = false;
};
