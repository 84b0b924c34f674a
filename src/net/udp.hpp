// The thin layer over the host's UDP sockets. Every call returns its result or the system call
// that failed, with its errno.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/fd.hpp"
#include "base/result.hpp"
#include "net/address.hpp"
#include "net/answer.hpp"
#include "net/interfaces.hpp"
#include "net/protocol.hpp"

namespace ds {

// A socket bound to `local` for receiving; an IPv6 one also takes IPv4 as mapped addresses. It
// reports the interface each datagram came in on, when it came, and how many the host has
// dropped, and gets a
// receive buffer big enough for a burst of answers where the host allows one.
Result<Fd> openListener(const Address& local);

// A socket allowed to broadcast and connected to `remote`; the host picks its local endpoint.
Result<Fd> openBroadcaster(const Address& remote);

// A socket allowed to broadcast, bound to a port the host picks and to no address, for probes that
// each name the interface they leave by: it needs no route, as a connected one would.
Result<Fd> openInterfaceBroadcaster();

// A socket for probes to chosen addresses of `family`: bound to a port the host picks and to no
// address, allowed to broadcast (IPv4; a subnet's broadcast address may be a target) or IPv6
// only, and keeping each error that comes back for a datagram, with its destination, for
// takeSendError.
Result<Fd> openProber(int family);

Result<Address> localAddress(const Fd& socket);

// Sends `bytes` as one datagram on a connected socket.
Result<void> sendDatagram(const Fd& socket, std::string_view bytes);

// Sends `bytes` as one datagram to `remote` out of `interface`, from its address.
Result<void> sendDatagramVia(const Fd& socket, std::string_view bytes, const Address& remote,
                             const BroadcastInterface& interface);

// Sends `bytes` as one datagram to each of `remotes` (at most 64) in one call, without waiting
// for room in the send buffer: how many left, at least one; or the failure of the first.
Result<std::size_t> sendDatagramsTo(const Fd& socket, std::string_view bytes,
                                    std::span<const Address> remotes);

// The bytes of datagrams sent on `socket` that have not left the host yet, e.g. held until their
// destination's hardware address is known.
Result<std::size_t> unsentBytes(const Fd& socket);

// An error that came back for a datagram sent earlier, e.g. an ICMP port unreachable.
struct SendError {
  Address remote;  // where that datagram went
  int code = 0;    // its errno
};

// The oldest error kept on a socket of openProber, taking it off; none where none is left.
Result<std::optional<SendError>> takeSendError(const Fd& socket);

// How many datagrams the host has dropped on `socket` since it was opened.
Result<std::uint32_t> droppedCount(const Fd& socket);

enum class Wait { readable, stopped, timedOut };

// Waits until `socket` has something to read, `stop` is readable, or `timeoutMs` have passed (-1:
// no time limit).
Result<Wait> waitReadable(const Fd& socket, const Fd& stop, int timeoutMs);

// Takes the datagrams that wait on a socket in one call, each straight into a slot the caller
// lends it, so that no byte is copied on the way to the output.
class BatchReceiver {
 public:
  static constexpr std::size_t batchSize = 64;
  // The call named in the failure text of a receive.
  static constexpr const char* receiveCall = "recvmmsg";

  explicit BatchReceiver(const Fd& socket);

  // Fills `slots` in turn with what has arrived, without waiting: how many it filled, 0 where
  // nothing has. At most batchSize are taken.
  Result<std::size_t> receive(std::span<AnswerSlot* const> slots);

  // Takes what waits without keeping it, up to the first datagram the host received after `end`:
  // how many it took, for a count of answers the run could no longer show.
  Result<std::uint64_t> discardUntil(WallClock::time_point end);

 private:
  // Room for a packet-info, a drop-count and a time-stamp message.
  static constexpr std::size_t controlSize = CMSG_SPACE(sizeof(in6_pktinfo)) +
                                             CMSG_SPACE(sizeof(std::uint32_t)) +
                                             CMSG_SPACE(sizeof(timeval));
  struct Buffers {
    std::array<std::array<char, controlSize>, batchSize> control;
    std::array<iovec, batchSize> vectors;
    std::array<mmsghdr, batchSize> headers;
  };

  // One call for up to `count` datagrams into the headers as they are set up.
  Result<std::size_t> receiveInto(std::size_t count, int flags);

  int socket_;
  std::unique_ptr<Buffers> buffers_;
};

}  // namespace ds
