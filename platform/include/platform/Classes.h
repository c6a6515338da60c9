// TStringList, TMemoryStream and TThread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/String.h"

class TMemoryStream {
 public:
  // Appends or overwrites at Position, growing the stream as needed.
  void Write(const void* data, size_t count);
  // Reads up to count bytes from Position; returns the number read.
  size_t Read(void* data, size_t count);
  void Clear();
  // Replaces the contents with bytes, without copying them; position 0.
  void Assign(std::vector<uint8_t> bytes);

  const uint8_t* Memory() const { return bytes_.data(); }
  int64_t Size() const { return static_cast<int64_t>(bytes_.size()); }
  int64_t Position() const { return position_; }
  void SetPosition(int64_t position) { position_ = position; }
  // The bytes from Position to the end.
  std::string_view Remaining() const;
  // Hands the whole content over without a copy; the stream is left empty at
  // position 0.
  std::vector<uint8_t> TakeBytes();

 private:
  std::vector<uint8_t> bytes_;
  int64_t position_ = 0;
};

class TStringList {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  // Raises EStringListError "List index out of bounds (<index>)".
  const String& Strings(int index) const;
  void Add(String s) { items_.push_back(std::move(s)); }
  void Clear() { items_.clear(); }

  // Reads the stream from its position as text: a byte-order mark selects
  // UTF-8 or UTF-16 (little or big endian); without one the bytes are in the
  // system ANSI code page. Lines end at CR, LF or CR LF.
  void LoadFromStream(TMemoryStream& stream);
  // Splits text into lines as LoadFromStream does.
  void SetText(StringView text);

  std::vector<String>::const_iterator begin() const { return items_.begin(); }
  std::vector<String>::const_iterator end() const { return items_.end(); }

 private:
  std::vector<String> items_;
};

// A thread with an owner: it never frees itself. The owner starts it, may ask
// it to stop (Terminate, which Execute looks at where it chooses), and waits
// for it (WaitFor). Destroying a thread waits for Execute to return.
//
// An Exception escaping Execute is shown once by the application's standard
// exception display; the thread then ends.
class TThread {
 public:
  explicit TThread(bool createSuspended);
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  virtual ~TThread();

  void Start();
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  // Waits until Execute has returned. On the window thread it keeps running
  // synchronised calls meanwhile, so a thread blocked in Synchronize can end.
  void WaitFor();
  bool Finished() const;

  // Runs fn on the window thread while the caller waits.
  static void Synchronize(const std::function<void()>& fn);
  // Queues fn for the window thread; the caller goes on. Calls that have not
  // run yet when this thread is destroyed are dropped, so fn may refer to it.
  void Queue(std::function<void()> fn);

 protected:
  virtual void Execute() = 0;
  // Derived destructors call this first, so that Execute never runs against
  // a partly destroyed object.
  void TerminateAndWait();

 private:
  void Run();

  // Guards the queued calls of this thread: closed when it is destroyed.
  struct QueueGate {
    std::mutex mutex;
    bool open = true;
  };

  std::shared_ptr<QueueGate> queueGate_ = std::make_shared<QueueGate>();
  std::thread thread_;
  std::atomic<bool> terminated_{false};
  mutable std::mutex mutex_;
  std::condition_variable finishedChanged_;
  bool started_ = false;
  bool finished_ = false;
};
