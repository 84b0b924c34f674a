#include "search/inbox.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace ds {
namespace {

// Above this, memory taken in a burst is given back when the batch is emptied.
constexpr std::size_t keptCapacity = std::size_t{256} * 1024;

}  // namespace

void Batch::addAnswer(WallClock::time_point time, const Address& sender, unsigned interfaceIndex,
                      std::string_view payload) {
  Event& event = events.emplace_back();
  event.kind = Event::Kind::answer;
  event.time = time;
  event.sender = sender;
  event.interfaceIndex = interfaceIndex;
  event.payloadAt = static_cast<std::uint32_t>(payloads.size());
  event.payloadSize = static_cast<std::uint32_t>(payload.size());
  payloads += payload;
}

void Batch::addFailure(WallClock::time_point time, Failure failure) {
  Event& event = events.emplace_back();
  event.kind = Event::Kind::failure;
  event.time = time;
  event.failureAt = static_cast<std::uint32_t>(failures.size());
  failures.push_back(std::move(failure));
}

void Batch::addProbes(WallClock::time_point time, std::uint32_t sent, PassPart part) {
  Event& event = events.emplace_back();
  event.kind = Event::Kind::probe;
  event.time = time;
  event.probesSent = sent;
  event.pass = part;
}

void Batch::clear() {
  if (events.capacity() * sizeof(Event) > keptCapacity) {
    events = {};
  }
  if (payloads.capacity() > keptCapacity) {
    payloads = {};
  }
  events.clear();
  payloads.clear();
  failures.clear();
}

Result<std::unique_ptr<Inbox>> Inbox::open(std::size_t capacity) {
  Fd ready(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (ready.get() < 0) {
    return SysError{"eventfd", errno};
  }
  return std::unique_ptr<Inbox>(new Inbox(std::move(ready), capacity));
}

void Inbox::take(Batch& batch) {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t read = ::read(ready_.get(), &count, sizeof count);
  batch.clear();
  {
    const std::lock_guard lock(mutex_);
    std::swap(batch, pending_);
  }
  taken_.notify_all();
}

void Inbox::close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  taken_.notify_all();
}

void Inbox::signal() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(ready_.get(), &one, sizeof one);
}

}  // namespace ds
