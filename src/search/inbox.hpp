// What the probing and receiving threads hand to the one thread that writes, in the order it
// happened. Answers wait here in memory while the output is slow, so that the socket is drained as
// fast as the host fills it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/answer.hpp"
#include "base/fd.hpp"
#include "text/messages.hpp"
#include "base/result.hpp"

namespace ds {

// How probes stand to the passes of probing: a pass in one event, or the beginning of a long one
// and the probes sent in it since.
enum class PassPart : std::uint8_t { whole, begins, continues };

struct Event {
  enum class Kind : std::uint8_t { answer, failure, probe };
  Kind kind = Kind::answer;
  WallClock::time_point time;
  // An answer: its sender, interface, and where its bytes are in the batch's payloads.
  Address sender;
  unsigned interfaceIndex = 0;
  std::uint32_t payloadAt = 0;
  std::uint32_t payloadSize = 0;
  // A failure: its place in the batch's failures.
  std::uint32_t failureAt = 0;
  // Probes: how many were sent, and their part in a pass.
  std::uint32_t probesSent = 0;
  PassPart pass = PassPart::whole;
};

struct Batch {
  std::vector<Event> events;
  std::string payloads;
  std::vector<Failure> failures;

  void addAnswer(WallClock::time_point time, const Address& sender, unsigned interfaceIndex,
                 std::string_view payload);
  void addFailure(WallClock::time_point time, Failure failure);
  void addProbes(WallClock::time_point time, std::uint32_t sent, PassPart part = PassPart::whole);
  [[nodiscard]] std::size_t bytes() const {
    return events.size() * sizeof(Event) + payloads.size() + failures.size() * sizeof(Failure);
  }
  [[nodiscard]] bool empty() const { return events.empty(); }
  // Empties it; memory a burst made it take is given back.
  void clear();
};

class Inbox {
 public:
  // `capacity` bounds the bytes that wait: a thread that would go beyond it waits for the writer.
  static Result<std::unique_ptr<Inbox>> open(std::size_t capacity);

  // Adds to the batch that waits, through `fill(Batch&)`, once there is room; false once closed.
  template <typename Fill>
  bool putWhenRoom(Fill fill) {
    std::unique_lock lock(mutex_);
    taken_.wait(lock, [&] { return closed_ || pending_.bytes() < capacity_; });
    if (closed_) {
      return false;
    }
    return put(lock, fill);
  }

  // Adds at once, however much waits: for the few events of the probing thread, which must never
  // wait for the output.
  template <typename Fill>
  void putNow(Fill fill) {
    std::unique_lock lock(mutex_);
    (void)put(lock, fill);
  }

  // Readable while something waits.
  [[nodiscard]] const Fd& ready() const { return ready_; }

  // Swaps what waits into `batch`, which is emptied first.
  void take(Batch& batch);

  // Ends the waits of putWhenRoom for good.
  void close();

 private:
  Inbox(Fd ready, std::size_t capacity) : ready_(std::move(ready)), capacity_(capacity) {}

  template <typename Fill>
  bool put(std::unique_lock<std::mutex>& lock, Fill& fill) {
    const bool wasEmpty = pending_.empty();
    fill(pending_);
    const bool filled = wasEmpty && !pending_.empty();
    lock.unlock();
    if (filled) {
      signal();
    }
    return true;
  }
  void signal();

  Fd ready_;
  std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable taken_;
  Batch pending_;
  bool closed_ = false;
};

}  // namespace ds
