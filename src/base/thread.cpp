#include "base/thread.hpp"

namespace ds {
namespace {

constexpr std::size_t stackSize = std::size_t{256} * 1024;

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

Thread::~Thread() {
  if (state_ && state_->running) {
    pthread_join(state_->id, nullptr);
  }
}

}  // namespace ds
