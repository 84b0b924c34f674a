// The thin layer over the host's UDP sockets. Every call returns its result or the system call
// that failed, with its errno.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "endpoint_text.hpp"
#include "fd.hpp"
#include "protocol.hpp"
#include "result.hpp"

namespace ds {

// An endpoint in the form the socket calls take.
struct Address {
  sockaddr_storage storage{};
  socklen_t size = 0;

  static Address ipv4(std::uint32_t hostOrderAddress, std::uint16_t port);
  static Address ipv6Any(std::uint16_t port);
  static Address ipv4Any(std::uint16_t port);
  [[nodiscard]] const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

inline std::string endpointText(const Address& address) {
  return endpointText(address.get(), address.size);
}

// A socket bound to `local` for receiving; an IPv6 one also takes IPv4 as mapped addresses. It gets
// a receive buffer big enough for a burst of answers where the host allows one.
Result<Fd> openListener(const Address& local);

// A socket allowed to broadcast and connected to `remote`; the host picks its local endpoint.
Result<Fd> openBroadcaster(const Address& remote);

Result<Address> localAddress(const Fd& socket);

// Sends `bytes` as one datagram on a connected socket; a SysError with code 0 means it went.
SysError sendDatagram(const Fd& socket, std::string_view bytes);

struct Datagram {
  // The bytes received; empty where the datagram did not fit into its buffer.
  std::string_view payload;
  const sockaddr* sender = nullptr;
  socklen_t senderSize = 0;
  // The datagram was longer than bufferSize, so none of it is kept.
  bool oversized = false;
};

// Takes the datagrams that wait on a socket in one call, each into its own buffer of bufferSize
// bytes. The buffers are made once and reused: a batch is valid until the next receive.
class BatchReceiver {
 public:
  static constexpr std::size_t batchSize = 64;
  // The call named in the failure text of an oversized datagram.
  static constexpr const char* receiveCall = "recvmmsg";

  explicit BatchReceiver(const Fd& socket);

  // Waits without a time limit for one datagram, then takes what else has already arrived.
  Result<std::span<const Datagram>> receive();

 private:
  int socket_;
  std::array<std::array<char, bufferSize>, batchSize> data_{};
  std::array<sockaddr_storage, batchSize> senders_{};
  std::array<iovec, batchSize> vectors_{};
  std::array<mmsghdr, batchSize> headers_{};
  std::array<Datagram, batchSize> datagrams_{};
};

}  // namespace ds
