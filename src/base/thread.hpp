// A thread of control that is always joined: the owner waits for it when it goes, so no thread
// outlives the objects it works on.
#pragma once

#include <pthread.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "base/result.hpp"

namespace ds {

class Thread {
 public:
  // Starts `work` on a new thread with a small stack: the threads here hold their buffers on the
  // heap, and a small stack still starts under a tight address-space limit.
  static Result<Thread> start(std::function<void()> work);
  // Starts `work` on a thread that nobody waits for, with a stack of `stackBytes`: for work that
  // may block beyond the end of the run, such as a name lookup, and that shares only what it owns.
  static Result<void> startDetached(std::function<void()> work, std::size_t stackBytes);

  Thread(Thread&& other) noexcept = default;
  Thread& operator=(Thread&& other) noexcept = delete;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

 private:
  struct State {
    std::function<void()> work;
    pthread_t id{};
    bool running = false;
  };
  explicit Thread(std::unique_ptr<State> state) : state_(std::move(state)) {}
  std::unique_ptr<State> state_;
};

// Asks the scheduler to give the calling thread turns of `slice` (the kernel allows 100 us to
// 100 ms): a thread with short turns runs soon after it wakes, ahead of busier ones that share
// its CPU. It needs no privilege and changes nothing else; a kernel without the setting ignores it.
void preferShortTurns(std::chrono::nanoseconds slice);

}  // namespace ds
