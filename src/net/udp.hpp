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
#include <span>
#include <string_view>
#include <optional>

#include "net/address.hpp"
#include "base/fd.hpp"
#include "net/interfaces.hpp"
#include "net/protocol.hpp"
#include "base/result.hpp"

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

// Sends `bytes` as one datagram to `remote` without waiting for room in the send buffer.
Result<void> sendDatagramTo(const Fd& socket, std::string_view bytes, const Address& remote);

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

struct Datagram {
  // The bytes received; empty where the datagram was too long to keep.
  std::string_view payload;
  const sockaddr* sender = nullptr;
  socklen_t senderSize = 0;
  unsigned interfaceIndex = 0;
  // Its length on the wire; above maxAnswerSize for one too long to keep.
  std::size_t size = 0;
  // The host's count of dropped datagrams when this one was queued.
  std::uint32_t dropped = 0;
  // When the host received it; zero where it did not say.
  std::chrono::system_clock::time_point received;
  [[nodiscard]] bool tooLong() const { return size > maxAnswerSize; }
};

// Takes the datagrams that wait on a socket in one call, each into its own buffer of
// maxAnswerSize bytes. The buffers are made once, off the stack, and reused: a batch is valid
// until the next receive.
class BatchReceiver {
 public:
  static constexpr std::size_t batchSize = 64;
  // The call named in the failure text of a receive.
  static constexpr const char* receiveCall = "recvmmsg";

  explicit BatchReceiver(const Fd& socket);

  // Takes what has arrived without waiting; an empty batch where nothing has.
  Result<std::span<const Datagram>> receive();

 private:
  // Room for a packet-info, a drop-count and a time-stamp message.
  static constexpr std::size_t controlSize = CMSG_SPACE(sizeof(in6_pktinfo)) +
                                             CMSG_SPACE(sizeof(std::uint32_t)) +
                                             CMSG_SPACE(sizeof(timeval));
  struct Buffers {
    std::array<std::array<char, maxAnswerSize>, batchSize> data;
    std::array<sockaddr_storage, batchSize> senders;
    std::array<std::array<char, controlSize>, batchSize> control;
    std::array<iovec, batchSize> vectors;
    std::array<mmsghdr, batchSize> headers;
    std::array<Datagram, batchSize> datagrams;
  };

  int socket_;
  std::unique_ptr<Buffers> buffers_;
};

}  // namespace ds
