#include "search/receive.hpp"

#include <poll.h>

#include <algorithm>

#include "net/udp.hpp"

namespace ds {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How long the socket must stay quiet after answers before the host's drop count is read: the
// datagrams themselves carry it, except for drops that no later datagram followed.
constexpr int quietMs = 50;
// How long to let answers gather after a batch that took all there was.
constexpr std::chrono::microseconds gatherPause{250};
// How long the slots must all stay free before their memory goes back to the host: long enough
// that bursts a few seconds apart find them warm.
constexpr std::chrono::milliseconds idleSpell{3000};

// `timeoutMs`, shortened so as not to pass `deadline`; -1 for no limit.
int untilDeadline(int timeoutMs, std::optional<SteadyClock::time_point> deadline) {
  if (!deadline) {
    return timeoutMs;
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now());
  const int leftMs = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
  return timeoutMs < 0 ? leftMs : std::min(timeoutMs, leftMs);
}

// Waits `pause` or until `stop` is readable; whether it is.
bool stopped(const Fd& stop, std::chrono::microseconds pause) {
  pollfd ready{.fd = stop.get(), .events = POLLIN, .revents = 0};
  const timespec timeout{.tv_sec = 0, .tv_nsec = static_cast<long>(pause.count()) * 1000};
  return ::ppoll(&ready, 1, &timeout, nullptr) > 0;
}

}  // namespace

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
  // Answers came since the drop count was last read.
  bool unchecked = false;
  // Slots were written since their memory last went back: how long to wait before trying; -1
  // where they were not.
  int holdingMs = -1;
  while (!deadline || SteadyClock::now() < *deadline) {
    const auto slots = inbox_.claim(BatchReceiver::batchSize);
    if (slots.empty()) {
      const auto waited = waitReadable(inbox_.room(), stop, untilDeadline(-1, deadline));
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
      publish(slots.first(received.value()));
      unchecked = true;
      holdingMs = static_cast<int>(idleSpell.count());
    }
    // Answers come in bursts: after a batch that took all there was, a moment's pause lets the
    // next call take many at once, where a wake-up for every one or two would cost more than
    // they do; the socket's buffer holds far more than arrive meanwhile. After a full one, more
    // wait already. Either way the run may have ended meanwhile.
    if (received.value() > 0) {
      const auto pause =
          received.value() == slots.size() ? std::chrono::microseconds{0} : gatherPause;
      if (stopped(stop, pause)) {
        break;
      }
      continue;
    }
    const int timeoutMs = unchecked ? quietMs : holdingMs;
    const auto waited = waitReadable(listener_, stop, untilDeadline(timeoutMs, deadline));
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
      const auto left = inbox_.giveBackAfter(idleSpell);
      holdingMs =
          left ? static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*left).count()) : -1;
    }
  }
  countLeftovers(receiver);
  inbox_.close();
}

}  // namespace ds
