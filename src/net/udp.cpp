#include "net/udp.hpp"

#include <linux/errqueue.h>
#include <linux/sock_diag.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ds {
namespace {

// Room for a burst of thousands of answers; the host caps it for unprivileged processes.
constexpr int burstReceiveBuffer = 16 * 1024 * 1024;

// Room for a probe (about 1 KiB each with the kernel's overhead) to each address of a full
// neighbour table (1,024 by default), where the host allows; an ordinary user gets twice the
// host's cap.
constexpr int probeSendBuffer = 2 * 1024 * 1024;

WallClock::time_point receiveTime(const cmsghdr* control) {
  timeval time{};
  std::memcpy(&time, CMSG_DATA(control), sizeof time);
  return WallClock::time_point{std::chrono::seconds{time.tv_sec} +
                               std::chrono::microseconds{time.tv_usec}};
}

Result<Fd> openSocket(int family) {
  Fd socket(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) {
    return SysError{"socket", errno};
  }
  return socket;
}

Result<void> setOption(const Fd& socket, int level, int name, int value) {
  if (::setsockopt(socket.get(), level, name, &value, sizeof value) != 0) {
    return SysError{"setsockopt", errno};
  }
  return {};
}

}  // namespace

Result<Fd> openListener(const Address& local) {
  auto socket = openSocket(local.family());
  if (!socket.ok()) {
    return socket;
  }
  const Fd& listener = socket.value();
  if (local.family() == AF_INET6) {
    if (auto done = setOption(listener, IPPROTO_IPV6, IPV6_V6ONLY, 0); !done.ok()) {
      return done.error();
    }
    if (auto done = setOption(listener, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1); !done.ok()) {
      return done.error();
    }
  } else if (auto done = setOption(listener, IPPROTO_IP, IP_PKTINFO, 1); !done.ok()) {
    return done.error();
  }
  for (const int option : {SO_RXQ_OVFL, SO_TIMESTAMP}) {
    if (auto done = setOption(listener, SOL_SOCKET, option, 1); !done.ok()) {
      return done.error();
    }
  }
  // Best effort: the forced size needs privilege, the plain one is capped by the host.
  if (!setOption(listener, SOL_SOCKET, SO_RCVBUFFORCE, burstReceiveBuffer).ok()) {
    (void)setOption(listener, SOL_SOCKET, SO_RCVBUF, burstReceiveBuffer);
  }
  if (::bind(listener.get(), local.get(), local.size) != 0) {
    return SysError{"bind", errno};
  }
  return socket;
}

Result<Fd> openBroadcaster(const Address& remote) {
  auto socket = openSocket(remote.family());
  if (!socket.ok()) {
    return socket;
  }
  if (auto done = setOption(socket.value(), SOL_SOCKET, SO_BROADCAST, 1); !done.ok()) {
    return done.error();
  }
  if (::connect(socket.value().get(), remote.get(), remote.size) != 0) {
    return SysError{"connect", errno};
  }
  return socket;
}

Result<Fd> openInterfaceBroadcaster() {
  auto socket = openSocket(AF_INET);
  if (!socket.ok()) {
    return socket;
  }
  if (auto done = setOption(socket.value(), SOL_SOCKET, SO_BROADCAST, 1); !done.ok()) {
    return done.error();
  }
  // Bound now, so that every probe of the run leaves from this one port.
  const Address any = Address::ipv4Any(0);
  if (::bind(socket.value().get(), any.get(), any.size) != 0) {
    return SysError{"bind", errno};
  }
  return socket;
}

Result<Fd> openProber(int family) {
  auto socket = openSocket(family);
  if (!socket.ok()) {
    return socket;
  }
  const Fd& prober = socket.value();
  const bool v4 = family == AF_INET;
  if (auto done = v4 ? setOption(prober, SOL_SOCKET, SO_BROADCAST, 1)
                     : setOption(prober, IPPROTO_IPV6, IPV6_V6ONLY, 1);
      !done.ok()) {
    return done.error();
  }
  // An unconnected socket hears of a failed datagram only this way, and learns where it went.
  if (auto done = v4 ? setOption(prober, IPPROTO_IP, IP_RECVERR, 1)
                     : setOption(prober, IPPROTO_IPV6, IPV6_RECVERR, 1);
      !done.ok()) {
    return done.error();
  }
  // Probes to addresses not yet resolved wait in the send buffer until the lookup ends, seconds
  // later: room for more of them keeps a pass over an attached network going. Best effort, as for
  // the receive buffer.
  if (!setOption(prober, SOL_SOCKET, SO_SNDBUFFORCE, probeSendBuffer).ok()) {
    (void)setOption(prober, SOL_SOCKET, SO_SNDBUF, probeSendBuffer);
  }
  // Bound now, so that every probe of the run leaves from this one port.
  const Address any = v4 ? Address::ipv4Any(0) : Address::ipv6Any(0);
  if (::bind(prober.get(), any.get(), any.size) != 0) {
    return SysError{"bind", errno};
  }
  return socket;
}

