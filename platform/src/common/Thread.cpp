#include <cassert>

#include "platform/Classes.h"
#include "platform/SysUtils.h"
#include "platform/WindowThread.h"

TThread::TThread(bool createSuspended) {
  // Threads here always have an owner that starts them once it is fully built.
  assert(createSuspended && "threads are created suspended and started with Start()");
  (void)createSuspended;
}

TThread::~TThread() { TerminateAndWait(); }

void TThread::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_) return;
  started_ = true;
  thread_ = std::thread([this] { Run(); });
}

void TThread::Run() {
  // Nothing escapes a thread's entry: an exception leaving std::thread's
  // function would end the process. Whatever Execute throws is shown by the
  // standard display, an object that is no exception with an empty message.
  try {
    Execute();
  } catch (...) {
    ShowCurrentException();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  finishedChanged_.notify_all();
  WindowThread::Wake();
}

bool TThread::Finished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return finished_;
}

void TThread::WaitFor() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!started_) return;
    if (!WindowThread::IsCurrent()) {
      finishedChanged_.wait(lock, [this] { return finished_; });
    }
  }
  if (WindowThread::IsCurrent()) WindowThread::PumpUntil([this] { return Finished(); });
  if (thread_.joinable()) thread_.join();
}

void TThread::TerminateAndWait() {
  Terminate();
  WaitFor();
  std::lock_guard<std::mutex> lock(queueGate_->mutex);
  queueGate_->open = false;
}

void TThread::Synchronize(const std::function<void()>& fn) { WindowThread::Send(fn); }

void TThread::Queue(std::function<void()> fn) {
  WindowThread::Post([gate = queueGate_, fn = std::move(fn)] {
    std::lock_guard<std::mutex> lock(gate->mutex);
    if (gate->open) fn();
  });
}
