// How synchronised calls meet the real Win32 window thread: a modal box of
// that thread, and a window thread that ends while a worker waits for it.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ShownBoxes.h"
#include "platform/Classes.h"
#include "platform/Dialogs.h"
#include "platform/SysUtils.h"
#include "platform/WindowThread.h"

namespace {

TEST(WindowThreadWin32Test, SynchronizedCallsRunInsideABoxOfTheWindowThread) {
  TakeShownBoxes();
  std::atomic<bool> boxComing{false};
  std::atomic<bool> boxClosed{false};
  std::atomic<bool> workerDone{false};
  std::atomic<int> callsInBox{0};
  std::atomic<int> calls{0};
  std::thread worker([&] {
    while (!boxComing) std::this_thread::yield();
    while (!boxClosed) {
      TThread::Synchronize([&] {
        ++calls;
        if (!boxClosed) ++callsInBox;
      });
    }
    workerDone = true;
    WindowThread::Wake();
  });
  // Between these two lines only the box's own loop dispatches anything.
  boxComing = true;
  MessageBoxNoOwner(u"Calls keep running", u"Box on the window thread", MsgIcon::None);
  boxClosed = true;
  const bool ended = WindowThread::PumpUntil([&] { return workerDone.load(); }, std::chrono::seconds(60));
  worker.join();
  ASSERT_TRUE(ended);
  EXPECT_GT(callsInBox, 0);
  EXPECT_GE(calls, callsInBox);
  const auto boxes = TakeShownBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"Box on the window thread");
}

TEST(WindowThreadWin32Test, CallsForAWindowThreadThatHasEndedFail) {
  std::atomic<bool> bound{false};
  std::thread windowThread([&] {
    WindowThread::Bind();
    bound = true;
    // Ends without pumping, once a worker's call is waiting for it.
    while (!(HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE)) Sleep(1);
  });
  while (!bound) std::this_thread::yield();

  struct Attempt {
    bool ran = false;
    String failure;
  };
  auto attempt = [](Attempt& a) {
    try {
      TThread::Synchronize([&] { a.ran = true; });
    } catch (const Exception& e) {
      a.failure = e.Message();
    }
  };
  Attempt waiting;
  std::thread worker([&] { attempt(waiting); });
  windowThread.join();
  worker.join();
  // Sent after the window thread had gone.
  Attempt late;
  std::thread([&] { attempt(late); }).join();
  WindowThread::Bind();  // back to the test's own window thread

  for (const Attempt* a : {&waiting, &late}) {
    EXPECT_FALSE(a->ran);
    EXPECT_EQ(a->failure, u"The window thread has ended; the call did not run");
  }
}

}  // namespace
