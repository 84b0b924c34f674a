#include "search/receive.hpp"

#include <algorithm>
#include <cstring>

#include "text/failure_text.hpp"
#include "net/udp.hpp"

namespace ds {
namespace {

// How long the socket must stay quiet after answers before the host's drop count is read: the
// datagrams themselves carry it, except for drops that no later datagram followed.
constexpr int quietMs = 50;

}  // namespace

void Receiver::noteDrops(Batch& batch, std::uint32_t dropped) {
  if (dropped <= reportedDrops_) {
    return;
  }
  const std::uint32_t lost = dropped - reportedDrops_;
  reportedDrops_ = dropped;
  Failure failure = Failure::of(FailureKind::dropped, droppedText(listenerText_, lost));
  failure.dropped = lost;
  batch.addFailure(WallClock::now(), std::move(failure));
}

void Receiver::reportDrops() {
  if (const auto dropped = droppedCount(listener_); dropped.ok()) {
    inbox_.putNow([&](Batch& batch) { noteDrops(batch, dropped.value()); });
  }
}

void Receiver::run(const Fd& stop) {
  BatchReceiver receiver(listener_);
  const std::string tooLongText =
      failureText("read", listenerText_, {BatchReceiver::receiveCall, EMSGSIZE});
  bool unchecked = false;
  for (;;) {
    auto received = receiver.receive();
    if (!received.ok()) {
      inbox_.putNow([&](Batch& batch) {
        batch.addFailure(WallClock::now(),
                         Failure::of(FailureKind::receive,
                                     failureText("read", listenerText_, received.error())));
      });
      return;
    }
    const auto datagrams = received.value();
    if (!datagrams.empty()) {
      unchecked = true;
      const auto now = WallClock::now();
      const bool open = inbox_.putWhenRoom([&](Batch& batch) {
        for (const Datagram& datagram : datagrams) {
          noteDrops(batch, datagram.dropped);
          Address sender;
          sender.size = std::min<socklen_t>(datagram.senderSize, sizeof sender.storage);
          std::memcpy(&sender.storage, datagram.sender, sender.size);
          const auto time = datagram.received == WallClock::time_point{} ? now : datagram.received;
          if (!datagram.tooLong()) {
            batch.addAnswer(time, sender, datagram.interfaceIndex, datagram.payload);
            continue;
          }
          Failure failure = Failure::of(FailureKind::tooLong, tooLongText);
          failure.sender = sender;
          failure.size = datagram.size;
          batch.addFailure(time, std::move(failure));
        }
      });
      if (!open) {
        return;
      }
      // A full batch leaves more waiting; a partial one has taken all there was.
      if (datagrams.size() == BatchReceiver::batchSize) {
        continue;
      }
    }
    const auto waited = waitReadable(listener_, stop, unchecked ? quietMs : -1);
    if (!waited.ok()) {
      inbox_.putNow([&](Batch& batch) {
        batch.addFailure(
            WallClock::now(),
            Failure::of(FailureKind::receive, failureText("read", listenerText_, waited.error())));
      });
      return;
    }
    if (waited.value() == Wait::stopped) {
      return;
    }
    if (waited.value() == Wait::timedOut) {
      unchecked = false;
      reportDrops();
    }
  }
}

}  // namespace ds
