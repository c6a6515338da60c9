// Taskbar progress through the shell's ITaskbarList3.
#include <shobjidl.h>

#include <utility>

#include "platform/win32/Handles.h"
#include "platform/Forms.h"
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

namespace {

// Windows' own version, which GetVersionEx hides from programs without a
// compatibility manifest.
bool WindowsAtLeast61() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return false;
  const auto getVersion = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  if (!getVersion) return false;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (getVersion(&info) != 0) return false;
  return info.dwMajorVersion > 6 || (info.dwMajorVersion == 6 && info.dwMinorVersion > 0);
}

}  // namespace

TaskbarSlot CreateTaskbarProgressFor(const TForm& mainForm) {
  if (!WindowsAtLeast61()) return nullptr;
  const auto window = static_cast<HWND>(mainForm.Handle());
  if (!window) return nullptr;
  Win32::ComPtr<ITaskbarList3> list;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&list)))) return nullptr;
  if (FAILED(list->HrInit())) return nullptr;
  return std::make_unique<TaskbarListProgress>(std::move(list), window);
}
