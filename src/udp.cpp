/*
 * Opens UDP sockets for receiving and for broadcasting, and moves datagrams through them. An
 * Address carries its family in its storage, and that family decides which kind of socket is
 * opened. A listener is bound and then read in batches by BatchReceiver, which reuses its own
 * buffers; a broadcaster is connected, so sendDatagram needs no destination. A failure that ends a
 * call comes back as a SysError with the errno read right after it.
 */
#include "udp.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace ds {
namespace {

// Room for a burst of thousands of answers; the host caps it for unprivileged processes.
constexpr int burstReceiveBuffer = 16 * 1024 * 1024;

Result<Fd> openSocket(int family) {
  Fd socket(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) {
    return SysError{"socket", errno};
  }
  return socket;
}

SysError setOption(const Fd& socket, int level, int name, int value) {
  if (::setsockopt(socket.get(), level, name, &value, sizeof value) != 0) {
    return {"setsockopt", errno};
  }
  return {};
}

}  // namespace

Address Address::ipv4(std::uint32_t hostOrderAddress, std::uint16_t port) {
  Address address;
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  v4.sin_addr.s_addr = htonl(hostOrderAddress);
  std::memcpy(&address.storage, &v4, sizeof v4);
  address.size = sizeof v4;
  return address;
}

Address Address::ipv4Any(std::uint16_t port) { return ipv4(INADDR_ANY, port); }

Address Address::ipv6Any(std::uint16_t port) {
  Address address;
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  v6.sin6_addr = in6addr_any;
  std::memcpy(&address.storage, &v6, sizeof v6);
  address.size = sizeof v6;
  return address;
}

Result<Fd> openListener(const Address& local) {
  auto socket = openSocket(local.storage.ss_family);
  if (!socket.ok()) {
    return socket;
  }
  // Set before bind, because the host refuses to change it afterwards, and set explicitly because
  // the default is a host setting.
  if (local.storage.ss_family == AF_INET6) {
    if (const SysError error = setOption(socket.value(), IPPROTO_IPV6, IPV6_V6ONLY, 0);
        error.code != 0) {
      return error;
    }
  }
  // Best effort: the forced size needs privilege, the plain one is capped by the host.
  if (setOption(socket.value(), SOL_SOCKET, SO_RCVBUFFORCE, burstReceiveBuffer).code != 0) {
    (void)setOption(socket.value(), SOL_SOCKET, SO_RCVBUF, burstReceiveBuffer);
  }
  // Bound last, so that the options already hold when the first datagram can arrive.
  if (::bind(socket.value().get(), local.get(), local.size) != 0) {
    return SysError{"bind", errno};
  }
  return socket;
}

Result<Fd> openBroadcaster(const Address& remote) {
  auto socket = openSocket(remote.storage.ss_family);
  if (!socket.ok()) {
    return socket;
  }
  // Must come before connect, which fails with EACCES for a broadcast address without it.
  if (const SysError error = setOption(socket.value(), SOL_SOCKET, SO_BROADCAST, 1);
      error.code != 0) {
    return error;
  }
  // Sends nothing: it fixes the peer and the local endpoint, so a missing route already shows
  // here.
  if (::connect(socket.value().get(), remote.get(), remote.size) != 0) {
    return SysError{"connect", errno};
  }
  return socket;
}

Result<Address> localAddress(const Fd& socket) {
  Address address;
  // In: the room available; getsockname replaces it with the address's real length.
  address.size = sizeof address.storage;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address.storage), &address.size) !=
      0) {
    return SysError{"getsockname", errno};
  }
  return address;
}

SysError sendDatagram(const Fd& socket, std::string_view bytes) {
  // A datagram goes whole or not at all, so there is no partial count to handle. An ICMP error
  // pending on the connected socket can also be returned here.
  if (::send(socket.get(), bytes.data(), bytes.size(), 0) < 0) {
    return {"send", errno};
  }
  return {};
}

// Keeps the descriptor without owning it, so `socket` must outlive the receiver. The headers point
// into this object's own arrays, so it must stay where it was built.
BatchReceiver::BatchReceiver(const Fd& socket) : socket_(socket.get()) {
  for (std::size_t i = 0; i < batchSize; ++i) {
    vectors_[i] = {data_[i].data(), data_[i].size()};
    headers_[i].msg_hdr.msg_iov = &vectors_[i];
    headers_[i].msg_hdr.msg_iovlen = 1;
  }
}

Result<std::span<const Datagram>> BatchReceiver::receive() {
  // The kernel overwrites these fields: msg_namelen is the room on the way in and the address
  // length on the way out. The buffer pointers stay as the constructor set them.
  for (std::size_t i = 0; i < batchSize; ++i) {
    headers_[i].msg_hdr.msg_name = &senders_[i];
    headers_[i].msg_hdr.msg_namelen = sizeof senders_[i];
    headers_[i].msg_hdr.msg_flags = 0;
  }
  int count = 0;
  do {
    // Only the first datagram is waited for: with 3 queued it returns 3, not 64. A signal that
    // interrupts the wait just starts it again.
    count = ::recvmmsg(socket_, headers_.data(), batchSize, MSG_WAITFORONE, nullptr);
  } while (count < 0 && errno == EINTR);
  if (count < 0) {
    return SysError{receiveCall, errno};
  }
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
    const msghdr& header = headers_[i].msg_hdr;
    // A datagram of exactly bufferSize bytes fits; one byte more sets MSG_TRUNC. An empty datagram
    // also gives an empty payload, so `oversized` is what tells them apart.
    const bool oversized = (header.msg_flags & MSG_TRUNC) != 0;
    datagrams_[i] = {
        .payload =
            oversized ? std::string_view{} : std::string_view{data_[i].data(), headers_[i].msg_len},
        .sender = reinterpret_cast<const sockaddr*>(&senders_[i]),
        .senderSize = header.msg_namelen,
        .oversized = oversized,
    };
  }
  return std::span<const Datagram>{datagrams_.data(), static_cast<std::size_t>(count)};
}

}  // namespace ds