Result<std::size_t> sendDatagramsTo(const Fd& socket, std::string_view bytes,
                                    std::span<const Address> remotes) {
  constexpr std::size_t most = 64;
  const std::size_t count = std::min(remotes.size(), most);
  if (count == 0) {
    return std::size_t{0};
  }
  // The kernel reads the bytes and addresses only.
  iovec vector{const_cast<char*>(bytes.data()), bytes.size()};
  std::array<mmsghdr, most> headers{};
  for (std::size_t i = 0; i < count; ++i) {
    msghdr& header = headers[i].msg_hdr;
    header.msg_name = const_cast<sockaddr*>(remotes[i].get());
    header.msg_namelen = remotes[i].size;
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
  }
  int sent = 0;
  do {
    sent = ::sendmmsg(socket.get(), headers.data(), static_cast<unsigned>(count), MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    return SysError{"sendto", errno};
  }
  return static_cast<std::size_t>(sent);
}

Result<std::size_t> unsentBytes(const Fd& socket) {
  int bytes = 0;
  if (::ioctl(socket.get(), SIOCOUTQ, &bytes) != 0) {
    return SysError{"ioctl", errno};
  }
  return static_cast<std::size_t>(std::max(bytes, 0));
}

Result<Address> localAddress(const Fd& socket) {
  Address address;
  address.size = sizeof address.storage;
  if (::getsockname(socket.get(), address.get(), &address.size) != 0) {
    return SysError{"getsockname", errno};
  }
  return address;
}

Result<void> sendDatagram(const Fd& socket, std::string_view bytes) {
  if (::send(socket.get(), bytes.data(), bytes.size(), 0) < 0) {
    return SysError{"send", errno};
  }
  return {};
}

Result<void> sendDatagramVia(const Fd& socket, std::string_view bytes, const Address& remote,
                             const BroadcastInterface& interface) {
  // Packet info picks the interface and source address of one datagram. Unlike binding a socket
  // to a device, it needs no privilege, and one socket (one source port) serves every interface.
  iovec vector{const_cast<char*>(bytes.data()), bytes.size()};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(in_pktinfo))> control{};
  msghdr message{};
  Address to = remote;
  message.msg_name = to.get();
  message.msg_namelen = to.size;
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = IPPROTO_IP;
  header->cmsg_type = IP_PKTINFO;
  header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  info.ipi_ifindex = static_cast<int>(interface.index);
  info.ipi_spec_dst = interface.address;
  std::memcpy(CMSG_DATA(header), &info, sizeof info);
  if (::sendmsg(socket.get(), &message, 0) < 0) {
    return SysError{"sendmsg", errno};
  }
  return {};
}

Result<std::optional<SendError>> takeSendError(const Fd& socket) {
  SendError error;
  // The error's own datagram comes along; only its headers matter.
  std::array<char, 64> data{};
  iovec vector{data.data(), data.size()};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(sock_extended_err) + sizeof(sockaddr_in6))>
      control{};
  msghdr message{};
  message.msg_name = error.remote.get();
  message.msg_namelen = sizeof error.remote.storage;
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  ssize_t n = 0;
  do {
    n = ::recvmsg(socket.get(), &message, MSG_ERRQUEUE | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return SysError{"recvmsg", errno};
    }
    // An error whose datagram could not be kept is cleared too, or the socket would stay ready.
    int pending = 0;
    socklen_t size = sizeof pending;
    (void)::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &pending, &size);
    return std::optional<SendError>{};
  }
  error.remote.size = message.msg_namelen;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if ((header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_RECVERR) ||
        (header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_RECVERR)) {
      sock_extended_err extended{};
      std::memcpy(&extended, CMSG_DATA(header), sizeof extended);
      error.code = static_cast<int>(extended.ee_errno);
    }
  }
  return std::optional<SendError>{error};
}

Result<std::uint32_t> droppedCount(const Fd& socket) {
  std::array<std::uint32_t, SK_MEMINFO_VARS> info{};
  socklen_t size = sizeof info;
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_MEMINFO, info.data(), &size) != 0) {
    return SysError{"getsockopt", errno};
  }
  return info[SK_MEMINFO_DROPS];
}

Result<Wait> waitReadable(const Fd& socket, const Fd& stop, int timeoutMs) {
  std::array<pollfd, 2> ready{{{socket.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}}};
  for (;;) {
    if (const int count = ::poll(ready.data(), ready.size(), timeoutMs); count >= 0) {
      if (ready[1].revents != 0) {
        return Wait::stopped;
      }
      return count == 0 ? Wait::timedOut : Wait::readable;
    }
    if (errno != EINTR) {
      return SysError{"poll", errno};
    }
  }
}

