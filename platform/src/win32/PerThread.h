// One object per thread, made on first use and destroyed on its own thread
// when that thread ends.
//
// The Win32 backend does not use thread_local objects that have destructors.
// The MinGW compiler emulates thread-local storage: a thread's block of
// thread_local variables is freed by one thread-exit destructor, and the
// destructors of the objects in it run from another one, which may come
// later and then reads freed memory (a window thread's message window was
// destroyed through a pointer the heap had already reused). A fiber-local
// slot's callback instead runs on the ending thread, with the value the
// thread stored, before the DLLs hear that the thread detaches.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdlib>
#include <memory>

namespace Win32 {

template <typename T>
class PerThread {
 public:
  PerThread() : slot_(FlsAlloc(&Destroy)) {
    if (slot_ == FLS_OUT_OF_INDEXES) std::abort();
  }
  // Never freed: FlsFree would run the callback for every thread's object on
  // the thread that frees the slot. Instances are kept for the process's life.
  PerThread(const PerThread&) = delete;
  PerThread& operator=(const PerThread&) = delete;

  // The calling thread's object, or null.
  T* Get() const { return static_cast<T*>(FlsGetValue(slot_)); }

  // Makes `object` the calling thread's, destroying the one it replaces.
  void Reset(std::unique_ptr<T> object) {
    const std::unique_ptr<T> replaced(Get());
    FlsSetValue(slot_, object.release());
  }

 private:
  static void WINAPI Destroy(void* object) { delete static_cast<T*>(object); }

  DWORD slot_;
};

}  // namespace Win32
