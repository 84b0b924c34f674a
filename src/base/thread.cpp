#include "base/thread.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace ds {
namespace {

constexpr std::size_t stackSize = std::size_t{256} * 1024;

// The kernel's first form of its scheduling attributes, which the C library does not declare.
struct SchedulingAttributes {
  std::uint32_t size;
  std::uint32_t policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime;
  std::uint64_t deadline;
  std::uint64_t period;
};

}  // namespace

Result<Thread> Thread::start(std::function<void()> work) {
  auto state = std::make_unique<State>();
  state->work = std::move(work);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stackSize);
  const int error = pthread_create(
      &state->id, &attributes,
      [](void* argument) -> void* {
        static_cast<State*>(argument)->work();
        return nullptr;
      },
      state.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    return SysError{"pthread_create", error};
  }
  state->running = true;
  return Thread(std::move(state));
}

Result<void> Thread::startDetached(std::function<void()> work, std::size_t stackBytes) {
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stackBytes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t id{};
  const int error = pthread_create(
      &id, &attributes,
      [](void* argument) -> void* {
        const std::unique_ptr<std::function<void()>> run(
            static_cast<std::function<void()>*>(argument));
        (*run)();
        return nullptr;
      },
      owned.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    return SysError{"pthread_create", error};
  }
  // The thread owns it now.
  static_cast<void>(owned.release());
  return {};
}

void preferShortTurns(std::chrono::nanoseconds slice) {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  if (errno != 0) {
    return;
  }
  // For the usual policy the run time is the slice asked for; the thread's nice value is kept.
  SchedulingAttributes attributes{};
  attributes.size = sizeof attributes;
  attributes.policy = SCHED_OTHER;
  attributes.nice = nice;
  attributes.runtime = static_cast<std::uint64_t>(slice.count());
  // A hint: where it is refused the thread runs as before.
  (void)::syscall(SYS_sched_setattr, 0, &attributes, 0U);
}

Thread::~Thread() {
  if (state_ && state_->running) {
    pthread_join(state_->id, nullptr);
  }
}

}  // namespace ds
