// The headless taskbar records what it is told.
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Headless.h"
#include "platform/Taskbar.h"

namespace {

// Keeps progress calls in one list shared by all forms, in the order they arrive, until
// TakeTaskbarCalls empties it. The mutex guards the list and the availability flag.
std::mutex g_mutex;
bool g_available = true;
std::vector<Headless::TaskbarCall> g_calls;

class RecordingTaskbarProgress final : public TTaskbarProgress {
 public:
  void SetProgressValue(uint64_t completed, uint64_t total) override {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The leading flag tells the two kinds apart: false for a value, true for a state. The fields
    // a call does not use get fillers.
    g_calls.push_back({false, TaskbarState::Normal, completed, total});
  }
  void SetProgressState(TaskbarState state) override {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.push_back({true, state, 0, 0});
  }
};

}  // namespace

TaskbarSlot CreateTaskbarProgressFor(const TForm&) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Affects new slots only; existing ones go on recording.
  if (!g_available) return nullptr;
  return std::make_unique<RecordingTaskbarProgress>();
}

namespace Headless {

void SetTaskbarAvailable(bool available) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_available = available;
}

std::vector<TaskbarCall> TakeTaskbarCalls() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return std::exchange(g_calls, {});
}

}  // namespace Headless
