#include "search/receive.hpp"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <algorithm>

#include "base/deadline.hpp"
#include "net/udp.hpp"
#include "search/receive_pause.hpp"

namespace ds {
namespace {

// How long the socket must stay quiet after answers before the host's drop count is read: the
// datagrams themselves carry it, except for drops that no later datagram followed.
constexpr int quietMs = 50;
// The buffer of a socket whose size cannot be read: the smallest an ordinary user gets.
constexpr std::size_t smallestBuffer = 212992;
// How late the host may end a pause: a pause is short, and a late end may cost answers.
constexpr unsigned long timerSlackNs = 5000;

// Waits `pause` or until `stop` is readable; whether it is.
bool stopped(const Fd& stop, std::chrono::microseconds pause) {
  pollfd ready{.fd = stop.get(), .events = POLLIN, .revents = 0};
  const timespec timeout{.tv_sec = 0, .tv_nsec = static_cast<long>(pause.count()) * 1000};
  return ::ppoll(&ready, 1, &timeout, nullptr) > 0;
}

// The bytes the socket's receive buffer holds (twice the size asked for, as the host counts).
std::size_t receiveBuffer(const Fd& socket) {
  int bytes = 0;
  socklen_t size = sizeof bytes;
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &bytes, &size) != 0 || bytes <= 0) {
    return smallestBuffer;
  }
  return static_cast<std::size_t>(bytes);
}

}  // namespace

std::chrono::microseconds Receiver::pauseAfter(std::span<AnswerSlot* const> slots) {
  std::size_t bytes = 0;
  for (const AnswerSlot* slot : slots) {
    bytes += std::min<std::size_t>(slot->size, maxAnswerSize);
  }
  // The host's time stamps: when the answers came, whenever this thread ran.
  const WallClock::duration last = slots.back()->sinceEpoch;
  const WallClock::duration since = lastArrival_ ? *lastArrival_ : slots.front()->sinceEpoch;
  lastArrival_ = last;
  return gatherPause(slots.size(), bytes, last - since, bufferBytes_);
}

void Receiver::noteDrops(Batch& batch, std::uint32_t dropped) {
  if (dropped <= reportedDrops_) {
    return;
  }
  const std::uint32_t lost = dropped - reportedDrops_;
  reportedDrops_ = dropped;
  batch.addFailure(WallClock::now(), Failure::lost(local_, Loss::bufferFull, lost));
}

void Receiver::reportDrops() {
  if (const auto dropped = droppedCount(listener_); dropped.ok()) {
    inbox_.putNow([&](Batch& batch) { noteDrops(batch, dropped.value()); });
  }
}

void Receiver::fail(SysError error) {
  inbox_.putNow(
      [&](Batch& batch) { batch.addFailure(WallClock::now(), Failure::receive(local_, error)); });
  inbox_.close();
}

// Hands the slots over; a count of drops goes between the answers queued before and after them.
// Handing over the first claimed slots moves the others up: the i-th is then at i - handed.
void Receiver::publish(std::span<AnswerSlot* const> slots) {
  std::size_t handed = 0;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const std::uint32_t dropped = slots[i - handed]->dropped;
    if (dropped > reportedDrops_) {
      inbox_.publish(i - handed);
      handed = i;
      inbox_.putNow([&](Batch& batch) { noteDrops(batch, dropped); });
    }
  }
  inbox_.publish(slots.size() - handed);
}

void Receiver::countLeftovers(BatchReceiver& receiver) {
  const auto left = receiver.discardUntil(WallClock::now());
  reportDrops();
  if (left.ok() && left.value() > 0) {
    inbox_.putNow([&](Batch& batch) {
      batch.addFailure(WallClock::now(), Failure::lost(local_, Loss::unread, left.value()));
    });
  }
}

void Receiver::run(const Fd& stop, std::optional<SteadyClock::time_point> deadline) {
  BatchReceiver receiver(listener_);
  bufferBytes_ = receiveBuffer(listener_);
  // A hint: where it is refused, pauses end as late as the host likes.
  (void)::prctl(PR_SET_TIMERSLACK, timerSlackNs);
  // Answers came since the drop count was last read.
  bool unchecked = false;
  // Slots were written since their memory last went back: how long to wait before trying; -1
  // where they were not.
  int holdingMs = -1;
  while (!deadline || SteadyClock::now() < *deadline) {
    const auto slots = inbox_.claim(BatchReceiver::batchSize);
    if (slots.empty()) {
      const auto waited = waitReadable(inbox_.room(), stop, pollMs(deadline));
      if (!waited.ok()) {
        fail(waited.error());
        return;
      }
      if (waited.value() == Wait::stopped) {
        break;
      }
      continue;
    }
    const auto received = receiver.receive(slots);
    if (!received.ok()) {
      fail(received.error());
      return;
    }
    if (received.value() > 0) {
      const auto taken = slots.first(received.value());
      // Answers come in bursts: after a batch that took all there was, a moment's pause lets the
      // next call take many at once, where a wake-up for every one or two would cost more than
      // they do. The pause is a share of the time the socket's buffer takes to fill at the rate
      // answers just came, and none while they come faster than a pause could hold. After a full
      // batch, more wait already. Either way the run may have ended meanwhile.
      const auto fitting = pauseAfter(taken);
      const auto pause = received.value() == slots.size() ? std::chrono::microseconds{0} : fitting;
      publish(taken);
      unchecked = true;
      holdingMs = static_cast<int>(idleSpell_.count());
      if (stopped(stop, pause)) {
        break;
      }
      continue;
    }
    const int timeoutMs = unchecked ? quietMs : holdingMs;
    const auto waited = waitReadable(listener_, stop, pollMs(deadline, timeoutMs));
    if (!waited.ok()) {
      fail(waited.error());
      return;
    }
    if (waited.value() == Wait::stopped) {
      break;
    }
    if (waited.value() == Wait::timedOut && unchecked) {
      unchecked = false;
      reportDrops();
    } else if (waited.value() == Wait::timedOut && holdingMs >= 0) {
      const auto left = inbox_.giveBackAfter(idleSpell_);
      holdingMs =
          left ? static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*left).count()) : -1;
    }
  }
  countLeftovers(receiver);
  inbox_.close();
}

}  // namespace ds
