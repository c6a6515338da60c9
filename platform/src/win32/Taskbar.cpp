// Taskbar progress through the shell's ITaskbarList3.
#include <shobjidl.h>

#include <utility>

#include "Handles.h"
#include "platform/win32/TaskbarList.h"

namespace {

class TaskbarListProgress final : public TTaskbarProgress {
 public:
  TaskbarListProgress(Win32::ComPtr<ITaskbarList3> list, HWND window)
      : list_(std::move(list)), window_(window) {}

  // The results are not looked at: the taskbar button is decoration, and the
  // calls fail harmlessly while the button does not exist yet.
  void SetProgressValue(uint64_t completed, uint64_t total) override {
    list_->SetProgressValue(window_, completed, total);
  }

  void SetProgressState(TaskbarState state) override {
    list_->SetProgressState(window_, state == TaskbarState::Normal ? TBPF_NORMAL : TBPF_NOPROGRESS);
  }

 private:
  Win32::ComPtr<ITaskbarList3> list_;
  HWND window_;
};

}  // namespace

TaskbarSlot CreateTaskbarProgress(HWND window) {
  Win32::ComPtr<ITaskbarList3> list;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&list)))) {
    return nullptr;
  }
  if (FAILED(list->HrInit())) return nullptr;
  return std::make_unique<TaskbarListProgress>(std::move(list), window);
}
