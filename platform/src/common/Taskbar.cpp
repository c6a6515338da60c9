// Taskbar progress told before its taskbar exists.
#include "platform/Taskbar.h"

// Only the newest value is kept until Attach; valueLast_ records that it came after any stored
// state.
void TDeferredTaskbarProgress::SetProgressValue(uint64_t completed, uint64_t total) {
  if (taskbar_) {
    taskbar_->SetProgressValue(completed, total);
    return;
  }
  value_.emplace(completed, total);
  valueLast_ = true;
}

void TDeferredTaskbarProgress::SetProgressState(TaskbarState state) {
  if (taskbar_) {
    taskbar_->SetProgressState(state);
    return;
  }
  state_ = state;
  valueLast_ = false;
}

bool TDeferredTaskbarProgress::Attach(TaskbarSlot taskbar) {
  if (!taskbar) return false;
  taskbar_ = std::move(taskbar);
  // The call made last is replayed last, so it has the final word. After SetProgressState and then
  // SetProgressValue, the state goes first and the value second.
  if (valueLast_) {
    if (state_) taskbar_->SetProgressState(*state_);
    taskbar_->SetProgressValue(value_->first, value_->second);
  } else {
    if (value_) taskbar_->SetProgressValue(value_->first, value_->second);
    if (state_) taskbar_->SetProgressState(*state_);
  }
  state_.reset();
  value_.reset();
  return true;
}
