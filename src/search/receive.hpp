// The receiving task: drains the reply socket into the inbox's slots as fast as the host fills it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "base/fd.hpp"
#include "net/address.hpp"
#include "search/inbox.hpp"

namespace ds {

class BatchReceiver;

class Receiver {
 public:
  // `local` is the endpoint the listener is bound to, for its failures.
  // Once answers have stopped coming, the slots' memory goes back to the host after `idleSpell`.
  Receiver(Inbox& inbox, const Fd& listener, const Address& local,
           std::chrono::milliseconds idleSpell)
      : inbox_(inbox), listener_(listener), local_(local), idleSpell_(idleSpell) {}

  // Receives until `stop` is readable, `deadline` has come or a receive fails, handing every
  // datagram, every count of answers the host dropped and a failed receive to the inbox, in the
  // order they came. While every slot waits for the writer it takes nothing, and the socket's own
  // buffer holds what comes. On the way out, what the socket still holds is taken and counted as
  // lost, and the inbox is closed.
  void run(const Fd& stop, std::optional<std::chrono::steady_clock::time_point> deadline);

 private:
  // How long to let answers gather after `slots`, a receive that took all there was.
  // How long to let answers gather after `slots`, had they been all there was.
  std::chrono::microseconds pauseAfter(std::span<AnswerSlot* const> slots);
  void publish(std::span<AnswerSlot* const> slots);
  void noteDrops(Batch& batch, std::uint32_t dropped);
  void reportDrops();
  // Hands a failed receive to the writer; nothing more comes from this side.
  void fail(SysError error);
  void countLeftovers(BatchReceiver& receiver);

  Inbox& inbox_;
  const Fd& listener_;
  Address local_;
  std::chrono::milliseconds idleSpell_;
  std::uint32_t reportedDrops_ = 0;
  std::size_t bufferBytes_ = 0;
  // When the last answer received came, by the host's time stamp.
  std::optional<WallClock::duration> lastArrival_;
};

}  // namespace ds