BatchReceiver::BatchReceiver(const Fd& socket) : socket_(socket.get()), buffers_(new Buffers) {
  Buffers& b = *buffers_;
  for (std::size_t i = 0; i < batchSize; ++i) {
    b.headers[i].msg_hdr.msg_iov = &b.vectors[i];
  }
}

Result<std::size_t> BatchReceiver::receiveInto(std::size_t count, int flags) {
  Buffers& b = *buffers_;
  for (std::size_t i = 0; i < count; ++i) {
    msghdr& header = b.headers[i].msg_hdr;
    header.msg_control = b.control[i].data();
    header.msg_controllen = b.control[i].size();
    header.msg_flags = 0;
  }
  int received = 0;
  do {
    received = ::recvmmsg(socket_, b.headers.data(), static_cast<unsigned>(count),
                          MSG_DONTWAIT | flags, nullptr);
  } while (received < 0 && errno == EINTR);
  if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    return std::size_t{0};
  }
  if (received < 0) {
    return SysError{receiveCall, errno};
  }
  return static_cast<std::size_t>(received);
}

Result<std::size_t> BatchReceiver::receive(std::span<AnswerSlot* const> slots) {
  Buffers& b = *buffers_;
  const std::size_t count = std::min(slots.size(), batchSize);
  for (std::size_t i = 0; i < count; ++i) {
    AnswerSlot& slot = *slots[i];
    msghdr& header = b.headers[i].msg_hdr;
    b.vectors[i] = {slot.payload.data(), slot.payload.size()};
    header.msg_iovlen = 1;
    header.msg_name = slot.sender.data();
    header.msg_namelen = slot.sender.size();
  }
  // MSG_TRUNC makes the length the datagram's own, also for one longer than its slot.
  const auto received = receiveInto(count, MSG_TRUNC);
  if (!received.ok()) {
    return received;
  }
  // For a host that does not stamp datagrams: near enough, once per batch.
  const auto now =
      received.value() > 0 ? WallClock::now().time_since_epoch() : WallClock::duration{};
  for (std::size_t i = 0; i < received.value(); ++i) {
    AnswerSlot& slot = *slots[i];
    msghdr& header = b.headers[i].msg_hdr;
    slot.size = b.headers[i].msg_len;
    slot.senderSize = header.msg_namelen;
    slot.interfaceIndex = 0;
    slot.dropped = 0;
    slot.overIpv6 = false;
    slot.sinceEpoch = now;
    for (cmsghdr* control = CMSG_FIRSTHDR(&header); control != nullptr;
         control = CMSG_NXTHDR(&header, control)) {
      if (control->cmsg_level == IPPROTO_IPV6 && control->cmsg_type == IPV6_PKTINFO) {
        in6_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(control), sizeof info);
        slot.interfaceIndex = info.ipi6_ifindex;
        // An IPv4 datagram's own destination is given IPv4-mapped as well.
        slot.overIpv6 = IN6_IS_ADDR_V4MAPPED(&info.ipi6_addr) == 0;
      } else if (control->cmsg_level == IPPROTO_IP && control->cmsg_type == IP_PKTINFO) {
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(control), sizeof info);
        slot.interfaceIndex = static_cast<unsigned>(info.ipi_ifindex);
      } else if (control->cmsg_level == SOL_SOCKET && control->cmsg_type == SCM_TIMESTAMP) {
        slot.sinceEpoch = receiveTime(control).time_since_epoch();
      } else if (control->cmsg_level == SOL_SOCKET && control->cmsg_type == SO_RXQ_OVFL) {
        // Sent only once the count is above 0.
        std::memcpy(&slot.dropped, CMSG_DATA(control), sizeof slot.dropped);
      }
    }
  }
  return received;
}

Result<std::uint64_t> BatchReceiver::discardUntil(WallClock::time_point end) {
  Buffers& b = *buffers_;
  for (std::size_t i = 0; i < batchSize; ++i) {
    b.headers[i].msg_hdr.msg_iovlen = 0;
    b.headers[i].msg_hdr.msg_name = nullptr;
    b.headers[i].msg_hdr.msg_namelen = 0;
  }
  std::uint64_t taken = 0;
  for (;;) {
    const auto received = receiveInto(batchSize, MSG_TRUNC);
    if (!received.ok()) {
      return received.error();
    }
    for (std::size_t i = 0; i < received.value(); ++i) {
      msghdr& header = b.headers[i].msg_hdr;
      for (cmsghdr* control = CMSG_FIRSTHDR(&header); control != nullptr;
           control = CMSG_NXTHDR(&header, control)) {
        if (control->cmsg_level == SOL_SOCKET && control->cmsg_type == SCM_TIMESTAMP &&
            receiveTime(control) > end) {
          return taken;
        }
      }
      ++taken;
    }
    if (received.value() < batchSize) {
      return taken;
    }
  }
}

}  // namespace ds
