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
